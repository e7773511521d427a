#pragma once

#include "quavel_json_common/json_common/expected.hpp"
#include "quavel_link_json/link_ll_name_lookup.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace quavel {

// One HTTP/1.1 GET on a connection, thread and I/O context of its own; blocks until done.
// The body on status 200, otherwise an ErrorObject. timeoutMs 0 means no limit.
// The time limit covers the name lookup as well.
Expected<std::string> httpGet(std::string_view target, std::string_view host, std::string_view port,
                              std::int64_t timeoutMs);

// The same with the given name lookup in place of the system resolver (empty: the system's).
Expected<std::string> httpGet(std::string_view target, std::string_view host, std::string_view port,
                              std::int64_t timeoutMs, detail::NameLookup lookup);

}  // namespace quavel
