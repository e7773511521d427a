/*
 * Holds either a T or an ErrorObject in one std::variant: index 0 is the value and index 1 the
 * error, so has_value and the bool conversion only test the index.
 */
#pragma once

#include "quavel_json_common/json_common/logging/error_object.hpp"

#include <utility>
#include <variant>

namespace quavel {

// A query's outcome: its value, or the ErrorObject that says why there is none.
template <class T>
class Expected {
public:
    Expected(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Expected(ErrorObject error) : state_(std::in_place_index<1>, std::move(error)) {}

    bool has_value() const noexcept { return state_.index() == 0; }
    explicit operator bool() const noexcept { return has_value(); }

    // std::get throws std::bad_variant_access when value() is called on an error or error() on a
    // value; the && overloads move the held object out.
    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }

    ErrorObject& error() & { return std::get<1>(state_); }
    const ErrorObject& error() const& { return std::get<1>(state_); }
    ErrorObject&& error() && { return std::get<1>(std::move(state_)); }

private:
    std::variant<T, ErrorObject> state_;
};

}  // namespace quavel
