/*
 * Implements the ErrorObject machinery: number/name lookups over kErrorCodeTable, guarded message
 * formatting, the shared default formatter and the JSON conversions. exceedsFieldWidthLimit
 * screens each format before fmt sees it, because formats and parameters may come from the device.
 * Reading JSON never fails: any defect yields fallbackErrorObject. Writing emits number, code
 * name, message and a parameter array that keeps each parameter's own JSON kind.
 */
#include "quavel_json_common/json_common/logging/error_object.hpp"

#include <boost/json.hpp>
#include <fmt/args.h>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace quavel {

// A linear scan that returns the first row with a matching number. Unlisted numbers get the last
// row's name, which is UNKNOWN_ERR only while it stays last in QUAVEL_ERROR_CODES.
std::string_view errorCodeToName(std::uint64_t number) noexcept {
    for (const auto& row : kErrorCodeTable) {
        if (row.number == number) {
            return {row.name, row.length};
        }
    }
    const auto& last = kErrorCodeTable[kErrorCodeCount - 1];
    return {last.name, last.length};
}

std::string_view errorCodeToName(ErrorCodeEnum code) noexcept {
    return errorCodeToName(static_cast<std::uint64_t>(code));
}

// Sizes are compared before the text; matching is exact, so "none" in lower case is not NONE.
ErrorCodeEnum errorCodeFromName(std::string_view name) noexcept {
    for (const auto& row : kErrorCodeTable) {
        if (row.length == name.size() && std::string_view(row.name, row.length) == name) {
            return static_cast<ErrorCodeEnum>(row.number);
        }
    }
    return ErrorCodeEnum::UNKNOWN_ERR;
}

ErrorObject fallbackErrorObject() {
    return ErrorObject(ErrorCodeEnum::UNKNOWN_ERR, "an unknown error occured");
}

namespace {

// fmt honours any width up to INT_MAX: one message from the device could make us allocate and
// fill gigabytes. Widths and precisions beyond this (static, or from a parameter) are refused.
constexpr std::uint64_t kMaxFieldWidth = 4096;
// Many fields, each repeating a long text or a wide number, amplify a message just as well:
// a message whose output could exceed this is not formatted either.
constexpr std::uint64_t kMaxFormattedSize = 1 << 20;
// The most one number can take: width and precision at their limit, plus a double's digits.
constexpr std::uint64_t kMaxNumberField = 2 * kMaxFieldWidth + 330;

// Scans the format once. It counts top-level replacement fields, notes any brace nested inside a
// spec (a width or precision taken from a parameter), and refuses at once on any spec digit run
// above 4096. E.g. "{0:5000}" reaches 5000 at its fourth digit and is refused. It then bounds the
// whole output and, for dynamic specs, the integer parameters.
bool exceedsFieldWidthLimit(std::string_view format, std::span<const ErrorParameter> parameters) {
    std::uint64_t fields = 0;
    bool dynamic = false;
    int depth = 0;
    bool inSpec = false;
    for (std::size_t i = 0; i < format.size(); ++i) {
        const char c = format[i];
        if (depth == 0) {
            if (c == '{') {
                // "{{" is an escaped literal brace; both characters are skipped without opening a
                // field.
                if (i + 1 < format.size() && format[i + 1] == '{') {
                    ++i;
                } else {
                    depth = 1;
                    inSpec = false;
                    ++fields;
                }
            }
            continue;
        }
        // A brace after the ':' marks a dynamic spec; braces in the argument id before the ':' do
        // not count.
        if (c == '{') {
            ++depth;
            dynamic = dynamic || inSpec;
        } else if (c == '}') {
            --depth;
        } else if (depth == 1 && c == ':' && !inSpec) {
            inSpec = true;
        } else if (inSpec && c >= '0' && c <= '9') {
            std::uint64_t value = 0;
            for (; i < format.size() && format[i] >= '0' && format[i] <= '9'; ++i) {
                value = value * 10 + static_cast<std::uint64_t>(format[i] - '0');
                if (value > kMaxFieldWidth) {
                    return true;
                }
            }
            // The inner loop stops on the first non-digit; stepping back keeps the outer ++i from
            // skipping that character.
            --i;
        }
    }
    std::uint64_t longestText = 0;
    for (const auto& parameter : parameters) {
        if (const auto* text = std::get_if<std::string>(&parameter)) {
            longestText = std::max<std::uint64_t>(longestText, text->size());
        }
    }
    // A field may produce at most a maximal number or the longest text padded to full width. E.g.
    // with texts up to 100 chars, perField = max(2*4096+330, 100+4096) = 8522.
    const std::uint64_t perField = std::max(kMaxNumberField, longestText + kMaxFieldWidth);
    // Clamping avoids underflow, and dividing instead of multiplying avoids overflow. E.g. a
    // 100-char format allows (1048576-100)/8522 = 123 fields, and a 124th refuses.
    if (fields > (kMaxFormattedSize - std::min<std::uint64_t>(format.size(), kMaxFormattedSize)) / perField) {
        return true;
    }
    // Without nested fields, every width is static and was already checked during the scan.
    if (!dynamic) {
        return false;
    }
    // Which parameter a nested field takes is not worth tracking: any large integer refuses.
    for (const auto& parameter : parameters) {
        // Any integer parameter above 4096 refuses, even when it is not the one used as a width.
        if ((std::holds_alternative<std::int64_t>(parameter) &&
             std::get<std::int64_t>(parameter) > static_cast<std::int64_t>(kMaxFieldWidth)) ||
            (std::holds_alternative<std::uint64_t>(parameter) && std::get<std::uint64_t>(parameter) > kMaxFieldWidth)) {
            return true;
        }
    }
    return false;
}

}  // namespace

