/*
 * Builds the client's own ErrorObjects, whose message format is fixed per code at compile time.
 * messageFormat picks the text through an if constexpr chain. makeError stores that format
 * together with the caller's arguments as parameters. makeJsonError then serialises the result
 * through ErrorObject's value_from conversion. A code with no entry in the chain fails to compile
 * rather than getting an empty message.
 */
#pragma once

#include "quavel_json_common/json_common/logging/error_object.hpp"

#include <boost/json/object.hpp>
#include <boost/json/value_from.hpp>

#include <string_view>
#include <utility>

namespace quavel {

// Errors the client makes itself, each code with its fixed message format.
struct ErrorFactory {
    template <ErrorCodeEnum Code>
    static constexpr std::string_view messageFormat() {
        using enum ErrorCodeEnum;
        // The final else asserts a condition that is false in that branch, because this first
        // branch already takes PROTOCOL_VERSION_MISMATCH. The assertion therefore fires only when
        // a code with no format is instantiated.
        if constexpr (Code == PROTOCOL_VERSION_MISMATCH) return "protocol version mismatch";
        else if constexpr (Code == JSON_MALFORMED) return "json malformed: {0}";
        else if constexpr (Code == JSON_OBJECT_EXPECTED) return "json object expected";
        else if constexpr (Code == ID_NOT_FOUND) return "could not find {0} with {1} '{2}'";
        else if constexpr (Code == RESOURCE_CONTENT_INVALID) return "resource content invalid: {0}";
        else if constexpr (Code == FILE_COULD_NOT_BE_OPENED) return "file '{0}' could not be opened: {1}";
        else if constexpr (Code == FILE_COULD_NOT_BE_READ) return "file '{0}' could not be read: {1}";
        else if constexpr (Code == FILE_COULD_NOT_BE_WRITTEN) return "file '{0}' could not be written: {1}";
        else if constexpr (Code == OUT_OF_MEMORY) return "out of memory";
        else if constexpr (Code == UNEXPECTED_EXCEPTION) return "an unexpected exception occured: {0}";
        else if constexpr (Code == CONNECTION_NOT_ESTABLISHED) return "no network connection has been established yet";
        else if constexpr (Code == CONNECTION_BROKEN) return "network connection lost";
        else if constexpr (Code == CONNECTION_WAS_CLOSED) return "network connection closed by remote peer";
        else if constexpr (Code == OPERATION_TIMED_OUT) return "operation timed out";
        else if constexpr (Code == STOPPED_MANUALLY) return "manually stopped";
        else static_assert(Code == PROTOCOL_VERSION_MISMATCH, "this error code has no fixed message");
    }

    // The argument count is not checked against the placeholders. Too few leave formatErrorMessage
    // returning the raw format, and more than six give its "Too many parameters" text.
    template <ErrorCodeEnum Code, class... Args>
    static ErrorObject makeError(Args&&... args) {
        return ErrorObject(Code, std::string(messageFormat<Code>()), std::forward<Args>(args)...);
    }

    template <ErrorCodeEnum Code, class... Args>
    static boost::json::object makeJsonError(Args&&... args) {
        // ErrorObject's value_from always stores an object, so as_object succeeds, and moving it
        // out avoids a copy.
        boost::json::value jv = boost::json::value_from(makeError<Code>(std::forward<Args>(args)...));
        return std::move(jv.as_object());
    }
};

}  // namespace quavel
