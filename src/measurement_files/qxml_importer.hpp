#pragma once

// Reads measurement XML: standalone files from disk or memory, the file-information block alone,
// and bare payload elements. Bad content is reported as an ErrorObject, never thrown.

#include "measurement_files/deserialization_context.hpp"
#include "measurement_files/quavel_file_info.hpp"
#include "measurement_files/xml_serializable.hpp"
#include "quavel_json_common/json_common/expected.hpp"

#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace tinyxml2 {
class XMLDocument;
class XMLElement;
}  // namespace tinyxml2

namespace quavel {
class DataSet;
}

namespace quavel::QXml {

class Measurement;

class AbstractXmlDeserializer {
public:
    virtual ~AbstractXmlDeserializer() = default;
    virtual std::shared_ptr<XmlSerializable> deserialize(const tinyxml2::XMLElement* element,
                                                         DeserializationContext& context) const = 0;
};

template <class T>
class XmlDeserializer;

template <>
class XmlDeserializer<Measurement> final : public AbstractXmlDeserializer {
public:
    std::shared_ptr<XmlSerializable> deserialize(const tinyxml2::XMLElement* element,
                                                 DeserializationContext& context) const override;
};

template <>
class XmlDeserializer<DataSet> final : public AbstractXmlDeserializer {
public:
    std::shared_ptr<XmlSerializable> deserialize(const tinyxml2::XMLElement* element,
                                                 DeserializationContext& context) const override;
};

struct ImportedFile {
    std::shared_ptr<XmlSerializable> object;
    QuavelFileInfo file_info;
};

// The error of a typed import whose object is of another class.
ErrorObject makeObjectTypeMismatchError();

class QXmlImporter {
public:
    static constexpr std::size_t kFileInfoPrefixBytes = 65536;

    QXmlImporter();

    Expected<ImportedFile> importFromFile(const std::filesystem::path& path) const;
    Expected<ImportedFile> importFromMemory(std::span<const std::byte> bytes) const;
    Expected<ImportedFile> importFromMemory(std::string_view bytes) const;
    // Parses only the block within the first 64 KiB; neither the version nor the root is checked.
    Expected<QuavelFileInfo> readFileInfo(const std::filesystem::path& path) const;
    // One payload element as QXmlExporter::serialize writes it.
    Expected<std::shared_ptr<XmlSerializable>> deserialize(std::string_view bytes) const;

    Expected<ImportedFile> importFromText(std::string_view bytes, const std::string& sourceName) const;

private:
    std::map<std::string, std::unique_ptr<AbstractXmlDeserializer>, std::less<>> registry_;
};

// Parses with the length given; the root element, or why there is none.
Expected<const tinyxml2::XMLElement*> parseXmlDocument(std::string_view bytes, tinyxml2::XMLDocument& document);
Expected<QuavelFileInfo> readFileInfoElement(const tinyxml2::XMLElement* root);
Expected<std::string> readWholeFile(const std::filesystem::path& path);
Expected<std::string> readFilePrefix(const std::filesystem::path& path, std::size_t maxBytes);

}  // namespace quavel::QXml
