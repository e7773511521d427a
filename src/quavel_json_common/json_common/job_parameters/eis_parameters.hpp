#pragma once

// Parameter structures of the six impedance jobs and their JSON form. The structures are not
// described as a whole: their wire form nests the sweep in "frequency_range" and is read leniently
// (a missing or ill-typed key gives the all-zero structure), so each has its own reader and writer.
// Only the table entries are described structures and follow the strict described reading.

#include "quavel_json_common/json_common/described_json.hpp"
#include "quavel_json_common/json_common/job_parameters/drift_correction.hpp"
#include "measurement_files/xml_serializable.hpp"

#include <boost/describe/class.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <boost/json/value_from.hpp>
#include <boost/json/value_to.hpp>

#include <complex>
#include <cstdint>
#include <optional>
#include <vector>

namespace quavel {

struct EisParametersFrequencyTableEntry {
    double frequency = 0.0;
    double amplitude = 0.0;
    double pre_duration = 0.0;
    std::uint64_t pre_waves = 0;
    double meas_duration = 0.0;
    std::uint64_t meas_waves = 0;  // at least this many, and on until meas_duration has passed

    friend bool operator==(const EisParametersFrequencyTableEntry&, const EisParametersFrequencyTableEntry&) = default;
};
BOOST_DESCRIBE_STRUCT(EisParametersFrequencyTableEntry, (),
                      (frequency, amplitude, pre_duration, pre_waves, meas_duration, meas_waves))

struct EisMultiSineTableEntry {
    std::uint64_t harmonic = 0;
    double weight = 0.0;

    friend bool operator==(const EisMultiSineTableEntry&, const EisMultiSineTableEntry&) = default;
};
BOOST_DESCRIBE_STRUCT(EisMultiSineTableEntry, (), (harmonic, weight))

// Sweep from start_frequency up to max_frequency, then down to min_frequency.
struct EisParametersGenerate {
    double bias = 0.0;
    double min_frequency = 0.0;
    double max_frequency = 0.0;
    double start_frequency = 0.0;
    std::uint64_t points_per_decade_upper = 0;
    std::uint64_t points_per_decade_lower = 0;
    double pre_duration = 0.0;
    std::uint64_t pre_waves = 0;
    double meas_duration = 0.0;
    std::uint64_t meas_waves = 0;
    double amplitude = 0.0;
    std::optional<DriftCorrection> drift_correction;  // empty: the workstation's default

    friend bool operator==(const EisParametersGenerate&, const EisParametersGenerate&) = default;
};

struct EisParametersFrequencyTable {
    double bias = 0.0;
    std::vector<EisParametersFrequencyTableEntry> spectrum;
    std::optional<DriftCorrection> drift_correction;

    friend bool operator==(const EisParametersFrequencyTable&, const EisParametersFrequencyTable&) = default;
};

// bias is a current and amplitude a voltage amplitude; the current amplitude stays within the bounds.
struct GeisVaParametersGenerate {
    double bias = 0.0;
    double min_frequency = 0.0;
    double max_frequency = 0.0;
    double start_frequency = 0.0;
    std::uint64_t points_per_decade_upper = 0;
    std::uint64_t points_per_decade_lower = 0;
    double pre_duration = 0.0;
    std::uint64_t pre_waves = 0;
    double meas_duration = 0.0;
    std::uint64_t meas_waves = 0;
    double amplitude = 0.0;
    double minimum_current_amplitude = 0.0;
    double maximum_current_amplitude = 0.0;
    std::optional<DriftCorrection> drift_correction;

    friend bool operator==(const GeisVaParametersGenerate&, const GeisVaParametersGenerate&) = default;
};

struct GeisVaParametersFrequencyTable {
    double bias = 0.0;
    double minimum_current_amplitude = 0.0;
    double maximum_current_amplitude = 0.0;
    std::vector<EisParametersFrequencyTableEntry> spectrum;
    std::optional<DriftCorrection> drift_correction;

