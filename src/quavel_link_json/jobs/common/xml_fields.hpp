#pragma once

// Field-by-field XML form of described parameter records: one child element per member, named
// like the member, in description order. Reading is lenient: a missing or unreadable element
// leaves its member as it was, and nothing is ever reported.

#include "quavel_json_common/json_common/described_json.hpp"

#include <boost/describe/members.hpp>
#include <boost/mp11/algorithm.hpp>
#include <tinyxml2.h>

#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>

namespace quavel::xml_fields {

// Shortest text that reads back as the same double; plain or exponent form, whichever is shorter.
std::string doubleText(double value);
std::string unsignedText(std::uint64_t value);
std::string signedText(std::int64_t value);

// Number at the start of the element's text after optional white space; whatever follows it is
// ignored. Locale-independent. False (value untouched) without text or without a leading number.
bool readDouble(const tinyxml2::XMLElement* element, double& value);
bool readUnsigned(const tinyxml2::XMLElement* element, std::uint64_t& value);
bool readSigned(const tinyxml2::XMLElement* element, std::int64_t& value);
// "true"/"false" (also 1/0) after optional white space.
bool readBool(const tinyxml2::XMLElement* element, bool& value);

// Appends a new child element named `name` with `text` to `parent`; returns it.
tinyxml2::XMLElement* appendTextElement(tinyxml2::XMLElement* parent, const char* name, const std::string& text);

template <class T>
std::string fieldText(const T& value) {
    if constexpr (std::is_same_v<T, bool>) {
        return value ? "true" : "false";
    } else if constexpr (std::is_floating_point_v<T>) {
        return doubleText(static_cast<double>(value));
    } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
        return signedText(static_cast<std::int64_t>(value));
    } else if constexpr (std::is_integral_v<T>) {
        return unsignedText(static_cast<std::uint64_t>(value));
    } else {
        static_assert(std::is_same_v<T, std::string>, "no XML text form for this member type");
        return value;
    }
}

template <class T>
void readField(const tinyxml2::XMLElement* element, T& value) {
    if constexpr (std::is_same_v<T, bool>) {
        readBool(element, value);
    } else if constexpr (std::is_floating_point_v<T>) {
        double d = 0.0;
        if (readDouble(element, d)) value = static_cast<T>(d);
    } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
        std::int64_t i = 0;
        if (readSigned(element, i) && i >= std::numeric_limits<T>::min() && i <= std::numeric_limits<T>::max()) {
            value = static_cast<T>(i);
        }
    } else if constexpr (std::is_integral_v<T>) {
        std::uint64_t u = 0;
        if (readUnsigned(element, u) && u <= std::numeric_limits<T>::max()) value = static_cast<T>(u);
    } else {
        static_assert(std::is_same_v<T, std::string>, "no XML text form for this member type");
        const char* text = element->GetText();
        value = text != nullptr ? text : "";
    }
}

// One child element per member of `record` beneath `parent`.
template <DescribedStruct T>
void writeFields(tinyxml2::XMLElement* parent, const T& record) {
    boost::mp11::mp_for_each<boost::describe::describe_members<T, json_detail::kMemberModifiers>>(
        [&](auto member) { appendTextElement(parent, member.name, fieldText(record.*member.pointer)); });
}

// Each member from the first child element of its name; members without one keep their value.
template <DescribedStruct T>
void readFields(const tinyxml2::XMLElement* element, T& record) {
    if (element == nullptr) return;
    boost::mp11::mp_for_each<boost::describe::describe_members<T, json_detail::kMemberModifiers>>([&](auto member) {
        if (const auto* child = element->FirstChildElement(member.name)) {
            readField(child, record.*member.pointer);
        }
    });
}

}  // namespace quavel::xml_fields
