/*
 * Fixed 32-bit wire enumerations for jobs: JobStatusEnum gives the stage a job is in, and
 * JobStatusDetailEnum gives how it ended. Both are described so enum_names can convert them to and
 * from their names.
 */
#pragma once

#include "quavel_json_common/json_common/enum_names.hpp"

#include <cstdint>

namespace quavel {

enum class JobStatusEnum : std::int32_t { UNKNOWN = 0, PENDING = 1, RUNNING = 2, FINISHED = 3, FAILED = 4, DELETED = 5 };
BOOST_DESCRIBE_ENUM(JobStatusEnum, UNKNOWN, PENDING, RUNNING, FINISHED, FAILED, DELETED)

enum class JobStatusDetailEnum : std::int32_t {
    // NOT_FINISHED is the zero value, so a value-initialised detail reads as not finished.
    NOT_FINISHED = 0,
    RUN_TO_COMPLETION = 1,
    NOT_CONNECTED = 2,
    FAILED_TO_CREATE = 3,
    CANCELLED_BEFORE_RUN = 4,
    STOPPED_BY_USER = 5,
    FUNCTIONAL_LIMIT_OCCURRED = 6,
    SAFETY_LIMIT_OCCURRED = 7,
    CONNECTION_LOSS = 8,
    RUNTIME_ERROR = 9,
};
BOOST_DESCRIBE_ENUM(JobStatusDetailEnum, NOT_FINISHED, RUN_TO_COMPLETION, NOT_CONNECTED, FAILED_TO_CREATE,
                    CANCELLED_BEFORE_RUN, STOPPED_BY_USER, FUNCTIONAL_LIMIT_OCCURRED, SAFETY_LIMIT_OCCURRED,
                    CONNECTION_LOSS, RUNTIME_ERROR)

}  // namespace quavel
