/*
 * Converts between numbers and the texts of measurement XML, and reads and writes the texts of
 * tinyxml2 elements. The scanners skip leading white space and strip an optional plus sign, which
 * from_chars would refuse. They write their output only on success and leave it unchanged
 * otherwise. The writers pass each text through requireStorable before it reaches the document, so
 * a text that would not read back throws UnstorableText, which names its element and attribute.
 * The readers treat a null element or a missing text as absent or empty.
 */
#include "measurement_files/xml_values.hpp"

#include "measurement_files/utf8_text.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <system_error>

namespace quavel::QXml {

namespace {

constexpr std::string_view kSpace = " \t\n\v\f\r";

std::string_view skipSpace(std::string_view text) noexcept {
    const auto first = text.find_first_not_of(kSpace);
    // A text of only white space gives an empty view instead of a substr past the end.
    return first == std::string_view::npos ? std::string_view() : text.substr(first);
}

bool hasHexPrefix(std::string_view text) noexcept {
    return text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
}

// The element's place in its tree as far as it is built, "dataset/sections/section".
std::string elementPath(const tinyxml2::XMLElement* element) {
    // The loop climbs while the parent is an element; the document is not one, so it stops there.
    // An element not yet inserted gives just its own name.
    std::string path = element->Name();
    for (const tinyxml2::XMLNode* node = element->Parent(); node != nullptr && node->ToElement() != nullptr;
         node = node->Parent()) {
        path = std::string(node->Value()) + "/" + path;
    }
    return path;
}

// The first character of valid UTF-8 `text` that XML 1.0 has no place for, even as a character
// reference: a C0 control other than tab, line feed and carriage return, U+FFFE or U+FFFF.
std::optional<char32_t> firstNonXmlCharacter(std::string_view text) noexcept {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // In valid UTF-8, no byte below 0x80 is part of a multibyte sequence, so a byte scan finds
        // the controls and the noncharacter pattern without decoding.
        if (byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r') return byte;
        // U+FFFE and U+FFFF are EF BF BE and EF BF BF.
        if (byte == 0xEF && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xBF &&
            (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xBE) {
            return static_cast<unsigned char>(text[i + 2]) == 0xBE ? char32_t{0xFFFE} : char32_t{0xFFFF};
        }
    }
    return std::nullopt;
}

// Throws UnstorableText when `text` would not read back as itself; `field` names it.
void requireStorable(std::string_view text, const auto& field) {
    std::string reason;
    // NUL is tested first so that it gets its own message. firstNonXmlCharacter assumes valid
    // UTF-8, so the UTF-8 test must precede it.
    if (text.find('\0') != std::string_view::npos) {
        reason = "holds a NUL character, which XML cannot store";
    } else if (!isValidUtf8(text)) {
        reason = "is not valid UTF-8, which a reader would replace";
    } else if (const auto character = firstNonXmlCharacter(text)) {
        reason = fmt::format("holds {} U+{:04X}, which XML 1.0 cannot store",
                             *character < 0x20 ? "the control character" : "the noncharacter",
                             static_cast<std::uint32_t>(*character));
    }
    // field is called only here, so the element path is built just for the message. A BEL in a job
    // type gives: the text of <dataset/sections/section> attribute 'job-type' holds the control
    // character U+0007, which XML 1.0 cannot store.
    if (!reason.empty()) throw UnstorableText(fmt::format("the text of {} {}", field(), reason));
}

}  // namespace

std::size_t writeG17(char* out, double value) noexcept {
    // The longest text at precision 17 has a minus sign, 17 digits, a point and a three-digit
    // exponent: 24 characters. That fits in kMaxG17Length, so the returned length covers
    // everything written.
    const auto result = std::to_chars(out, out + kMaxG17Length, value, std::chars_format::general, 17);
    return static_cast<std::size_t>(result.ptr - out);
}

std::string g17Text(double value) {
    char buffer[kMaxG17Length];
    return std::string(buffer, writeG17(buffer, value));
}

bool scanDouble(std::string_view text, double& value) noexcept {
    text = skipSpace(text);
    // from_chars refuses a plus sign, so it is stripped here. A minus right after it would then be
    // accepted, so +-5 is refused explicitly.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-') return false;
    }
    double parsed = 0.0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), parsed, std::chars_format::general);
    // Out-of-range input such as 1e999 sets ec and returns false with value untouched; text after
    // the number is ignored.
    if (result.ec != std::errc() || result.ptr == text.data()) return false;
    value = parsed;
    return true;
}

bool scanInt64(std::string_view text, std::int64_t& value) noexcept {
    text = skipSpace(text);
    if (hasHexPrefix(text)) {
        text.remove_prefix(2);
        std::uint64_t bits = 0;
        const auto result = std::from_chars(text.data(), text.data() + text.size(), bits, 16);
        if (result.ec != std::errc() || result.ptr == text.data()) return false;
        // The unsigned bits are reinterpreted, so 0xFFFFFFFFFFFFFFFF reads as -1. More than
        // sixteen significant hex digits is out of range and fails.
        value = static_cast<std::int64_t>(bits);
        return true;
    }
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-') return false;
    }
    std::int64_t parsed = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), parsed, 10);
    if (result.ec != std::errc() || result.ptr == text.data()) return false;
    value = parsed;
    return true;
}

