#pragma once

#include "quavel_json_common/json_common/described_json.hpp"

#include <boost/describe/class.hpp>

namespace quavel {

// Result of the switch_on job. Read strictly: every key must hold a number.
struct SwitchOnInfo {
    // Scaled with the polynomial configured by set_hardware_settings.
    double applied_bias = 0.0;
    // Output voltage and current of the potentiostat, without polynomial.
    double voltage = 0.0;
    double current = 0.0;

    friend bool operator==(const SwitchOnInfo&, const SwitchOnInfo&) = default;
};
BOOST_DESCRIBE_STRUCT(SwitchOnInfo, (), (applied_bias, voltage, current))

}  // namespace quavel
