// The "dataset" element of type "DC" in measurement files.

#include "datasets/dc_dataset.hpp"
#include "measurement_files/csv_block.hpp"
#include "measurement_files/deserialization_context.hpp"
#include "measurement_files/xml_sections.hpp"
#include "measurement_files/xml_values.hpp"
#include "quavel_json_common/json_common/logging/error_factory.hpp"

#include <fmt/format.h>
#include <tinyxml2.h>

namespace quavel {

using QXml::appendChild;

// When the shape check fails nothing is built: context.element stays null and context.error holds
// the reason. Otherwise the element carries the job types, one column element per header column,
// the sections and a csv block whose first three lines list names, units and URNs.
void DcDataset::serializeToXml(QXml::XmlSerializationContext& context) const {
    context.element = nullptr;
    if (!hasValidShape()) {
        context.error = ErrorFactory::makeError<ErrorCodeEnum::RESOURCE_CONTENT_INVALID>(
            std::string("the DC dataset's tracks do not match its header"));
        return;
    }
    const LiveDataHeader& header = storage_->header;
    const Tracks& tracks = storage_->data;
    const std::vector<ColumnHeader>& columns = header.getColumns();

    tinyxml2::XMLElement* element = context.document.NewElement("dataset");
    element->SetAttribute("type", "DC");
    QXml::setTextAttribute(element, "job-type-short", header.getShortType());
    QXml::setTextAttribute(element, "job-type", header.getType());

    tinyxml2::XMLElement* structure = appendChild(element, "data-structure");
    std::string names;
    std::string units;
    std::string urns;
    for (std::size_t c = 0; c < columns.size(); ++c) {
        const ColumnHeader& column = columns[c];
        tinyxml2::XMLElement* xmlColumn = appendChild(structure, "column");
        QXml::setTextAttribute(xmlColumn, "name", column.getDimension());
        xmlColumn->SetAttribute("type", "double");
        QXml::setTextAttribute(xmlColumn, "unit", column.getUnit());
        QXml::setTextAttribute(xmlColumn, "urn", column.getUrn());
        // A separator goes before every field but the first, giving a;b;c.
        const char* separator = c == 0 ? "" : ";";
        names += separator + QXml::csvHeaderField(column.getDimension());
        units += separator + QXml::csvHeaderField(column.getUnit());
        urns += separator + QXml::csvHeaderField(column.getUrn());
    }

    QXml::writeSectionsElement(*this, element);

    tinyxml2::XMLElement* csv = appendChild(element, "csv");
    csv->SetAttribute("type", "data");
    // The shape check above guarantees that every track has as many values as the first one.
    const std::size_t rows = tracks.empty() ? 0 : tracks.front().size();
    // With no columns the csv element gets no text at all.
    if (!columns.empty()) {
        // The capacity is a size hint that grows with the number of values and the lengths of the
        // header lines.
        QXml::CsvBlockWriter writer(csv, rows * columns.size() * 22 + names.size() + units.size() + urns.size() + 4);
        writer.appendChar('\n');
        for (const std::string* line : {&names, &units, &urns}) writer.appendHeaderLine(*line);
        std::vector<double> row(columns.size());
        for (std::size_t r = 0; r < rows; ++r) {
            // Transposes the column-major tracks one row at a time into a buffer that is reused
            // for every row.
            for (std::size_t c = 0; c < row.size(); ++c) row[c] = tracks[c][r];
            writer.appendLine(row.data(), row.size());
            writer.flushIfDue();
        }
        writer.finish();
    }
    context.element = element;
}

// The checks run in document order. Each failure reports to the context and returns a null
// pointer. The job info comes from the first section, and the expected row count comes from all
// sections together.
std::shared_ptr<DcDataset> DcDataset::fromXml(const tinyxml2::XMLElement* element,
                                              QXml::DeserializationContext& context) {
    const std::string jobTypeShort = QXml::attributeOrEmpty(element, "job-type-short");
    const std::string jobType = QXml::attributeOrEmpty(element, "job-type");

    const tinyxml2::XMLElement* structure = element->FirstChildElement("data-structure");
    if (structure == nullptr) {
        context.reportError("DC <dataset> is missing its <data-structure> element");
        return {};
    }
    std::vector<ColumnHeader> columns;
    for (const auto* column = structure->FirstChildElement("column"); column != nullptr;
         column = column->NextSiblingElement("column")) {
        columns.emplace_back(QXml::attributeOrEmpty(column, "name"), QXml::attributeOrEmpty(column, "unit"),
                             QXml::attributeOrEmpty(column, "urn"));
    }
    if (columns.empty()) {
        context.reportError("DC <dataset> declares no <column> in its <data-structure>");
        return {};
    }

    const tinyxml2::XMLElement* sectionsElement = element->FirstChildElement("sections");
    if (sectionsElement == nullptr) {
        context.reportError("DC <dataset> is missing its <sections> element");
        return {};
    }
    std::vector<DatasetInfo> sections = QXml::readSections(sectionsElement, context);
    if (context.hasError()) return {};
    // Without sections the job info is default-constructed.
    const JobInfo jobInfo = sections.empty() ? JobInfo() : sections.front().jobInfo;
    const std::uint64_t rows = QXml::totalRows(sections);

    const tinyxml2::XMLElement* csv = element->FirstChildElement("csv");
    if (csv == nullptr) {
        context.reportError("DC <dataset> is missing its <csv> element");
        return {};
    }
    std::string joined;
    const std::string_view text = QXml::joinedText(csv, joined);
    if (text.empty()) {
        context.reportError("the <csv> element of the DC dataset is empty");
        return {};
    }
    // Every value takes at least one byte of text: rows the text cannot hold are refused before
    // anything is allocated for them.
    const std::uint64_t columnCount = columns.size();
    // Dividing instead of multiplying keeps rows times columns from overflowing, and columnCount
    // cannot be zero after the check above. Example: 3 columns and 20 bytes of text allow at most
    // 6 rows, so 10 declared rows are refused without allocating 30 doubles.
    const bool fits = rows <= text.size() / columnCount;
    Tracks tracks;
    // The tracks are pre-sized to the declared columns and rows before they are handed to
    // parseCsvDataTable.
    if (fits) tracks.assign(columns.size(), Track(static_cast<std::size_t>(rows), 0.0));
    if (!fits || !QXml::parseCsvDataTable(text, tracks)) {
        context.reportError(fmt::format("the DC data table does not match the declared {} columns x {} rows",
                                        columnCount, rows));
        return {};
    }

    auto dataset = std::make_shared<DcDataset>(LiveDataHeader(jobType, jobTypeShort, std::move(columns)), jobInfo,
                                               std::move(tracks));
    // A single section only supplies the job info; when there are more, all of them are kept as
    // the included datasets.
    if (sections.size() > 1) dataset->getIncludedDatasets() = std::move(sections);
    return dataset;
}

}  // namespace quavel
