/*
 * Pins down DcDataset's behaviour with GoogleTest: building tracks from a packed column-major byte
 * payload, looking columns up by header, dimension or urn, and appending one dataset to another.
 * Small helpers build column headers, headers, job infos and datasets, so each case states only
 * its columns and tracks. The append cases check that time continues across parts, that a column
 * present on one side only is padded with NaN, that misshapen input is refused without change, and
 * that the list of included datasets stays flat. The last group checks that handles taken before
 * an append or assignment keep their old contents, and that copies and moved-from datasets stay
 * independent and usable.
 */
#include "datasets/dc_dataset.hpp"

#include "datasets/payload_builder.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <span>

namespace quavel {
namespace {

using payload_test::packDoubles;

// The empty unit and urn defaults matter to the lookup tests, since indexOf compares all three
// fields.
ColumnHeader col(const char* dimension, const char* unit = "", const char* urn = "") {
    return ColumnHeader(dimension, unit, urn);
}

LiveDataHeader header(std::vector<ColumnHeader> columns, std::string type = "CV", std::string shortType = "cv") {
    return LiveDataHeader(std::move(type), std::move(shortType), std::move(columns));
}

JobInfo jobInfo(const char* id) {
    JobInfo info;
    info.job_id = id;
    return info;
}

// Builds a dataset straight from tracks, so tests can hand in shapes the header does not describe,
// such as ragged or extra tracks, and see how append and the lookups react.
DcDataset dataset(std::vector<ColumnHeader> columns, Tracks tracks, std::string type = "CV",
                  std::string shortType = "cv", const char* id = "job-1") {
    return DcDataset(header(std::move(columns), std::move(type), std::move(shortType)), jobInfo(id),
                     std::move(tracks));
}

// --- building from a payload ------------------------------------------------------------------

TEST(DcDatasetFromPayload, ColumnMajorWithTrailingBytesIgnored) {
    // Twelve doubles over three columns give four rows per column. The five extra bytes make 101
    // bytes, and 101 / (3 × 8) still rounds down to 4, so the partial row is dropped.
    auto bytes = packDoubles({0, 1, 2, 3, 10, 11, 12, 13, 20, 21, 22, 23});
    bytes.resize(bytes.size() + 5, std::byte{0x7f});
    const DcDataset ds = DcDataset::fromBinaryPayload(bytes, header({col("time"), col("voltage"), col("current")}),
                                                      jobInfo("j"));
    EXPECT_EQ(ds.getRowCount(), 4u);
    EXPECT_EQ(*ds.getDcTrack("time"), (Track{0, 1, 2, 3}));
    EXPECT_EQ(*ds.getDcTrack("voltage"), (Track{10, 11, 12, 13}));
    EXPECT_EQ(*ds.getDcTrack("current"), (Track{20, 21, 22, 23}));
    EXPECT_EQ(ds.getJobInfo().job_id, "j");
}

// Every row of the table fits rows = floor(bytes / (8 × columns)): 23 bytes over 3 columns give 0
// rows, and 17 over 2 give 1. With no columns there are no tracks and 0 rows. The track count
// follows the column count even when no row fits, and the shape stays valid in every case.
TEST(DcDatasetFromPayload, ShortOrEmptyPayloadsAndNoColumns) {
    const struct {
        std::size_t bytes;
        std::size_t columns;
        std::size_t tracks;
        std::uint64_t rows;
    } cases[] = {
        {3 * 8 - 1, 3, 3, 0},  // less than one row
        {0, 3, 3, 0},
        {7, 1, 1, 0},          // a partial double
        {64, 0, 0, 0},         // header without columns: no tracks, no division by zero
        {0, 0, 0, 0},
        {17, 2, 2, 1},
    };
    for (const auto& c : cases) {
        std::vector<std::byte> bytes(c.bytes, std::byte{1});
        std::vector<ColumnHeader> columns;
        for (std::size_t i = 0; i < c.columns; ++i) columns.push_back(col(("c" + std::to_string(i)).c_str()));
        const DcDataset ds = DcDataset::fromBinaryPayload(bytes, header(columns), JobInfo());
        EXPECT_EQ(ds.getTracks()->size(), c.tracks) << c.bytes << "/" << c.columns;
        EXPECT_EQ(ds.getRowCount(), c.rows) << c.bytes << "/" << c.columns;
        EXPECT_TRUE(ds.hasValidShape());
    }
}

// NaN never equals itself, so it is checked with isnan. Since -0.0 compares equal to 0.0, its sign
// is checked with signbit to show the value came through bit for bit.
TEST(DcDatasetFromPayload, KeepsNonFiniteValuesBitForBit) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const DcDataset ds = DcDataset::fromBinaryPayload(packDoubles({nan, inf, -inf, -0.0}), header({col("x")}), {});
    const Track& x = *ds.getDcTrack("x");
    ASSERT_EQ(x.size(), 4u);
    EXPECT_TRUE(std::isnan(x[0]));
    EXPECT_EQ(x[1], inf);
    EXPECT_EQ(x[2], -inf);
    EXPECT_TRUE(std::signbit(x[3]));
}

// --- lookups ----------------------------------------------------------------------------------

TEST(DcDataset, LookupsAndInfo) {
    // The time dimension appears twice, with different urns, so the dimension lookup, the urn
    // lookup and the by-dimension map each show how duplicates are resolved.
    const DcDataset ds = dataset({col("time", "s", "u:t"), col("voltage", "V", "u:v"), col("time", "s", "u:t2")},
                                 {{5, 6}, {1, 2}, {7, 8}});
    EXPECT_EQ(ds.indexOf(col("voltage", "V", "u:v")), 1);
    // Dropping the urn is enough for indexOf to miss the column.
    EXPECT_EQ(ds.indexOf(col("voltage", "V", "")), -1);
    // The first of the two time columns is returned.
    EXPECT_EQ(ds.indexOfDimension("time"), 0);
    EXPECT_EQ(ds.indexOfDimension("nope"), -1);
    EXPECT_EQ(ds.indexOfUrn("u:t2"), 2);
    EXPECT_EQ(ds.indexOfUrn("nope"), -1);
    // A missing dimension yields the shared EMPTY_TRACK sentinel, so the result can still be
    // dereferenced.
    EXPECT_EQ(ds.getDcTrack("nope"), DcDataset::EMPTY_TRACK);
    EXPECT_TRUE(DcDataset::EMPTY_TRACK->empty());
    EXPECT_EQ(ds.getDcDimensions(), (std::vector<std::string>{"time", "voltage", "time"}));
    const auto tracks = ds.getDcTracks();
    ASSERT_EQ(tracks.size(), 2u);
    EXPECT_EQ(*tracks.at("time"), (Track{5, 6}));  // the first track of a dimension wins

    // first_time_value is 5, the first value of the first time column, and num_rows is the track
    // length, 2.
    const DatasetInfo info = ds.getInfo();
    EXPECT_EQ(info.type, DatasetType::DC);
    EXPECT_EQ(info.job_type, "CV");
    EXPECT_EQ(info.job_type_short, "cv");
    EXPECT_EQ(info.num_rows, 2u);
    EXPECT_EQ(info.first_time_value, 5.0);
    EXPECT_EQ(info.jobInfo.job_id, "job-1");
}

// A default dataset has no rows and so no first time, which the info reports as NaN. The enum
// values are fixed at DC = 0 and AC = 1.
TEST(DcDataset, EmptyDatasetInfo) {
    const DcDataset ds;
    EXPECT_EQ(ds.getRowCount(), 0u);
    EXPECT_TRUE(std::isnan(ds.getInfo().first_time_value));
    EXPECT_EQ(static_cast<int>(DatasetType::DC), 0);
    EXPECT_EQ(static_cast<int>(DatasetType::AC), 1);
}

// There are two tracks but one column, so both calls throw std::out_of_range for the track that
// has no column.
TEST(DcDataset, TrackWithoutColumnThrowsOutOfRange) {
    const DcDataset ds = dataset({col("time")}, {{1}, {2}});
    EXPECT_THROW(ds.getDcDimensions(), std::out_of_range);
    EXPECT_THROW(ds.getDcTracks(), std::out_of_range);
}

// --- append -----------------------------------------------------------------------------------

TEST(DcDatasetAppend, ToEmptyCopiesWholeWithoutOffset) {
    // combined starts at time 9. job-3's time 1 is shifted by that last time with the default
    // offset, giving 9, 10. Appending this to a dataset with columns but no rows takes combined
    // over whole: its columns, type, job id and two-entry included list, without applying the 100
    // offset.
    DcDataset combined = dataset({col("time")}, {{9}}, "OCV", "ocv", "job-2");
    combined.append(dataset({col("time")}, {{1}}, "OCV", "ocv", "job-3"));
    DcDataset empty = dataset({col("time"), col("v")}, {});  // columns but no rows
    ASSERT_TRUE(empty.append(combined, 100.0));
    EXPECT_EQ(*empty.getDcTrack("time"), (Track{9, 10}));
    EXPECT_EQ(empty.getHeader()->getColumns().size(), 1u);
    EXPECT_EQ(empty.getHeader()->getType(), "OCV");
    EXPECT_EQ(empty.getJobInfo().job_id, "job-2");
    EXPECT_EQ(empty.getIncludedDatasets().size(), 2u);

    // Appending a default dataset to itself succeeds and leaves it empty.
    DcDataset fresh;
    ASSERT_TRUE(fresh.append(fresh));
    EXPECT_EQ(fresh.getRowCount(), 0u);
}

TEST(DcDatasetAppend, SameColumnsContinueTimeAndRecordParts) {
    DcDataset ds = dataset({col("time"), col("v")}, {{0, 1, 2}, {10, 11, 12}});
    const DcDataset other = dataset({col("time"), col("v")}, {{0, 1}, {20, 21}}, "CV", "cv", "job-2");
    // Appended times are shifted by the last time 2 plus the offset 0.5, so 0 becomes 2.5 and 1
    // becomes 3.5, while the v values are concatenated unchanged. The dataset keeps its own job
    // id, and the included list records both parts, the first with 3 rows.
    ASSERT_TRUE(ds.append(other, 0.5));
    EXPECT_EQ(*ds.getDcTrack("time"), (Track{0, 1, 2, 2.5, 3.5}));
    EXPECT_EQ(*ds.getDcTrack("v"), (Track{10, 11, 12, 20, 21}));
    EXPECT_EQ(ds.getHeader()->getType(), "CV");
    ASSERT_EQ(ds.getIncludedDatasets().size(), 2u);
    EXPECT_EQ(ds.getIncludedDatasets()[0].num_rows, 3u);
    EXPECT_EQ(ds.getIncludedDatasets()[1].jobInfo.job_id, "job-2");
    EXPECT_EQ(ds.getJobInfo().job_id, "job-1");
}

// The two b columns differ only by urn, so they remain separate columns, and a exists only in
// other. Rows from the side that lacks a column become NaN, so every track ends at 3 rows. The
// differing types CV and LSV turn into the combined type.
TEST(DcDatasetAppend, ColumnsOnOneSideArePaddedWithNaN) {
    DcDataset ds = dataset({col("time"), col("b", "", "u:1")}, {{0, 1}, {5, 6}});
    const DcDataset other = dataset({col("time"), col("b", "", "u:2"), col("a")}, {{0}, {7}, {8}}, "LSV", "lsv");
    ASSERT_TRUE(ds.append(other));
    const auto& columns = ds.getHeader()->getColumns();
    ASSERT_EQ(columns.size(), 4u);
    // New columns follow in urn, dimension, unit order.
    EXPECT_EQ(columns[2], col("a"));
    EXPECT_EQ(columns[3], col("b", "", "u:2"));
    // t[1] is b with urn u:1, t[2] is a, and t[3] is b with urn u:2.
    const Tracks& t = *ds.getTracks();
    EXPECT_TRUE(std::isnan(t[1][2]));
    EXPECT_TRUE(std::isnan(t[2][0]) && std::isnan(t[2][1]));
    EXPECT_EQ(t[2][2], 8);
    EXPECT_EQ(t[3][2], 7);
    EXPECT_TRUE(ds.hasValidShape());
    EXPECT_EQ(ds.getHeader()->getType(), "DC Combined");
    EXPECT_EQ(ds.getHeader()->getShortType(), "DC");
}

// An empty default dataset adds no rows but still gets an entry with 0 rows in the included list.
// Its type differs from CV, so the result takes the combined type.
TEST(DcDatasetAppend, EmptyDefaultDatasetJoinsListAndCombinesTypes) {
    DcDataset ds = dataset({col("time")}, {{1, 2}});
    ASSERT_TRUE(ds.append(DcDataset()));
    EXPECT_EQ(ds.getRowCount(), 2u);
    ASSERT_EQ(ds.getIncludedDatasets().size(), 2u);
    EXPECT_EQ(ds.getIncludedDatasets()[1].num_rows, 0u);
    EXPECT_EQ(ds.getHeader()->getType(), "DC Combined");
    EXPECT_EQ(ds.getHeader()->getShortType(), "DC");
}

// Appending p, q and r one by one must give the same list as appending the already combined qr to
// p. A combined dataset contributes its parts, not a nested entry.
TEST(DcDatasetAppend, IncludedListIsFlatWhicheverWayPartsAreCombined) {
    const DcDataset p = dataset({col("time")}, {{1}}, "P", "p", "P");
    const DcDataset q = dataset({col("time")}, {{2}}, "Q", "q", "Q");
    const DcDataset r = dataset({col("time")}, {{3}}, "R", "r", "R");
    DcDataset oneByOne = p;
    oneByOne.append(q);
    oneByOne.append(r);
    DcDataset qr = q;
    qr.append(r);
    DcDataset nested = p;
    nested.append(qr);
    for (const DcDataset* ds : {&oneByOne, &nested}) {
        const auto& list = ds->getIncludedDatasets();
        ASSERT_EQ(list.size(), 3u);
        EXPECT_EQ(list[0].jobInfo.job_id, "P");
        EXPECT_EQ(list[1].jobInfo.job_id, "Q");
        EXPECT_EQ(list[2].jobInfo.job_id, "R");
    }
}

// The self append must read from a copy. Times 0, 1 are shifted by the last time 1 plus the offset
// 1, giving 2, 3, and v repeats 5, 6 rather than rereading rows as they are added.
TEST(DcDatasetAppend, SelfAppendReadsFromACopy) {
    DcDataset ds = dataset({col("time"), col("v")}, {{0, 1}, {5, 6}});
    ASSERT_TRUE(ds.append(ds, 1.0));
    EXPECT_EQ(*ds.getDcTrack("time"), (Track{0, 1, 2, 3}));
    EXPECT_EQ(*ds.getDcTrack("v"), (Track{5, 6, 5, 6}));
    EXPECT_EQ(ds.getIncludedDatasets().size(), 2u);
}

// Each case breaks the shape on one side: a short track, a missing track, or a track without a
// column. A refused append prints a message containing "cannot append" to stderr and leaves the
// tracks, the columns and the empty included list as they were.
TEST(DcDatasetAppend, MisshapenDatasetsAreRefusedUnchanged) {
    const struct {
        const char* name;
        DcDataset mine;
        DcDataset theirs;
    } cases[] = {
        {"theirs ragged", dataset({col("time"), col("v")}, {{0, 1}, {5, 6}}),
         dataset({col("time"), col("v")}, {{0, 1}, {5}})},
        {"theirs lacks a track", dataset({col("time"), col("v")}, {{0, 1}, {5, 6}}),
         dataset({col("time"), col("v")}, {{0, 1}})},
        {"mine ragged", dataset({col("time"), col("v")}, {{0, 1}, {5}}),
         dataset({col("time"), col("v")}, {{0}, {1}})},
        {"theirs has a track without column", dataset({col("time")}, {{0, 1}}),
         dataset({col("time")}, {{0}, {1}})},
    };
    for (const auto& c : cases) {
        // cases is const, so each run works on a copy of mine.
        DcDataset ds = c.mine;
        const Tracks before = *ds.getTracks();
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(ds.append(c.theirs)) << c.name;
        EXPECT_NE(testing::internal::GetCapturedStderr().find("cannot append"), std::string::npos) << c.name;
        EXPECT_EQ(*ds.getTracks(), before) << c.name;
        EXPECT_TRUE(ds.getIncludedDatasets().empty()) << c.name;
        EXPECT_EQ(ds.getHeader()->getColumns().size(), c.mine.getHeader()->getColumns().size()) << c.name;
    }
}

// mine has v twice. other's single v fills the first match and the second is padded with NaN, so
// all tracks stay at 3 rows.
TEST(DcDatasetAppend, DuplicateColumnsKeepEqualLengths) {
    DcDataset ds = dataset({col("time"), col("v"), col("v")}, {{0, 1}, {1, 2}, {3, 4}});
    const DcDataset other = dataset({col("time"), col("v")}, {{0}, {9}});
    ASSERT_TRUE(ds.append(other));
    EXPECT_TRUE(ds.hasValidShape());
    EXPECT_EQ((*ds.getTracks())[1], (Track{1, 2, 9}));
    EXPECT_TRUE(std::isnan((*ds.getTracks())[2][2]));
}

// Only the buffer address is kept between the 1000 one-row appends. Doubling from 1 to 1001 rows
// takes about ten reallocations, under the bound of 20, while growing by one row at a time would
// reallocate on most appends.
TEST(DcDatasetAppend, RepeatedAppendsGrowCapacityGeometrically) {
    DcDataset ds = dataset({col("time")}, {{0}});
    const DcDataset one = dataset({col("time")}, {{0}});
    std::size_t reallocations = 0;
    const double* data = ds.getTracks()->front().data();
    for (int i = 0; i < 1000; ++i) {
        ds.append(one);
        const double* now = ds.getTracks()->front().data();
        reallocations += now != data;
        data = now;
    }
    EXPECT_EQ(ds.getRowCount(), 1001u);
    EXPECT_LT(reallocations, 20u);
}

// --- reference validity -----------------------------------------------------------------------

TEST(DcDatasetReferences, HandedOutTracksSurviveAppendAndAssignment) {
    // Handles taken before the append keep the old 2-row track, the 1-track list and the 1-column
    // header, while the dataset itself gains a row and the extra column.
    DcDataset ds = dataset({col("time")}, {{0, 1}});
    const TrackRef before = ds.getDcTrack("time");
    const auto tracksBefore = ds.getTracks();
    const auto headerBefore = ds.getHeader();
    ds.append(dataset({col("time"), col("extra")}, {{0}, {1}}));
    EXPECT_EQ(*before, (Track{0, 1}));  // the snapshot it was taken from
    EXPECT_EQ(tracksBefore->size(), 1u);
    EXPECT_EQ(headerBefore->getColumns().size(), 1u);
    EXPECT_EQ(ds.getDcTrack("time")->size(), 3u);

    // After the append, extra holds NaN, NaN, 1. The handle keeps those 3 values even after ds is
    // replaced by an unrelated dataset.
    const TrackRef latest = ds.getDcTrack("extra");
    ds = dataset({col("other")}, {{42}});
    EXPECT_EQ(latest->size(), 3u);
    EXPECT_EQ(*ds.getDcTrack("other"), (Track{42}));
}

// b starts as a copy of a, so appending a to b (2 + 2 = 4 rows) must leave a at 2 rows. After the
// move, b has 0 rows and still accepts an append.
TEST(DcDatasetReferences, CopiesAreIndependent) {
    DcDataset a = dataset({col("time")}, {{0, 1}});
    DcDataset b = a;
    b.append(a);
    EXPECT_EQ(a.getRowCount(), 2u);
    EXPECT_EQ(b.getRowCount(), 4u);
    DcDataset moved = std::move(b);
    EXPECT_EQ(moved.getRowCount(), 4u);
    EXPECT_EQ(b.getRowCount(), 0u);  // NOLINT: a moved-from dataset is empty and usable
    EXPECT_TRUE(b.append(a));
    EXPECT_EQ(b.getRowCount(), 2u);
}

}  // namespace
}  // namespace quavel
