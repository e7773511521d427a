// Datasets at the edges of what the file format holds: saved and read back, they stay equal.

#include "measurement_files/measurement_test_data.hpp"
#include "measurement_files/round_trip.hpp"

#include "quavel_json_common/json_common/logging/error_factory.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>

namespace quavel::QXml {
namespace {

using namespace quavel::measurement_test;
using round_trip::roundTripProblem;

// Every column variant is tried with 0, 1 and 3 rows, so an empty text is tested in each header
// position and at each table size.
TEST(RoundTrip, OneColumnDcDatasetsWithEmptyTexts) {
    const struct {
        const char* name;
        const char* unit;
        const char* urn;
    } columns[] = {{"", "", ""}, {"current", "A", ""}, {"", "A", "urn:i"}, {"current", "", "urn:i"},
                   {"current", "A", "urn:i"}, {" ", "\n", "\r"}};
    for (const auto& column : columns) {
        for (std::size_t rows : {0u, 1u, 3u}) {
            Tracks tracks(1, Track(rows));
            // Three rows give 0.1, 0.2 and 0.3. The next line replaces the middle value, so the
            // track becomes {0.1, NaN, 0.3}.
            for (std::size_t r = 0; r < rows; ++r) tracks[0][r] = 0.1 * static_cast<double>(r + 1);
            if (rows == 3) tracks[0][1] = std::numeric_limits<double>::quiet_NaN();
            const DcDataset dataset(LiveDataHeader("Ramp", "ramp", {ColumnHeader(column.name, column.unit, column.urn)}),
                                    jobInfo("dc-1"), std::move(tracks));
            // The failure message quotes the three texts and the row count, so the failing
            // combination can be identified.
            EXPECT_EQ(roundTripProblem(dataset), "")
                << '"' << column.name << "\" \"" << column.unit << "\" \"" << column.urn << "\", " << rows << " rows";
        }
    }
}

TEST(RoundTrip, TheOneColumnFuzzSeedReadsAndRoundTrips) {
    // The seed file is read in binary mode so that line endings reach the importer unchanged.
    std::ifstream in(std::filesystem::path(QUAVEL_SOURCE_DIR) / "tests/fixtures/measurement_files/fuzz_seeds/dc_one_column.xml",
                     std::ios::binary);
    const std::string seed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto read = QXmlImporter().importFromMemory(seed);
    ASSERT_TRUE(read.has_value()) << ErrorFormatters::defaultFormatter().format(read.error());
    const auto* dataset = dynamic_cast<const DcDataset*>(read.value().object.get());
    ASSERT_NE(dataset, nullptr);
    // The seed must hold three rows before its own round trip is checked.
    EXPECT_EQ(dataset->getRowCount(), 3u);
    EXPECT_EQ(roundTripProblem(*dataset), "");
}

TEST(RoundTrip, FilesWrittenWithEmptyHeaderFieldsStillRead) {
    // Two columns, every header text empty: each header line holds just the ';'.
    const DcDataset dataset(LiveDataHeader("", "", {ColumnHeader("", "", ""), ColumnHeader("", "", "")}), jobInfo(""),
                            Tracks{{1.0, 2.0}, {3.0, 4.0}});
    const std::string file = QXmlExporter().serializeAsFileStandalone(dataset, "").value();
    // Tracks are stored by column and written by row. Columns {1,2} and {3,4} therefore come out
    // as the lines "1;3" and "2;4" after the three header lines.
    EXPECT_NE(file.find("<![CDATA[\n;\n;\n;\n1;3\n2;4\n]]>"), std::string::npos) << file;
    EXPECT_EQ(roundTripProblem(dataset), "");
}

// Wave lists whose first, last or only waves are empty.
EisDataset withWaves(std::size_t rows, const std::vector<TrackWave>& waves) {
    // Keeps every part of eisDataset(rows) except the waves and the job info, which are replaced.
    const EisDataset base = eisDataset(rows);
    return EisDataset(*base.getHeader(), *base.getImpedanceTracks(), *base.getPathTracks(), waves,
                      *base.getAsyncPathTracks(), *base.getPotentiostatTracks(), *base.getMetaTracks(), jobInfo("eis-1"));
}

TEST(RoundTrip, EmptyWavesKeepTheirPlaces) {
    const Track wave{1.0, -0.5, 0.25};
    // Each case gives two wave lists, one per path, of sizes 3 and 3, 1 and 4, 4 and 0, and 0 and
    // 1.
    const std::vector<TrackWave> cases[] = {
        {{{}, wave, {}}, {wave, {}, {}}},
        {{{}}, {{}, {}, {}, {}}},
        {{wave, {}, {}, wave}, {}},
        {{}, {{}}},
    };
    for (const auto& waves : cases) {
        // The message gives the two list sizes, which tell the cases apart.
        EXPECT_EQ(roundTripProblem(withWaves(4, waves)), "") << waves[0].size() << " and " << waves[1].size() << " waves";
    }
}

TEST(RoundTrip, MoreWavesThanRowsAreRefusedInTheReadersWords) {
    // Wave ids 0, 0, 5 over three rows give every path six waves: the dataset is sound, but the
    // reader refuses more waves than rows, so no file is written.
    const EisDataset base = eisDataset(3);
    // Only meta tracks 3 and 4 are overwritten; header and data tracks stay as in the three-row
    // base.
    Tracks meta = *base.getMetaTracks();
    meta[3] = {0.0, 0.0, 5.0};
    meta[4] = {1.0, 1.0, 1.0};
    // Two paths, each carrying six one-value waves to match the highest id, 5.
    const std::vector<TrackWave> waves(2, TrackWave(6, Track{0.5}));
    const EisDataset dataset(*base.getHeader(), *base.getImpedanceTracks(), *base.getPathTracks(), waves,
                             *base.getAsyncPathTracks(), *base.getPotentiostatTracks(), meta, jobInfo("eis-1"));
    // The dataset itself accepts six waves. The refusal checked next comes from the writer.
    ASSERT_EQ(dataset.getWaves()->at(0).size(), 6u);
    const ErrorObject expected = ErrorFactory::makeError<ErrorCodeEnum::RESOURCE_CONTENT_INVALID>(
        std::string("sync path 0 carries 6 waves but the dataset has only 3 rows"));
    // Serializing to memory and saving to disk must fail with the same error.
    auto file = QXmlExporter().serializeAsFileStandalone(dataset, "");
    ASSERT_FALSE(file.has_value());
    EXPECT_EQ(file.error(), expected) << ErrorFormatters::defaultFormatter().format(file.error());
    const auto path = std::filesystem::path(testing::TempDir()) / "more_waves_than_rows.xml";
    // The file is removed first, so the final check shows that the failed save created nothing.
    std::filesystem::remove(path);
    const ErrorObject saved = QXmlExporter().saveAsFileStandalone(dataset, path, "");
    EXPECT_EQ(saved, expected) << ErrorFormatters::defaultFormatter().format(saved);
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(RoundTrip, BlankLinesAroundTheWaveRowsAreNoWaves) {
    const EisDataset original = eisDataset(4);  // waves 0 to 2, wave 1 empty
    std::string file = QXmlExporter().serializeAsFileStandalone(original, "").value();
    // Stray blank lines at both ends of the first path's wave block, as another writer may leave.
    const std::string open = "<csv type=\"wave\" urn=\"u:U\"><![CDATA[\n";
    const std::size_t at = file.find(open);
    ASSERT_NE(at, std::string::npos);
    // Blank lines, one with a carriage return, go right after the block opens.
    file.insert(at + open.size(), "\n\r\n");
    // More blank lines go before the first "]]>" after the opening, which closes that same block.
    file.insert(file.find("]]>", at), "\n\r\n\n");
    auto read = QXmlImporter().importFromMemory(file);
    ASSERT_TRUE(read.has_value()) << ErrorFormatters::defaultFormatter().format(read.error());
    const auto* dataset = dynamic_cast<const EisDataset*>(read.value().object.get());
    ASSERT_NE(dataset, nullptr);
    // Two wave lists must come back, the first equal to the original, so none of the blank lines
    // became a wave.
    ASSERT_EQ(dataset->getWaves()->size(), 2u);
    EXPECT_EQ((*dataset->getWaves())[0], (*original.getWaves())[0]);
    // The wave at index 1, empty in the original, must still read back empty.
    EXPECT_TRUE(dataset->getWaveForRow(0, 1)->empty());
}

TEST(RoundTrip, ColumnOwnersThatAFileCannotTellApartAreRefused) {
    const EisDataset base = eisDataset(2);
    const LiveDataHeaderEis& h = *base.getHeader();
    // Rebuilds the header with the given sync path and potentiostat lists and keeps all tracks, so
    // only the owners' urns and polynomials change.
    const auto withPaths = [&](std::vector<PathDataHeader> paths, std::vector<PotentiostatDataHeader> potentiostats) {
        const LiveDataHeaderEis header(h.getType(), h.getShortType(), h.getMetaDataHeader(), h.getImpedancesHeaders(),
                                       std::move(paths), h.getAsyncPathsDataHeaders(), std::move(potentiostats));
        return EisDataset(header, *base.getImpedanceTracks(), *base.getPathTracks(), *base.getWaves(),
                          *base.getAsyncPathTracks(), *base.getPotentiostatTracks(), *base.getMetaTracks(),
                          jobInfo("eis-1"));
    };
    auto paths = h.getPathsDataHeaders();
    auto potentiostats = h.getPotentiostatsDataHeaders();
    // A path without urn would lend its columns to the meta columns; a potentiostat with a path's
    // urn would lend them to the path.
    auto noUrn = paths;
    // Path 1 keeps its columns and polynomial but loses its urn.
    noUrn[1] = PathDataHeader("", "I", paths[1].getColumns(), paths[1].getPolynomial());
    auto shared = potentiostats;
    // Potentiostat 0 takes the urn "u:U", which a path already uses.
    shared[0] = PotentiostatDataHeader("u:U", potentiostats[0].getColumns(), potentiostats[0].getPolynomial());
    const struct {
        EisDataset dataset;
        std::string urn;
    } cases[] = {{withPaths(noUrn, potentiostats), ""}, {withPaths(paths, shared), "u:U"}};
    for (const auto& c : cases) {
        auto file = QXmlExporter().serializeAsFileStandalone(c.dataset, "");
        ASSERT_FALSE(file.has_value()) << c.urn;
        EXPECT_EQ(file.error(), ErrorFactory::makeError<ErrorCodeEnum::RESOURCE_CONTENT_INVALID>(
                                    "the impedance dataset's columns of urn '" + c.urn +
                                    "' cannot be told apart from others in a file"));
    }
    // The unedited lists round-trip, so the refusals above come from the edits alone.
    EXPECT_EQ(roundTripProblem(withPaths(paths, potentiostats)), "");

    // The reader takes no polynomial of fewer than two coefficients.
    for (const std::vector<double>& coefficients : {std::vector<double>{}, std::vector<double>{0.5}}) {
        auto constant = paths;
        // Only path 0's polynomial changes; its urn "u:U" and columns stay.
        constant[0] = PathDataHeader("u:U", "U", paths[0].getColumns(), UserPolynomial{coefficients});
        auto file = QXmlExporter().serializeAsFileStandalone(withPaths(constant, potentiostats), "");
        ASSERT_FALSE(file.has_value());
        EXPECT_EQ(file.error(), ErrorFactory::makeError<ErrorCodeEnum::RESOURCE_CONTENT_INVALID>(
                                    std::string("the polynomial of urn 'u:U' has fewer than two coefficients")));
    }
}

}  // namespace
}  // namespace quavel::QXml
