/*
 * Lenient reader for WorkstationInfo. A non-object gives all defaults, and each member is taken
 * only when it is present and well formed; otherwise it keeps its default.
 */
#include "quavel_json_common/json_common/configuration/device/workstation_info.hpp"

#include "quavel_json_common/json_common/described_json.hpp"
#include "quavel_json_common/json_common/json_fields.hpp"

#include <boost/json/object.hpp>

namespace quavel {

WorkstationInfo tag_invoke(boost::json::value_to_tag<WorkstationInfo>, const boost::json::value& jv) {
    WorkstationInfo info;
    const auto* object = jv.if_object();
    if (object == nullptr) {
        return info;
    }
    if (const auto* version = object->if_contains("protocol_version")) {
        std::int64_t v = 0;
        // Only an integer that fits std::int64_t exactly and is positive is stored. 0, -3, 2.5 or
        // text leave protocol_version at 0, while 4.0 gives 4.
        if (!json_detail::readInteger(*version, v) && v > 0) {
            info.protocol_version = static_cast<std::uint64_t>(v);
        }
    }
    if (const auto* mode = object->if_contains("mode"); mode != nullptr && mode->is_string()) {
        const auto& s = mode->get_string();
        WorkstationModeEnum parsed = WorkstationModeEnum::NORMAL;
        // Parsing goes into a local, so the mode changes only on a known name: "RECOVERY" sets it,
        // and an unknown name keeps NORMAL.
        if (enumFromName(std::string_view(s.data(), s.size()), parsed)) {
            info.mode = parsed;
        }
    }
    info.serial_number = textOrEmpty(*object, "serial_number");
    info.model_name = textOrEmpty(*object, "model_name");
    info.firmware_version = textOrEmpty(*object, "firmware_version");
    info.firmware_build_id = textOrEmpty(*object, "firmware_build_id");
    info.cpu_card_uuid = textOrEmpty(*object, "cpu_card_uuid");
    info.system_mac = textOrEmpty(*object, "system_mac");
    info.system_name = textOrEmpty(*object, "system_name");
    return info;
}

}  // namespace quavel
