#pragma once

#include <boost/json/value.hpp>

#include <string>
#include <string_view>
#include <system_error>

namespace quavel {

// Parses text from the workstation: nesting depth at most 32, comments and trailing commas
// allowed, the literals NaN, Infinity and -Infinity allowed (outside strings), invalid UTF-8
// refused, every number correctly rounded. On failure ec is set and the result is null. All text
// from the workstation goes through here.
boost::json::value parseIncomingJson(std::string_view text, boost::system::error_code& ec);

// Serialises a request; non-finite numbers are written as NaN, Infinity and -Infinity.
std::string serializeOutgoingJson(const boost::json::value& value);

}  // namespace quavel