    friend bool operator==(const GeisVaParametersFrequencyTable&, const GeisVaParametersFrequencyTable&) = default;
};

// The lowest multisine_decades decades above min_frequency are measured by one multisine point.
// Note amplitude before meas_duration, unlike the single-sine sweep.
struct EisMultisineParametersGenerate {
    double bias = 0.0;
    double min_frequency = 0.0;
    double max_frequency = 0.0;
    double start_frequency = 0.0;
    std::uint64_t points_per_decade_upper = 0;
    std::uint64_t points_per_decade_lower = 0;
    double pre_duration = 0.0;
    std::uint64_t pre_waves = 0;
    double amplitude = 0.0;
    double meas_duration = 0.0;
    std::uint64_t meas_waves = 0;
    std::uint64_t multisine_pre_waves = 0;
    std::uint64_t multisine_meas_waves = 0;
    std::uint64_t multisine_decades = 0;
    std::uint64_t multisine_starting_harmonic = 0;
    std::optional<bool> multisine_wave_in_result;
    std::optional<DriftCorrection> drift_correction;

    friend bool operator==(const EisMultisineParametersGenerate&, const EisMultisineParametersGenerate&) = default;
};

struct EisMultiSineTable {
    double bias = 0.0;
    double pre_duration = 0.0;
    std::uint64_t pre_waves = 0;
    double meas_duration = 0.0;
    std::uint64_t meas_waves = 0;
    double amplitude = 0.0;
    double fundamental_frequency = 0.0;
    std::vector<EisMultiSineTableEntry> harmonics;
    std::optional<bool> multisine_wave_in_result;
    std::optional<DriftCorrection> drift_correction;

    friend bool operator==(const EisMultiSineTable&, const EisMultiSineTable&) = default;
};

// Empty for a missing key, a non-string or an unknown text (exact case).
std::optional<DriftCorrection> readOptionalDriftCorrection(const boost::json::object& object) noexcept;
// Adds "drift_correction" at the end (or replaces it in place); nothing for an empty optional.
void writeOptionalDriftCorrection(boost::json::object& object, const std::optional<DriftCorrection>& value);

// Writers: keys in wire order, optional members only when set. Readers: not_object for a non-object;
// the all-zero structure for a missing or ill-typed key; not_exact for a count that does not fit;
// the described-entry errors for a bad table entry.
void tag_invoke(boost::json::value_from_tag, boost::json::value& jv, const EisParametersGenerate& p);
void tag_invoke(boost::json::value_from_tag, boost::json::value& jv, const EisParametersFrequencyTable& p);
void tag_invoke(boost::json::value_from_tag, boost::json::value& jv, const GeisVaParametersGenerate& p);
void tag_invoke(boost::json::value_from_tag, boost::json::value& jv, const GeisVaParametersFrequencyTable& p);
void tag_invoke(boost::json::value_from_tag, boost::json::value& jv, const EisMultisineParametersGenerate& p);
void tag_invoke(boost::json::value_from_tag, boost::json::value& jv, const EisMultiSineTable& p);

EisParametersGenerate tag_invoke(boost::json::value_to_tag<EisParametersGenerate>, const boost::json::value& jv);
EisParametersFrequencyTable tag_invoke(boost::json::value_to_tag<EisParametersFrequencyTable>,
                                       const boost::json::value& jv);
GeisVaParametersGenerate tag_invoke(boost::json::value_to_tag<GeisVaParametersGenerate>, const boost::json::value& jv);
GeisVaParametersFrequencyTable tag_invoke(boost::json::value_to_tag<GeisVaParametersFrequencyTable>,
                                          const boost::json::value& jv);
EisMultisineParametersGenerate tag_invoke(boost::json::value_to_tag<EisMultisineParametersGenerate>,
                                          const boost::json::value& jv);
EisMultiSineTable tag_invoke(boost::json::value_to_tag<EisMultiSineTable>, const boost::json::value& jv);

// The "parameters" element of a measurement file (defined with the jobs).
void serializeParametersToXml(const EisParametersGenerate& p, QXml::XmlSerializationContext& context);
void serializeParametersToXml(const EisParametersFrequencyTable& p, QXml::XmlSerializationContext& context);
void serializeParametersToXml(const GeisVaParametersGenerate& p, QXml::XmlSerializationContext& context);
void serializeParametersToXml(const GeisVaParametersFrequencyTable& p, QXml::XmlSerializationContext& context);
void serializeParametersToXml(const EisMultisineParametersGenerate& p, QXml::XmlSerializationContext& context);
void serializeParametersToXml(const EisMultiSineTable& p, QXml::XmlSerializationContext& context);

// {"real": double, "imag": double}. Only JSON doubles pass (an integer such as 1 is not_number); a
// missing key is errc::result_out_of_range. This Boost has no JSON error codes of its own for these.
std::complex<double> tag_invoke(boost::json::value_to_tag<std::complex<double>>, const boost::json::value& jv);

}  // namespace quavel
