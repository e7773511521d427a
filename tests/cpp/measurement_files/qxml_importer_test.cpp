/*
 * Failure tests for QXmlImporter. Most cases take a compact file from the exporter and break one
 * piece of it with a text replacement, then expect a given error code and first message parameter.
 * Further tests cover sizes that no input could back, every truncated prefix of a valid file,
 * payload-only deserialisation, and file-level errors. They also cover readFileInfo, which reads
 * only the info block near the start of a file.
 */
#include "measurement_files/measurement.hpp"
#include "measurement_files/measurement_test_data.hpp"
#include "measurement_files/qxml_exporter.hpp"
#include "measurement_files/qxml_importer.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace quavel::QXml {
namespace {

using namespace quavel::measurement_test;

// Compact output with an empty comment, so each search string in the mutations can be written
// without indentation or newlines.
std::string compactFile(const XmlSerializable& object) {
    auto text = QXmlExporter("g", "v", true).serializeAsFileStandalone(object, "");
    EXPECT_TRUE(text.has_value());
    return text ? text.value() : std::string();
}

// `base` with the first `from` replaced; `from` must be there.
std::string mutate(std::string base, const std::string& from, const std::string& to) {
    // When `from` is missing, the EXPECT fails and `base` is returned unchanged, so that case then
    // tests the unbroken document.
    const auto at = base.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) base.replace(at, from.size(), to);
    return base;
}

// Returns an empty string when the error has no parameters or when its first one is not a string,
// for example a numeric version.
std::string firstParameter(const ErrorObject& error) {
    if (error.message_parameters.empty()) return {};
    const auto* text = std::get_if<std::string>(&error.message_parameters[0]);
    return text != nullptr ? *text : std::string();
}

struct BrokenDocument {
    std::string name;
    std::string document;
    ErrorCodeEnum code;
    // With the '*' removed, "malformed XML: *" matches any parser message that starts with
    // "malformed XML: ".
    std::string parameter;  // the first message parameter; a trailing '*' matches a prefix
};

// ASSERT first, since result.error() may only be read when the import failed; the formatted error
// is printed when the code differs.
void expectFailure(const BrokenDocument& c, const Expected<ImportedFile>& result) {
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error().number, c.code) << c.name << ": " << ErrorFormatters::defaultFormatter().format(result.error());
    const std::string parameter = firstParameter(result.error());
    if (c.parameter.ends_with('*')) {
        EXPECT_TRUE(parameter.starts_with(c.parameter.substr(0, c.parameter.size() - 1))) << c.name << ": " << parameter;
    } else {
        EXPECT_EQ(parameter, c.parameter) << c.name;
    }
}

