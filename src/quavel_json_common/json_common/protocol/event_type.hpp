/*
 * Kinds of protocol event with fixed 32-bit wire numbers, described for name conversion. The
 * LIVE_DATA_ kinds carry the parts of a live data stream.
 */
#pragma once

#include "quavel_json_common/json_common/enum_names.hpp"

#include <cstdint>

namespace quavel {

enum class EventTypeEnum : std::int32_t {
    // UNKNOWN is zero, so a value-initialised event type reads as unknown.
    UNKNOWN = 0,
    JOB_STATUS_UPDATE = 1,
    MESSAGE_FROM_JOB = 2,
    MESSAGE_FROM_SERVER = 3,
    JOB_DONE = 4,
    LIVE_DATA_HEADER = 5,
    LIVE_DATA_HEADER_EIS = 6,
    LIVE_DATA_ROWS = 7,
    LIVE_DATA_ROW_EIS = 8,
    LIVE_DATA_WAVES = 9,
    LIVE_DATA_FINISHED = 10,
};
BOOST_DESCRIBE_ENUM(EventTypeEnum, UNKNOWN, JOB_STATUS_UPDATE, MESSAGE_FROM_JOB, MESSAGE_FROM_SERVER, JOB_DONE,
                    LIVE_DATA_HEADER, LIVE_DATA_HEADER_EIS, LIVE_DATA_ROWS, LIVE_DATA_ROW_EIS, LIVE_DATA_WAVES,
                    LIVE_DATA_FINISHED)

}  // namespace quavel
