/*
 * Generic JSON conversion dispatched at compile time. readInto picks one rule per C++ type with if
 * constexpr: bool, floating, integral, string, described enum, vector, variant, described struct,
 * and then a type's own tag_invoke reader. It recurses into elements and members and returns an
 * error_code instead of throwing. write mirrors it and falls back to boost::json::value_from.
 * tryReadJson, readJson and the tag_invoke overloads are thin entry points over these two.
 */
#pragma once

// Reading and writing of described structures. Every member key is required, unknown keys are
// ignored, the first failing member (in description order) decides the error, and nothing of a
// partly read structure is ever handed out. Members and list elements are read without throwing;
// readJson() throws boost::system::system_error for the whole structure.

#include "quavel_json_common/json_common/enum_names.hpp"
#include "quavel_json_common/json_common/json_conversion_error.hpp"

#include <boost/describe/members.hpp>
#include <boost/describe/modifiers.hpp>
#include <boost/json/value.hpp>
#include <boost/json/value_from.hpp>
#include <boost/json/value_to.hpp>
#include <boost/mp11/algorithm.hpp>
#include <boost/system/result.hpp>
#include <boost/system/system_error.hpp>

#include <cmath>
#include <cstdint>
#include <limits>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace quavel {

template <class T>
concept DescribedStruct =
    std::is_class_v<T> && boost::describe::has_describe_members<T>::value && !std::is_union_v<T>;

namespace json_detail {

template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};

template <class T>
struct IsVariant : std::false_type {};
template <class... Ts>
struct IsVariant<std::variant<Ts...>> : std::true_type {};

// Matches types that have a value_to tag_invoke of their own, such as WorkstationInfo or
// UserPolynomial. readInto tries this rule only after the described-struct rule, so a described
// structure always uses the generic rule.
template <class T>
concept HasOwnReader = requires(const boost::json::value& v) {
    { tag_invoke(boost::json::value_to_tag<T>{}, v) } -> std::convertible_to<T>;
};

using boost::system::error_code;

// Public members are read and written, including those of described bases.
inline constexpr auto kMemberModifiers = boost::describe::mod_public | boost::describe::mod_inherited;

template <class I>
error_code readInteger(const boost::json::value& v, I& out) noexcept {
    using Limits = std::numeric_limits<I>;
    switch (v.kind()) {
    case boost::json::kind::int64: {
        const std::int64_t i = v.get_int64();
        if constexpr (std::is_signed_v<I>) {
            if (i < static_cast<std::int64_t>(Limits::min()) || i > static_cast<std::int64_t>(Limits::max())) {
                return JsonConversionError::not_exact;
            }
        } else {
            if (i < 0 || static_cast<std::uint64_t>(i) > static_cast<std::uint64_t>(Limits::max())) {
                return JsonConversionError::not_exact;
            }
        }
        out = static_cast<I>(i);
        return {};
    }
    case boost::json::kind::uint64: {
        const std::uint64_t u = v.get_uint64();
        if (u > static_cast<std::uint64_t>(Limits::max())) {
            return JsonConversionError::not_exact;
        }
        out = static_cast<I>(u);
        return {};
    }
    case boost::json::kind::double_: {
        const double d = v.get_double();
        // Bounds as doubles: min() is a power of two, max()+1 too, both exact.
        const double low = static_cast<double>(Limits::min());
        // For std::int32_t: 2147483647 / 2 + 1 = 1073741824, doubled to 2147483648.0. Adding 1 to
        // max() directly would overflow I.
        const double highExclusive = static_cast<double>(Limits::max() / 2 + 1) * 2.0;
        // NaN and infinities fail isfinite, and trunc(d) != d rejects fractions such as 1.5.
        if (!std::isfinite(d) || std::trunc(d) != d || d < low || d >= highExclusive) {
            return JsonConversionError::not_exact;
        }
        out = static_cast<I>(d);
        return {};
    }
    default:
        return JsonConversionError::not_number;
    }
}