// Errors found at document level, before any dataset content is read: malformed XML, missing root
// or info block, a mismatch of type and root, unsupported versions, an unknown root type and a
// missing or wrong payload.
TEST(QXmlImporter, DocumentLevelErrors) {
    const std::string dc = compactFile(Measurement(std::make_shared<DcDataset>(dcDataset(3))));
    // Most cases fail with RESOURCE_CONTENT_INVALID and differ only in their message parameter.
    const auto R = ErrorCodeEnum::RESOURCE_CONTENT_INVALID;
    // An info block opened but not closed; each case using it appends its own closing tag and
    // payload.
    const std::string fileInfoStart = "<quavel-fileinfo><type>quavel-measurement</type><file-version>4</file-version>";
    // "version abc" fails like "version 5" because unreadable version text reads as 0, which is
    // outside 1..4; both name the source "<memory>". "unknown root" is declared consistently as
    // type foo, so it reaches the type lookup and fails with TYPE_NAME_UNKNOWN. "second dataset
    // unknown" shows that datasets after the first are checked too. "hardware without cards"
    // renames both tags of <cards>.
    const std::vector<BrokenDocument> cases = {
        {"empty", "", R, "malformed XML: *"},
        {"truncated", dc.substr(0, dc.size() / 2), R, "malformed XML: Error=XML_ERROR_*"},
        {"comment only", "<!-- nothing -->", R, "document has no root element"},
        {"no block", "<quavel-measurement><quavel-measurement/></quavel-measurement>", R,
         "no <quavel-fileinfo> element found, not a standalone Quavel XML file"},
        {"root and type differ",
         "<dataset>" + fileInfoStart + "</quavel-fileinfo><dataset/></dataset>", R,
         "root element <dataset> does not match the declared type 'quavel-measurement'"},
        {"version 5", mutate(dc, "<file-version>4<", "<file-version>5<"), ErrorCodeEnum::FILE_VERSION_NOT_SUPPORTED,
         "<memory>"},
        {"version abc", mutate(dc, "<file-version>4<", "<file-version>abc<"),
         ErrorCodeEnum::FILE_VERSION_NOT_SUPPORTED, "<memory>"},
        {"unknown root", "<foo><quavel-fileinfo><type>foo</type><file-version>4</file-version></quavel-fileinfo><foo/></foo>",
         ErrorCodeEnum::TYPE_NAME_UNKNOWN, "xml file"},
        {"no payload", "<quavel-measurement>" + fileInfoStart + "</quavel-fileinfo><dataset/></quavel-measurement>", R,
         "no <quavel-measurement> payload element inside the file"},
        {"dataset without type", mutate(dc, "<dataset type=\"DC\"", "<dataset"), R,
         "<dataset> is missing its required 'type' attribute"},
        {"dataset of type EIS", mutate(dc, "<dataset type=\"DC\"", "<dataset type=\"EIS\""), R,
         "<dataset type=\"EIS\"> is not a known dataset type (expected \"AC\" or \"DC\")"},
        {"second dataset unknown", mutate(dc, "</dataset>", "</dataset><dataset type=\"x\"/>"), R,
         "<dataset type=\"x\"> is not a known dataset type (expected \"AC\" or \"DC\")"},
        {"hardware without cards",
         mutate(mutate(compactFile(Measurement(hardwareInfo())), "<cards>", "<cardz>"), "</cards>", "</cardz>"), R,
         "<hardware-info> is present but could not be parsed"},
    };
    for (const auto& c : cases) expectFailure(c, QXmlImporter().importFromMemory(c.document));
    // The version message names the source, the version and the range.
    auto v5 = QXmlImporter().importFromMemory(mutate(dc, "<file-version>4<", "<file-version>5<"));
    ASSERT_FALSE(v5.has_value());
    EXPECT_EQ(ErrorFormatters::defaultFormatter().format(v5.error()),
              "file '<memory>' has format version 5 which is not supported (supported: 1..4)");
    // 4.4 reads as version 4.
    EXPECT_TRUE(QXmlImporter().importFromMemory(mutate(dc, "<file-version>4<", "<file-version>4.4<")).has_value());
}