bool scanUint64(std::string_view text, std::uint64_t& value) noexcept {
    text = skipSpace(text);
    int base = 10;
    if (hasHexPrefix(text)) {
        text.remove_prefix(2);
        base = 16;
    } else if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    }
    std::uint64_t parsed = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), parsed, base);
    if (result.ec != std::errc() || result.ptr == text.data()) return false;
    value = parsed;
    return true;
}

bool scanBool(std::string_view text, bool& value) noexcept {
    std::int64_t number = 0;
    if (scanInt64(text, number)) {
        value = number != 0;
        return true;
    }
    // Only the sign or digits beyond the range can make the integer reading fail after digits.
    const std::string_view rest = skipSpace(text);
    const std::string_view unsigned_ = !rest.empty() && (rest.front() == '-' || rest.front() == '+') ? rest.substr(1) : rest;
    if (!unsigned_.empty() && unsigned_.front() >= '0' && unsigned_.front() <= '9') {
        // The result is whether the leading run of digits holds a nonzero digit, so
        // 18446744073709551616 and -99999999999999999999 both read as true.
        value = unsigned_.substr(0, unsigned_.find_first_not_of("0123456789")).find_first_not_of('0') !=
                std::string_view::npos;
        return true;
    }
    // The words are compared with the whole text, without skipping white space, so " true" or
    // "true1" returns false.
    if (text == "true" || text == "True" || text == "TRUE") {
        value = true;
        return true;
    }
    if (text == "false" || text == "False" || text == "FALSE") {
        value = false;
        return true;
    }
    return false;
}

std::optional<std::string_view> attributeText(const tinyxml2::XMLElement* element, const char* name) noexcept {
    // A null element reads as a missing attribute.
    const char* text = element != nullptr ? element->Attribute(name) : nullptr;
    if (text == nullptr) return std::nullopt;
    return std::string_view(text);
}

std::string attributeOrEmpty(const tinyxml2::XMLElement* element, const char* name) {
    return std::string(attributeText(element, name).value_or(std::string_view()));
}

std::string_view elementText(const tinyxml2::XMLElement* element) noexcept {
    const char* text = element != nullptr ? element->GetText() : nullptr;
    // GetText gives the first child's text only when that child is text, so an element that starts
    // with a child element reads as empty; joinedText gathers every text child.
    return text != nullptr ? std::string_view(text) : std::string_view();
}

std::string childText(const tinyxml2::XMLElement* parent, const char* name) {
    return std::string(elementText(parent != nullptr ? parent->FirstChildElement(name) : nullptr));
}

std::string_view joinedText(const tinyxml2::XMLElement* element, std::string& storage) {
    storage.clear();
    std::string_view single;
    std::size_t count = 0;
    for (const tinyxml2::XMLNode* node = element->FirstChild(); node != nullptr; node = node->NextSibling()) {
        const tinyxml2::XMLText* text = node->ToText();
        if (text == nullptr || text->Value() == nullptr) continue;
        const std::string_view part(text->Value());
        // The first text is kept as a view into the document, and storage is filled only when a
        // second text appears. So "a", a comment, then "b" gives "ab" copied into storage, while a
        // single text costs no copy. The returned view stays valid only while the document and
        // storage are unchanged.
        if (count == 0) {
            single = part;
        } else {
            if (count == 1) storage.assign(single);
            storage.append(part);
        }
        ++count;
    }
    return count <= 1 ? single : std::string_view(storage);
}

tinyxml2::XMLElement* appendChild(tinyxml2::XMLElement* parent, const char* name) {
    // The document owns the new node; inserting it at the end keeps children in the order the
    // writers create them.
    tinyxml2::XMLElement* child = parent->GetDocument()->NewElement(name);
    parent->InsertEndChild(child);
    return child;
}

void setTextAttribute(tinyxml2::XMLElement* element, const char* name, std::string_view value) {
    // The check runs before SetAttribute, so a throw leaves the element without the attribute or
    // with its old value.
    requireStorable(value, [&] { return fmt::format("<{}> attribute '{}'", elementPath(element), name); });
    element->SetAttribute(name, std::string(value).c_str());
}

tinyxml2::XMLElement* appendTextChild(tinyxml2::XMLElement* parent, const char* name, std::string_view text) {
    requireStorable(text, [&] { return fmt::format("<{}/{}>", elementPath(parent), name); });
    tinyxml2::XMLElement* child = appendChild(parent, name);
    // The std::string copy supplies the terminator that SetText needs, which a string_view does
    // not guarantee.
    child->SetText(std::string(text).c_str());
    return child;
}

}  // namespace quavel::QXml
