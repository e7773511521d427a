#pragma once

#include "measurement_files/xml_serializable.hpp"

#include <boost/describe/class.hpp>

namespace quavel {

struct BeepParameters {
    double frequency = 0.0;  // Hz
    double duration = 0.0;   // s
};
BOOST_DESCRIBE_STRUCT(BeepParameters, (), (frequency, duration))

// Declared here, next to the structure: SerializableParameterStruct<BeepParameters> decides by lookup
// whether it has an XML form, and every translation unit has to decide alike.
void serializeParametersToXml(const BeepParameters& p, QXml::XmlSerializationContext& context);

}  // namespace quavel
