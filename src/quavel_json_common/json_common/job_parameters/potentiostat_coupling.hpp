/*
 * Three potentiostat coupling modes with fixed integer values, described so each converts by name.
 */
#pragma once

#include "quavel_json_common/json_common/enum_names.hpp"

#include <cstdint>

namespace quavel {

enum class PotentiostatCoupling : std::int32_t { POTENTIOSTATIC = 0, GALVANOSTATIC = 1, FRA_PROBE = 2 };
BOOST_DESCRIBE_ENUM(PotentiostatCoupling, POTENTIOSTATIC, GALVANOSTATIC, FRA_PROBE)

}  // namespace quavel
