/*
 * Builds an impedance's display name, preferring the configured one and otherwise joining the two
 * path names.
 */
#include "datasets/impedance_name.hpp"

#include <algorithm>

namespace quavel {

std::string makeImpedanceName(std::string_view configuredName, std::string_view numerator,
                              std::string_view denominator) {
    if (!configuredName.empty()) {
        return std::string(configuredName);
    }
    if (numerator.empty() && denominator.empty()) {
        return {};
    }
    std::string name;
    name.reserve(numerator.size() + 1 + denominator.size());
    name.append(numerator).append("/").append(denominator);
    // Example: numerator "a:b" and denominator "c" give "a.b/c".
    std::replace(name.begin(), name.end(), ':', '.');
    return name;
}

}  // namespace quavel
