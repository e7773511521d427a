/*
 * Three drift-correction modes, described so that each can be converted to and from its name.
 */
#pragma once

#include "quavel_json_common/json_common/enum_names.hpp"

#include <cstdint>

namespace quavel {

enum class DriftCorrection : std::int32_t { FULL = 0, DC_ONLY = 1, OFF = 2 };
BOOST_DESCRIBE_ENUM(DriftCorrection, FULL, DC_ONLY, OFF)

}  // namespace quavel
