#pragma once

// Locale-free conversions between numbers and the texts of measurement XML. Reading is lenient in
// the way the format has always been read: leading white space is allowed and whatever follows
// the number is ignored, unless a function says otherwise.

#include <tinyxml2.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quavel::QXml {

// 17 significant digits in the general notation ("0.10000000000000001", "100", "inf", "nan"):
// every double reads back as itself. `out` must hold at least kMaxG17Length characters.
inline constexpr std::size_t kMaxG17Length = 32;
std::size_t writeG17(char* out, double value) noexcept;
std::string g17Text(double value);

// A leading double after optional white space and an optional sign; false when there is none or
// it is out of range.
bool scanDouble(std::string_view text, double& value) noexcept;
// A leading signed 64-bit integer after optional white space: decimal with an optional sign, or
// hexadecimal after "0x" (whose bit pattern is taken as it is); false when none or out of range.
bool scanInt64(std::string_view text, std::int64_t& value) noexcept;
bool scanUint64(std::string_view text, std::uint64_t& value) noexcept;
// An integer (non-zero is true), else exactly one of true/True/TRUE/false/False/FALSE.
bool scanBool(std::string_view text, bool& value) noexcept;

// The text of an attribute or element, or nothing when missing; the text of an element without
// text is empty.
std::optional<std::string_view> attributeText(const tinyxml2::XMLElement* element, const char* name) noexcept;
std::string attributeOrEmpty(const tinyxml2::XMLElement* element, const char* name);
std::string_view elementText(const tinyxml2::XMLElement* element) noexcept;
// The first child element of that name's text, empty when missing or without text.
std::string childText(const tinyxml2::XMLElement* parent, const char* name);

// The concatenation of every text and CDATA child in document order; a view into the document
// when there is at most one, else a copy held in `storage`.
std::string_view joinedText(const tinyxml2::XMLElement* element, std::string& storage);

// Every text that a writer takes from its object reaches the document through setTextAttribute
// or appendTextChild. tinyxml2 keeps zero-terminated texts, so a NUL would cut the text short;
// a reader replaces invalid UTF-8; and XML 1.0 has no place for the other C0 controls (all but
// tab, line feed and carriage return), U+FFFE and U+FFFF, not even as references, so conforming
// readers refuse the whole file. Either way the file would read back with another text, or not at
// all, so such a text throws UnstorableText, which names the field; the exporter refuses the save
// with its message. Whatever else a text holds, MeasurementPrinter writes so that it reads back.
class UnstorableText : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

void setTextAttribute(tinyxml2::XMLElement* element, const char* name, std::string_view value);

// Appends a child element with the given text to `parent` and returns it.
tinyxml2::XMLElement* appendChild(tinyxml2::XMLElement* parent, const char* name);
tinyxml2::XMLElement* appendTextChild(tinyxml2::XMLElement* parent, const char* name, std::string_view text);

}  // namespace quavel::QXml
