#include "datasets/eis_dataset.hpp"

#include "datasets/eis_test_data.hpp"
#include "datasets/payload_builder.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quavel {
namespace {

using eis_test::col;
using payload_test::appendDoubles;
using payload_test::packDoubles;
using payload_test::sequence;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Meta columns of the current layout: frequency, wave_id, wave_size.
LiveDataHeaderEis currentHeader(std::size_t paths = 1) {
    std::vector<PathDataHeader> pathHeaders;
    for (std::size_t k = 0; k < paths; ++k) {
        pathHeaders.emplace_back("u:P" + std::to_string(k), "P" + std::to_string(k),
                                 std::vector<ColumnHeader>{col("dc")}, UserPolynomial{});
    }
    return LiveDataHeaderEis("EIS", "eis", {col("frequency"), col("wave_id"), col("wave_size")}, {},
                             std::move(pathHeaders), {}, {});
}

EisDataset build(const std::vector<std::byte>& bytes, const LiveDataHeaderEis& header, std::uint64_t rows,
                 std::uint64_t version = 12) {
    return EisDataset::fromBinaryPayload(bytes, header, rows, JobInfo(), version);
}

TEST(EisDatasetFromPayload, GroupsInOrderAndRowsDerivedWhenAbsent) {
    // The shared layout: 5 meta, 2 impedance, 3 path, 1 async, 1 potentiostat columns = 12.
    const LiveDataHeaderEis header = eis_test::header(eis_test::fullMeta());
    std::vector<double> values;
    for (int column = 0; column < 12; ++column) {
        for (int row = 0; row < 2; ++row) values.push_back(column * 10 + row);
    }
    for (const std::uint64_t rows : {std::uint64_t{0}, std::uint64_t{2}}) {
        // Wave ids 30 and 31 are beyond what 24 doubles can hold for two paths: no waves.
        const EisDataset ds = build(packDoubles(values), header, rows);
        ASSERT_EQ(ds.getRowCount(), 2u);
        EXPECT_EQ(*ds.getFrequencies(), (Track{0, 1}));
        EXPECT_EQ(*ds.getMetaColumn(4), (Track{40, 41}));
        EXPECT_EQ(*ds.getFirstImpedanceData()->getTrack("phase"), (Track{60, 61}));
        EXPECT_EQ(*ds.getPathData("U")->getTrack("amplitude"), (Track{80, 81}));
        EXPECT_EQ(*ds.getPathData("I")->getDcTrack(), (Track{90, 91}));
        EXPECT_EQ(*ds.getPathData("A")->getDcTrack(), (Track{100, 101}));
        EXPECT_EQ(*ds.getPotentiostatData("pot:1")->getTrack("voltage"), (Track{110, 111}));
        EXPECT_TRUE(ds.hasValidShape());
    }
}

TEST(EisDatasetFromPayload, ShortPayloadZeroFillsLaterTracks) {
    const LiveDataHeaderEis header = eis_test::header(eis_test::fullMeta());
    // 5 meta + 2 impedance columns of 3 rows, and half of the first path column.
    std::vector<double> values = sequence(7 * 3 + 1, 1);
    const EisDataset ds = build(packDoubles(values), header, 3);
    ASSERT_EQ(ds.getRowCount(), 3u);
    EXPECT_EQ(*ds.getFirstImpedanceData()->getTrack("phase"), (Track{19, 20, 21}));
    EXPECT_EQ(*ds.getPathData("U")->getDcTrack(), (Track{0, 0, 0}));
    EXPECT_EQ(*ds.getPotentiostatData("pot:1")->getTrack("voltage"), (Track{0, 0, 0}));
    // Wave ids 10, 11 and 12: 22 doubles give two paths at most 11 wave slots each.
    EXPECT_EQ(ds.getPathData("U")->waves->size(), 11u);
}

TEST(EisDatasetFromPayload, CurrentLayoutStoresEachWaveOnce) {
    std::vector<std::byte> bytes = packDoubles({1, 2, 3, /*ids*/ 0, 0, 1, /*sizes*/ 256, 128, 64, /*dc*/ 7, 8, 9});
    appendDoubles(bytes, sequence(256, 1000));
    appendDoubles(bytes, sequence(64, 2000));
    for (const std::uint64_t version : {std::uint64_t{0}, std::uint64_t{10}, std::uint64_t{12}}) {
        const EisDataset ds = build(bytes, currentHeader(), 3, version);
        const TrackWaveRef waves = ds.getPathData("P0")->waves;
        ASSERT_EQ(waves->size(), 2u) << version;
        EXPECT_EQ((*waves)[0], sequence(256, 1000));
        EXPECT_EQ((*waves)[1], sequence(64, 2000));
        EXPECT_EQ(ds.getWaveForRow(0, 1), ds.getWaveForRow(0, 0));  // rows share a wave
        EXPECT_EQ(*ds.getWaveForRow(0, 2), sequence(64, 2000));
    }
}

// Ids need not be dense: every id below the largest has a slot, and each path's block holds the
// named waves in id order. Ids too large for the payload name no wave but keep their place.
TEST(EisDatasetFromPayload, SparseWaveIdsKeepEveryPathsWavesInPlace) {
    const struct {
        const char* name;
        double largeId;
        std::size_t expectedWaves;
    } cases[] = {
        {"sparse", 3, 4},
        {"beyond the rows, within the payload", 9, 10},
        {"huge", 1e15, 1},
        {"beyond 64 bits", 1e30, 1},
    };
    for (const auto& c : cases) {
        // Meta frequency, wave_id, wave_size; dc of P0 and P1; then per path wave 0 (2 values) and
        // the large id's wave (3 values).
        std::vector<std::byte> bytes = packDoubles({1, 2, /*ids*/ 0, c.largeId, /*sizes*/ 2, 3, /*dc*/ 7, 8, 9, 10});
        appendDoubles(bytes, {100, 101, 130, 131, 132, 200, 201, 230, 231, 232});
        {
            const EisDataset ds = build(bytes, currentHeader(2), 2);
            SCOPED_TRACE(c.name);
            ASSERT_EQ(ds.getRowCount(), 2u);
            EXPECT_EQ(*ds.getPathData("P1")->getDcTrack(), (Track{9, 10}));
            for (const char* path : {"P0", "P1"}) EXPECT_EQ(ds.getPathData(path)->waves->size(), c.expectedWaves);
            EXPECT_EQ(*ds.getWaveForRow(0, 0), (Track{100, 101}));
            EXPECT_EQ(*ds.getWaveForRow(1, 0), (Track{200, 201}));
            if (c.expectedWaves > 1) {
                EXPECT_EQ(*ds.getWaveForRow(0, 1), (Track{130, 131, 132}));
                EXPECT_EQ(*ds.getWaveForRow(1, 1), (Track{230, 231, 232}));
                EXPECT_TRUE((*ds.getPathData("P1")->waves)[1].empty());  // an id no row names
            } else {
                EXPECT_TRUE(ds.getWaveForRow(1, 1)->empty());
            }
        }
    }
}

TEST(EisDatasetFromPayload, CurrentLayoutWithoutWaveIdsHasNoWaves) {
    const LiveDataHeaderEis header("EIS", "eis", {col("frequency")}, {},
                                   {PathDataHeader("u:P", "P", {col("dc")}, {})}, {}, {});
    std::vector<std::byte> bytes = packDoubles({1, 2, 3, 4});
    appendDoubles(bytes, sequence(100, 0));
    const EisDataset ds = build(bytes, header, 2);
    EXPECT_TRUE(ds.getPathData("P")->waves->empty());
    EXPECT_EQ(*ds.getPathData("P")->getDcTrack(), (Track{3, 4}));
}

TEST(EisDatasetFromPayload, LegacyLayoutFixedWaveLength) {
    const LiveDataHeaderEis header("EIS", "eis", {col("frequency")}, {},
                                   {PathDataHeader("u:P0", "P0", {}, {}), PathDataHeader("u:P1", "P1", {}, {})}, {},
                                   {});
    std::vector<std::byte> bytes = packDoubles(sequence(10, 0));
    appendDoubles(bytes, sequence(10 * 2 * 256 + 19, 0));  // surplus that fills no whole wave length
    const EisDataset legacy = build(bytes, header, 10, 9);
    for (const char* path : {"P0", "P1"}) {
        const TrackWaveRef waves = legacy.getPathData(path)->waves;
        ASSERT_EQ(waves->size(), 10u);
        for (const Track& wave : *waves) EXPECT_EQ(wave.size(), 256u);
    }
    EXPECT_EQ((*legacy.getPathData("P1")->waves)[0].front(), 2560.0);
    // The legacy wave columns are then derived from the waves.
    EXPECT_EQ(legacy.getWaveSizes()->front(), 256.0);
    for (const std::uint64_t version : {std::uint64_t{1}, std::uint64_t{9}}) {
        EXPECT_EQ(build(bytes, header, 10, version).getPathData("P0")->waves->size(), 10u);
    }
    for (const std::uint64_t version : {std::uint64_t{0}, std::uint64_t{10}}) {
        EXPECT_TRUE(build(bytes, header, 10, version).getPathData("P0")->waves->empty());
    }
}

// Sizes from the device that the payload cannot back: nothing is read past the end, nothing is
// allocated beyond what the payload bounds, and the result is a consistent dataset.
TEST(EisDatasetFromPayload, HostileSizesAreBoundedByThePayload) {
    const double big = 1e300;
    const struct {
        const char* name;
        std::vector<double> meta;  // frequency, wave_id, wave_size columns
        std::uint64_t rows;
        std::size_t tail;          // doubles after the column blocks
        std::uint64_t expectedRows;
        std::size_t expectedWaves;
        std::size_t expectedFirstWave;
    } cases[] = {
        // Counted in doubles: 3 meta columns and 1 path column of R rows, then the tail.
        {"huge row count is derived", {1, 0, 2}, UINT64_MAX, 2, 1, 1, 2},
        {"row count beyond payload is derived", {1, 0, 2}, 1u << 30, 2, 1, 1, 2},
        {"NaN and infinite ids", {1, 2, kNaN, kInf, 3, 3}, 2, 6, 2, 0, 0},
        {"ids far beyond the rows", {1, 2, big, 1e18, 3, 3}, 2, 6, 2, 0, 0},
        {"negative and NaN sizes", {1, 2, 0, 1, -5, kNaN}, 2, 6, 2, 2, 0},
        {"size beyond the payload", {1, 2, 0, 1, 1e15, 3}, 2, 4, 2, 2, 0},
        {"size beyond 64 bits", {1, 2, 0, 1, big, 1}, 2, 4, 2, 2, 0},
        {"wave past the end is zero-filled", {1, 0, 6}, 1, 2, 1, 1, 6},
        {"zero-filling stops at the payload size", {1, 2, 3, 0, 1, 2, 12, 12, 12}, 3, 0, 3, 3, 12},
    };
    for (const auto& c : cases) {
        std::vector<double> values = c.meta;
        const std::size_t rows = c.meta.size() / 3;
        // One path column of `rows` values.
        for (std::size_t r = 0; r < rows; ++r) values.push_back(5);
        for (std::size_t i = 0; i < c.tail; ++i) values.push_back(9);
        const EisDataset ds = build(packDoubles(values), currentHeader(), c.rows);
        EXPECT_EQ(ds.getRowCount(), c.expectedRows) << c.name;
        EXPECT_TRUE(ds.hasValidShape()) << c.name;
        const TrackWaveRef waves = ds.getPathData("P0")->waves;
        EXPECT_EQ(waves->size(), c.expectedWaves) << c.name;
        if (!waves->empty()) EXPECT_EQ(waves->front().size(), c.expectedFirstWave) << c.name;
        std::size_t waveValues = 0;
        for (const Track& wave : *waves) waveValues += wave.size();
        EXPECT_LE(waveValues, values.size()) << c.name;
        for (std::uint64_t r = 0; r < ds.getRowCount(); ++r) (void)ds.getWaveForRow(0, r);
    }
}

TEST(EisDatasetFromPayload, HostilePayloadShapes) {
    const LiveDataHeaderEis full = eis_test::header(eis_test::fullMeta());
    const struct {
        const char* name;
        LiveDataHeaderEis header;
        std::size_t bytes;
        std::uint64_t rows;
        std::uint64_t version;
        std::uint64_t expectedRows;
    } cases[] = {
        {"header without columns", LiveDataHeaderEis(), 800, 10, 12, 0},
        {"header without columns, legacy", LiveDataHeaderEis(), 800, 0, 5, 0},
        {"empty payload", full, 0, 0, 12, 0},
        {"empty payload with rows", full, 0, 5, 12, 0},
        {"partial double", full, 7, 0, 12, 0},
        {"fewer doubles than columns", full, 8 * 11, 0, 12, 0},
        {"column blocks twice the payload", full, 8 * 12, 2, 12, 2},
        {"column blocks beyond twice the payload", full, 8 * 12, 3, 12, 1},
        {"legacy, rows times paths overflows", full, 8 * 24, UINT64_MAX / 2, 3, 2},
    };
    for (const auto& c : cases) {
        std::vector<std::byte> bytes(c.bytes, std::byte{0x3f});
        const EisDataset ds = build(bytes, c.header, c.rows, c.version);
        EXPECT_EQ(ds.getRowCount(), c.expectedRows) << c.name;
        EXPECT_TRUE(ds.hasValidShape()) << c.name;
    }
}

TEST(EisDatasetFromPayload, WaveSlotsAreBoundedByThePayload) {
    // Paths without columns add no column blocks, so only the payload can cap their wave lists.
    std::vector<PathDataHeader> paths;
    for (int k = 0; k < 50; ++k) paths.emplace_back("u:" + std::to_string(k), std::to_string(k),
                                                    std::vector<ColumnHeader>{}, UserPolynomial{});
    const LiveDataHeaderEis header("EIS", "eis", {col("frequency"), col("wave_id"), col("wave_size")}, {},
                                   std::move(paths), {}, {});
    const EisDataset ds = build(packDoubles({1, 2, 0, 1, 1, 1}), header, 2);
    EXPECT_EQ(ds.getRowCount(), 2u);
    EXPECT_TRUE(ds.hasValidShape());
    for (const auto& [name, path] : ds.getPathsData()) EXPECT_TRUE(path->waves->empty()) << name;
}

}  // namespace
}  // namespace quavel
