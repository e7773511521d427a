/*
 * Holds the supported range of format versions and reads and writes the "quavel-fileinfo" block.
 * Reading takes each child's text and turns the "file-version" text into a whole number, with 0
 * for anything unusable. Writing always emits all six children in a fixed order.
 * DeserializationContext's error methods also live here: the first reported reason wins, and
 * taking it clears it.
 */
#include "measurement_files/quavel_file_info.hpp"

#include "measurement_files/deserialization_context.hpp"
#include "measurement_files/xml_values.hpp"

#include <fmt/format.h>
#include <tinyxml2.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <utility>

namespace quavel::QXml {

std::string XmlFormatVersion::supportedRange() {
    // With the constants as they are, this gives "1..4".
    return fmt::format("{}..{}", MINIMUM_SUPPORTED, CURRENT);
}

// A supported version is returned unchanged. Otherwise the error names the source and the
// supported range.
Expected<std::uint64_t> checkXmlFormatVersion(std::uint64_t rawVersion, std::string_view sourceName) {
    if (XmlFormatVersion::isSupported(rawVersion)) {
        return rawVersion;
    }
    return ErrorObject(ErrorCodeEnum::FILE_VERSION_NOT_SUPPORTED,
                       "file '{0}' has format version {1} which is not supported (supported: {2})",
                       std::string(sourceName), rawVersion, XmlFormatVersion::supportedRange());
}

namespace {

// The number at the start of the text (a leading blank or '+' makes it unreadable, anything after
// the number is ignored), rounded half away from zero; 0 for anything unreadable or not positive.
std::uint64_t parseFileVersion(const std::string& text) {
    // An empty text never reaches from_chars and gives 0.
    if (text.empty()) {
        return QuavelFileInfo::INVALID_FILE_VERSION;
    }
    double value = 0.0;
    // The general format accepts fixed and exponent forms, so "4", "4.0" and "4e0" all read as 4.
    // from_chars rejects a leading '+' or blank.
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    // "inf" and "nan" parse but fail isfinite. Negative numbers and zero give 0 as well.
    if (result.ec != std::errc() || !std::isfinite(value) || value <= 0.0) {
        return QuavelFileInfo::INVALID_FILE_VERSION;
    }
    // Half rounds away from zero: "2.5" gives 3. "0.4" passes the check above but rounds to 0,
    // which is the invalid version.
    const double rounded = std::round(value);
    // 2^64 is exactly representable; anything at or above it does not fit.
    if (rounded >= 18446744073709551616.0) {
        return QuavelFileInfo::INVALID_FILE_VERSION;
    }
    return static_cast<std::uint64_t>(rounded);
}

}  // namespace

QuavelFileInfo::QuavelFileInfo(std::string type, std::uint64_t fileVersion, std::string creationTimestamp,
                               std::string generator, std::string generatorVersion, std::string comment)
    : type(std::move(type)),
      file_version(fileVersion),
      creation_timestamp(std::move(creationTimestamp)),
      generator(std::move(generator)),
      generator_version(std::move(generatorVersion)),
      comment(std::move(comment)) {}

// A null element leaves every text empty and the version 0.
QuavelFileInfo::QuavelFileInfo(const tinyxml2::XMLElement* element) {
    if (element == nullptr) {
        return;
    }
    type = childText(element, "type");
    file_version = parseFileVersion(childText(element, "file-version"));
    creation_timestamp = childText(element, "creation-timestamp");
    generator = childText(element, "generator");
    generator_version = childText(element, "generator-version");
    comment = childText(element, "comment");
}

void QuavelFileInfo::serializeToXml(XmlSerializationContext& context) const {
    tinyxml2::XMLElement* root = context.document.NewElement(XML_ELEMENT_NAME.data());
    const auto add = [&](const char* name, const std::string& text) { appendTextChild(root, name, text); };
    add("type", type);
    // Written as plain decimal, so an unset version is written as "0".
    add("file-version", fmt::format("{}", file_version));
    add("creation-timestamp", creation_timestamp);
    add("generator", generator);
    add("generator-version", generator_version);
    add("comment", comment);
    // Never sets an error. The element is left unattached for the caller to insert.
    context.element = root;
}

void DeserializationContext::reportError(std::string_view message) {
    // Later reports are dropped, so the earliest reason survives.
    if (!error) {
        error.emplace(ErrorCodeEnum::RESOURCE_CONTENT_INVALID, "resource content invalid: {0}", std::string(message));
    }
}

// After one take, a second call returns a default ErrorObject.
ErrorObject DeserializationContext::takeError() {
    if (!error) {
        return ErrorObject();
    }
    ErrorObject taken = std::move(*error);
    error.reset();
    return taken;
}

}  // namespace quavel::QXml
