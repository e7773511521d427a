#pragma once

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

// An XML form (serializeParametersToXml) must be declared in this header, next to the structure:
// SerializableParameterStruct<SetLedColorParameters> decides by lookup whether it has one, and every translation
// unit has to decide alike.

}  // namespace quavel
