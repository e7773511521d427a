#pragma once

// Parameter structures of the two wave jobs: an arbitrary list of current or voltage values, carried
// in the job or taken from a resource uploaded to the workstation beforehand.

#include "measurement_files/xml_serializable.hpp"

#include <boost/describe/class.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace quavel {

struct WaveParameters {
    double output_data_rate = 0.0;  // measured data, internally oversampled
    double value_rate = 0.0;        // rate at which the values are output
    std::uint64_t repetitions = 1;  // outputs of the whole list; 1 outputs it once
    double current_range = 0.0;
    std::vector<double> values;
    double bias = 0.0;  // added to every value
};
BOOST_DESCRIBE_STRUCT(WaveParameters, (), (output_data_rate, value_rate, repetitions, current_range, values, bias))

struct WaveFileParameters {
    double output_data_rate = 0.0;
    double value_rate = 0.0;
    std::uint64_t repetitions = 1;
    double current_range = 0.0;
    std::string resource_id;  // the uploaded resource holding the values
    double bias = 0.0;
};
BOOST_DESCRIBE_STRUCT(WaveFileParameters, (),
                      (output_data_rate, value_rate, repetitions, current_range, resource_id, bias))

// XML forms, found by argument-dependent lookup. The wave form is not the field-by-field one: "bias"
// before the values, which sit in one CDATA text under "value", and 17 significant digits.
void serializeParametersToXml(const WaveParameters& parameters, QXml::XmlSerializationContext& context);
void serializeParametersToXml(const WaveFileParameters& parameters, QXml::XmlSerializationContext& context);

}  // namespace quavel