// Declared ahead because readVariant, defined before it, calls readInto for each alternative.
template <class T>
error_code readInto(const boost::json::value& v, T& out);

// Tries the alternatives in declaration order and keeps the first that reads. For
// std::variant<std::int32_t, double>, 7 becomes the int and 7.5 the double; with the order
// reversed, both become doubles. The errors of the individual alternatives are dropped in favour
// of exhausted_variants.
template <class V, std::size_t I = 0>
error_code readVariant(const boost::json::value& v, V& out) {
    if constexpr (I == std::variant_size_v<V>) {
        return JsonConversionError::exhausted_variants;
    } else {
        // Each attempt reads into a fresh value, so a failed alternative leaves out untouched.
        std::variant_alternative_t<I, V> alternative{};
        if (!readInto(v, alternative)) {
            out.template emplace<I>(std::move(alternative));
            return {};
        }
        return readVariant<V, I + 1>(v, out);
    }
}

template <class T>
error_code readInto(const boost::json::value& v, T& out) {
    if constexpr (std::is_same_v<T, bool>) {
        if (!v.is_bool()) {
            return JsonConversionError::not_bool;
        }
        out = v.get_bool();
        return {};
    } else if constexpr (std::is_floating_point_v<T>) {
        switch (v.kind()) {
        case boost::json::kind::double_: out = static_cast<T>(v.get_double()); return {};
        // Large int64 or uint64 values may round to the nearest double; no exactness check applies
        // here.
        case boost::json::kind::int64: out = static_cast<T>(v.get_int64()); return {};
        case boost::json::kind::uint64: out = static_cast<T>(v.get_uint64()); return {};
        default: return JsonConversionError::not_number;
        }
    } else if constexpr (std::is_integral_v<T>) {
        return readInteger(v, out);
    } else if constexpr (std::is_same_v<T, std::string>) {
        if (!v.is_string()) {
            return JsonConversionError::not_string;
        }
        const auto& s = v.get_string();
        out.assign(s.data(), s.size());
        return {};
    } else if constexpr (DescribedEnum<T>) {
        if (!v.is_string()) {
            return JsonConversionError::not_string;
        }
        const auto& s = v.get_string();
        // Only names are accepted; a JSON number given for an enum gives not_string.
        if (!enumFromName(std::string_view(s.data(), s.size()), out)) {
            return JsonConversionError::unknown_name;
        }
        return {};
    } else if constexpr (IsVector<T>::value) {
        const auto* array = v.if_array();
        if (array == nullptr) {
            return JsonConversionError::not_array;
        }
        // Elements collect in a local list that is assigned to out only when all have been read,
        // so a bad element never leaves a half-filled vector behind.
        T list;
        list.reserve(array->size());
        for (const auto& element : *array) {
            typename T::value_type item{};
            if (auto ec = readInto(element, item)) {
                return ec;
            }
            list.push_back(std::move(item));
        }
        out = std::move(list);
        return {};
    } else if constexpr (IsVariant<T>::value) {
        return readVariant(v, out);
    } else if constexpr (DescribedStruct<T>) {
        const auto* object = v.if_object();
        if (object == nullptr) {
            return JsonConversionError::not_object;
        }
        // Members are read into a fresh T{}. mp_for_each cannot break, so the ec check inside the
        // lambda skips the remaining members after the first failure.
        T result{};
        error_code ec;
        boost::mp11::mp_for_each<boost::describe::describe_members<T, kMemberModifiers>>([&](auto member) {
            if (ec) {
                return;
            }
            const auto* field = object->if_contains(member.name);
            if (field == nullptr) {
                ec = JsonConversionError::size_mismatch;
                return;
            }
            ec = readInto(*field, result.*member.pointer);
        });
        if (ec) {
            return ec;
        }
        out = std::move(result);
        return {};
    } else if constexpr (HasOwnReader<T>) {
        try {
            out = tag_invoke(boost::json::value_to_tag<T>{}, v);
            return {};
        } catch (const std::bad_alloc&) {
            throw;
        } catch (const boost::system::system_error& e) {
            return e.code();
        } catch (...) {
            return JsonConversionError::exception;
        }
    } else {
        // This condition is always false in this branch, so an unsupported member type stops
        // compilation here.
        static_assert(DescribedStruct<T>, "no JSON reading rule for this member type");
        return {};
    }
}

