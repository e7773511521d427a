/*
 * Tests EisDataset::append and LiveDataHeaderEis equality with GoogleTest, using datasets built by
 * eis_test. Snapshot copies every part an append could touch, so comparing snapshots taken before
 * and after shows that a refused append changed nothing. The cases cover time shifting and wave
 * renumbering, combined types, a layout mismatch into empty and filled datasets, empty input,
 * ragged data, unmatched columns, self append and the flat included list. The last test shows
 * which header parts count in the layout comparison.
 */
#include "datasets/eis_dataset.hpp"

#include "datasets/eis_test_data.hpp"

#include <gtest/gtest.h>

namespace quavel {
namespace {

using eis_test::col;

// Everything an append could change, to show that a refused append changed nothing.
struct Snapshot {
    std::uint64_t rows;
    std::string type;
    Tracks meta;
    std::vector<Tracks> impedances, paths, asyncPaths, potentiostats;
    std::vector<TrackWave> waves;
    std::size_t included;

    // Copies the contents behind each getter rather than the handles, so later changes to the
    // dataset cannot alter the snapshot.
    explicit Snapshot(const EisDataset& ds)
        : rows(ds.getRowCount()),
          type(ds.getHeader()->getType()),
          meta(*ds.getMetaTracks()),
          impedances(*ds.getImpedanceTracks()),
          paths(*ds.getPathTracks()),
          asyncPaths(*ds.getAsyncPathTracks()),
          potentiostats(*ds.getPotentiostatTracks()),
          waves(*ds.getWaves()),
          included(ds.getIncludedDatasets().size()) {}

