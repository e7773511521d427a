// The "dataset" element of type "AC" in measurement files.

#include "datasets/eis_dataset.hpp"
#include "datasets/impedance_name.hpp"
#include "measurement_files/csv_block.hpp"
#include "measurement_files/deserialization_context.hpp"
#include "measurement_files/xml_sections.hpp"
#include "measurement_files/xml_values.hpp"
#include "quavel_json_common/json_common/logging/error_factory.hpp"

#include <fmt/format.h>
#include <tinyxml2.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>

namespace quavel {

using QXml::appendChild;

namespace {

// Adds one "coefficient" child per coefficient, in vector order and as g17Text text;
// readPolynomial reads them back in that same order.
void writePolynomial(tinyxml2::XMLElement* parent, const char* name, const UserPolynomial& polynomial) {
    tinyxml2::XMLElement* element = appendChild(parent, name);
    for (double coefficient : polynomial.coefficients) {
        QXml::appendTextChild(element, "coefficient", QXml::g17Text(coefficient));
    }
}

// The columns of one owner, in the order of the data table.
struct ColumnGroup {
    // Written as the urn of every column in the group; empty for the meta group only.
    std::string urn;
    // Points into the header, so a group must not outlive the header it was built from.
    const std::vector<ColumnHeader>* columns;
    // Tracks from the storage, indexed like columns: entry j holds the values of column j.
    const Tracks* tracks;
};

// The file tells column groups apart by their owner's urn, the empty one being the meta columns',
// and the reader gives a group to the first owner of its urn. An owner with columns whose urn is
// empty or already taken has no faithful file: its urn is returned, or nothing.
std::optional<std::string> ambiguousOwner(const LiveDataHeaderEis& header) {
    // Seeded with the empty urn, so an owner whose urn is empty counts as clashing with the meta
    // columns.
    std::set<std::string, std::less<>> taken{std::string()};
    std::optional<std::string> found;
    const auto add = [&](const std::string& urn, const std::vector<ColumnHeader>& columns) {
        // A repeated urn is only reported when this owner has columns. The reader gives such an
        // owner nothing, and an owner without columns reads back the same anyway. Only the first
        // clash is kept, but every urn is still inserted.
        if (!taken.insert(urn).second && !columns.empty() && !found) found = urn;
    };
    // The order in which the writer writes the owners and the reader hands out the groups.
    for (const auto& path : header.getPathsDataHeaders()) add(path.getUri(), path.getColumns());
    for (const auto& impedance : header.getImpedancesHeaders()) {
        // Impedances are keyed by "numerator/denominator", the same urn serializeToXml writes on
        // their column-class and columns.
        add(impedance.getNumeratorPath() + "/" + impedance.getDenominatorPath(), impedance.getColumns());
    }
    for (const auto& path : header.getAsyncPathsDataHeaders()) add(path.getUri(), path.getColumns());
    for (const auto& potentiostat : header.getPotentiostatsDataHeaders()) {
        add(potentiostat.getUri(), potentiostat.getColumns());
    }
    return found;
}

// The reader takes no polynomial of fewer than two coefficients: the urn of the first such
// owner, or nothing.
std::optional<std::string> shortPolynomial(const LiveDataHeaderEis& header) {
    // Sync paths, then async paths, then potentiostats; impedances are skipped because no
    // polynomial is written for them.
    for (const auto* paths : {&header.getPathsDataHeaders(), &header.getAsyncPathsDataHeaders()}) {
        for (const auto& path : *paths) {
            // For example, a polynomial with one coefficient gives 1 < 2, so this owner's urn is
            // returned.
            if (path.getPolynomial().coefficients.size() < 2) return path.getUri();
        }
    }
    for (const auto& potentiostat : header.getPotentiostatsDataHeaders()) {
        if (potentiostat.getPolynomial().coefficients.size() < 2) return potentiostat.getUri();
    }
    return std::nullopt;
}

// Gives nullopt when the element is missing, when any coefficient has no text or text that
// scanDouble rejects, or when fewer than two coefficients are read. Children not named
// "coefficient" are ignored.
std::optional<UserPolynomial> readPolynomial(const tinyxml2::XMLElement* columnClass, const char* name) {
    const tinyxml2::XMLElement* element = columnClass->FirstChildElement(name);
    if (element == nullptr) return std::nullopt;
    UserPolynomial polynomial;
    // Emptied so that only the coefficients read from the file remain, whatever a default
    // UserPolynomial holds.
    polynomial.coefficients.clear();
    for (const auto* coefficient = element->FirstChildElement("coefficient"); coefficient != nullptr;
         coefficient = coefficient->NextSiblingElement("coefficient")) {
        double value = 0.0;
        if (coefficient->GetText() == nullptr || !QXml::scanDouble(coefficient->GetText(), value)) return std::nullopt;
        polynomial.coefficients.push_back(value);
    }
    // The same two-coefficient minimum that shortPolynomial enforces on the writing side.
    if (polynomial.coefficients.size() < 2) return std::nullopt;
    return polynomial;
}

}  // namespace

// Either sets context.error and leaves context.element null, or builds a new "dataset" element and
// stores it in context.element. NewElement does not link the element into the document; that is
// left to the caller. All checks run before any XML is created, so a refused dataset leaves no
// partial element.
void EisDataset::serializeToXml(QXml::XmlSerializationContext& context) const {
    // Cleared first so that every early return below leaves no element.
    context.element = nullptr;
    const Storage& s = *storage_;
    const LiveDataHeaderEis& header = s.header;
    // Wave ids that leave gaps at the end give a path more waves than rows; the tracks are sound,
    // but the reader refuses such a file, so it is never written.
    for (std::size_t j = 0; j < std::min(s.waves.size(), header.getPathsDataHeaders().size()); ++j) {
        if (s.waves[j].size() > s.rowCount) {
            context.error = ErrorFactory::makeError<ErrorCodeEnum::RESOURCE_CONTENT_INVALID>(
                fmt::format("sync path {} carries {} waves but the dataset has only {} rows", j, s.waves[j].size(),
                            s.rowCount));
            return;
        }
    }
    // Runs before the track pointers below are dereferenced; the column loop relies on it for
    // every (*group.tracks)[j] and row index.
    if (!hasValidShape()) {
        context.error = ErrorFactory::makeError<ErrorCodeEnum::RESOURCE_CONTENT_INVALID>(
            std::string("the impedance dataset's tracks do not match its header"));
        return;
    }
    // Without this check, a second owner with the same urn would silently lose its columns on
    // reading.
    if (const auto urn = ambiguousOwner(header)) {
        context.error = ErrorFactory::makeError<ErrorCodeEnum::RESOURCE_CONTENT_INVALID>(fmt::format(
            "the impedance dataset's columns of urn '{}' cannot be told apart from others in a file", *urn));
        return;
    }
    if (const auto urn = shortPolynomial(header)) {
        context.error = ErrorFactory::makeError<ErrorCodeEnum::RESOURCE_CONTENT_INVALID>(
            fmt::format("the polynomial of urn '{}' has fewer than two coefficients", *urn));
        return;
    }

    // Child order is configuration, data-structure, sections, the data csv, then one wave csv per
    // sync path.
    tinyxml2::XMLElement* element = context.document.NewElement("dataset");
    element->SetAttribute("type", "AC");
    QXml::setTextAttribute(element, "job-type-short", header.getShortType());
    QXml::setTextAttribute(element, "job-type", header.getType());
    tinyxml2::XMLElement* configuration = appendChild(element, "configuration");
    tinyxml2::XMLElement* structure = appendChild(element, "data-structure");

    // Groups are pushed as meta, sync paths, impedances, async paths, potentiostats. This is the
    // order ambiguousOwner walks and the order fromXml hands out tracks, so the columns of the
    // data table line up with their owners.
    std::vector<ColumnGroup> groups;
    // The meta group carries the empty urn, which fromXml reserves for the meta columns.
    groups.push_back({std::string(), &header.getMetaDataHeader(), &s.meta});
    for (std::size_t k = 0; k < header.getPathsDataHeaders().size(); ++k) {
        const PathDataHeader& path = header.getPathsDataHeaders()[k];
        tinyxml2::XMLElement* columnClass = appendChild(configuration, "column-class");
        columnClass->SetAttribute("type", "path");
        QXml::setTextAttribute(columnClass, "urn", path.getUri());
        QXml::setTextAttribute(columnClass, "name", path.getName());
        writePolynomial(columnClass, "polynomial", path.getPolynomial());
        // s.paths is indexed like the sync path headers; the shape check is relied on for
        // s.paths[k] to exist.
        groups.push_back({path.getUri(), &path.getColumns(), &s.paths[k]});
    }
    for (std::size_t i = 0; i < header.getImpedancesHeaders().size(); ++i) {
        const ImpedanceDataHeader& impedance = header.getImpedancesHeaders()[i];
        const std::string urn = impedance.getNumeratorPath() + "/" + impedance.getDenominatorPath();
        tinyxml2::XMLElement* columnClass = appendChild(configuration, "column-class");
        columnClass->SetAttribute("type", "impedance");
        QXml::setTextAttribute(columnClass, "urn", urn);
        QXml::setTextAttribute(columnClass, "numerator", impedance.getNumeratorPath());
        QXml::setTextAttribute(columnClass, "denominator", impedance.getDenominatorPath());
        // Written as stored; on reading, makeImpedanceName returns a non-empty value unchanged.
        QXml::setTextAttribute(columnClass, "impedance_name", impedance.getImpedanceName());
        groups.push_back({urn, &impedance.getColumns(), &s.impedances[i]});
    }
    for (std::size_t k = 0; k < header.getAsyncPathsDataHeaders().size(); ++k) {
        const PathDataHeader& path = header.getAsyncPathsDataHeaders()[k];
        tinyxml2::XMLElement* columnClass = appendChild(configuration, "column-class");
        columnClass->SetAttribute("type", "async-path");
        QXml::setTextAttribute(columnClass, "urn", path.getUri());
        QXml::setTextAttribute(columnClass, "name", path.getName());
        writePolynomial(columnClass, "polynomial", path.getPolynomial());
        groups.push_back({path.getUri(), &path.getColumns(), &s.asyncPaths[k]});
    }
    for (std::size_t k = 0; k < header.getPotentiostatsDataHeaders().size(); ++k) {
        const PotentiostatDataHeader& potentiostat = header.getPotentiostatsDataHeaders()[k];
        tinyxml2::XMLElement* columnClass = appendChild(configuration, "column-class");
        columnClass->SetAttribute("type", "potentiostat");
        QXml::setTextAttribute(columnClass, "urn", potentiostat.getUri());
        writePolynomial(columnClass, "polynomial", potentiostat.getPolynomial());
        groups.push_back({potentiostat.getUri(), &potentiostat.getColumns(), &s.potentiostats[k]});
    }

    // The shape check guarantees a track for every column, each with one value per row.
    std::vector<const Track*> columnTracks;
    // The three CSV header lines of column names, units and urns, built alongside the column
    // elements so that all four stay in step.
    std::string names;
    std::string units;
    std::string urns;
    for (const ColumnGroup& group : groups) {
        for (std::size_t j = 0; j < group.columns->size(); ++j) {
            const ColumnHeader& column = (*group.columns)[j];
            tinyxml2::XMLElement* xmlColumn = appendChild(structure, "column");
            QXml::setTextAttribute(xmlColumn, "urn", group.urn);
            QXml::setTextAttribute(xmlColumn, "name", column.getDimension());
            xmlColumn->SetAttribute("type", "double");
            QXml::setTextAttribute(xmlColumn, "unit", column.getUnit());
            // No separator before the first column: columns a and b give "a;b".
            const char* separator = columnTracks.empty() ? "" : ";";
            names += separator + QXml::csvHeaderField(column.getDimension());
            units += separator + QXml::csvHeaderField(column.getUnit());
            urns += separator + QXml::csvHeaderField(group.urn);
            columnTracks.push_back(&(*group.tracks)[j]);
        }
    }

    // Must come after data-structure and before the csv blocks, to keep the child order fromXml
    // and the writer share.
    QXml::writeSectionsElement(*this, element);

    tinyxml2::XMLElement* data = appendChild(element, "csv");
    data->SetAttribute("type", "data");
    {
        const std::size_t rows = static_cast<std::size_t>(s.rowCount);
        // A size hint that grows with rows times columns plus the three header lines. For example,
        // 10 rows and 5 columns give 10*5*22 = 1100 plus the header lengths plus 4.
        QXml::CsvBlockWriter writer(data, rows * columnTracks.size() * 22 + names.size() + units.size() + urns.size() + 4);
        // The table text starts on a new line after the opening tag.
        writer.appendChar('\n');
        for (const std::string* line : {&names, &units, &urns}) writer.appendHeaderLine(*line);
        // One row buffer is reused for every row; it turns the column-wise tracks into the
        // row-wise lines of the CSV.
        std::vector<double> row(columnTracks.size());
        for (std::size_t r = 0; r < rows; ++r) {
            for (std::size_t c = 0; c < row.size(); ++c) row[c] = (*columnTracks[c])[r];
            writer.appendLine(row.data(), row.size());
            writer.flushIfDue();
        }
        // Called after the last line, before the writer goes out of scope at the end of the block.
        writer.finish();
    }

    // One wave block per sync path header, even when s.waves is shorter. fromXml refuses a file
    // whose count of wave blocks differs from its count of sync paths.
    for (std::size_t k = 0; k < header.getPathsDataHeaders().size(); ++k) {
        tinyxml2::XMLElement* block = appendChild(element, "csv");
        block->SetAttribute("type", "wave");
        QXml::setTextAttribute(block, "urn", header.getPathsDataHeaders()[k].getUri());
        // Null when the storage has no wave list for this path; the block is then written with
        // only its leading newline.
        const TrackWave* waves = k < s.waves.size() ? &s.waves[k] : nullptr;
        std::size_t values = 0;
        if (waves != nullptr) {
            for (const Track& wave : *waves) values += wave.size();
        }
        // Size hint: one byte for the leading newline, 22 per sample and one per wave line.
        QXml::CsvBlockWriter writer(block, 1 + values * 22 + (waves != nullptr ? waves->size() : 0));
        writer.appendChar('\n');
        if (waves != nullptr) {
            for (const Track& wave : *waves) {
                writer.appendWave(wave.data(), wave.size());
                writer.flushIfDue();
            }
        }
        writer.finish();
    }
    // Set only here, after every block has been written.
    context.element = element;
}

// Reads the column headers and column classes first, then the sections, the data table and the
// wave tables. Any failure is reported through context and returns an empty pointer. Tracks are
// split among owners in the same order serializeToXml writes them.
std::shared_ptr<DataSet> EisDataset::fromXml(const tinyxml2::XMLElement* element,
                                             QXml::DeserializationContext& context) {
    // The double quote used in the error messages to quote attribute values.
    constexpr char Q = '"';
    const std::string jobTypeShort = QXml::attributeOrEmpty(element, "job-type-short");
    const std::string jobType = QXml::attributeOrEmpty(element, "job-type");

    const tinyxml2::XMLElement* configuration = element->FirstChildElement("configuration");
    const tinyxml2::XMLElement* structure = element->FirstChildElement("data-structure");
    if (configuration == nullptr || structure == nullptr) {
        context.reportError("AC <dataset> is missing its <configuration> or <data-structure> element");
        return {};
    }

    // Columns grouped by the urn of their owner; the empty urn holds the meta columns and is
    // nobody else's.
    std::map<std::string, std::vector<ColumnHeader>, std::less<>> groups;
    // Urn to taken flag; operator[] inserts false for an urn seen for the first time.
    std::map<std::string, bool, std::less<>> taken;
    // Counts every column element, whatever its urn, including columns no column-class claims; it
    // is the width expected of the data table.
    std::uint64_t cols = 0;
    for (const auto* column = structure->FirstChildElement("column"); column != nullptr;
         column = column->NextSiblingElement("column")) {
        // A column without a urn attribute gets the empty urn and so joins the meta columns.
        std::string urn = QXml::attributeOrEmpty(column, "urn");
        groups[urn].emplace_back(QXml::attributeOrEmpty(column, "name"), QXml::attributeOrEmpty(column, "unit"), urn);
        ++cols;
    }
    // operator[] creates an empty group when the file has no meta column; the meta check below
    // then fails.
    std::vector<ColumnHeader> metaColumns = groups[std::string()];
    // Reserved first, so a column-class with an empty urn gets no columns rather than the meta
    // ones.
    taken[std::string()] = true;
    // The first owner of a urn moves its columns out. Any later owner of that urn, or an owner
    // whose urn no column carries, gets an empty list.
    const auto takeGroup = [&](const std::string& urn) {
        if (taken[urn]) return std::vector<ColumnHeader>();
        taken[urn] = true;
        const auto it = groups.find(urn);
        return it == groups.end() ? std::vector<ColumnHeader>() : std::move(it->second);
    };

    // Versions up to 2 use the legacy wave layout with a size on each sync path. Versions below 4
    // name the potentiostat polynomial "potentiostatic_polynomial".
    const std::uint64_t version = context.format_version;
    std::vector<PathDataHeader> paths;
    std::vector<std::uint64_t> waveSizes;
    std::vector<ImpedanceDataHeader> impedances;
    std::vector<PathDataHeader> asyncPaths;
    std::vector<PotentiostatDataHeader> potentiostats;
    for (const auto* columnClass = configuration->FirstChildElement("column-class"); columnClass != nullptr;
         columnClass = columnClass->NextSiblingElement("column-class")) {
        const std::string type = QXml::attributeOrEmpty(columnClass, "type");
        const std::string urn = QXml::attributeOrEmpty(columnClass, "urn");
        const auto noPolynomial = [&](std::string_view kind, std::string_view name) {
            context.reportError(fmt::format("<column-class type={0}{1}{0} urn={0}{2}{0}> has no valid <{3}>", Q, kind,
                                            urn, name));
        };
        // A column-class of any other type falls through every branch and is skipped without an
        // error.
        if (type == "path" || type == "async-path") {
            const bool sync = type == "path";
            auto polynomial = readPolynomial(columnClass, "polynomial");
            if (!polynomial) {
                // The message names an async path "async_path", not its type value "async-path".
                noPolynomial(sync ? "path" : "async_path", "polynomial");
                return {};
            }
            PathDataHeader path(urn, QXml::attributeOrEmpty(columnClass, "name"), takeGroup(urn), std::move(*polynomial));
            if (sync) {
                paths.push_back(std::move(path));
                // An entry is pushed for every sync path, 0 from version 3 on, so waveSizes stays
                // indexed like paths.
                waveSizes.push_back(version <= 2 ? QXml::readWaveSize(columnClass) : 0);
            } else {
                asyncPaths.push_back(std::move(path));
            }
        } else if (type == "impedance") {
            const auto numerator = QXml::attributeText(columnClass, "numerator");
            const auto denominator = QXml::attributeText(columnClass, "denominator");
            // A missing attribute fails, while an empty one is accepted and passed on.
            if (!numerator || !denominator) {
                context.reportError(fmt::format(
                    "<column-class type={0}impedance{0} urn={0}{1}{0}> is missing its 'numerator' or 'denominator' attribute",
                    Q, urn));
                return {};
            }
            const std::string name = QXml::attributeOrEmpty(columnClass, "impedance_name");
            impedances.emplace_back(std::string(*numerator), std::string(*denominator),
                                    makeImpedanceName(name, std::string(*numerator), std::string(*denominator)),
                                    takeGroup(urn));
        } else if (type == "potentiostat") {
            // Version 4 and later use the same element name as paths.
            const char* polynomialName = version >= 4 ? "polynomial" : "potentiostatic_polynomial";
            auto polynomial = readPolynomial(columnClass, polynomialName);
            if (!polynomial) {
                noPolynomial("potentiostat", polynomialName);
                return {};
            }
            potentiostats.emplace_back(urn, takeGroup(urn), std::move(*polynomial));
        }
    }

    const tinyxml2::XMLElement* sectionsElement = element->FirstChildElement("sections");
    if (sectionsElement == nullptr) {
        context.reportError("AC <dataset> is missing its <sections> element");
        return {};
    }
    std::vector<DatasetInfo> sections = QXml::readSections(sectionsElement, context);
    // readSections reports its own errors into context, so only the check is needed here.
    if (context.hasError()) return {};
    // With no sections, the dataset gets a default JobInfo.
    const JobInfo jobInfo = sections.empty() ? JobInfo() : sections.front().jobInfo;
    const std::uint64_t rows = QXml::totalRows(sections);

    const tinyxml2::XMLElement* dataBlock = nullptr;
    std::vector<const tinyxml2::XMLElement*> waveBlocks;
    // If several csv blocks have type "data", the last one wins; blocks of other types are
    // ignored.
    for (const auto* csv = element->FirstChildElement("csv"); csv != nullptr; csv = csv->NextSiblingElement("csv")) {
        const auto type = QXml::attributeText(csv, "type");
        if (type == "data") {
            dataBlock = csv;
        } else if (type == "wave") {
            waveBlocks.push_back(csv);
        }
    }
    if (dataBlock == nullptr) {
        context.reportError(fmt::format("AC <dataset> has no <csv type={0}data{0}> element", Q));
        return {};
    }

    Tracks table;
    {
        std::string joined;
        // text may view into joined, which is why joined is declared in the same scope.
        const std::string_view text = QXml::joinedText(dataBlock, joined);
        // Empty text leaves the table empty, and the meta check below then always fails, since it
        // needs at least 3 columns.
        if (!text.empty()) {
            // Every value takes at least one byte of text: rows the text cannot hold are refused
            // before anything is allocated for them.
            const bool fits = cols == 0 || rows <= text.size() / cols;
            // Every column is sized to the declared row count before parsing, all zeros.
            if (fits) table.assign(static_cast<std::size_t>(cols), Track(static_cast<std::size_t>(rows), 0.0));
            if (!fits || !QXml::parseCsvDataTable(text, table)) {
                context.reportError(
                    fmt::format("the AC data table does not match the declared {} columns x {} rows", cols, rows));
                return {};
            }
        }
    }

    const std::size_t meta = metaColumns.size();
    // At least three meta columns must be declared, and the parsed table must hold at least that
    // many.
    if (table.size() < meta || meta < 3) {
        context.reportError(fmt::format("AC <dataset> does not contain the expected meta data columns (frequency, "
                                        "periods, time): found {} declared and {} parsed",
                                        meta, table.size()));
        return {};
    }

    // The groups are disjoint subsets of the columns, so the table holds a track for each.
    std::size_t next = 0;
    // Moves the next count tracks out of table and advances next. Meta columns come first, then
    // sync paths, impedances, async paths and potentiostats, the writer's group order.
    const auto takeTracks = [&](std::size_t count) {
        Tracks tracks(std::make_move_iterator(table.begin() + static_cast<std::ptrdiff_t>(next)),
                      std::make_move_iterator(table.begin() + static_cast<std::ptrdiff_t>(next + count)));
        next += count;
        return tracks;
    };
    Tracks metaData = takeTracks(meta);
    std::vector<Tracks> pathData;
    for (const auto& path : paths) pathData.push_back(takeTracks(path.getColumns().size()));
    std::vector<Tracks> impedanceData;
    for (const auto& impedance : impedances) impedanceData.push_back(takeTracks(impedance.getColumns().size()));
    std::vector<Tracks> asyncPathData;
    for (const auto& path : asyncPaths) asyncPathData.push_back(takeTracks(path.getColumns().size()));
    std::vector<Tracks> potentiostatData;
    for (const auto& potentiostat : potentiostats) {
        potentiostatData.push_back(takeTracks(potentiostat.getColumns().size()));
    }

    // Wave tables are matched to sync paths by position, not by their urn attribute.
    if (waveBlocks.size() != paths.size()) {
        context.reportError(fmt::format("AC <dataset> declares {} sync paths but carries {} wave tables",
                                        paths.size(), waveBlocks.size()));
        return {};
    }
    std::vector<TrackWave> waves(paths.size());
    for (std::size_t j = 0; j < paths.size(); ++j) {
        std::string joined;
        const std::string_view text = QXml::joinedText(waveBlocks[j], joined);
        if (version <= 2) {
            const std::uint64_t size = waveSizes[j];
            // Every sample takes at least one byte of text.
            const bool fits = size == 0 || rows <= text.size() / size;
            if (!fits || !QXml::readLegacyWaveTable(waves[j], text, rows, size)) {
                context.reportError(fmt::format(
                    "the legacy wave table of sync path {} does not match {} rows of {} samples", j, rows, size));
                return {};
            }
        } else if (!QXml::parseWaveRows(text, waves[j])) {
            context.reportError(
                fmt::format("the wave table of sync path {} is malformed for file format version {}", j, version));
            return {};
        }
        // The same limit serializeToXml applies before writing.
        if (waves[j].size() > rows) {
            context.reportError(fmt::format("sync path {} carries {} waves but the dataset has only {} rows", j,
                                            waves[j].size(), rows));
            return {};
        }
    }

    LiveDataHeaderEis header(jobType, jobTypeShort, std::move(metaColumns), std::move(impedances), std::move(paths),
                             std::move(asyncPaths), std::move(potentiostats));
    auto dataset = std::make_shared<EisDataset>(std::move(header), std::move(impedanceData), std::move(pathData),
                                                std::move(waves), std::move(asyncPathData),
                                                std::move(potentiostatData), std::move(metaData), jobInfo);
    // The sections are kept as included datasets only when there is more than one.
    if (sections.size() > 1) dataset->getIncludedDatasets() = std::move(sections);
    return dataset;
}

}  // namespace quavel
