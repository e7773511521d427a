#pragma once

// Small lenient accessors for hand-written readers of device JSON.

#include <boost/json/object.hpp>

#include <string>

namespace quavel {

// The member's text, or empty when it is absent or not a string.
inline std::string textOrEmpty(const boost::json::object& object, boost::json::string_view key) {
    if (const auto* field = object.if_contains(key); field != nullptr && field->is_string()) {
        const auto& s = field->get_string();
        return std::string(s.data(), s.size());
    }
    return {};
}

}  // namespace quavel
