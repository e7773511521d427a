/*
 * Workstation operating modes; BOOST_DESCRIBE_ENUM lets the JSON readers match them by name, such
 * as "EMULATION".
 */
#pragma once

#include "quavel_json_common/json_common/enum_names.hpp"

#include <cstdint>

namespace quavel {

enum class WorkstationModeEnum : std::int32_t { NORMAL = 0, RECOVERY = 1, FAILSAFE = 2, EMULATION = 1000 };
BOOST_DESCRIBE_ENUM(WorkstationModeEnum, NORMAL, RECOVERY, FAILSAFE, EMULATION)

}  // namespace quavel
