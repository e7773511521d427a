#pragma once

#include "quavel_json_common/json_common/configuration/device/workstation_mode.hpp"

#include <boost/json/value.hpp>
#include <boost/json/value_to.hpp>

#include <cstdint>
#include <string>

namespace quavel {

// Identity of the workstation ("/id", the HTTP identification and the hardware description).
struct WorkstationInfo {
    std::uint64_t protocol_version = 0;
    std::string serial_number;
    std::string model_name;
    std::string firmware_version;
    std::string firmware_build_id;
    std::string cpu_card_uuid;
    std::string system_mac;
    std::string system_name;
    WorkstationModeEnum mode = WorkstationModeEnum::NORMAL;

    friend bool operator==(const WorkstationInfo&, const WorkstationInfo&) = default;
};

// Never throws on content: every defect gives that field's default.
WorkstationInfo tag_invoke(boost::json::value_to_tag<WorkstationInfo>, const boost::json::value& jv);

}  // namespace quavel
