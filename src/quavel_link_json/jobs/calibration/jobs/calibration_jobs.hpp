#pragma once

// The calibration jobs: calibrate, reading and writing one item of calibration data, the VEX4
// filter usage matrix and the mesh file. All but calibrate are service operations whose wire
// names start with the tool sign.

#include "quavel_json_common/json_common/job_parameters/calibration_parameters.hpp"
#include "quavel_link_json/jobs/ac/ac_measurement_job.hpp"
#include "quavel_link_json/jobs/job_names.hpp"
#include "quavel_link_json/jobs/measurementjob.hpp"

#include <cstddef>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

namespace quavel {

// The wire text of a calibration type. Unlike calibrationTypeToString, a value outside the table is
// refused (std::invalid_argument) instead of turning into a DC calibration.
std::string checkedCalibrationTypeToString(CalibrationTypesEnum type);

// Calibrate parameters with the type as its wire text; throws std::invalid_argument for a type
// outside the table.
CalibrateParametersString toCalibrateParametersString(const CalibrateParameters& parameters);

// Takes the impedance live data while it runs, as the impedance jobs do.
class CalibrateJob : public AcMeasurementJob<CalibrateParametersString, &JobNames::CALIBRATE_JOB_NAME> {
public:
    explicit CalibrateJob(const CalibrateParametersString& parameters = {}, const MetaData& metaData = {})
        : AcMeasurementJob(parameters, metaData) {}
    // Throws std::invalid_argument for a calibration type outside the table.
    explicit CalibrateJob(const CalibrateParameters& parameters, const MetaData& metaData = {})
        : AcMeasurementJob(toCalibrateParametersString(parameters), metaData) {}
};

using SetCalibrationDataJob =
    AcMeasurementJob<SetCalibrationDataParameters, &JobNames::SET_CALIBRATION_DATA_JOB_NAME>;

// Reads one calibration data item. The data type says which of the four values the last usable
// reply filled; the others keep what they held.
class GetCalibrationDataJob
    : public MeasurementJobTemplate<GetCalibrationDataParameters, &JobNames::GET_CALIBRATION_DATA_JOB_NAME> {
public:
    using MeasurementJobTemplate::MeasurementJobTemplate;

    // A "value" that does not convert throws (boost::system::system_error, or the spectrum
    // reader's std::invalid_argument / std::out_of_range); type and value then stay as they were.
    void extractJobResult(const boost::json::object& message) override;

    CalibrationDataTypeEnum getCalibrationDataType() const;
    double getFloatData() const;  // NaN until a float item has been read
    std::vector<double> getFloatVectorData() const;
    CalibrationSpectrum getSpectraData() const;
    std::string getStringData() const;

private:
    mutable std::mutex resultMutex;
    CalibrationDataTypeEnum dataType = CalibrationDataTypeEnum::UNDEFINED;
    double floatData = std::numeric_limits<double>::quiet_NaN();
    std::vector<double> floatVectorData;
    CalibrationSpectrum spectraData;
    std::string stringData;
};

// Throws the conversion error when "result" holds no valid matrix.
class GetFilterUsageMatrixJob
    : public SingleValueMeasurementJobTemplate<FilterUsageMatrix, GetFilterUsageMatrixParameters,
                                               &JobNames::GET_FILTER_USAGE_MATRIX_JOB_NAME> {
public:
    using SingleValueMeasurementJobTemplate::SingleValueMeasurementJobTemplate;
    void extractJobResult(const boost::json::object& message) override;
};

// The mesh file's bytes, decoded from the base64 "content" of "result"."file". Throws
// std::runtime_error "Failed to decode file content: ..." for a missing file or content and for
// content that is no valid base64; the bytes then stay as they were.
class GetMeshJsonFileJob
    : public SingleValueMeasurementJobTemplate<std::vector<std::byte>, AbstractMeasurementJob::Parameterless,
                                               &JobNames::GET_MESH_JSON_FILE_JOB_NAME> {
public:
    using SingleValueMeasurementJobTemplate::SingleValueMeasurementJobTemplate;
    void extractJobResult(const boost::json::object& message) override;
};

using SetMeshJsonFileJob = MeasurementJobTemplate<SetMeshJsonFileParameters, &JobNames::SET_MESH_JSON_FILE_JOB_NAME>;

}  // namespace quavel
