#include "quavel_link_json/jobs/common/xml_fields.hpp"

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
    const auto first = view.find_first_not_of(" \t\r\n\f\v");
    return first == std::string_view::npos ? std::string_view() : view.substr(first);
}

template <class N>
bool readNumber(const tinyxml2::XMLElement* element, N& value) {
    std::string_view text = trimmedText(element);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    N parsed{};
    const auto result = std::from_chars(text.data(), text.data() + text.size(), parsed);
    if (result.ec != std::errc() || result.ptr == text.data()) return false;
    value = parsed;
    return true;
}

template <class N>
std::string toText(N value) {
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

bool readBool(const tinyxml2::XMLElement* element, bool& value) {
    const std::string_view text = trimmedText(element);
    if (text.starts_with("true") || text.starts_with("1")) {
        value = true;
        return true;
    }
    if (text.starts_with("false") || text.starts_with("0")) {
        value = false;
        return true;
    }
    return false;
}

tinyxml2::XMLElement* appendTextElement(tinyxml2::XMLElement* parent, const char* name, const std::string& text) {
    auto* child = parent->GetDocument()->NewElement(name);
    child->SetText(text.c_str());
    parent->InsertEndChild(child);
    return child;
}

}  // namespace quavel::xml_fields
