/*
 * Tests EisDataset when it is built directly from a header and per-group tracks. The constructor
 * takes, in order, the header, impedance tracks, path tracks, per-path waves, async path tracks,
 * potentiostat tracks, meta tracks and job info, as in eis_test::dataset. Lookups compare the
 * shared sentinel constants by pointer, so an empty answer is always the same object. Tests cover
 * name and dimension lookups, legacy wave columns, wave-id rounding, complex impedance maths, and
 * how handles keep the snapshot they were taken from across append, assignment and move.
 */
#include "datasets/eis_dataset.hpp"

#include "datasets/eis_test_data.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quavel {
namespace {

using eis_test::col;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// With no wave_id track, getWaveIdForRow falls back to the row itself (5 gives 5). With no time
// column, first_time_value stays NaN.
TEST(EisDataset, DefaultIsEmptyAndAnswersWithConstants) {
    const EisDataset ds;
    EXPECT_EQ(ds.getRowCount(), 0u);
    EXPECT_EQ(ds.getFrequencies(), EisDataset::EMPTY_TRACK);
    EXPECT_EQ(ds.getTimes(), EisDataset::EMPTY_TRACK);
    EXPECT_EQ(ds.getMetaColumn(0), EisDataset::EMPTY_TRACK);
    EXPECT_EQ(ds.getWaveIdForRow(5), 5);
    EXPECT_EQ(ds.getWaveForRow(0, 0), EisDataset::EMPTY_TRACK);
    EXPECT_TRUE(std::isnan(ds.getInfo().first_time_value));
    EXPECT_EQ(ds.getInfo().type, DatasetType::AC);
    EXPECT_EQ(ds.getFirstImpedanceData(), EisDataset::INVALID_IMPEDANCE_DATA);
    EXPECT_EQ(ds.getPathData("U"), EisDataset::INVALID_PATH);
    EXPECT_EQ(ds.getFirstPotentiostatData(), EisDataset::INVALID_POTENTIOSTAT);
    EXPECT_EQ(EisDataset::INVALID_IMPEDANCE_DATA->frequencies, EisDataset::EMPTY_TRACK);
    EXPECT_EQ(EisDataset::INVALID_PATH->waves, EisDataset::EMPTY_TRACKWAVE);
    EXPECT_FALSE(ds.getTimeColumnIndex().has_value());
    EXPECT_TRUE(ds.hasValidShape());
}

// eis_test::dataset(3) gives frequencies 1000-r, periods 1, time r, wave id r and waves {r, r} for
// paths U and I.
TEST(EisDataset, LookupsByName) {
    const EisDataset ds = eis_test::dataset(3);
    EXPECT_EQ(ds.getRowCount(), 3u);
    EXPECT_EQ(*ds.getFrequencies(), (Track{1000, 999, 998}));
    EXPECT_EQ(*ds.getPeriods(), (Track{1, 1, 1}));
    EXPECT_EQ(ds.getInfo().first_time_value, 0.0);
    EXPECT_EQ(ds.getInfo().job_type, "EIS");

    // Numerator and denominator uris resolve to path names.
    EXPECT_EQ(ds.getImpedancesDimensions(), (std::vector<EisDataset::ImpedanceKey>{{"U", "I"}}));
    EXPECT_EQ(ds.getImpedancesNames(), (std::vector<std::string>{"Z"}));
    const auto z = ds.getImpedanceDataByName("Z");
    ASSERT_NE(z, EisDataset::INVALID_IMPEDANCE_DATA);
    EXPECT_EQ(ds.getImpedanceDataByDimensions("U", "I"), z);
    EXPECT_EQ(ds.getImpedanceDataByDimension("I"), z);
    EXPECT_EQ(ds.getImpedanceDataByDimensions("I", "U"), EisDataset::INVALID_IMPEDANCE_DATA);
    EXPECT_EQ(*z->getTrack("|impedance|"), (Track{0, 1, 2}));
    EXPECT_EQ(z->getTrack("nope"), EisDataset::EMPTY_TRACK);
    EXPECT_EQ(z->frequencies, ds.getFrequencies());

    // Dimensions come out in name order and include the async path A, which has no waves and no
    // impedance.
    EXPECT_EQ(ds.getPathsDimensions(), (std::vector<std::string>{"A", "I", "U"}));
    const auto u = ds.getPathData("U");
    EXPECT_EQ(*u->getDcTrack(), (Track{0, 1, 2}));
    EXPECT_EQ(u->getFirstImpedanceData(), z);
    EXPECT_EQ(u->waves->size(), 3u);
    EXPECT_EQ(ds.getPathData("A")->waves, EisDataset::EMPTY_TRACKWAVE);
    EXPECT_EQ(ds.getPathData("A")->getFirstImpedanceData(), EisDataset::INVALID_IMPEDANCE_DATA);
    EXPECT_EQ(ds.getPotentiostatsIdentifiers(), (std::vector<std::string>{"pot:1"}));
    EXPECT_EQ(*ds.getFirstPotentiostatData()->getTrack("voltage"), (Track{0, 1, 2}));

    // Path index 1 is I; row 2 names wave id 2, whose wave is {2, 2}. Path index 2 is past the two
    // wave-carrying paths, so it gives the empty track.
    EXPECT_EQ(*ds.getWaveForRow(1, 2), (Track{2, 2}));
    EXPECT_EQ(*ds.getWaveForRowByDimension("U", 1), (Track{1, 1}));
    EXPECT_EQ(ds.getWaveForRowByDimension("A", 1), EisDataset::EMPTY_TRACK);
    EXPECT_EQ(ds.getWaveForRowByDimension("nope", 1), EisDataset::EMPTY_TRACK);
    EXPECT_EQ(ds.getWaveForRow(2, 0), EisDataset::EMPTY_TRACK);
}

// An optional index is needed because 0 is a valid position, and first_time_value takes the first
// value of that column.
TEST(EisDataset, TimeColumnAtPositionZeroIsATimeColumn) {
    const LiveDataHeaderEis h("EIS", "eis", {col("time"), col("frequency")}, {}, {}, {}, {});
    const EisDataset ds(h, {}, {}, {}, {}, {}, {{7, 8}, {1, 2}}, JobInfo());
    ASSERT_TRUE(ds.getTimeColumnIndex().has_value());
    EXPECT_EQ(*ds.getTimeColumnIndex(), 0u);
    EXPECT_EQ(*ds.getTimes(), (Track{7, 8}));
    EXPECT_EQ(ds.getInfo().first_time_value, 7.0);
}

// The meta header lacks wave_id and wave_size, so they are derived from path 0's three waves over
// five meta rows. Ids run 0, 1, 2 and then -1 where no wave exists; sizes are the wave lengths 3,
// 1, 2 and then 0. The header grows from 2 to 4 columns.
TEST(EisDataset, LegacyWaveColumnsAreAdded) {
    const LiveDataHeaderEis h = eis_test::header({col("frequency"), col("time")});
    std::vector<TrackWave> waves{{{1, 2, 3}, {4}, {5, 6}}, {}};
    const EisDataset ds(h, {}, {Tracks(2, Track(5)), Tracks(1, Track(5))}, std::move(waves), {}, {},
                        {Track(5), Track(5)}, JobInfo());
    EXPECT_EQ(ds.getMetaDataHeader()->size(), 4u);
    EXPECT_EQ(*ds.getWaveIds(), (Track{0, 1, 2, -1, -1}));
    EXPECT_EQ(*ds.getWaveSizes(), (Track{3, 1, 2, 0, 0}));
    EXPECT_EQ(ds.getWaveForRow(0, 3), EisDataset::EMPTY_TRACK);
    EXPECT_EQ(*ds.getWaveForRow(0, 2), (Track{5, 6}));
}

// Only one meta track is given for two header columns, so no legacy columns are derived and the
// header stays at 2.
TEST(EisDataset, LegacyWaveColumnsNeedMatchingMetaTracks) {
    const LiveDataHeaderEis h = eis_test::header({col("frequency"), col("time")});
    const EisDataset ds(h, {}, {}, {{{1}}}, {}, {}, {Track(1)}, JobInfo());
    EXPECT_EQ(ds.getMetaDataHeader()->size(), 2u);
    EXPECT_EQ(ds.getWaveIds(), EisDataset::EMPTY_TRACK);
}

// Ids round half away from zero (2.5 to 3, -0.5 to -1, 0.49 to 0). NaN, infinity and values too
// large to hold become -1.
TEST(EisDataset, WaveIdsRoundHalfAwayAndRejectNonFinite) {
    const LiveDataHeaderEis h = eis_test::header({col("wave_id")});
    const Track ids{2.5, -0.5, kNaN, kInf, 1e300, -3, 0.49};
    const EisDataset ds(h, {}, {}, {}, {}, {}, {ids}, JobInfo());
    const std::int64_t expected[] = {3, -1, -1, -1, -1, -3, 0};
    for (std::size_t r = 0; r < ids.size(); ++r) {
        EXPECT_EQ(ds.getWaveIdForRow(r), expected[r]) << r;
    }
    EXPECT_EQ(ds.getWaveIdForRow(100), 100);  // beyond the track: the row itself
}

TEST(EisDataset, ImpedanceKeysResolveAndFirstWins) {
    const LiveDataHeaderEis h(
        "EIS", "eis", {col("frequency")},
        {ImpedanceDataHeader("u:U", "u:I", "first", {col("|impedance|")}),
         ImpedanceDataHeader("u:U", "u:I", "second", {col("|impedance|")}),
         ImpedanceDataHeader("raw:x", "u:I", "", {})},
        {PathDataHeader("u:U", "U", {}, {}), PathDataHeader("u:I", "I", {}, {})}, {}, {});
    // The third impedance gets an empty track list, while its header still names an |impedance|
    // column.
    const EisDataset ds(h, {{{1}}, {{2}}, {}}, {}, {}, {}, {}, {{10}}, JobInfo());
    EXPECT_EQ(ds.getImpedancesDimensions(),
              (std::vector<EisDataset::ImpedanceKey>{{"U", "I"}, {"raw:x", "I"}}));
    EXPECT_EQ(ds.getImpedanceDataByDimensions("U", "I")->impedanceName, "first");
    EXPECT_EQ(ds.getPathData("I")->impedances.size(), 2u);
    // A header entry without stored tracks gives the empty track, not a crash.
    EXPECT_EQ(ds.getImpedanceDataByDimensions("raw:x", "I")->getTrack("|impedance|"), EisDataset::EMPTY_TRACK);
}

// The sync and async paths are both named U, and the lookup returns the sync path's dc track {1}.
TEST(EisDataset, AsyncPathDoesNotShadowSyncPathOfSameName) {
    const LiveDataHeaderEis h("EIS", "eis", {col("frequency")}, {}, {PathDataHeader("u:U", "U", {col("dc")}, {})},
                              {PathDataHeader("u:U2", "U", {col("dc")}, {})}, {});
    const EisDataset ds(h, {}, {{{1}}}, {{}}, {{{2}}}, {}, {{5}}, JobInfo());
    EXPECT_EQ(*ds.getPathData("U")->getDcTrack(), (Track{1}));
    // An async path keyed by its uri's name; here the uri is unique, so it resolves to "U" and loses.
    EXPECT_EQ(ds.getPathsDimensions(), (std::vector<std::string>{"U"}));
}

// Builds a bare ImpedanceData whose tracks are keyed by the names that the complex and spectra
// calculations read.
EisDataset::ImpedanceData impedance(Track magnitude, Track phase, Track frequencies) {
    EisDataset::ImpedanceData z;
    z.tracks.emplace("|impedance|", std::make_shared<const Track>(std::move(magnitude)));
    z.tracks.emplace("phase", std::make_shared<const Track>(std::move(phase)));
    z.frequencies = std::make_shared<const Track>(std::move(frequencies));
    return z;
}

// Each value is magnitude times e^(i·phase). Magnitude 1 at phase pi/2 gives about (0, 1), within
// rounding of the cosine.
TEST(EisDatasetImpedance, ComplexValuesFromMagnitudeAndPhase) {
    const double pi = std::acos(-1.0);
    const auto z = impedance({2, -2, kNaN, kInf, 1}, {0, 0, 0, 0, pi / 2}, {5, 4, 3, 2, 1});
    const auto values = z.getCalculatedComplexImpedanceTrack();
    ASSERT_EQ(values.size(), 5u);
    EXPECT_EQ(values[0], std::complex<double>(2, 0));
    EXPECT_EQ(values[1], std::complex<double>(-2, 0));  // a negative magnitude turns by half a turn
    EXPECT_TRUE(std::isnan(values[2].real()));
    EXPECT_EQ(values[3].real(), kInf);
    EXPECT_NEAR(values[4].real(), 0.0, 1e-15);
    EXPECT_NEAR(values[4].imag(), 1.0, 1e-15);
}

// Complex values need magnitude and phase of equal length. Spectra also need a frequency per row,
// so a length mismatch or empty input gives an empty result.
TEST(EisDatasetImpedance, MismatchedOrEmptyTracksGiveEmptyResults) {
    EXPECT_TRUE(impedance({1, 2}, {0}, {1, 2}).getCalculatedComplexImpedanceTrack().empty());
    EXPECT_TRUE(impedance({}, {}, {}).getCalculatedComplexImpedanceTrack().empty());
    EXPECT_TRUE(impedance({1, 2}, {0, 0}, {1}).getCalculatedSpectra().empty());
    EXPECT_TRUE(EisDataset::INVALID_IMPEDANCE_DATA->getCalculatedSpectra().empty());
}

// Spectra map frequency to complex value. Row 2 repeats frequency 10 and replaces row 0 (3 rather
// than 1), and the NaN frequency row is dropped, leaving two entries.
TEST(EisDatasetImpedance, SpectraLaterRowWinsAndNaNFrequencyIsLeftOut) {
    const auto spectra = impedance({1, 2, 3, 4}, {0, 0, 0, 0}, {10, 20, 10, kNaN}).getCalculatedSpectra();
    ASSERT_EQ(spectra.size(), 2u);
    EXPECT_EQ(spectra.at(10).real(), 3.0);
    EXPECT_EQ(spectra.at(20).real(), 2.0);
}

// Append builds new tracks and helpers rather than changing the old ones in place, so handles
// taken at 2 rows keep seeing 2 rows.
TEST(EisDatasetReferences, HelpersAndTracksSurviveAppendAndAssignment) {
    EisDataset ds = eis_test::dataset(2);
    const auto z = ds.getFirstImpedanceData();
    const auto u = ds.getPathData("U");
    const TrackRef times = ds.getTimes();
    const auto wave = ds.getWaveForRow(0, 1);
    ASSERT_TRUE(ds.append(eis_test::dataset(3, 100)));
    EXPECT_EQ(ds.getRowCount(), 5u);
    // Obtained before: still valid, showing the data as it was.
    EXPECT_EQ(z->getTrack("|impedance|")->size(), 2u);
    EXPECT_EQ(u->waves->size(), 2u);
    EXPECT_EQ(times->size(), 2u);
    EXPECT_EQ(*wave, (Track{1, 1}));
    EXPECT_EQ(ds.getFirstImpedanceData()->getTrack("|impedance|")->size(), 5u);

    // A handle outlives the dataset it came from being reset to the default.
    const auto latest = ds.getPathData("I");
    ds = EisDataset();
    EXPECT_EQ(latest->getDcTrack()->size(), 5u);
    EXPECT_EQ(ds.getPathData("I"), EisDataset::INVALID_PATH);
}

// A copy first shares the same track objects. Appending to b leaves a at 2 rows, and the
// moved-from b answers as an empty dataset.
TEST(EisDatasetReferences, CopiesShareUntilOneChanges) {
    const EisDataset a = eis_test::dataset(2);
    EisDataset b = a;
    EXPECT_EQ(b.getTimes(), a.getTimes());  // same snapshot
    b.append(a);
    EXPECT_EQ(a.getRowCount(), 2u);
    EXPECT_EQ(b.getRowCount(), 4u);
    EisDataset moved = std::move(b);
    EXPECT_EQ(moved.getRowCount(), 4u);
    EXPECT_EQ(b.getRowCount(), 0u);  // NOLINT: moved-from is empty and usable
    EXPECT_EQ(b.getFirstImpedanceData(), EisDataset::INVALID_IMPEDANCE_DATA);
}

}  // namespace
}  // namespace quavel
