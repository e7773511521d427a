#pragma once

#include "quavel_json_common/json_common/described_json.hpp"

#include <boost/describe/class.hpp>

#include <cstdint>
#include <string>

namespace quavel {

// Momentary state of the workstation ("/status"). Read strictly; "busy" is read first.
struct WorkstationStatus {
    std::int64_t uptime = 0;
    bool busy = false;
    std::string last_dc_calibration;

    friend bool operator==(const WorkstationStatus&, const WorkstationStatus&) = default;
};
BOOST_DESCRIBE_STRUCT(WorkstationStatus, (), (busy, uptime, last_dc_calibration))

}  // namespace quavel
