/*
 * Tests the text layer of the XML measurement format. g17Text and parseCsvNumber must round-trip
 * doubles exactly. The tests also cover splitting lines and sanitizing fields, parsing data
 * tables, wave rows and legacy wave tables, reading the wave-size attribute, and CsvBlockWriter's
 * splitting of output into CDATA sections. The remaining tests cover the lenient scalar scanners
 * and the hardware-info XML, where one list that fails to read leaves the other lists read.
 */
#include "measurement_files/csv_block.hpp"
#include "measurement_files/hardware_info_xml.hpp"
#include "measurement_files/measurement_test_data.hpp"
#include "measurement_files/xml_values.hpp"

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>

namespace quavel::QXml {
namespace {

// Seventeen significant digits bring every double back bit for bit; memcmp compares the bits, so
// -0.0 must not come back as 0.0. back starts at 1.0 so that a parse which writes nothing fails.
TEST(CsvBlock, NumbersRoundTripWithSeventeenDigits) {
    const double values[] = {0.1, 100, -0.0, 1.0 / 3.0, 5e-324, 2.2250738585072014e-308, 1.7976931348623157e308,
                             std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
    for (double v : values) {
        const std::string text = g17Text(v);
        double back = 1.0;
        ASSERT_TRUE(parseCsvNumber(text, back)) << text;
        EXPECT_EQ(std::memcmp(&v, &back, sizeof v), 0) << text;
    }
    // 0.1 needs all seventeen digits, while 100 prints with no fraction or exponent.
    EXPECT_EQ(g17Text(0.1), "0.10000000000000001");
    EXPECT_EQ(g17Text(100), "100");
    double nan = 0.0;
    // NaN is checked with isnan because NaN never compares equal, not even to itself.
    ASSERT_TRUE(parseCsvNumber(g17Text(std::nan("")), nan));
    EXPECT_TRUE(std::isnan(nan));
}

// Spaces, tabs and CR around a field are trimmed, and INF and Infinity parse as infinity. The
// cases reject a leading '+', trailing text, inner spaces, a leading newline, out-of-range values
// such as 1e400 and hex.
TEST(CsvBlock, ParseCsvNumberTakesWholeFieldsOnly) {
    const struct {
        const char* field;
        std::optional<double> value;
    } cases[] = {
        {"1.5", 1.5}, {" \t1.5\r ", 1.5}, {"-2e3", -2000}, {"INF", INFINITY}, {"Infinity", INFINITY},
        {"", std::nullopt}, {" \r", std::nullopt}, {"+1", std::nullopt}, {"1.5x", std::nullopt},
        {"1 2", std::nullopt}, {"\n1", std::nullopt}, {"1e400", std::nullopt}, {"0x10", std::nullopt},
    };
    for (const auto& c : cases) {
        double value = 0.0;
        EXPECT_EQ(parseCsvNumber(c.field, value), c.value.has_value()) << '"' << c.field << '"';
        // The value is compared only when the field was accepted.
        if (c.value) EXPECT_EQ(value, *c.value) << c.field;
    }
    double nan = 0.0;
    EXPECT_TRUE(parseCsvNumber("NaN", nan));
    EXPECT_TRUE(std::isnan(nan));
}

TEST(CsvBlock, SplitAndSanitize) {
    // A trailing separator gives an empty last field.
    EXPECT_EQ(splitCsvLine("a;b;"), (std::vector<std::string_view>{"a", "b", ""}));
    EXPECT_EQ(splitCsvLine("a"), (std::vector<std::string_view>{"a"}));
    EXPECT_EQ(sanitizeCsvField("a;b;"), "a,b,");
    // ';' becomes ',', CR and LF each become a space, and "]]>" loses its '>' so the header can
    // never end a CDATA section.
    EXPECT_EQ(csvHeaderField("a;b\r\nc]]>d"), "a,b  c]]d");
}

// A table is a leading line break, three header lines and then the rows. The pre-sized columns fix
// how many columns and rows are read: extra rows are ignored, and columns beyond the header fields
// keep their zeros. A row whose field count differs from the column count, an empty line between
// rows, too few lines or a non-number all fail the parse.
TEST(CsvBlock, DataTable) {
    const struct {
        const char* name;
        std::string text;
        std::size_t columns;
        std::size_t rows;
        bool ok;
        Tracks expected;
    } cases[] = {
        {"plain", "\na;b\nu;v\nx;y\n1;2\n3;4\n", 2, 2, true, {{1, 3}, {2, 4}}},
        {"leading empty lines and CRLF rows", "\r\n\na;b\nu;v\nx;y\n1;2\r\n3;4", 2, 2, true, {{1, 3}, {2, 4}}},
        {"rows after the count ignored", "\na;b\nu;v\nx;y\n1;2\n3;4\njunk\n", 2, 1, true, {{1}, {2}}},
        {"fewer header fields than columns", "\na\nu\nx\n1\n2\n", 2, 2, true, {{1, 2}, {0, 0}}},
        {"header counts differ", "\na;b\nu;v\nx;y;z\n1;2\n", 3, 1, false, {}},
        {"more header fields than columns", "\na;b\nu;v\nx;y\n1;2\n", 1, 1, false, {}},
        {"row with a field too few", "\na;b\nu;v\nx;y\n1\n3;4\n", 2, 2, false, {}},
        {"row with a field too many", "\na;b\nu;v\nx;y\n1;2;3\n3;4\n", 2, 2, false, {}},
        {"empty line between rows", "\na;b\nu;v\nx;y\n1;2\n\n3;4\n", 2, 2, false, {}},
        {"too few lines", "\na;b\nu;v\nx;y\n1;2\n", 2, 2, false, {}},
        {"missing header line", "\na;b\nu;v\n", 2, 0, false, {}},
        {"not a number", "\na;b\nu;v\nx;y\n1;two\n", 2, 1, false, {}},
    };
    for (const auto& c : cases) {
        // Filled with zeros beforehand; the parser only overwrites cells.
        Tracks columns(c.columns, Track(c.rows, 0.0));
        EXPECT_EQ(parseCsvDataTable(c.text, columns), c.ok) << c.name;
        if (c.ok) EXPECT_EQ(columns, c.expected) << c.name;
    }
}

// Each line after the first line break is one wave, with empty fields skipped, so "1;;2" gives {1,
// 2}. A line of only ';' or a blank line between waves is an empty wave, but blank lines at either
// end add none.
TEST(CsvBlock, WaveRowsKeepEmptyWaves) {
    const struct {
        std::string text;
        bool ok;
        TrackWave expected;
    } cases[] = {
        {"\n1;;2\n", true, {{1, 2}}},
        {"\n1;2\n\n3\n", true, {{1, 2}, {}, {3}}},
        {"\n\n\n", true, {}},
        {"\n\n\r\n1\n\n\r\n", true, {{1}}},  // blank lines at both ends are no waves
        {"\n1\n\n\n2\n\n", true, {{1}, {}, {}, {2}}},
        {"\n;\n1\n;\n", true, {{}, {1}, {}}},
        {"\n;\n", true, {{}}},
        {"\r\n1\r\n2", true, {{1}, {2}}},
        {"", true, {}},
        {"\n", true, {}},
        {"\n1;x\n", false, {}},
    };
    for (const auto& c : cases) {
        // Starting from a non-empty value shows that the parser replaces the waves rather than
        // appending to them.
        TrackWave waves{{9.0}};
        EXPECT_EQ(parseWaveRows(c.text, waves), c.ok) << c.text;
        if (c.ok) EXPECT_EQ(waves, c.expected) << c.text;
    }
}

TEST(CsvBlock, LegacyWaveTable) {
    TrackWave waves;
    // Reads two waves of four values, one row each, after two header lines. A row of three values
    // fails, and so does missing header text. Three waves of size 0 need no rows and come out as
    // three empty waves.
    EXPECT_TRUE(readLegacyWaveTable(waves, "\nh\nh\n1;2;3;4\n5;6;7;8\n", 2, 4));
    EXPECT_EQ(waves, (TrackWave{{1, 2, 3, 4}, {5, 6, 7, 8}}));
    EXPECT_FALSE(readLegacyWaveTable(waves, "\nh\nh\n1;2;3\n5;6;7;8\n", 2, 4));
    EXPECT_FALSE(readLegacyWaveTable(waves, "\nh\n", 0, 4));
    EXPECT_TRUE(readLegacyWaveTable(waves, "\nh\nh\n", 3, 0));
    EXPECT_EQ(waves, (TrackWave(3)));
}

TEST(CsvBlock, WaveSizeAttribute) {
    const struct {
        const char* attribute;
        std::uint64_t expected;
    } cases[] = {{"", 256}, {" wave-size=\"x\"", 256}, {" wave-size=\"-5\"", 0}, {" wave-size=\"0x10\"", 16},
                 {" wave-size=\" 12\"", 12}};
    for (const auto& c : cases) {
        tinyxml2::XMLDocument doc;
        ASSERT_EQ(doc.Parse((std::string("<column-class") + c.attribute + "/>").c_str()), tinyxml2::XML_SUCCESS);
        EXPECT_EQ(readWaveSize(doc.RootElement()), c.expected) << c.attribute;
    }
}

// appendLine writes the values joined by ';' with a newline. Adding kFlushEstimate makes
// flushIfDue close the current CDATA section, and finish writes the rest into a second one.
// joinedText joins the sections again, using storage as its buffer.
TEST(CsvBlock, WriterSplitsIntoCdataSectionsByItsEstimate) {
    tinyxml2::XMLDocument doc;
    tinyxml2::XMLElement* csv = doc.NewElement("csv");
    doc.InsertEndChild(csv);
    CsvBlockWriter writer(csv);
    const double values[] = {1.0, 0.5};
    writer.appendLine(values, 2);
    writer.addToEstimate(CsvBlockWriter::kFlushEstimate);
    writer.flushIfDue();
    writer.appendLine(values, 1);
    writer.finish();
    ASSERT_NE(csv->FirstChild(), nullptr);
    ASSERT_NE(csv->FirstChild()->NextSibling(), nullptr);
    EXPECT_STREQ(csv->FirstChild()->Value(), "1;0.5\n");
    EXPECT_STREQ(csv->FirstChild()->NextSibling()->Value(), "1\n");
    EXPECT_TRUE(csv->FirstChild()->ToText()->CData());
    std::string storage;
    EXPECT_EQ(joinedText(csv, storage), "1;0.5\n1\n");
}

// scanInt64 skips leading spaces, reads hex and ignores trailing text, but rejects overflow.
// scanBool takes "1" and "False" but not "yes" or a leading space. scanDouble takes a sign and
// trailing text but not "+-1".
TEST(XmlValues, ScannersFollowTheFormatsLenientReading) {
    std::int64_t i = 0;
    EXPECT_TRUE(scanInt64(" 0x10", i));
    EXPECT_EQ(i, 16);
    EXPECT_TRUE(scanInt64("-12abc", i));
    EXPECT_EQ(i, -12);
    EXPECT_FALSE(scanInt64("99999999999999999999", i));
    bool b = false;
    EXPECT_TRUE(scanBool("1", b));
    EXPECT_TRUE(b);
    EXPECT_TRUE(scanBool("False", b));
    EXPECT_FALSE(b);
    EXPECT_FALSE(scanBool("yes", b));
    EXPECT_FALSE(scanBool(" true", b));
    double d = 0.0;
    EXPECT_TRUE(scanDouble(" +2.5s", d));
    EXPECT_EQ(d, 2.5);
    EXPECT_FALSE(scanDouble("+-1", d));
}

TEST(HardwareInfoXml, ListsFailIndependently) {
    HardwareInfo info = measurement_test::hardwareInfo();
    tinyxml2::XMLDocument doc;
    doc.InsertEndChild(writeHardwareInfoElement(info, doc));
    tinyxml2::XMLPrinter printer(nullptr, true);
    doc.Print(&printer);
    const std::string written = printer.CStr();
    EXPECT_NE(written.find("mode=\"EMULATION\""), std::string::npos);
    EXPECT_NE(written.find("relevance=\"0.1\""), std::string::npos);
    EXPECT_NE(written.find("<gain_ranges><gain_range index=\"1\" enabled=\"true\" nominal_gain=\"10\"/></gain_ranges>"),
              std::string::npos);

    // Parses the text and returns whether every list in the element was read.
    const auto read = [](std::string xml, HardwareInfo& target) {
        tinyxml2::XMLDocument d;
        EXPECT_EQ(d.Parse(xml.c_str()), tinyxml2::XML_SUCCESS);
        return readHardwareInfoElement(target, d.RootElement());
    };
    HardwareInfo empty;
    EXPECT_TRUE(read("<hardware-info><workstation/><paths/><potentiostats/><cards/></hardware-info>", empty));
    EXPECT_TRUE(empty.paths.empty());

    HardwareInfo noCards;
    std::string cardless = written;
    // Renaming the cards element makes the read fail, yet the workstation, paths and potentiostats
    // are still read and the cards stay empty.
    cardless.replace(cardless.find("<cards>"), 7, "<cardsX>");
    cardless.replace(cardless.find("</cards>"), 8, "</cardsX>");
    EXPECT_FALSE(read(cardless, noCards));
    EXPECT_EQ(noCards.workstation, info.workstation);
    EXPECT_EQ(noCards.paths, info.paths);
    EXPECT_EQ(noCards.potentiostats, info.potentiostats);
    EXPECT_TRUE(noCards.cards.empty());

    HardwareInfo noBandwidth;
    std::string xml = written;
    // Removing the bandwidth ranges loses only the potentiostats; the cards are still read.
    xml.replace(xml.find("<bandwidth_ranges>"), 18, "<x>");
    xml.replace(xml.find("</bandwidth_ranges>"), 19, "</x>");
    EXPECT_FALSE(read(xml, noBandwidth));
    EXPECT_TRUE(noBandwidth.potentiostats.empty());
    EXPECT_EQ(noBandwidth.cards, info.cards);

    HardwareInfo noHardware;
    xml = written;
    // Dropping the hardware attribute (14 characters with its leading space) loses only the cards,
    // and a null element fails outright.
    xml.replace(xml.find(" hardware=\"hw\""), 14, "");
    EXPECT_FALSE(read(xml, noHardware));
    EXPECT_TRUE(noHardware.cards.empty());
    EXPECT_EQ(noHardware.paths, info.paths);
    EXPECT_FALSE(readHardwareInfoElement(noHardware, nullptr));
}

}  // namespace
}  // namespace quavel::QXml
