/*
 * Checks how the EIS live-data records are read from JSON through boost::json::value_to. One
 * record is a row of impedance, path, wave, async-path and potentiostat lists plus meta numbers.
 * The other is a waves fragment with an offset, a full wave size and per-path waves. Each test
 * starts from one known-good document, changes a single part, reads it and compares the getters.
 * The cases cover normal reads, falling back to an all-empty row, the error codes for wrong inner
 * kinds, and survival under generated hostile mutations.
 */
#include "quavel_link_json/jobs/ac/live_data/livedataroweis_json.hpp"
#include "quavel_link_json/jobs/ac/live_data/livedatawaveseis_json.hpp"

#include "test_support/hostile_json.hpp"

#include <boost/json.hpp>
#include <gtest/gtest.h>

namespace quavel {
namespace {

using boost::json::parse;

// Holds all six keys the row getters expose, including an empty inner wave list and an empty
// async-path list. A test can therefore drop or retype one key and see only that change.
boost::json::value validRow() {
    return parse(R"({"impedances": [[1, 2.5]], "paths": [[3]], "paths_waves": [[], [0.5, 1]],
                     "async_paths": [], "potentiostats": [[4, 5]], "meta": [100, 2, 0.1]})");
}

LiveDataRowEis readRow(const boost::json::value& jv) { return boost::json::value_to<LiveDataRowEis>(jv); }
LiveDataWavesEis readWaves(const char* json) { return boost::json::value_to<LiveDataWavesEis>(parse(json)); }

void expectEmpty(const LiveDataRowEis& row) {
    EXPECT_TRUE(row.getImpedances().empty() && row.getPaths().empty() && row.getPathsWaves().empty() &&
                row.getAsyncPaths().empty() && row.getPotentiostats().empty() && row.getMeta().empty());
}

TEST(LiveDataRowEisJson, ReadsRow) {
    const auto row = readRow(validRow());
    // Integers in the JSON come back as doubles, so [1, 2.5] reads as {1.0, 2.5}.
    EXPECT_EQ(row.getImpedances(), (LiveDataRowEis::Lists{{1.0, 2.5}}));
    EXPECT_EQ(row.getPaths(), (LiveDataRowEis::Lists{{3.0}}));
    EXPECT_EQ(row.getPathsWaves(), (LiveDataRowEis::Lists{{}, {0.5, 1.0}}));
    EXPECT_TRUE(row.getAsyncPaths().empty());
    EXPECT_EQ(row.getMeta(), (std::vector<double>{100.0, 2.0, 0.1}));
}

// A missing key, a scalar in place of a top-level list, or a non-object document does not throw.
// In each case the whole row stays at its default, not just the affected field.
TEST(LiveDataRowEisJson, MissingOrMistypedKeyGivesDefaultRow) {
    auto doc = validRow();
    doc.as_object().erase("meta");
    expectEmpty(readRow(doc));
    doc = validRow();
    doc.as_object()["paths"] = 5;
    expectEmpty(readRow(doc));
    expectEmpty(readRow(parse("[]")));
}

// Once the outer key does hold an array, a wrong element kind inside it throws. The number 5 in
// place of an inner list gives not_array, and a string in meta gives not_number.
TEST(LiveDataRowEisJson, WrongInnerKindsThrow) {
    auto doc = validRow();
    doc.as_object()["paths"] = boost::json::array{5};
    EXPECT_EQ(test::thrownCode([&] { (void)readRow(doc); }), make_error_code(JsonConversionError::not_array));
    doc = validRow();
    doc.at_pointer("/meta/1") = "2";
    EXPECT_EQ(test::thrownCode([&] { (void)readRow(doc); }), make_error_code(JsonConversionError::not_number));
}

TEST(LiveDataRowEisJson, SurvivesHostileInput) {
    test::forEachMutation(validRow(), [](const std::string& what, const boost::json::value& doc) {
        SCOPED_TRACE(what);
        EXPECT_TRUE(test::survives([&] { (void)readRow(doc); }));
    });
}

TEST(LiveDataWavesEisJson, ReadsFragment) {
    // The offset 5.0 is accepted as the integer 5 because it is exact, unlike 5.5 below.
    const auto waves = readWaves(R"({"offset": 5.0, "full_wave_size": 1024, "paths_waves": [[1, 2], [3]]})");
    EXPECT_EQ(waves.getOffset(), 5u);
    EXPECT_EQ(waves.getFullWaveSize(), 1024u);
    EXPECT_EQ(waves.getWaves(), (LiveDataWavesEis::Lists{{1.0, 2.0}, {3.0}}));
}

TEST(LiveDataWavesEisJson, Numbers) {
    EXPECT_EQ(readWaves(R"({"offset": "5", "paths_waves": []})").getOffset(), 0u);
    EXPECT_EQ(readWaves(R"({"paths_waves": []})").getFullWaveSize(), 0u);
    // Without paths_waves, the numbers that are present are dropped too, so 5 and 9 both read as
    // 0.
    const auto noWaves = readWaves(R"({"offset": 5, "full_wave_size": 9})");
    EXPECT_EQ(noWaves.getOffset(), 0u);
    EXPECT_EQ(noWaves.getFullWaveSize(), 0u);
    // Numbers that are present but not exact unsigned integers throw not_exact: a fraction, a
    // negative, and 1e30, which is too large.
    for (const char* bad : {R"({"offset": 5.5, "paths_waves": []})", R"({"offset": -1, "paths_waves": []})",
                            R"({"full_wave_size": 1e30, "paths_waves": []})"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(test::thrownCode([&] { (void)readWaves(bad); }), make_error_code(JsonConversionError::not_exact));
    }
}

TEST(LiveDataWavesEisJson, SurvivesHostileInput) {
    const auto base = parse(R"({"offset": 5, "full_wave_size": 1024, "paths_waves": [[1, 2], [3]]})");
    test::forEachMutation(base, [](const std::string& what, const boost::json::value& doc) {
        SCOPED_TRACE(what);
        EXPECT_TRUE(test::survives([&] { (void)boost::json::value_to<LiveDataWavesEis>(doc); }));
    });
}

// Default-constructed records hold the same zeros and empty lists that the readers fall back to.
TEST(LiveDataEisRecords, DefaultsAreValueInitialised) {
    const LiveDataWavesEis waves;
    EXPECT_EQ(waves.getOffset(), 0u);
    EXPECT_EQ(waves.getFullWaveSize(), 0u);
    expectEmpty(LiveDataRowEis());
}

}  // namespace
}  // namespace quavel
