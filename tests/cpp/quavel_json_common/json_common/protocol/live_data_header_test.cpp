/*
 * Tests reading a generic live-data header and its column list from JSON. readHeader and
 * readColumns parse text and convert it with boost::json::value_to. Columns are built from the
 * parallel arrays dimensions and units, plus an optional urns array. The tests fix how the lengths
 * are matched, when a defect yields an empty result, and when a non-string throws. They also show
 * that any defect in the three top-level keys gives an all-empty header, while unknown extra keys
 * are ignored.
 */
#include "quavel_json_common/json_common/protocol/live_data_header.hpp"

#include "test_support/hostile_json.hpp"

#include <boost/json.hpp>
#include <gtest/gtest.h>

namespace quavel {
namespace {

using boost::json::parse;

LiveDataHeader readHeader(const char* json) { return boost::json::value_to<LiveDataHeader>(parse(json)); }
std::vector<ColumnHeader> readColumns(const char* json) {
    return boost::json::value_to<std::vector<ColumnHeader>>(parse(json));
}

TEST(LiveDataHeaderJson, ReadsHeader) {
    // The extra key "x" is ignored and does not stop the read.
    const auto header = readHeader(R"({"measurement_type": "Cyclic Voltammetry", "measurement_type_short": "CV",
        "columns": {"dimensions": ["time", "voltage"], "units": ["s", "V"], "urns": ["a", "b"]}, "x": 1})");
    EXPECT_EQ(header.getType(), "Cyclic Voltammetry");
    EXPECT_EQ(header.getShortType(), "CV");
    ASSERT_EQ(header.getNumberOfColumns(), 2u);
    // Column 1 takes the second entry of each parallel array: "voltage", "V" and "b".
    EXPECT_EQ(header.getColumns()[1], ColumnHeader("voltage", "V", "b"));
}

TEST(LiveDataHeaderJson, DefaultHeaderForTopLevelDefects) {
    // Each document has a top-level defect: it is not an object, it is null, columns is missing,
    // columns is of the wrong kind, or the type is not a string. Every one yields an empty type,
    // an empty short type and no columns.
    for (const char* json : {"[]", "null", R"({"measurement_type": "a", "measurement_type_short": "b"})",
                             R"({"measurement_type": "a", "measurement_type_short": "b", "columns": []})",
                             R"({"measurement_type": 1, "measurement_type_short": "b", "columns": {}})"}) {
        SCOPED_TRACE(json);
        const auto header = readHeader(json);
        EXPECT_TRUE(header.getType().empty());
        EXPECT_TRUE(header.getShortType().empty());
        EXPECT_EQ(header.getNumberOfColumns(), 0u);
    }
    // Column arrays that are empty but well formed are no defect: the type texts are kept and
    // there are zero columns.
    const auto texts = readHeader(R"({"measurement_type": "a", "measurement_type_short": "b",
        "columns": {"dimensions": [], "units": []}})");
    EXPECT_EQ(texts.getType(), "a");
    EXPECT_EQ(texts.getNumberOfColumns(), 0u);
}

TEST(ColumnListJson, ParallelArrays) {
    // The column count is the shorter of dimensions and units, so three dimensions and two units
    // give two columns. With no urns array, every urn is empty.
    auto columns = readColumns(R"({"dimensions": ["a", "b", "c"], "units": ["x", "y"]})");
    ASSERT_EQ(columns.size(), 2u);
    EXPECT_EQ(columns[1], ColumnHeader("b", "y", ""));

    // A present urns array also limits the count: lengths three, three and one give a single
    // column.
    columns = readColumns(R"({"dimensions": ["a", "b", "c"], "units": ["x", "y", "z"], "urns": ["u"]})");
    ASSERT_EQ(columns.size(), 1u);
    EXPECT_EQ(columns[0].getUrn(), "u");

    // A urns value that is not an array is ignored rather than cutting the count to zero; the
    // column keeps an empty urn.
    columns = readColumns(R"({"dimensions": ["a"], "units": ["x"], "urns": "u"})");
    ASSERT_EQ(columns.size(), 1u);
    EXPECT_EQ(columns[0].getUrn(), "");

    // Units of the wrong kind, a missing dimensions key, or a document that is not an object all
    // give no columns, without throwing.
    EXPECT_TRUE(readColumns(R"({"dimensions": ["a"], "units": {}})").empty());
    EXPECT_TRUE(readColumns(R"({"units": ["a"]})").empty());
    EXPECT_TRUE(readColumns("5").empty());
}

TEST(ColumnListJson, NonStringInUsedPartThrows) {
    // Element types are checked only within the used length. Units ["x", 2] throw not_string
    // against two dimensions, but against one dimension the 2 lies past the count and is never
    // read.
    EXPECT_EQ(test::thrownCode([] { (void)readColumns(R"({"dimensions": ["a", "b"], "units": ["x", 2]})"); }),
              make_error_code(JsonConversionError::not_string));
    EXPECT_EQ(readColumns(R"({"dimensions": ["a"], "units": ["x", 2]})").size(), 1u);
    // A null urn inside the used range also throws through the header reader, instead of turning
    // into a default header.
    EXPECT_EQ(test::thrownCode([] {
                  (void)readHeader(R"({"measurement_type": "a", "measurement_type_short": "b",
                      "columns": {"dimensions": ["a"], "units": ["x"], "urns": [null]}})");
              }),
              make_error_code(JsonConversionError::not_string));
}

TEST(LiveDataHeaderJson, SurvivesHostileInput) {
    const auto base = parse(R"({"measurement_type": "t", "measurement_type_short": "s",
        "columns": {"dimensions": ["time", "voltage"], "units": ["s", "V"], "urns": ["a", "b"]}})");
    // Every mutation of a complete header must pass test::survives, and the trace names the
    // failing mutation.
    test::forEachMutation(base, [](const std::string& what, const boost::json::value& doc) {
        SCOPED_TRACE(what);
        EXPECT_TRUE(test::survives([&] { (void)boost::json::value_to<LiveDataHeader>(doc); }));
    });
}

}  // namespace
}  // namespace quavel