// Errors inside DC and AC datasets: missing elements, bad section attributes, data tables that do
// not match their declared size, and broken polynomials, impedance attributes and wave tables.
TEST(QXmlImporter, DatasetErrors) {
    const std::string dc = compactFile(dcDataset(3));
    const std::string ac = compactFile(eisDataset(3));
    // Only the version number changes; the same content then fails on the potentiostat column,
    // whose version-3 form expects a <potentiostatic_polynomial> element.
    const std::string v3 = mutate(ac, "<file-version>4<", "<file-version>3<");
    const auto R = ErrorCodeEnum::RESOURCE_CONTENT_INVALID;
    // In "dc no structure", the second rename reuses the position found in the unmutated dc; this
    // holds because the first replacement keeps the length at 16 characters, and 17 is the length
    // of "</data-structure>". "dc huge length" declares 18446744073709551615 rows, and that ends
    // as a size mismatch. "length -1" and "time-start blank" show that a minus sign or a leading
    // space is refused rather than converted.
    const std::vector<BrokenDocument> cases = {
        {"dc no structure", mutate(dc, "<data-structure>", "<data-structurx>").replace(dc.find("</data-structure>"), 17, "</data-structurx>"),
         R, "DC <dataset> is missing its <data-structure> element"},
        {"dc no column",
         dc.substr(0, dc.find("<data-structure>")) + "<data-structure/>" +
             dc.substr(dc.find("</data-structure>") + 17),
         R, "DC <dataset> declares no <column> in its <data-structure>"},
        {"dc no sections", mutate(mutate(dc, "<sections>", "<sectionx>"), "</sections>", "</sectionx>"), R,
         "DC <dataset> is missing its <sections> element"},
        {"dc no csv", mutate(mutate(dc, "<csv type", "<csx type"), "</csv>", "</csx>"), R,
         "DC <dataset> is missing its <csv> element"},
        {"dc empty csv", dc.substr(0, dc.find("<![CDATA[")) + "<!-- c --></csv></dataset></dataset>", R,
         "the <csv> element of the DC dataset is empty"},
        {"dc more rows than lines", mutate(dc, "length=\"3\"", "length=\"4\""), R,
         "the DC data table does not match the declared 3 columns x 4 rows"},
        {"dc huge length", mutate(dc, "length=\"3\"", "length=\"18446744073709551615\""), R,
         "the DC data table does not match the declared 3 columns x 18446744073709551615 rows"},
        {"dc non-number", mutate(dc, "0.25;inf", "0.25;x"), R,
         "the DC data table does not match the declared 3 columns x 3 rows"},
        {"section without job-type and length",
         mutate(mutate(dc, " job-type=\"Cyclic Voltammetry\" length=\"3\" time", " time"), "", ""), R,
         "<section> is missing its required 'job-type' attribute"},
        {"length abc", mutate(dc, "length=\"3\"", "length=\"abc\""), R, "<section> attribute 'length' is not a number: 'abc'"},
        {"length -1", mutate(dc, "length=\"3\"", "length=\"-1\""), R, "<section> attribute 'length' is not a number: '-1'"},
        {"time-start blank", mutate(dc, "time-start=\"0\"", "time-start=\" 1\""), R,
         "<section> attribute 'time-start' is not a number: ' 1'"},
        {"section without job-info", mutate(mutate(dc, "<job-info>", "<job-infx>"), "</job-info>", "</job-infx>"), R,
         "<section> is missing its <job-info> element"},
        {"ac no configuration", mutate(mutate(ac, "<configuration>", "<configuratioX>"), "</configuration>", "</configuratioX>"),
         R, "AC <dataset> is missing its <configuration> or <data-structure> element"},
        {"ac path polynomial", mutate(ac, "<coefficient>2</coefficient>", ""), R,
         "<column-class type=\"path\" urn=\"u:U\"> has no valid <polynomial>"},
        {"ac async polynomial", mutate(ac, "<column-class type=\"async-path\" urn=\"u:A\" name=\"A\"><polynomial><coefficient>0</coefficient>",
                                       "<column-class type=\"async-path\" urn=\"u:A\" name=\"A\"><polynomial><coefficient>x</coefficient>"),
         R, "<column-class type=\"async_path\" urn=\"u:A\"> has no valid <polynomial>"},
        {"ac impedance numerator", mutate(ac, " numerator=\"u:U\"", ""), R,
         "<column-class type=\"impedance\" urn=\"u:U/u:I\"> is missing its 'numerator' or 'denominator' attribute"},
        {"v3 potentiostat polynomial", v3, R,
         "<column-class type=\"potentiostat\" urn=\"pot:1\"> has no valid <potentiostatic_polynomial>"},
        {"ac no sections", mutate(mutate(ac, "<sections>", "<sectionx>"), "</sections>", "</sectionx>"), R,
         "AC <dataset> is missing its <sections> element"},
        {"ac no data block", mutate(ac, "<csv type=\"data\">", "<csv type=\"dat\">"), R,
         "AC <dataset> has no <csv type=\"data\"> element"},
        {"ac rows mismatch", mutate(ac, "length=\"3\"", "length=\"5\""), R,
         "the AC data table does not match the declared 15 columns x 5 rows"},
        {"ac meta too few",
         mutate(mutate(mutate(ac, "<column urn=\"\" name=\"frequency\"", "<column urn=\"f\" name=\"frequency\""),
                       "<column urn=\"\" name=\"periods\"", "<column urn=\"p\" name=\"periods\""),
                "<column urn=\"\" name=\"time\"", "<column urn=\"t\" name=\"time\""),
         R, "AC <dataset> does not contain the expected meta data columns (frequency, periods, time): found 2 declared and 15 parsed"},
        {"ac empty data", ac.substr(0, ac.find("<![CDATA[")) + ac.substr(ac.find("</csv>")), R,
         "AC <dataset> does not contain the expected meta data columns (frequency, periods, time): found 5 declared and 0 parsed"},
        {"ac wave block missing", mutate(ac, "<csv type=\"wave\" urn=\"u:I\">", "<csv type=\"wav\" urn=\"u:I\">"), R,
         "AC <dataset> declares 2 sync paths but carries 1 wave tables"},
        {"ac wave malformed", mutate(ac, "0.10000000000000001;-0.10000000000000001;0.033333333333333333\n;\n]]></csv><csv type=\"wave\" urn=\"u:I\">",
                                     "0.1;x\n;\n]]></csv><csv type=\"wave\" urn=\"u:I\">"),
         R, "the wave table of sync path 0 is malformed for file format version 4"},
        {"ac too many waves", mutate(ac, "0.033333333333333333\n;\n]]>", "0.033333333333333333\n;\n1\n2\n]]>"), R,
         "sync path 0 carries 4 waves but the dataset has only 3 rows"},
    };
    for (const auto& c : cases) expectFailure(c, QXmlImporter().importFromMemory(c.document));
}

