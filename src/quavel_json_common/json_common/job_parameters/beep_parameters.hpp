#pragma once

#include <boost/describe/class.hpp>

namespace quavel {

struct BeepParameters {
    double frequency = 0.0;  // Hz
    double duration = 0.0;   // s
};
BOOST_DESCRIBE_STRUCT(BeepParameters, (), (frequency, duration))

// An XML form (serializeParametersToXml) must be declared in this header, next to the structure:
// SerializableParameterStruct<BeepParameters> decides by lookup whether it has one, and every translation
// unit has to decide alike.

}  // namespace quavel
