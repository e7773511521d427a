#pragma once

#include "quavel_json_common/json_common/logging/error_codes.hpp"

#include <boost/json/fwd.hpp>
#include <boost/json/value_from.hpp>
#include <boost/json/value_to.hpp>

#include <concepts>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace quavel {

// Alternative order is part of the wire format and of equality: bool, double, int64, uint64, text.
using ErrorParameter = std::variant<bool, double, std::int64_t, std::uint64_t, std::string>;

namespace detail {

template <class T>
ErrorParameter toErrorParameter(T&& value) {
    using V = std::remove_cvref_t<T>;
    if constexpr (std::is_same_v<V, bool>) {
        return ErrorParameter(std::in_place_index<0>, value);
    } else if constexpr (std::is_floating_point_v<V>) {
        return ErrorParameter(std::in_place_index<1>, static_cast<double>(value));
    } else if constexpr (std::is_integral_v<V> && std::is_signed_v<V>) {
        return ErrorParameter(std::in_place_index<2>, static_cast<std::int64_t>(value));
    } else if constexpr (std::is_integral_v<V> && std::is_unsigned_v<V>) {
        return ErrorParameter(std::in_place_index<3>, static_cast<std::uint64_t>(value));
    } else if constexpr (std::is_enum_v<V>) {
        return ErrorParameter(std::in_place_index<3>, static_cast<std::uint64_t>(value));
    } else {
        static_assert(std::is_constructible_v<std::string, T&&>, "unsupported error parameter type");
        return ErrorParameter(std::in_place_index<4>, std::string(std::forward<T>(value)));
    }
}

}  // namespace detail

struct ErrorObject {
    ErrorCodeEnum number = ErrorCodeEnum::NONE;
    std::string message = "no error occoured";
    std::vector<ErrorParameter> message_parameters;

    ErrorObject() = default;

    template <class... Args>
    ErrorObject(ErrorCodeEnum code, std::string format, Args&&... args)
        : number(code), message(std::move(format)) {
        message_parameters.reserve(sizeof...(Args));
        (message_parameters.push_back(detail::toErrorParameter(std::forward<Args>(args))), ...);
    }

    bool isNone() const noexcept { return number == ErrorCodeEnum::NONE; }
    explicit operator bool() const noexcept { return !isNone(); }

    // Doubles compare numerically (NaN never equal), alternatives must match.
    friend bool operator==(const ErrorObject&, const ErrorObject&) = default;
};

// {UNKNOWN_ERR, "an unknown error occured"}: what every unreadable error object becomes.
ErrorObject fallbackErrorObject();

// Substitutes "{0}".."{5}" with fmt. Never throws: a format string that does not fit its
// parameters comes back unformatted, because format strings arrive from the device and files.
std::string formatErrorMessage(std::string_view format, std::span<const ErrorParameter> parameters);

namespace ErrorFormatters {

class AbstractFormatter {
public:
    virtual std::string format(const ErrorObject& error) const = 0;

protected:
    ~AbstractFormatter() = default;
};

class DefaultErrorFormatter final : public AbstractFormatter {
public:
    std::string format(const ErrorObject& error) const override;
};

// The one shared, stateless instance.
const DefaultErrorFormatter& defaultFormatter() noexcept;

}  // namespace ErrorFormatters

// Never throws: any defect gives fallbackErrorObject().
ErrorObject tag_invoke(boost::json::value_to_tag<ErrorObject>, const boost::json::value& jv);
void tag_invoke(boost::json::value_from_tag, boost::json::value& jv, const ErrorObject& error);

}  // namespace quavel
