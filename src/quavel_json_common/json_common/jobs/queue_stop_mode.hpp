#pragma once

#include "quavel_json_common/json_common/enum_names.hpp"

#include <cstdint>

namespace quavel {

// What the job queue does with the jobs after the one that is stopped.
enum class QueueStopModeEnum : std::int32_t { QUEUE_STOP_MODE_FLUSH = 0, QUEUE_STOP_MODE_CONTINUE = 1 };
BOOST_DESCRIBE_ENUM(QueueStopModeEnum, QUEUE_STOP_MODE_FLUSH, QUEUE_STOP_MODE_CONTINUE)

}  // namespace quavel
