/*
 * Turns any XmlSerializable into measurement XML, as text or as a file. Each entry point builds a
 * fresh document and has the object write its element through makeElement. The element is then
 * either printed alone or wrapped by addStandaloneHeader. The header is the declaration, a root
 * named like the payload, and the file-information block with the current format version and a
 * timestamp. The header is printed and measured before the payload is inserted, because
 * readFileInfo looks for the block only within a fixed number of leading bytes. All printing goes
 * through MeasurementPrinter, and every public method runs inside guarded.
 */
#include "measurement_files/qxml_exporter.hpp"

#include "measurement_files/file_replacement.hpp"
#include "measurement_files/guarded.hpp"
#include "measurement_files/measurement_printer.hpp"
#include "measurement_files/quavel_file_info.hpp"
#include "measurement_files/qxml_importer.hpp"
#include "measurement_files/xml_values.hpp"
#include "quavel_json_common/json_common/logging/error_factory.hpp"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <fmt/format.h>
#include <tinyxml2.h>

#include <cstdio>
#include <new>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <utility>

namespace quavel::QXml {

namespace {

// A document as every measurement file uses it.
struct Document {
    // Entities are processed, and white space is preserved, so texts that are only white space
    // survive as they are.
    tinyxml2::XMLDocument xml{true, tinyxml2::PRESERVE_WHITESPACE};
};

// The element that `object` writes into `document`, or the writer's reason for refusing it. A
// text that the document cannot hold refuses the object as well, before anything is written.
Expected<tinyxml2::XMLElement*> makeElement(const XmlSerializable& object, tinyxml2::XMLDocument& document) {
    XmlSerializationContext context{document};
    try {
        // A writer that throws UnstorableText becomes RESOURCE_CONTENT_INVALID with its message.
        // Other exceptions pass on to the caller's guarded.
        object.serializeToXml(context);
    } catch (const UnstorableText& e) {
        return ErrorFactory::makeError<ErrorCodeEnum::RESOURCE_CONTENT_INVALID>(std::string(e.what()));
    }
    // A writer that yields no element and gives no reason still fails, with a generic message.
    if (context.element == nullptr) {
        if (context.error) return std::move(*context.error);
        return ErrorFactory::makeError<ErrorCodeEnum::RESOURCE_CONTENT_INVALID>(
            std::string("the object produced no XML element"));
    }
    return context.element;
}

std::string printToText(const tinyxml2::XMLDocument& document, bool compact) {
    // A null file makes the printer collect its output in memory. CStrSize counts the terminating
    // NUL, hence the minus one below.
    MeasurementPrinter printer(nullptr, compact);
    document.Print(&printer);
    return std::string(printer.CStr(), static_cast<std::size_t>(printer.CStrSize() > 0 ? printer.CStrSize() - 1 : 0));
}

// read_file_info looks for the file-information block within the first bytes of a file only: a
// block that ends later would save, but its file would not tell what it is. The document holds
// the declaration, the root and the block so far; whatever follows does not change their text.
ErrorObject checkHeaderLength(const tinyxml2::XMLDocument& document, bool compact) {
    constexpr std::string_view kClose = "</quavel-fileinfo>";
    constexpr std::size_t kLimit = QXmlImporter::kFileInfoPrefixBytes;
    // The text is printed with the same compact setting as the final output, so its byte positions
    // match the written file.
    const std::string text = printToText(document, compact);
    const std::size_t close = text.find(kClose);
    // end is the byte just past the closing tag. With no closing tag, the whole text length
    // counts.
    const std::size_t end = close == std::string::npos ? text.size() : close + kClose.size();
    if (end <= kLimit) return ErrorObject();
    // Named: of the texts that the caller chose, the one that takes the most bytes as written
    // ("<" takes four). Markup cannot occur inside a text, so its tags delimit it.
    const auto written = [&](std::string_view name) -> std::size_t {
        const std::string open = fmt::format("<{}>", name);
        const std::size_t start = text.find(open);
        if (start == std::string::npos) return 0;
        const std::size_t stop = text.find(fmt::format("</{}>", name), start);
        return stop == std::string::npos ? 0 : stop - start - open.size();
    };
    std::string_view longest;
    std::size_t longestBytes = 0;
    // The type, version and timestamp are set by the exporter; only these three texts come from
    // the caller's options and comment.
    for (const std::string_view name : {"comment", "generator", "generator-version"}) {
        const std::size_t bytes = written(name);
        // Only a strictly larger count replaces the current name, so ties keep the earlier name.
        // If all are zero, "comment" is named.
        if (longest.empty() || bytes > longestBytes) longest = name, longestBytes = bytes;
    }
    return ErrorFactory::makeError<ErrorCodeEnum::RESOURCE_CONTENT_INVALID>(fmt::format(
        "the text of <quavel-fileinfo/{}> takes {} bytes in the file, so the file information would end at byte "
        "{}, past the first {} bytes of the file, where it is looked for",
        longest, longestBytes, end, kLimit));
}

// Declaration, root named like the payload, the file-information block, then the payload.
ErrorObject addStandaloneHeader(tinyxml2::XMLDocument& document, tinyxml2::XMLElement* payload,
                                const ExportOptions& options, const std::string& comment) {
    // The timestamp is made first, so its failure inserts nothing into the document.
    Expected<std::string> timestamp = makeCreationTimestamp();
    if (!timestamp) return std::move(timestamp.error());
    document.InsertFirstChild(document.NewDeclaration(R"(xml version="1.0" encoding="utf-8" standalone="yes")"));
    // The root takes the payload's name. importFromText relies on this: it compares the root name
    // with the declared type and looks for a payload child of that same name.
    tinyxml2::XMLElement* root = document.NewElement(payload->Name());
    document.InsertEndChild(root);
    const QuavelFileInfo info(payload->Name(), XmlFormatVersion::CURRENT, std::move(timestamp.value()),
                              options.generator, options.generator_version, comment);
    auto infoElement = makeElement(info, document);
    if (!infoElement) return std::move(infoElement.error());
    root->InsertEndChild(infoElement.value());
    // Checked before the payload goes in, so only the header is measured. The payload comes after
    // the block and does not move where the block ends.
    if (ErrorObject tooLong = checkHeaderLength(document, options.compact_xml)) return tooLong;
    // Reached only when the header passed. On failure the payload stays unattached, still owned by
    // the document.
    root->InsertEndChild(payload);
    return ErrorObject();
}

}  // namespace

Expected<std::string> makeCreationTimestamp() {
    try {
        // Local time with no zone offset in the text.
        const boost::posix_time::ptime now = boost::posix_time::microsec_clock::local_time();
        const boost::gregorian::date date = now.date();
        const boost::posix_time::time_duration time = now.time_of_day();
        std::string text = fmt::format("{}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(date.year()),
                                       static_cast<int>(date.month()), static_cast<int>(date.day()), time.hours(),
                                       time.minutes(), time.seconds());
        // Fractions appear only when nonzero: 09:05:03 plus 120 µs is written "09:05:03.000120",
        // and exactly 09:05:03 has no fraction.
        const auto micros = time.total_microseconds() % 1'000'000;
        if (micros != 0) text += fmt::format(".{:06}", micros);
        return text;
    } catch (const std::exception&) {
        return ErrorFactory::makeError<ErrorCodeEnum::UNEXPECTED_EXCEPTION>(
            std::string("could not convert calendar time to local time"));
    }
}

std::uint64_t QXmlExporter::getFileVersion() noexcept { return XmlFormatVersion::CURRENT; }

Expected<std::string> QXmlExporter::serialize(const XmlSerializable& object) const {
    return guarded<Expected<std::string>>([&]() -> Expected<std::string> {
        Document document;
        auto payload = makeElement(object, document.xml);
        if (!payload) return std::move(payload.error());
        document.xml.InsertEndChild(payload.value());
        // No declaration or file-information block is written. importFromText therefore rejects
        // the result, while QXmlImporter::deserialize accepts it when the root name is registered.
        return printToText(document.xml, options_.compact_xml);
    });
}

Expected<std::string> QXmlExporter::serializeAsFileStandalone(const XmlSerializable& object,
                                                              const std::string& comment) const {
    return guarded<Expected<std::string>>([&]() -> Expected<std::string> {
        Document document;
        auto payload = makeElement(object, document.xml);
        if (!payload) return std::move(payload.error());
        ErrorObject header = addStandaloneHeader(document.xml, payload.value(), options_, comment);
        // A non-empty ErrorObject is the failure; an empty one means the header was added.
        if (header) return header;
        return printToText(document.xml, options_.compact_xml);
    });
}

ErrorObject QXmlExporter::saveAsFileStandalone(const XmlSerializable& object, const std::filesystem::path& path,
                                               const std::string& comment) const {
    return guarded<ErrorObject>([&]() -> ErrorObject {
        Document document;
        auto payload = makeElement(object, document.xml);
        if (!payload) return std::move(payload.error());
        ErrorObject header = addStandaloneHeader(document.xml, payload.value(), options_, comment);
        if (header) return header;

        // The document is fully built and checked before replaceFile runs, so a refused object or
        // header never touches the file. The printer writes straight into the file it is handed.
        return replaceFile(path, [&](std::FILE* file) {
            MeasurementPrinter printer(file, options_.compact_xml);
            document.xml.Print(&printer);
        });
    });
}

}  // namespace quavel::QXml
