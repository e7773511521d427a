#pragma once

// Parameter records of the calibration jobs, the filter usage matrix, and the JSON form of a
// calibration spectrum (frequency -> complex value).

#include "measurement_files/xml_serializable.hpp"
#include "quavel_json_common/json_common/described_json.hpp"
#include "quavel_json_common/json_common/job_parameters/calibration_types.hpp"

#include <boost/describe/class.hpp>
#include <boost/json/value.hpp>

#include <complex>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace quavel {

using CalibrationSpectrum = std::map<double, std::complex<double>>;

struct CalibrateParameters {
    CalibrationTypesEnum calibration_type = CalibrationTypesEnum::DC;
    std::string calibration_path;
    std::vector<std::uint64_t> indexes;
    std::vector<std::string> paths;
};

// As sent: the calibration type as its wire text.
struct CalibrateParametersString {
    std::string calibration_type;
    std::string calibration_path;
    std::vector<std::uint64_t> indexes;
    std::vector<std::string> paths;
};
BOOST_DESCRIBE_STRUCT(CalibrateParametersString, (), (calibration_type, calibration_path, indexes, paths))

struct GetCalibrationDataParameters {
    std::string calibration_type;
    std::string calibration_path;
    std::vector<std::uint64_t> indexes;
};
BOOST_DESCRIBE_STRUCT(GetCalibrationDataParameters, (), (calibration_type, calibration_path, indexes))

// `data_type` ("float", "float_vector", "spectra" or "string") selects the member that is sent.
struct SetCalibrationDataParameters {
    std::string calibration_type;
    std::string calibration_path;
    std::vector<std::uint64_t> indexes;
    std::string data_type;
    double float_data = 0.0;
    std::vector<double> float_vector_data;
    CalibrationSpectrum spectra_data;
    std::string string_data;
};

struct GetFilterUsageMatrixParameters {
    std::string vex4_path;  // the four-channel analog input card
};
BOOST_DESCRIBE_STRUCT(GetFilterUsageMatrixParameters, (), (vex4_path))

struct SetMeshJsonFileParameters {
    std::string resource_id;  // the uploaded mesh file
};
BOOST_DESCRIBE_STRUCT(SetMeshJsonFileParameters, (), (resource_id))

struct FilterUsageMatrix {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> matrix;

    friend bool operator==(const FilterUsageMatrix&, const FilterUsageMatrix&) = default;
};

// The text of a calibration data kind; UNDEFINED has none (empty).
std::string calibrationDataTypeToString(CalibrationDataTypeEnum type);

// {"calibration_type", "calibration_path", "indexes", "data": {"type", "value"}}; "value" only for
// one of the four data-type texts.
void tag_invoke(boost::json::value_from_tag, boost::json::value& jv, const SetCalibrationDataParameters& p);

// One member per entry in ascending frequency, keyed "{:.15e}", valued {"real", "imag"}.
boost::json::value spectrumToJson(const CalibrationSpectrum& spectrum);
// Keys are read like std::stod, whatever the process locale: leading white space skipped, the
// longest numeric prefix taken. Throws std::invalid_argument "invalid stod argument" (no number,
// or NaN), std::out_of_range "stod argument out of range" (beyond a double, or infinite), and
// boost::system::system_error for a non-object or a bad complex value.
CalibrationSpectrum spectrumFromJson(const boost::json::value& jv);

// "matrix": an array of pairs of unsigned integers; throws boost::system::system_error.
FilterUsageMatrix tag_invoke(boost::json::value_to_tag<FilterUsageMatrix>, const boost::json::value& jv);

void serializeParametersToXml(const CalibrateParametersString& p, QXml::XmlSerializationContext& context);

}  // namespace quavel
