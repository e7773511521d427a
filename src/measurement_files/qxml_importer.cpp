/*
 * Reads measurement XML from a file, from memory or from text. A registry maps root element names
 * to deserializers; the constructor registers "quavel-measurement" and "dataset". importFromText
 * checks the header before reading anything: the file-information block must be a child of the
 * root, the root name must equal the declared type, the version must be supported and the name
 * registered. It then hands the payload child of the same name to the deserializer, with the file
 * information and version in the context. deserialize skips all header checks and passes the root
 * itself. readFileInfo reads only a leading prefix of the file. Each public entry point runs
 * inside guarded.
 */
#include "measurement_files/qxml_importer.hpp"

#include "measurement_files/guarded.hpp"
#include "measurement_files/measurement.hpp"
#include "measurement_files/utf8_text.hpp"
#include "quavel_json_common/json_common/logging/error_factory.hpp"

#include <fmt/format.h>
#include <tinyxml2.h>

#include <algorithm>
#include <fstream>
#include <new>
#include <system_error>

namespace quavel::QXml {

namespace {

ErrorObject contentInvalid(std::string text) {
    return ErrorFactory::makeError<ErrorCodeEnum::RESOURCE_CONTENT_INVALID>(std::move(text));
}

ErrorObject typeNameUnknown(const char* where, std::string_view name) {
    return ErrorObject(ErrorCodeEnum::TYPE_NAME_UNKNOWN, "{0} of type name {1} unknown", std::string(where),
                       std::string(name));
}

// Size, emptiness and openability, with their errors; the stream positioned at the start.
Expected<std::uint64_t> openForReading(const std::filesystem::path& path, std::ifstream& stream) {
    const std::string pathText = path.string();
    std::error_code ec;
    // Any error from status or file_size is reported as "not found", as is a missing path. A
    // directory exists, but file_size fails on it, so it is reported as "not found" too.
    const std::filesystem::file_status status = std::filesystem::status(path, ec);
    std::uint64_t size = 0;
    if (!ec && std::filesystem::exists(status)) size = std::filesystem::file_size(path, ec);
    if (ec || !std::filesystem::exists(status)) {
        return ErrorObject(ErrorCodeEnum::FILE_NOT_FOUND, "file not found: '{0}'", pathText);
    }
    // A zero-byte file is reported as empty before any attempt to open it.
    if (size == 0) return ErrorObject(ErrorCodeEnum::FILE_IS_EMPTY, "file is empty: '{0}'", pathText);
    // Binary mode hands over the bytes as stored, with no newline translation.
    stream.open(path, std::ios::binary);
    if (!stream.is_open()) {
        return ErrorFactory::makeError<ErrorCodeEnum::FILE_COULD_NOT_BE_OPENED>(
            pathText, std::string("could not open the file for reading"));
    }
    return size;
}

ErrorObject readError(const std::filesystem::path& path) {
    return ErrorFactory::makeError<ErrorCodeEnum::FILE_COULD_NOT_BE_READ>(
        path.string(), std::string("an error occurred while reading the file"));
}

std::shared_ptr<XmlSerializable> runDeserializer(const AbstractXmlDeserializer& deserializer,
                                                 const tinyxml2::XMLElement* payload,
                                                 DeserializationContext& context) {
    // A reader that runs out of memory on a hostile file fails the import like bad content.
    try {
        // A caught exception replaces, through emplace, any reason the deserializer had already
        // reported.
        return deserializer.deserialize(payload, context);
    } catch (const std::bad_alloc&) {
        context.error.emplace(ErrorFactory::makeError<ErrorCodeEnum::OUT_OF_MEMORY>());
    } catch (const std::exception& e) {
        context.error.emplace(ErrorFactory::makeError<ErrorCodeEnum::UNEXPECTED_EXCEPTION>(std::string(e.what())));
    }
    return {};
}

ErrorObject failedDeserialization(DeserializationContext& context, std::string_view name) {
    // The deserializer's own reason is handed over when there is one. Otherwise a generic message
    // names the element.
    if (context.hasError()) return context.takeError();
    return contentInvalid(fmt::format("could not deserialize <{}>", name));
}

}  // namespace

std::shared_ptr<XmlSerializable> XmlDeserializer<Measurement>::deserialize(const tinyxml2::XMLElement* element,
                                                                           DeserializationContext& context) const {
    return Measurement::parse(element, context);
}

std::shared_ptr<XmlSerializable> XmlDeserializer<DataSet>::deserialize(const tinyxml2::XMLElement* element,
                                                                       DeserializationContext& context) const {
    return readDatasetElement(element, context);
}

ErrorObject makeObjectTypeMismatchError() {
    return contentInvalid("imported object type does not match the requested type");
}

QXmlImporter::QXmlImporter() {
    // These keys are the root names looked up by importFromText and deserialize. The first matches
    // Measurement::XML_ELEMENT_NAME.
    registry_.emplace("quavel-measurement", std::make_unique<XmlDeserializer<Measurement>>());
    registry_.emplace("dataset", std::make_unique<XmlDeserializer<DataSet>>());
}

Expected<const tinyxml2::XMLElement*> parseXmlDocument(std::string_view bytes, tinyxml2::XMLDocument& document) {
    // Parse is given the length, so the bytes need no terminating NUL.
    if (document.Parse(bytes.data(), bytes.size()) != tinyxml2::XML_SUCCESS) {
        // The parser's message may quote a name from the file.
        return contentInvalid("malformed XML: " + repairedUtf8(document.ErrorStr()));
    }
    repairDocumentTexts(document);
    const tinyxml2::XMLElement* root = document.RootElement();
    if (root == nullptr) return contentInvalid("document has no root element");
    return root;
}

Expected<QuavelFileInfo> readFileInfoElement(const tinyxml2::XMLElement* root) {
    // Only direct children of the root are searched.
    const tinyxml2::XMLElement* element = root->FirstChildElement(QuavelFileInfo::XML_ELEMENT_NAME.data());
    if (element == nullptr) {
        return contentInvalid("no <quavel-fileinfo> element found, not a standalone Quavel XML file");
    }
    // Missing children are not an error here. They give empty texts and version 0, which the type
    // or version check in importFromText then rejects.
    return QuavelFileInfo(element);
}

Expected<std::string> readWholeFile(const std::filesystem::path& path) {
    std::ifstream stream;
    Expected<std::uint64_t> size = openForReading(path, stream);
    if (!size) return std::move(size.error());
    // Reads go in pieces of at most 2^30 bytes, so a 3.5 GiB file takes four reads.
    constexpr std::uint64_t kPiece = std::uint64_t{1} << 30;
    std::string bytes;
    bytes.resize(static_cast<std::size_t>(size.value()));
    std::uint64_t done = 0;
    // A stream that fails mid-file, for example because the file shrank, ends the loop. done <
    // size then reports a read error.
    while (done < size.value() && stream) {
        const std::uint64_t piece = std::min(kPiece, size.value() - done);
        stream.read(bytes.data() + done, static_cast<std::streamsize>(piece));
        done += static_cast<std::uint64_t>(stream.gcount());
    }
    if (stream.bad() || done < size.value()) return readError(path);
    return bytes;
}

Expected<std::string> readFilePrefix(const std::filesystem::path& path, std::size_t maxBytes) {
    std::ifstream stream;
    Expected<std::uint64_t> size = openForReading(path, stream);
    if (!size) return std::move(size.error());
    // A file shorter than maxBytes is read whole.
    const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(maxBytes, size.value()));
    std::string bytes(wanted, '\0');
    stream.read(bytes.data(), static_cast<std::streamsize>(wanted));
    // A short read counts as a read error, just as in readWholeFile.
    if (stream.bad() || static_cast<std::size_t>(stream.gcount()) < wanted) return readError(path);
    return bytes;
}

