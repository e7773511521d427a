/*
 * Converts numbers, booleans and text to and from XML element text for the field-by-field
 * parameter records. Writing formats through std::to_chars, and reading trims leading white space
 * and parses with std::from_chars, so results do not depend on the locale. Every reader leaves its
 * output untouched when it returns false.
 */
#include "quavel_link_json/jobs/common/xml_fields.hpp"

#include "measurement_files/xml_values.hpp"

#include <algorithm>
#include <charconv>
#include <string_view>
#include <system_error>

namespace quavel::xml_fields {

namespace {

// The element's text from its first non-blank character; empty without text.
std::string_view trimmedText(const tinyxml2::XMLElement* element) {
    const char* text = element != nullptr ? element->GetText() : nullptr;
    if (text == nullptr) return {};
    std::string_view view(text);
    // from_chars does not skip white space, so it is removed here; text made only of white space
    // counts as empty.
    const auto first = view.find_first_not_of(" \t\r\n\f\v");
    return first == std::string_view::npos ? std::string_view() : view.substr(first);
}

template <class N>
bool readNumber(const tinyxml2::XMLElement* element, N& value) {
    std::string_view text = trimmedText(element);
    // from_chars rejects a leading '+', so one is dropped: "+12abc" reads as 12. A '-' stays, so
    // "-5" fails for the unsigned reader and reads as -5 for the signed one.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    N parsed{};
    const auto result = std::from_chars(text.data(), text.data() + text.size(), parsed);
    // Out-of-range text, such as "1e999" or a 20-digit value beyond 64 bits, fails here and leaves
    // value unchanged.
    if (result.ec != std::errc() || result.ptr == text.data()) return false;
    value = parsed;
    return true;
}

template <class N>
std::string toText(N value) {
    // Forty characters exceed the longest shortest-round-trip double and any 64-bit integer, so
    // the conversion cannot run out of room.
    char buffer[40];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

}  // namespace

std::string doubleText(double value) { return toText(value); }
std::string unsignedText(std::uint64_t value) { return toText(value); }
std::string signedText(std::int64_t value) { return toText(value); }

bool readDouble(const tinyxml2::XMLElement* element, double& value) { return readNumber(element, value); }
bool readUnsigned(const tinyxml2::XMLElement* element, std::uint64_t& value) { return readNumber(element, value); }
bool readSigned(const tinyxml2::XMLElement* element, std::int64_t& value) { return readNumber(element, value); }

// A leading integer (decimal with an optional sign, or hexadecimal after "0x") decides: non-zero is
// true. Otherwise only the whole texts true/True/TRUE and false/False/FALSE count.
bool readBool(const tinyxml2::XMLElement* element, bool& value) {
    const char* raw = element->GetText();
    const std::string_view whole = raw != nullptr ? std::string_view(raw) : std::string_view();
    std::string_view text = whole;
    // When the text is all white space, find_first_not_of gives npos, and the min clamps the
    // removal to the whole view.
    text.remove_prefix(std::min(text.size(), text.find_first_not_of(" \t\r\n\f\v")));
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        const std::string_view digits = text.substr(0, text.find_first_not_of("0123456789abcdefABCDEF"));
        // Any non-zero hex digit makes it true; "0x" with no digits after it reads as false.
        value = digits.find_first_not_of('0') != std::string_view::npos;
        return true;
    }
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
    const std::string_view digits = text.substr(0, text.find_first_not_of("0123456789"));
    if (!digits.empty()) {
        // Only whether it is zero matters, so no number is formed and none can overflow.
        value = digits.find_first_not_of('0') != std::string_view::npos;
        return true;
    }
    std::string_view word = whole;  // surrounding white space is no part of the word
    word.remove_prefix(std::min(word.size(), word.find_first_not_of(" \t\r\n\f\v")));
    // For all-white-space text, find_last_not_of gives npos, npos + 1 wraps to 0, and the whole
    // remainder is removed.
    word.remove_suffix(word.size() - std::min(word.size(), word.find_last_not_of(" \t\r\n\f\v") + 1));
    if (word == "true" || word == "True" || word == "TRUE") {
        value = true;
        return true;
    }
    if (word == "false" || word == "False" || word == "FALSE") {
        value = false;
        return true;
    }
    return false;
}

tinyxml2::XMLElement* appendTextElement(tinyxml2::XMLElement* parent, const char* name, const std::string& text) {
    return QXml::appendTextChild(parent, name, text);
}

}  // namespace quavel::xml_fields
