/*
 * One connection record, read and written through the described-structure rules, so all seven keys
 * must be present with matching JSON kinds.
 */
#pragma once

#include "quavel_json_common/json_common/described_json.hpp"

#include <boost/describe/class.hpp>

#include <cstdint>
#include <string>

namespace quavel {

// One WebSocket connection held by the workstation ("/connection/id", "/connection/list"). Read strictly.
struct WebsocketConnectionInfo {
    std::string connection_id;
    // Kept as the received text; no time parsing happens here.
    std::string connected_since;
    std::string remote_addr;
    std::int32_t remote_port = 0;
    std::string target;
    std::string user_agent;
    bool using_tls = false;

    friend bool operator==(const WebsocketConnectionInfo&, const WebsocketConnectionInfo&) = default;
};
BOOST_DESCRIBE_STRUCT(WebsocketConnectionInfo, (),
                      (connection_id, connected_since, remote_addr, remote_port, target, user_agent, using_tls))

}  // namespace quavel
