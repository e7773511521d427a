#pragma once

// Parameter structures of the DC measurement jobs. The member description fixes the JSON keys and
// the XML element names and their order; for Dpv, Npv, Swv and Ramp it differs from the declaration
// order, which the Python keywords follow, so neither order may be derived from the other.
//
// In the galvanostatic mode the values are currents and the turn boundaries voltages.

#include "measurement_files/xml_serializable.hpp"

#include <boost/describe/class.hpp>

namespace quavel {

struct CvParameters {
    double start_value = 0.0;
    double first_vertex = 0.0;
    double second_vertex = 0.0;
    double end_value = 0.0;
    double scan_rate = 0.0;
    double output_data_rate = 0.0;
    double num_cycles = 0.0;  // .5 adds a half cycle
    bool autorange = false;
    double current_range = 0.0;
    bool turn_limit_check = false;
    double upper_turn_boundary = 0.0;
    double lower_turn_boundary = 0.0;
    double step_height = 0.0;  // 0: smallest step size
    double ir_drop = 0.0;      // 0: no iR-drop compensation
};
BOOST_DESCRIBE_STRUCT(CvParameters, (),
                      (start_value, first_vertex, second_vertex, end_value, scan_rate, output_data_rate, num_cycles,
                       autorange, current_range, turn_limit_check, upper_turn_boundary, lower_turn_boundary,
                       step_height, ir_drop))

// Only read from job information and written back to files: no job of this type is ever started.
struct AcCvParameters {
    double start_value = 0.0;
    double first_vertex = 0.0;
    double second_vertex = 0.0;
    double end_value = 0.0;
    double scan_rate = 0.0;
    double output_data_rate = 0.0;
    double num_cycles = 0.0;
    bool autorange = false;
    double current_range = 0.0;
    bool turn_limit_check = false;
    double upper_turn_boundary = 0.0;
    double lower_turn_boundary = 0.0;
    double step_height = 0.0;
    double ac_amplitude = 0.0;
    double ac_frequency = 0.0;
};
BOOST_DESCRIBE_STRUCT(AcCvParameters, (),
                      (start_value, first_vertex, second_vertex, end_value, scan_rate, output_data_rate, num_cycles,
                       autorange, current_range, turn_limit_check, upper_turn_boundary, lower_turn_boundary,
                       step_height, ac_amplitude, ac_frequency))

// A full cycle is first_step then second_step; after the last step the output goes to end_value.
struct FastCyclingParameters {
    double first_step = 0.0;
    double second_step = 0.0;
    double end_value = 0.0;
    double step_time = 0.0;
    double output_data_rate = 0.0;
    double num_cycles = 0.0;
    bool autorange = false;
    double current_range = 0.0;
    bool turn_limit_check = false;
    double upper_turn_boundary = 0.0;
    double lower_turn_boundary = 0.0;
};
BOOST_DESCRIBE_STRUCT(FastCyclingParameters, (),
                      (first_step, second_step, end_value, step_time, output_data_rate, num_cycles, autorange,
                       current_range, turn_limit_check, upper_turn_boundary, lower_turn_boundary))

struct DpvParameters {
    double start_value = 0.0;
    double step_value = 0.0;
    double pulse_value = 0.0;
    double end_value = 0.0;
    double step_time = 0.0;
    double pulse_time = 0.0;
    bool invert_pulse = false;
    double output_data_rate = 0.0;
    double current_range = 0.0;
};
BOOST_DESCRIBE_STRUCT(DpvParameters, (),
                      (output_data_rate, current_range, start_value, step_value, pulse_value, invert_pulse, end_value,
                       step_time, pulse_time))

struct NpvParameters {
    double base_value = 0.0;
    double start_value = 0.0;
    double step_value = 0.0;
    double end_value = 0.0;
    double step_time = 0.0;
    double pulse_time = 0.0;
    double output_data_rate = 0.0;
    double current_range = 0.0;
};
BOOST_DESCRIBE_STRUCT(NpvParameters, (),
                      (output_data_rate, current_range, base_value, start_value, step_value, end_value, step_time,
                       pulse_time))

struct SwvParameters {
    double start_value = 0.0;
    double step_value = 0.0;
    double amplitude = 0.0;
    double end_value = 0.0;
    double period = 0.0;  // each pulse lasts half of it
    double output_data_rate = 0.0;
    double current_range = 0.0;
};
BOOST_DESCRIBE_STRUCT(SwvParameters, (),
                      (output_data_rate, current_range, start_value, step_value, amplitude, end_value, period))

struct RampParameters {
    double start_value = 0.0;
    double end_value = 0.0;
    double scan_rate = 0.0;
    double step_height = 0.0;
    double output_data_rate = 0.0;
    bool autorange = false;
    double current_range = 0.0;
};
BOOST_DESCRIBE_STRUCT(RampParameters, (),
                      (output_data_rate, current_range, start_value, end_value, scan_rate, step_height, autorange))

struct SteadyStairsParameters {
    double start_value = 0.0;
    double end_value = 0.0;
    double step_time = 0.0;
    double step_height = 0.0;
    double hold_time = 0.0;
    double stability_tolerance = 0.0;
    double output_data_rate = 0.0;
    bool autorange = false;
    double current_range = 0.0;
};
BOOST_DESCRIBE_STRUCT(SteadyStairsParameters, (),
                      (start_value, end_value, step_time, step_height, hold_time, stability_tolerance,
                       output_data_rate, autorange, current_range))

struct PogaParameters {
    double bias = 0.0;
    double duration = 0.0;
    double output_data_rate = 0.0;
    bool autorange = false;
    double current_range = 0.0;
};
BOOST_DESCRIBE_STRUCT(PogaParameters, (), (bias, duration, output_data_rate, autorange, current_range))

struct OcvParameters {
    double duration = 0.0;
    double output_data_rate = 0.0;
};
BOOST_DESCRIBE_STRUCT(OcvParameters, (), (duration, output_data_rate))

// XML forms ("parameters" element, one child per member in description order), found by
// argument-dependent lookup. Declared with the structures so that every translation unit sees them.
void serializeParametersToXml(const CvParameters& parameters, QXml::XmlSerializationContext& context);
void serializeParametersToXml(const AcCvParameters& parameters, QXml::XmlSerializationContext& context);
void serializeParametersToXml(const FastCyclingParameters& parameters, QXml::XmlSerializationContext& context);
void serializeParametersToXml(const DpvParameters& parameters, QXml::XmlSerializationContext& context);
void serializeParametersToXml(const NpvParameters& parameters, QXml::XmlSerializationContext& context);
void serializeParametersToXml(const SwvParameters& parameters, QXml::XmlSerializationContext& context);
void serializeParametersToXml(const RampParameters& parameters, QXml::XmlSerializationContext& context);
void serializeParametersToXml(const SteadyStairsParameters& parameters, QXml::XmlSerializationContext& context);
void serializeParametersToXml(const PogaParameters& parameters, QXml::XmlSerializationContext& context);
void serializeParametersToXml(const OcvParameters& parameters, QXml::XmlSerializationContext& context);

}  // namespace quavel
