// Datasets at the edges of what the file format holds: saved and read back, they stay equal.

#include "measurement_files/measurement_test_data.hpp"
#include "measurement_files/round_trip.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace quavel::QXml {
namespace {

using namespace quavel::measurement_test;
using round_trip::roundTripProblem;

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
            for (std::size_t r = 0; r < rows; ++r) tracks[0][r] = 0.1 * static_cast<double>(r + 1);
            if (rows == 3) tracks[0][1] = std::numeric_limits<double>::quiet_NaN();
            const DcDataset dataset(LiveDataHeader("Ramp", "ramp", {ColumnHeader(column.name, column.unit, column.urn)}),
                                    jobInfo("dc-1"), std::move(tracks));
            EXPECT_EQ(roundTripProblem(dataset), "")
                << '"' << column.name << "\" \"" << column.unit << "\" \"" << column.urn << "\", " << rows << " rows";
        }
    }
}

TEST(RoundTrip, FilesWrittenWithEmptyHeaderFieldsStillRead) {
    // Two columns, every header text empty: each header line holds just the ';'.
    const DcDataset dataset(LiveDataHeader("", "", {ColumnHeader("", "", ""), ColumnHeader("", "", "")}), jobInfo(""),
                            Tracks{{1.0, 2.0}, {3.0, 4.0}});
    const std::string file = QXmlExporter().serializeAsFileStandalone(dataset, "").value();
    EXPECT_NE(file.find("<![CDATA[\n;\n;\n;\n1;3\n2;4\n]]>"), std::string::npos) << file;
    EXPECT_EQ(roundTripProblem(dataset), "");
}

// Wave lists whose first, last or only waves are empty.
EisDataset withWaves(std::size_t rows, const std::vector<TrackWave>& waves) {
    const EisDataset base = eisDataset(rows);
    return EisDataset(*base.getHeader(), *base.getImpedanceTracks(), *base.getPathTracks(), waves,
                      *base.getAsyncPathTracks(), *base.getPotentiostatTracks(), *base.getMetaTracks(), jobInfo("eis-1"));
}

TEST(RoundTrip, EmptyWavesKeepTheirPlaces) {
    const Track wave{1.0, -0.5, 0.25};
    const std::vector<TrackWave> cases[] = {
        {{{}, wave, {}}, {wave, {}, {}}},
        {{{}}, {{}, {}, {}, {}}},
        {{wave, {}, {}, wave}, {}},
        {{}, {{}}},
    };
    for (const auto& waves : cases) {
        EXPECT_EQ(roundTripProblem(withWaves(4, waves)), "") << waves[0].size() << " and " << waves[1].size() << " waves";
    }
}

TEST(RoundTrip, BlankLinesAroundTheWaveRowsAreNoWaves) {
    const EisDataset original = eisDataset(4);  // waves 0 to 2, wave 1 empty
    std::string file = QXmlExporter().serializeAsFileStandalone(original, "").value();
    // Stray blank lines at both ends of the first path's wave block, as another writer may leave.
    const std::string open = "<csv type=\"wave\" urn=\"u:U\"><![CDATA[\n";
    const std::size_t at = file.find(open);
    ASSERT_NE(at, std::string::npos);
    file.insert(at + open.size(), "\n\r\n");
    file.insert(file.find("]]>", at), "\n\r\n\n");
    auto read = QXmlImporter().importFromMemory(file);
    ASSERT_TRUE(read.has_value()) << ErrorFormatters::defaultFormatter().format(read.error());
    const auto* dataset = dynamic_cast<const EisDataset*>(read.value().object.get());
    ASSERT_NE(dataset, nullptr);
    ASSERT_EQ(dataset->getWaves()->size(), 2u);
    EXPECT_EQ((*dataset->getWaves())[0], (*original.getWaves())[0]);
    EXPECT_TRUE(dataset->getWaveForRow(0, 1)->empty());
}

}  // namespace
}  // namespace quavel::QXml
