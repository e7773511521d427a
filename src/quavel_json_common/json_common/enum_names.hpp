#pragma once

#include <boost/describe/enum.hpp>
#include <boost/describe/enumerators.hpp>
#include <boost/mp11/algorithm.hpp>

#include <string_view>

namespace quavel {

template <class E>
concept DescribedEnum = std::is_enum_v<E> && boost::describe::has_describe_enumerators<E>::value;

// The enumerator's name, or nullptr when the value has none.
template <DescribedEnum E>
const char* enumName(E value) noexcept {
    const char* name = nullptr;
    boost::mp11::mp_for_each<boost::describe::describe_enumerators<E>>([&](auto d) {
        if (name == nullptr && d.value == value) {
            name = d.name;
        }
    });
    return name;
}

// Exact, case-sensitive match in declaration order. On no match `value` is left as it was.
template <DescribedEnum E>
bool enumFromName(std::string_view text, E& value) noexcept {
    bool found = false;
    boost::mp11::mp_for_each<boost::describe::describe_enumerators<E>>([&](auto d) {
        if (!found && text == d.name) {
            value = d.value;
            found = true;
        }
    });
    return found;
}

}  // namespace quavel
