#pragma once

#include "quavel_json_common/json_common/enum_names.hpp"

#include <cstdint>

namespace quavel {

// The enumerator names are the path components of the resource requests ("/JOB_RESULT/list").
enum class ResourceTypeEnum : std::int32_t {
    UNDEFINED = 0,
    FIRMWARE_UPDATE = 1,
    WAVE = 2,
    CALIB_MESH = 3,
    QUAVEL_BINARY = 4,
    DEBUG_INFO = 5,
    JOB_RESULT = 6,
};
BOOST_DESCRIBE_ENUM(ResourceTypeEnum, UNDEFINED, FIRMWARE_UPDATE, WAVE, CALIB_MESH, QUAVEL_BINARY, DEBUG_INFO,
                    JOB_RESULT)

}  // namespace quavel