Expected<ImportedFile> QXmlImporter::importFromText(std::string_view bytes, const std::string& sourceName) const {
    return guarded<Expected<ImportedFile>>([&]() -> Expected<ImportedFile> {
        // Parsed with the same settings as the exporter's documents.
        tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
        auto root = parseXmlDocument(bytes, document);
        if (!root) return std::move(root.error());
        auto fileInfo = readFileInfoElement(root.value());
        if (!fileInfo) return std::move(fileInfo.error());
        const std::string_view name = root.value()->Name();
        // Compared exactly, so a root whose name differs from the declared type only in case is
        // rejected.
        if (name != fileInfo.value().type) {
            return contentInvalid(fmt::format("root element <{}> does not match the declared type '{}'", name,
                                              fileInfo.value().type));
        }
        // The version is checked only after the type matched. sourceName, the path or "<memory>",
        // appears in its message.
        auto version = checkXmlFormatVersion(fileInfo.value().file_version, sourceName);
        if (!version) return std::move(version.error());
        // A well-formed header with an unregistered root name gives TYPE_NAME_UNKNOWN.
        const auto entry = registry_.find(name);
        if (entry == registry_.end()) return typeNameUnknown("xml file", name);
        // The payload is the root's first child of the same name, as in
        // <quavel-measurement><quavel-fileinfo>…</quavel-fileinfo><quavel-measurement>…
        const tinyxml2::XMLElement* payload = root.value()->FirstChildElement(root.value()->Name());
        if (payload == nullptr) return contentInvalid(fmt::format("no <{}> payload element inside the file", name));

        DeserializationContext context;
        context.file_info = fileInfo.value();
        context.format_version = version.value();
        auto object = runDeserializer(*entry->second, payload, context);
        if (!object) return failedDeserialization(context, name);
        // The caller gets the parsed file information alongside the object.
        return ImportedFile{std::move(object), std::move(fileInfo.value())};
    });
}