template <class T>
boost::json::value write(const T& in);

template <class T>
boost::json::value write(const T& in) {
    if constexpr (std::is_same_v<T, bool>) {
        return boost::json::value(in);
    } else if constexpr (std::is_floating_point_v<T>) {
        return boost::json::value(static_cast<double>(in));
    } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
        // Signed integers widen to int64 and unsigned ones to uint64, so boost::json keeps the
        // value exactly.
        return boost::json::value(static_cast<std::int64_t>(in));
    } else if constexpr (std::is_integral_v<T>) {
        return boost::json::value(static_cast<std::uint64_t>(in));
    } else if constexpr (std::is_same_v<T, std::string>) {
        return boost::json::value(boost::json::string_view(in.data(), in.size()));
    } else if constexpr (DescribedEnum<T>) {
        if (const char* name = enumName(in)) {
            return boost::json::value(name);
        }
        // A value with no name in the description is written as its underlying number; a
        // WorkstationModeEnum cast from 5 is written as 5.
        return write(static_cast<std::underlying_type_t<T>>(in));
    } else if constexpr (IsVector<T>::value) {
        boost::json::array array;
        array.reserve(in.size());
        for (const auto& element : in) {
            array.push_back(write(element));
        }
        return array;
    } else if constexpr (IsVariant<T>::value) {
        // The active alternative is written with no marker of which one it was. Reading it back
        // takes the first alternative that accepts the value.
        return std::visit([](const auto& alternative) { return write(alternative); }, in);
    } else if constexpr (DescribedStruct<T>) {
        boost::json::object object;
        boost::mp11::mp_for_each<boost::describe::describe_members<T, kMemberModifiers>>(
            [&](auto member) { object[member.name] = write(in.*member.pointer); });
        return object;
    } else {
        // Types outside these rules, such as UserPolynomial, go through their own value_from
        // tag_invoke.
        return boost::json::value_from(in);
    }
}

}  // namespace json_detail

// Non-throwing read of a whole value.
template <class T>
boost::system::result<T> tryReadJson(const boost::json::value& v) {
    // T must be default-constructible; out is filled only on success, by readInto's rules.
    T out{};
    if (auto ec = json_detail::readInto(v, out)) {
        return ec;
    }
    return out;
}

// Throwing read: boost::system::system_error carrying the conversion error.
template <class T>
T readJson(const boost::json::value& v) {
    T out{};
    if (auto ec = json_detail::readInto(v, out)) {
        throw boost::system::system_error(ec);
    }
    return out;
}

// Keys come out in description order, so they are written in the order they are read.
template <class T>
boost::json::value writeJson(const T& in) {
    return json_detail::write(in);
}

// Let boost::json::value_to / try_value_to / value_from of our described types follow these rules.
// Found by argument-dependent lookup, which searches only a type's innermost namespace: a described
// type in a namespace nested in quavel needs `using quavel::tag_invoke;` there, or Boost's own
// described conversion (other error codes, no own-reader guard) silently takes over.
template <class T>
    requires DescribedStruct<T> || DescribedEnum<T>
boost::system::result<T> tag_invoke(boost::json::try_value_to_tag<T>, const boost::json::value& v) {
    // Both overloads are constrained to described types, so they do not compete with the
    // hand-written tag_invoke of UserPolynomial, ImpedanceConfiguration or WorkstationInfo.
    return tryReadJson<T>(v);
}

template <class T>
    requires DescribedStruct<T> || DescribedEnum<T>
void tag_invoke(boost::json::value_from_tag, boost::json::value& jv, const T& in) {
    jv = writeJson(in);
}

}  // namespace quavel
