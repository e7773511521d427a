#pragma once

#include <string>
#include <string_view>

namespace quavel {

// The configured name when there is one; otherwise "numerator/denominator" with every ':' turned
// into '.', or empty when both paths are empty.
std::string makeImpedanceName(std::string_view configuredName, std::string_view numerator,
                              std::string_view denominator);

}  // namespace quavel
