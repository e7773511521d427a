#pragma once

#include "measurement_files/xml_serializable.hpp"

#include <boost/describe/class.hpp>

#include <cstdint>

namespace quavel {

// Colour of the lower RGB LED, the only one that can be set.
struct SetLedColorParameters {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
};
BOOST_DESCRIBE_STRUCT(SetLedColorParameters, (), (red, green, blue))

// Declared here, next to the structure: SerializableParameterStruct<SetLedColorParameters> decides by lookup
// whether it has an XML form, and every translation unit has to decide alike.
void serializeParametersToXml(const SetLedColorParameters& p, QXml::XmlSerializationContext& context);

}  // namespace quavel