// Checks run in order: no parameters returns the text verbatim, so "{0}" stays as written. More
// than six gives a diagnostic. A risky format is returned raw, and only then is fmt called.
std::string formatErrorMessage(std::string_view format, std::span<const ErrorParameter> parameters) {
    constexpr std::size_t kMaxParameters = 6;
    if (parameters.empty()) {
        return std::string(format);
    }
    if (parameters.size() > kMaxParameters) {
        return fmt::format("Error: Too many parameters ({} > {}). Format string: '{}'", parameters.size(),
                           kMaxParameters, format);
    }
    if (exceedsFieldWidthLimit(format, parameters)) {
        return std::string(format);
    }
    try {
        // Each variant alternative is pushed with its own type, so type-specific specs such as
        // {:.2f} on a double apply.
        fmt::dynamic_format_arg_store<fmt::format_context> store;
        for (const auto& parameter : parameters) {
            std::visit([&store](const auto& value) { store.push_back(value); }, parameter);
        }
        return fmt::vformat(fmt::string_view(format.data(), format.size()), store);
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception&) {
        return std::string(format);
    }
}

namespace ErrorFormatters {

std::string DefaultErrorFormatter::format(const ErrorObject& error) const {
    return formatErrorMessage(error.message, error.message_parameters);
}

// A function-local static, so every caller shares one instance built on first use.
const DefaultErrorFormatter& defaultFormatter() noexcept {
    static const DefaultErrorFormatter instance;
    return instance;
}

}  // namespace ErrorFormatters

namespace {

// Exact conversion of a JSON number to an unsigned 64-bit integer.
std::optional<std::uint64_t> exactUnsigned(const boost::json::value& v) {
    if (v.is_uint64()) {
        return v.get_uint64();
    }
    // Negative integers have no unsigned form and are refused.
    if (v.is_int64()) {
        const auto i = v.get_int64();
        if (i < 0) {
            return std::nullopt;
        }
        return static_cast<std::uint64_t>(i);
    }
    if (v.is_double()) {
        const double d = v.get_double();
        // 2^64 is exactly representable; anything at or above it does not fit.
        if (!(d >= 0.0) || d >= 18446744073709551616.0 || std::trunc(d) != d) {
            return std::nullopt;
        }
        return static_cast<std::uint64_t>(d);
    }
    return std::nullopt;
}

}  // namespace

// The checks run in order and any failure returns fallbackErrorObject. number and code must name
// the same row: {"number":4096,"code":"CONNECTION_NOT_ESTABLISHED"} passes, while number 4097 with
// that code falls back. An unlisted code text passes only with UNKNOWN_ERR's number.
ErrorObject tag_invoke(boost::json::value_to_tag<ErrorObject>, const boost::json::value& jv) {
    const auto* object = jv.if_object();
    if (object == nullptr) {
        return fallbackErrorObject();
    }
    const auto* number = object->if_contains("number");
    const auto* code = object->if_contains("code");
    const auto* message = object->if_contains("message");
    const auto* parameters = object->if_contains("message_parameters");

    if (number == nullptr) {
        return fallbackErrorObject();
    }
    const auto numeric = exactUnsigned(*number);
    if (!numeric) {
        return fallbackErrorObject();
    }
    if (code == nullptr || !code->is_string()) {
        return fallbackErrorObject();
    }
    const auto& codeText = code->get_string();
    if (static_cast<std::uint64_t>(errorCodeFromName(std::string_view(codeText.data(), codeText.size()))) != *numeric) {
        return fallbackErrorObject();
    }
    if (message == nullptr || !message->is_string()) {
        return fallbackErrorObject();
    }

    ErrorObject result;
    result.number = static_cast<ErrorCodeEnum>(*numeric);
    result.message = std::string(message->get_string());
    result.message_parameters.clear();
    // A missing or non-array parameter list counts as no parameters.
    if (parameters != nullptr && parameters->is_array()) {
        const auto& array = parameters->get_array();
        result.message_parameters.reserve(array.size());
        for (const auto& element : array) {
            // JSON kinds map to the variant's indices in order. A null, array or object element
            // rejects the whole error, not just that element.
            switch (element.kind()) {
            case boost::json::kind::bool_:
                result.message_parameters.emplace_back(std::in_place_index<0>, element.get_bool());
                break;
            case boost::json::kind::double_:
                result.message_parameters.emplace_back(std::in_place_index<1>, element.get_double());
                break;
            case boost::json::kind::int64:
                result.message_parameters.emplace_back(std::in_place_index<2>, element.get_int64());
                break;
            case boost::json::kind::uint64:
                result.message_parameters.emplace_back(std::in_place_index<3>, element.get_uint64());
                break;
            case boost::json::kind::string:
                result.message_parameters.emplace_back(std::in_place_index<4>, std::string(element.get_string()));
                break;
            default:
                return fallbackErrorObject();
            }
        }
    }
    return result;
}

// The code text is derived from the number. An unlisted number is written with the text
// "UNKNOWN_ERR", so reading it back yields fallbackErrorObject, because the two no longer match.
void tag_invoke(boost::json::value_from_tag, boost::json::value& jv, const ErrorObject& error) {
    boost::json::object object;
    object["number"] = static_cast<std::uint64_t>(error.number);
    object["code"] = errorCodeToName(error.number);
    object["message"] = error.message;
    boost::json::array parameters;
    parameters.reserve(error.message_parameters.size());
    for (const auto& parameter : error.message_parameters) {
        // Each alternative becomes the matching JSON kind (bool, double, int64, uint64, string),
        // which the reader maps back to the same index.
        std::visit([&parameters](const auto& value) { parameters.emplace_back(value); }, parameter);
    }
    object["message_parameters"] = std::move(parameters);
    jv = std::move(object);
}

}  // namespace quavel