// Sizes taken from attributes must be checked against the input before anything is allocated for
// them, in the legacy wave layout and in DC section lengths.
TEST(QXmlImporter, HostileSizesAllocateNothingBeyondTheInput) {
    // A legacy file whose path claims an enormous wave size: refused before any allocation.
    const std::string legacy =
        "<quavel-measurement><quavel-fileinfo><type>quavel-measurement</type><file-version>2</file-version>"
        "</quavel-fileinfo><quavel-measurement><dataset type=\"AC\"><configuration>"
        "<column-class type=\"path\" urn=\"p\" name=\"P\" wave-size=\"0x7fffffffffffffff\"><polynomial><coefficient>0</coefficient>"
        "<coefficient>1</coefficient></polynomial></column-class></configuration><data-structure>"
        "<column urn=\"\" name=\"frequency\"/><column urn=\"\" name=\"periods\"/><column urn=\"\" name=\"time\"/>"
        "</data-structure><sections><section type=\"AC\" job-type-short=\"e\" job-type=\"E\" length=\"2\" time-start=\"0\">"
        "<job-info/></section></sections><csv type=\"data\">\na;b;c\n;;\n;;\n1;2;3\n4;5;6\n</csv>"
        "<csv type=\"wave\" urn=\"p\">\nh\nh\n1;2\n</csv></dataset></quavel-measurement></quavel-measurement>";
    // Version 2 declares wave-size 0x7fffffffffffffff, 9223372036854775807 samples per wave, while
    // the wave table holds three short lines.
    auto result = QXmlImporter().importFromMemory(legacy);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(firstParameter(result.error()),
              "the legacy wave table of sync path 0 does not match 2 rows of 9223372036854775807 samples");

    // Row counts that no text can back, from one section or from sections whose sum overflows.
    const std::string dc = compactFile(dcDataset(2));
    // Each case duplicates the single section with the given length. Two sections of
    // 9223372036854775807 rows sum to 18446744073709551614, which still fits in 64 bits. Two of
    // 18446744073709551615 overflow. Both sums must end as a table mismatch.
    for (const std::string& lengths : {std::string("length=\"9223372036854775807\""),
                                       std::string("length=\"18446744073709551615\"")}) {
        std::string twoSections = dc;
        const auto at = twoSections.find("<section ");
        // 10 is the length of "</section>", so `end` points just past the first section's closing
        // tag.
        const auto end = twoSections.find("</section>") + 10;
        std::string one = twoSections.substr(at, end - at);
        one = mutate(one, "length=\"2\"", lengths);
        twoSections.replace(at, end - at, one + one);
        auto read = QXmlImporter().importFromMemory(twoSections);
        ASSERT_FALSE(read.has_value());
        EXPECT_TRUE(firstParameter(read.error()).starts_with("the DC data table does not match the declared 3 columns x "))
            << firstParameter(read.error());
    }
}

// Every prefix of a valid file, taken in steps of 7 bytes and stopping before the full length,
// must yield an error rather than a partial object or a crash.
TEST(QXmlImporter, EveryTruncationFailsCleanly) {
    Measurement measurement(hardwareInfo());
    measurement.appendDataset(std::make_shared<DcDataset>(dcDataset(3)));
    measurement.appendDataset(std::make_shared<EisDataset>(eisDataset(3)));
    const std::string file = compactFile(measurement);
    // The untruncated file must import, so any failure in the loop comes from the truncation
    // alone.
    ASSERT_TRUE(QXmlImporter().importFromMemory(file).has_value());
    for (std::size_t size = 0; size + 1 < file.size(); size += 7) {
        auto result = QXmlImporter().importFromMemory(std::string_view(file).substr(0, size));
        EXPECT_FALSE(result.has_value()) << size;
    }
}

