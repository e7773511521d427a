#pragma once

// Writes serializable objects as measurement XML: the payload element alone, or a standalone
// document with its declaration and file-information block, as text or as a file.

#include "measurement_files/xml_serializable.hpp"
#include "quavel_json_common/json_common/expected.hpp"

#include <cstdint>
#include <filesystem>
#include <string>

namespace quavel::QXml {

struct ExportOptions {
    std::string generator = "lib_quavel_link";
    std::string generator_version = "0.1";
    bool compact_xml = false;
};

// The local time now as YYYY-MM-DDTHH:MM:SS, with ".ffffff" when the microseconds are not zero.
Expected<std::string> makeCreationTimestamp();

class QXmlExporter {
public:
    QXmlExporter() = default;
    explicit QXmlExporter(ExportOptions options) : options_(std::move(options)) {}
    QXmlExporter(std::string generator, std::string generatorVersion, bool compactXml)
        : options_{std::move(generator), std::move(generatorVersion), compactXml} {}

    const ExportOptions& getOptions() const noexcept { return options_; }
    void setOptions(ExportOptions options) { options_ = std::move(options); }
    static std::uint64_t getFileVersion() noexcept;

    Expected<std::string> serialize(const XmlSerializable& object) const;
    Expected<std::string> serializeAsFileStandalone(const XmlSerializable& object, const std::string& comment) const;
    // Replaces the file as replaceFile does (file_replacement.hpp): a failed save leaves an
    // existing file as it was. Missing parent directories are created.
    ErrorObject saveAsFileStandalone(const XmlSerializable& object, const std::filesystem::path& path,
                                     const std::string& comment) const;

private:
    ExportOptions options_;
};

}  // namespace quavel::QXml