Expected<ImportedFile> QXmlImporter::importFromFile(const std::filesystem::path& path) const {
    return guarded<Expected<ImportedFile>>([&]() -> Expected<ImportedFile> {
        // The whole file is held in memory and parsed as text, with the path as the source name.
        auto bytes = readWholeFile(path);
        if (!bytes) return std::move(bytes.error());
        return importFromText(bytes.value(), path.string());
    });
}

Expected<ImportedFile> QXmlImporter::importFromMemory(std::span<const std::byte> bytes) const {
    // The bytes are viewed as characters without copying.
    return importFromText(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), "<memory>");
}

Expected<ImportedFile> QXmlImporter::importFromMemory(std::string_view bytes) const {
    return importFromText(bytes, "<memory>");
}

Expected<QuavelFileInfo> QXmlImporter::readFileInfo(const std::filesystem::path& path) const {
    return guarded<Expected<QuavelFileInfo>>([&]() -> Expected<QuavelFileInfo> {
        auto prefix = readFilePrefix(path, kFileInfoPrefixBytes);
        if (!prefix) return std::move(prefix.error());
        const std::string_view text = prefix.value();
        // A plain text search, not a parse. Because the open pattern has no ">", it also matches a
        // start tag that carries attributes. The closing tag is searched for only after it.
        const std::size_t open = text.find("<quavel-fileinfo");
        const std::size_t close = open == std::string_view::npos ? open : text.find("</quavel-fileinfo>", open);
        // A missing start tag also gives npos here. A block cut off by the prefix limit fails the
        // same way.
        if (close == std::string_view::npos) {
            return contentInvalid(fmt::format(
                "no <quavel-fileinfo> element within the first {} bytes, not a standalone Quavel XML file",
                kFileInfoPrefixBytes));
        }
        // The block is parsed on its own, so it becomes the root, and QuavelFileInfo reads its
        // children. No version or type check is made, so an unsupported version is returned as
        // read.
        const std::string_view block = text.substr(open, close + std::string_view("</quavel-fileinfo>").size() - open);
        tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
        auto root = parseXmlDocument(block, document);
        if (!root) return std::move(root.error());
        return QuavelFileInfo(root.value());
    });
}

// The root itself is the payload. The context carries no file information and no format version.
Expected<std::shared_ptr<XmlSerializable>> QXmlImporter::deserialize(std::string_view bytes) const {
    return guarded<Expected<std::shared_ptr<XmlSerializable>>>([&]() -> Expected<std::shared_ptr<XmlSerializable>> {
        tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
        auto root = parseXmlDocument(bytes, document);
        if (!root) return std::move(root.error());
        const std::string_view name = root.value()->Name();
        const auto entry = registry_.find(name);
        if (entry == registry_.end()) return typeNameUnknown("xml element", name);
        DeserializationContext context;
        auto object = runDeserializer(*entry->second, root.value(), context);
        if (!object) return failedDeserialization(context, name);
        return object;
    });
}

}  // namespace quavel::QXml
