/*
 * Log message severities, numbered 0 to 3 and described for name conversion.
 */
#pragma once

#include "quavel_json_common/json_common/enum_names.hpp"

#include <cstdint>

namespace quavel {

enum class LogSeverityEnum : std::int32_t { DEBUG = 0, MESSAGE = 1, WARNING = 2, CRITICAL_ERROR = 3 };
BOOST_DESCRIBE_ENUM(LogSeverityEnum, DEBUG, MESSAGE, WARNING, CRITICAL_ERROR)

}  // namespace quavel