// deserialize() takes a bare payload such as serialize() writes, with no declaration or info
// block. It refuses an info block given as the payload.
TEST(QXmlImporter, DeserializeAndTypedImports) {
    const QXmlImporter importer;
    auto payload = QXmlExporter().serialize(dcDataset(2));
    ASSERT_TRUE(payload.has_value());
    auto object = importer.deserialize(payload.value());
    ASSERT_TRUE(object.has_value());
    EXPECT_NE(std::dynamic_pointer_cast<DcDataset>(object.value()), nullptr);

    auto lone = importer.deserialize("<quavel-fileinfo><type>x</type></quavel-fileinfo>");
    ASSERT_FALSE(lone.has_value());
    EXPECT_EQ(lone.error().number, ErrorCodeEnum::TYPE_NAME_UNKNOWN);
    // The element name, not its declared type "x", is reported as the unknown type name.
    EXPECT_EQ(ErrorFormatters::defaultFormatter().format(lone.error()), "xml element of type name quavel-fileinfo unknown");

    // The error that typed imports report when the object read is of another type.
    const ErrorObject mismatch = makeObjectTypeMismatchError();
    EXPECT_EQ(mismatch.number, ErrorCodeEnum::RESOURCE_CONTENT_INVALID);
    EXPECT_EQ(firstParameter(mismatch), "imported object type does not match the requested type");
}

// File-level errors of importFromFile and readFileInfo: a missing file, an empty file, an
// unsupported version, and an info block that starts too late.
TEST(QXmlImporter, FileErrorsAndFileInfo) {
    const auto base = std::filesystem::path(testing::TempDir()) / "qxml_importer_files";
    std::filesystem::remove_all(base);
    std::filesystem::create_directories(base);
    const QXmlImporter importer;

    auto missing = importer.importFromFile(base / "missing.xml");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().number, ErrorCodeEnum::FILE_NOT_FOUND);
    { std::ofstream(base / "empty.xml"); }
    auto empty = importer.importFromFile(base / "empty.xml");
    ASSERT_FALSE(empty.has_value());
    EXPECT_EQ(empty.error().number, ErrorCodeEnum::FILE_IS_EMPTY);
    // readFileInfo reports an empty file with the same code as the full import.
    EXPECT_EQ(importer.readFileInfo(base / "empty.xml").error().number, ErrorCodeEnum::FILE_IS_EMPTY);

    // A block of an unsupported version is still reported by readFileInfo.
    const std::string v9 = mutate(compactFile(dcDataset(1)), "<file-version>4<", "<file-version>9<");
    { std::ofstream(base / "v9.xml", std::ios::binary) << v9; }
    // readFileInfo does not check the version, so it returns the block with version 9, while the
    // full import refuses it and names the file path as the first parameter.
    auto info = importer.readFileInfo(base / "v9.xml");
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info.value().file_version, 9u);
    EXPECT_EQ(info.value().type, "dataset");
    auto imported = importer.importFromFile(base / "v9.xml");
    ASSERT_FALSE(imported.has_value());
    EXPECT_EQ(firstParameter(imported.error()), (base / "v9.xml").string());

    // A block that does not end within the first 64 KiB.
    const std::string late = "<dataset><!--" + std::string(70000, 'x') + "-->" + compactFile(dcDataset(1)).substr(55);
    { std::ofstream(base / "late.xml", std::ios::binary) << late; }
    // substr(55) drops the 55-character XML declaration of the compact file, so the
    // 70000-character comment ahead of it pushes the info block past the first 65536 bytes that
    // readFileInfo searches.
    auto lateInfo = importer.readFileInfo(base / "late.xml");
    ASSERT_FALSE(lateInfo.has_value());
    EXPECT_EQ(firstParameter(lateInfo.error()),
              "no <quavel-fileinfo> element within the first 65536 bytes, not a standalone Quavel XML file");
    std::filesystem::remove_all(base);
}

}  // namespace
}  // namespace quavel::QXml
