#pragma once

// The file-information block that heads every measurement file, and the format versions.

#include "measurement_files/xml_serializable.hpp"
#include "quavel_json_common/json_common/expected.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace quavel::QXml {

struct XmlFormatVersion {
    static constexpr std::uint64_t CURRENT = 4;
    static constexpr std::uint64_t MINIMUM_SUPPORTED = 1;

    static constexpr bool isSupported(std::uint64_t rawVersion) noexcept {
        return rawVersion >= MINIMUM_SUPPORTED && rawVersion <= CURRENT;
    }
    // "1..4"
    static std::string supportedRange();
};

// The version when supported, else FILE_VERSION_NOT_SUPPORTED naming the source.
Expected<std::uint64_t> checkXmlFormatVersion(std::uint64_t rawVersion, std::string_view sourceName);

class QuavelFileInfo : public XmlSerializable {
public:
    static constexpr std::string_view XML_ELEMENT_NAME = "quavel-fileinfo";
    static constexpr std::uint64_t INVALID_FILE_VERSION = 0;

    std::string type;
    std::uint64_t file_version = INVALID_FILE_VERSION;
    std::string creation_timestamp;
    std::string generator;
    std::string generator_version;
    std::string comment;

    QuavelFileInfo() = default;
    QuavelFileInfo(std::string type, std::uint64_t fileVersion, std::string creationTimestamp, std::string generator,
                   std::string generatorVersion, std::string comment);
    // Missing children give empty texts; an unreadable, non-positive or missing version gives 0.
    explicit QuavelFileInfo(const tinyxml2::XMLElement* element);

    // Always all six children, in their fixed order.
    void serializeToXml(XmlSerializationContext& context) const override;
};

}  // namespace quavel::QXml