    bool operator==(const Snapshot&) const = default;
};

TEST(EisDatasetAppend, SameLayoutShiftsTimesAndRenumbersWaves) {
    EisDataset ds = eis_test::dataset(10);
    ASSERT_EQ(ds.getTimes()->back(), 9.0);
    // Make the last time 100 s and give the first path 4 waves.
    {
        Tracks meta = *ds.getMetaTracks();
        meta[2][9] = 100;
        std::vector<TrackWave> waves = *ds.getWaves();
        waves[0].resize(4);
        waves[1].resize(4);
        for (std::size_t r = 0; r < 10; ++r) meta[3][r] = r < 4 ? static_cast<double>(r) : -1.0;
        // The dataset is rebuilt from its parts with the edited meta tracks and waves.
        ds = EisDataset(*ds.getHeader(), *ds.getImpedanceTracks(), *ds.getPathTracks(), std::move(waves),
                        *ds.getAsyncPathTracks(), *ds.getPotentiostatTracks(), std::move(meta), ds.getJobInfo());
    }
    EisDataset other = eis_test::dataset(3, 50, "EIS", "other");
    {
        Tracks meta = *other.getMetaTracks();
        meta[3][2] = -1;  // a row without a wave keeps its negative id
        other = EisDataset(*other.getHeader(), *other.getImpedanceTracks(), *other.getPathTracks(),
                           *other.getWaves(), *other.getAsyncPathTracks(), *other.getPotentiostatTracks(),
                           std::move(meta), other.getJobInfo());
    }
    // Times continue from the last time 100 plus the offset 5, so 0, 1, 2 become 105, 106, 107.
    // Wave ids are shifted by the 4 waves already present: 0 and 1 become 4 and 5, −1 stays −1,
    // and path U ends with 4 + 3 = 7 waves.
    ASSERT_TRUE(ds.append(other, 5.0));
    EXPECT_EQ(ds.getRowCount(), 13u);
    EXPECT_TRUE(ds.hasValidShape());
    const Track& times = *ds.getTimes();
    EXPECT_EQ(times[10], 105.0);
    EXPECT_EQ(times[11], 106.0);
    EXPECT_EQ(times[12], 107.0);
    const Track& ids = *ds.getWaveIds();
    EXPECT_EQ(ids[10], 4.0);
    EXPECT_EQ(ids[11], 5.0);
    EXPECT_EQ(ids[12], -1.0);
    EXPECT_EQ(ds.getPathData("U")->waves->size(), 7u);
    // Row 11 now has wave id 5 and so reaches other's second wave.
    EXPECT_EQ(*ds.getWaveForRow(0, 11), (Track{51, 51}));
    EXPECT_EQ(ds.getHeader()->getType(), "EIS");
    EXPECT_EQ(ds.getFirstImpedanceData()->getTrack("|impedance|")->at(12), 52.0);
    ASSERT_EQ(ds.getIncludedDatasets().size(), 2u);
    EXPECT_EQ(ds.getIncludedDatasets()[0].num_rows, 10u);
    EXPECT_EQ(ds.getIncludedDatasets()[1].jobInfo.job_id, "other");
}

// The long types EIS and GEIS differ and become "EIS Combined". The short types are equal, so the
// short type is kept.
TEST(EisDatasetAppend, DifferentTypesAreCombined) {
    EisDataset ds = eis_test::dataset(2);
    ASSERT_TRUE(ds.append(eis_test::dataset(2, 0, "GEIS")));
    EXPECT_EQ(ds.getHeader()->getType(), "EIS Combined");
    EXPECT_EQ(ds.getHeader()->getShortType(), "eis");  // short types were equal
}

// other's header has a single frequency meta column, which is a different layout. An empty dataset
// takes it over with both rows, while a filled one refuses it and stays equal to its snapshot.
TEST(EisDatasetAppend, DifferentLayoutCopiesIntoEmptyAndIsRefusedOtherwise) {
    const LiveDataHeaderEis otherHeader("EIS", "eis", {col("frequency")}, {}, {}, {}, {});
    const EisDataset other(otherHeader, {}, {}, {}, {}, {}, {{1, 2}}, JobInfo());

    EisDataset empty;
    ASSERT_TRUE(empty.append(other));
    EXPECT_EQ(empty.getRowCount(), 2u);
    EXPECT_EQ(*empty.getFrequencies(), (Track{1, 2}));

    EisDataset ds = eis_test::dataset(3);
    const Snapshot before(ds);
    EXPECT_FALSE(ds.append(other));
    EXPECT_EQ(Snapshot(ds), before);
    EXPECT_NE(ds.getFirstImpedanceData(), EisDataset::INVALID_IMPEDANCE_DATA);  // helpers rebuilt
}

// DcDataset accepts an empty default dataset, but here an append with no rows to add, from a
// default or a 0-row dataset, returns false and changes nothing.
TEST(EisDatasetAppend, NothingToAppendIsRefused) {
    EisDataset ds = eis_test::dataset(3);
    const Snapshot before(ds);
    EXPECT_FALSE(ds.append(EisDataset()));
    EXPECT_FALSE(ds.append(eis_test::dataset(0)));
    EXPECT_EQ(Snapshot(ds), before);
}

TEST(EisDatasetAppend, MisshapenDataIsRefusedWithAMessage) {
    EisDataset ragged = eis_test::dataset(2);
    {
        // Dropping one value from a path track makes the data disagree with its header, which
        // hasValidShape reports.
        std::vector<Tracks> paths = *ragged.getPathTracks();
        paths[1][0].pop_back();
        ragged = EisDataset(*ragged.getHeader(), *ragged.getImpedanceTracks(), std::move(paths), *ragged.getWaves(),
                            *ragged.getAsyncPathTracks(), *ragged.getPotentiostatTracks(), *ragged.getMetaTracks(),
                            JobInfo());
    }
    EXPECT_FALSE(ragged.hasValidShape());
    // Ragged data is refused on either side of the call, with the same one-line stderr message and
    // no change to ds.
    for (bool raggedIsOther : {true, false}) {
        EisDataset ds = raggedIsOther ? eis_test::dataset(2) : ragged;
        // The conditional yields a temporary, and binding it to the const reference extends its
        // life to the end of the loop body.
        const EisDataset& other = raggedIsOther ? ragged : eis_test::dataset(2);
        const Snapshot before(ds);
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(ds.append(other));
        EXPECT_EQ(::testing::internal::GetCapturedStderr(),
                  "cannot append: the data does not have the shape its header describes\n");
        EXPECT_EQ(Snapshot(ds), before);
    }
}

TEST(EisDatasetAppend, UnmatchedColumnsChangeNothing) {
    // Meta and impedance columns take no part in the layout comparison; a column of this dataset
    // without counterpart refuses the whole append instead of leaving tracks of different lengths.
    const auto withImpedanceColumns = [](std::vector<ColumnHeader> impedanceColumns,
                                         std::vector<ColumnHeader> meta) {
        LiveDataHeaderEis h("EIS", "eis", meta, {ImpedanceDataHeader("u:U", "u:I", "Z", impedanceColumns)},
                            {PathDataHeader("u:U", "U", {col("dc")}, {})}, {}, {});
        return EisDataset(std::move(h), {Tracks(impedanceColumns.size(), Track(2, 1.0))}, {Tracks(1, Track(2, 2.0))},
                          {{}}, {}, {}, Tracks(meta.size(), Track(2, 3.0)), JobInfo());
    };
    const struct {
        const char* name;
        EisDataset mine;
        EisDataset theirs;
    } cases[] = {
        {"impedance column", withImpedanceColumns({col("|impedance|"), col("phase")}, {col("time")}),
         withImpedanceColumns({col("|impedance|")}, {col("time")})},
        {"meta column", withImpedanceColumns({col("|impedance|")}, {col("time"), col("frequency")}),
         withImpedanceColumns({col("|impedance|")}, {col("time")})},
        {"meta unit", withImpedanceColumns({col("|impedance|")}, {col("time", "s")}),
         withImpedanceColumns({col("|impedance|")}, {col("time", "ms")})},
    };
    // In each case this side has a column, or a unit, that other lacks. The append prints "header
    // mismatch", leaves ds equal to its snapshot and keeps its shape valid.
    for (const auto& c : cases) {
        EisDataset ds = c.mine;
        const Snapshot before(ds);
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(ds.append(c.theirs)) << c.name;
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "header mismatch\n") << c.name;
        EXPECT_EQ(Snapshot(ds), before) << c.name;
        EXPECT_TRUE(ds.hasValidShape()) << c.name;
    }
    // Surplus columns on the other side are simply not taken.
    EisDataset ds = withImpedanceColumns({col("|impedance|")}, {col("time")});
    // The surplus phase and x columns on the other side are dropped, and 2 + 2 rows result.
    ASSERT_TRUE(ds.append(withImpedanceColumns({col("|impedance|"), col("phase")}, {col("time"), col("x")})));
    EXPECT_EQ(ds.getRowCount(), 4u);
    EXPECT_TRUE(ds.hasValidShape());
}

// The self append reads from a copy. Times 0, 1, 2 are shifted by the last time 2 plus the offset
// 1 to become 3, 4, 5. Wave ids are shifted by the 3 existing waves to give 0–5, and path U ends
// with 6 waves.
TEST(EisDatasetAppend, SelfAppendReadsFromACopy) {
    EisDataset ds = eis_test::dataset(3);
    ASSERT_TRUE(ds.append(ds, 1.0));
    EXPECT_EQ(ds.getRowCount(), 6u);
    EXPECT_EQ(*ds.getTimes(), (Track{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(*ds.getWaveIds(), (Track{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(ds.getPathData("U")->waves->size(), 6u);
    EXPECT_TRUE(ds.hasValidShape());
    EXPECT_EQ(ds.getIncludedDatasets().size(), 2u);
}

// q and r are combined before being appended to p, yet the list holds P, Q and R side by side, and
// the last entry is typed AC.
TEST(EisDatasetAppend, IncludedListIsFlat) {
    const EisDataset p = eis_test::dataset(1, 0, "EIS", "P");
    const EisDataset q = eis_test::dataset(1, 0, "EIS", "Q");
    const EisDataset r = eis_test::dataset(1, 0, "EIS", "R");
    EisDataset qr = q;
    ASSERT_TRUE(qr.append(r));
    EisDataset nested = p;
    ASSERT_TRUE(nested.append(qr));
    const auto& list = nested.getIncludedDatasets();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].jobInfo.job_id, "P");
    EXPECT_EQ(list[1].jobInfo.job_id, "Q");
    EXPECT_EQ(list[2].jobInfo.job_id, "R");
    EXPECT_EQ(list[2].type, DatasetType::AC);
}

TEST(EisHeaderComparison, OnlyTheLayoutCounts) {
    const LiveDataHeaderEis base = eis_test::header({col("frequency")});
    EXPECT_TRUE(base == eis_test::header({col("time"), col("other")}, "X", "x"));  // types and meta ignored
    const LiveDataHeaderEis renamed("EIS", "eis", {},
                                    {ImpedanceDataHeader("u:U", "u:I", "other name", {})},
                                    {PathDataHeader("u:U", "renamed", {col("dc"), col("amplitude")}, {{{1.0}}}),
                                     PathDataHeader("u:I", "I", {col("dc")}, {})},
                                    {PathDataHeader("u:A", "A", {col("dc")}, {})},
                                    {PotentiostatDataHeader("pot:1", {col("voltage")}, {{{2.0}}})});
    // renamed compares equal to base despite its own impedance and path names and values.
    EXPECT_TRUE(base == renamed);
    const LiveDataHeaderEis otherColumn("EIS", "eis", {}, {ImpedanceDataHeader("u:U", "u:I", "Z", {})},
                                        {PathDataHeader("u:U", "U", {col("dc", "mV")}, {}),
                                         PathDataHeader("u:I", "I", {col("dc")}, {})},
                                        {PathDataHeader("u:A", "A", {col("dc")}, {})},
                                        {PotentiostatDataHeader("pot:1", {col("voltage")}, {})});
    // otherColumn, whose U dc column carries the unit mV, compares unequal.
    EXPECT_FALSE(base == otherColumn);
    const LiveDataHeaderEis swapped("EIS", "eis", {}, {ImpedanceDataHeader("u:I", "u:U", "Z", {})}, {}, {}, {});
    // swapped lists the two urns of its impedance header in the other order and compares unequal.
    EXPECT_FALSE(base == swapped);
    EXPECT_TRUE(LiveDataHeaderEis() == LiveDataHeaderEis());
}

}  // namespace
}  // namespace quavel
