/*
 * Round-trip tests for the XML exporter and importer. Each test builds DC or EIS data with the
 * shared test-data helpers and writes it through QXmlExporter into a standalone document, in
 * memory or in a file. It reads the result back through QXmlImporter and compares it field by
 * field, and track values bit for bit. Other tests pin the text layout of the written document,
 * the form of its creation timestamp, and the refusal of datasets whose tracks contradict their
 * header. The last checks what a failed save leaves on disk.
 */
#include "measurement_files/measurement.hpp"
#include "measurement_files/qxml_exporter.hpp"
#include "measurement_files/qxml_importer.hpp"
#include "measurement_files/measurement_test_data.hpp"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace quavel::QXml {
namespace {

using namespace quavel::measurement_test;

// Compares the raw bytes of the doubles, so NaN payloads, infinities and the sign of zero must
// survive exactly; operator== would fail every NaN and treat -0.0 and 0.0 as equal. The empty
// check keeps memcmp from receiving the data() pointer of an empty vector, which may be null.
bool sameBits(const Track& a, const Track& b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

// Records a non-fatal failure with the formatted error and returns an empty string, so the test
// goes on and the later find() checks fail instead of the test stopping here.
std::string text(const Expected<std::string>& result) {
    EXPECT_TRUE(result.has_value()) << (result ? "" : ErrorFormatters::defaultFormatter().format(result.error()));
    return result ? result.value() : std::string();
}

// Serialises with an exporter built from the texts "gen" and "9" and the given compact flag, and
// with the comment "a comment", which DocumentLayout later searches for.
std::string standalone(const XmlSerializable& object, bool compact = false) {
    return text(QXmlExporter("gen", "9", compact).serializeAsFileStandalone(object, "a comment"));
}

template <class T>
std::shared_ptr<T> importAs(const std::string& file) {
    // Uses EXPECT rather than ASSERT because gtest's ASSERT macros only work in functions
    // returning void. On a failed import or a wrong object type the result is null, so each caller
    // must ASSERT_NE on it before dereferencing.
    auto imported = QXmlImporter().importFromMemory(file);
    EXPECT_TRUE(imported.has_value()) << (imported ? "" : ErrorFormatters::defaultFormatter().format(imported.error()));
    if (!imported) return {};
    // dynamic_pointer_cast returns null when the imported root is another type, for example a
    // DcDataset requested from a file whose root is a measurement.
    auto object = std::dynamic_pointer_cast<T>(imported.value().object);
    EXPECT_NE(object, nullptr);
    return object;
}

std::string errorText(const ErrorObject& error) { return ErrorFormatters::defaultFormatter().format(error); }

// Checks the header texts and columns first, then the tracks one by one, so a failure names the
// track index.
void expectSameDc(const DcDataset& a, const DcDataset& b) {
    EXPECT_EQ(a.getHeader()->getType(), b.getHeader()->getType());
    EXPECT_EQ(a.getHeader()->getShortType(), b.getHeader()->getShortType());
    EXPECT_EQ(a.getHeader()->getColumns(), b.getHeader()->getColumns());
    // ASSERT, not EXPECT, so that the loop never indexes past the shorter of the two track lists.
    ASSERT_EQ(a.getTracks()->size(), b.getTracks()->size());
    for (std::size_t i = 0; i < a.getTracks()->size(); ++i) {
        EXPECT_TRUE(sameBits((*a.getTracks())[i], (*b.getTracks())[i])) << "track " << i;
    }
}

// A DC dataset built from two sections must keep both sections' row counts and job infos through
// the XML file, as well as its merged tracks.
TEST(MeasurementXml, DcDatasetWithSeveralSectionsRoundTrips) {
    DcDataset combined = dcDataset(100);
    // Appends a five-row dataset with job id "dc-2" to the hundred-row one; afterwards the
    // combined dataset lists two included datasets.
    ASSERT_TRUE(combined.append(dcDataset(5, 0.0, "dc-2"), 1.0));
    ASSERT_EQ(combined.getIncludedDatasets().size(), 2u);

    const std::string file = standalone(Measurement(std::make_shared<DcDataset>(combined)));
    // The header lines carry sanitised texts; the column attributes the real ones.
    EXPECT_NE(file.find("time;voltage;cur,rent\ns;V;m,A\nurn:t;urn:v;urn,i\n"), std::string::npos);
    auto measurement = importAs<Measurement>(file);
    ASSERT_NE(measurement, nullptr);
    ASSERT_EQ(measurement->getDatasets().size(), 1u);
    auto read = std::dynamic_pointer_cast<DcDataset>(measurement->getDatasets()[0]);
    ASSERT_NE(read, nullptr);
    expectSameDc(*read, combined);
    // The combined dataset reports the first section's job id, "dc-1", while the second section
    // keeps "dc-2" in its own entry.
    EXPECT_EQ(read->getJobInfo().job_id, "dc-1");
    ASSERT_EQ(read->getIncludedDatasets().size(), 2u);
    EXPECT_EQ(read->getIncludedDatasets()[1].num_rows, 5u);
    EXPECT_EQ(read->getIncludedDatasets()[1].jobInfo.job_id, "dc-2");
    EXPECT_EQ(read->getIncludedDatasets()[0].first_time_value, 0.0);

    // A single measurement reads back with an empty included list.
    auto single = importAs<DcDataset>(standalone(dcDataset(3)));
    ASSERT_NE(single, nullptr);
    EXPECT_TRUE(single->getIncludedDatasets().empty());
    EXPECT_EQ(single->getJobInfo().job_id, "dc-1");
    // Compares against a freshly built dcDataset(3), which relies on the test-data helper
    // producing the same values on each call.
    expectSameDc(*single, dcDataset(3));
}

// Every header group of an EIS dataset (meta, impedances, paths, async paths, potentiostats) and
// every track group must read back equal. Its per-path waves must too, including an empty wave.
TEST(MeasurementXml, EisDatasetWithWavesRoundTrips) {
    const EisDataset original = eisDataset(6);
    auto read = importAs<EisDataset>(standalone(original));
    ASSERT_NE(read, nullptr);
    const LiveDataHeaderEis& a = *original.getHeader();
    const LiveDataHeaderEis& b = *read->getHeader();
    EXPECT_TRUE(a == b);
    EXPECT_EQ(a.getMetaDataHeader(), b.getMetaDataHeader());
    EXPECT_EQ(a.getImpedancesHeaders(), b.getImpedancesHeaders());  // names and columns too
    EXPECT_EQ(a.getPathsDataHeaders(), b.getPathsDataHeaders());     // names and polynomials too
    EXPECT_EQ(a.getAsyncPathsDataHeaders(), b.getAsyncPathsDataHeaders());
    EXPECT_EQ(a.getPotentiostatsDataHeaders(), b.getPotentiostatsDataHeaders());
    EXPECT_EQ(read->getRowCount(), 6u);
    // Compares two lists of track groups; the ASSERTs stop this lambda only, and the test goes on.
    const auto sameGroups = [](const std::vector<Tracks>& x, const std::vector<Tracks>& y) {
        ASSERT_EQ(x.size(), y.size());
        for (std::size_t i = 0; i < x.size(); ++i) {
            ASSERT_EQ(x[i].size(), y[i].size());
            for (std::size_t j = 0; j < x[i].size(); ++j) EXPECT_TRUE(sameBits(x[i][j], y[i][j]));
        }
    };
    // The meta tracks are a single group, so each side is wrapped in a one-element vector to reuse
    // the group comparison.
    sameGroups({*original.getMetaTracks()}, {*read->getMetaTracks()});
    sameGroups(*original.getImpedanceTracks(), *read->getImpedanceTracks());
    sameGroups(*original.getPathTracks(), *read->getPathTracks());
    sameGroups(*original.getAsyncPathTracks(), *read->getAsyncPathTracks());
    sameGroups(*original.getPotentiostatTracks(), *read->getPotentiostatTracks());
    ASSERT_EQ(read->getWaves()->size(), 2u);
    for (std::size_t k = 0; k < 2; ++k) {
        const TrackWave& x = (*original.getWaves())[k];
        const TrackWave& y = (*read->getWaves())[k];
        ASSERT_EQ(x.size(), y.size());  // the empty wave 1 keeps its place
        for (std::size_t w = 0; w < x.size(); ++w) EXPECT_TRUE(sameBits(x[w], y[w])) << k << "/" << w;
    }
    // getWaveForRow(k, w) is compared below with (*getWaves())[k][w]; entry 1 of path 0 is the
    // empty wave that must stay empty after the round trip.
    EXPECT_TRUE(read->getWaveForRow(0, 1)->empty());
    EXPECT_EQ(*read->getWaveForRow(1, 2), (*original.getWaves())[1][2]);
    // Looks up the impedance by its dotted name, while the XML attributes carry the colon form
    // checked in the next test.
    EXPECT_EQ(read->getImpedanceDataByName("u.A.x/u.I")->tracks.size(), 1u);
}

TEST(MeasurementXml, ImpedanceUrnsKeepTheirColons) {
    const std::string file = standalone(eisDataset(2));
    // The urn, numerator and denominator attributes keep their colons, and impedance_name carries
    // the dotted form; both appear side by side in one element.
    EXPECT_NE(file.find("urn=\"u:A:x/u:I\" numerator=\"u:A:x\" denominator=\"u:I\" impedance_name=\"u.A.x/u.I\""),
              std::string::npos);
    EXPECT_NE(file.find("<column urn=\"u:A:x/u:I\" name=\"|impedance|\" type=\"double\" unit=\"Ohm\"/>"),
              std::string::npos);
}

// An EIS dataset combined from four rows and three rows must read back with both sections and with
// seven rows in total.
TEST(MeasurementXml, CombinedEisDatasetKeepsItsSections) {
    EisDataset combined = eisDataset(4);
    ASSERT_TRUE(combined.append(eisDataset(3), 2.0));
    auto read = importAs<EisDataset>(standalone(combined));
    ASSERT_NE(read, nullptr);
    ASSERT_EQ(read->getIncludedDatasets().size(), 2u);
    EXPECT_EQ(read->getIncludedDatasets()[0].num_rows, 4u);
    // The second section reads back with type AC, the type an EIS section carries in the file.
    EXPECT_EQ(read->getIncludedDatasets()[1].type, DatasetType::AC);
    EXPECT_EQ(read->getRowCount(), 7u);
    // Wave counts of path 0 must match the combined dataset, so appending also joins the waves.
    EXPECT_EQ((*read->getWaves())[0].size(), (*combined.getWaves())[0].size());
}

// Saves a measurement with hardware info and one dataset of each kind to a file under directories
// that do not yet exist. The test then reads it back in full and reads its info block alone.
TEST(MeasurementXml, MeasurementWithHardwareAndBothKindsRoundTripsThroughAFile) {
    Measurement measurement(hardwareInfo());
    measurement.appendDataset(std::make_shared<DcDataset>(dcDataset(4)));
    measurement.appendDataset(std::make_shared<EisDataset>(eisDataset(3)));
    const auto dir = std::filesystem::path(testing::TempDir()) / "qxml_roundtrip" / "a" / "b" / "c";
    // Three parent_path() calls from .../qxml_roundtrip/a/b/c reach qxml_roundtrip; removing it
    // forces the save to create all three missing directories.
    std::filesystem::remove_all(dir.parent_path().parent_path().parent_path());
    const auto path = dir / "m.xml";
    // A default-constructed ErrorObject is the success value of saveAsFileStandalone.
    ASSERT_EQ(QXmlExporter().saveAsFileStandalone(measurement, path, "c"), ErrorObject());

    auto imported = QXmlImporter().importFromFile(path);
    ASSERT_TRUE(imported.has_value()) << errorText(imported.error());
    // A default-built exporter writes the type of the root object, format version 4, generator
    // "lib_quavel_link" and generator version "0.1".
    EXPECT_EQ(imported.value().file_info.type, "quavel-measurement");
    EXPECT_EQ(imported.value().file_info.file_version, 4u);
    EXPECT_EQ(imported.value().file_info.generator, "lib_quavel_link");
    EXPECT_EQ(imported.value().file_info.generator_version, "0.1");
    EXPECT_EQ(imported.value().file_info.comment, "c");
    auto read = std::dynamic_pointer_cast<Measurement>(imported.value().object);
    ASSERT_NE(read, nullptr);
    ASSERT_TRUE(read->getHardwareInfo().has_value());
    EXPECT_EQ(*read->getHardwareInfo(), hardwareInfo());
    ASSERT_EQ(read->getDatasets().size(), 2u);
    EXPECT_NE(std::dynamic_pointer_cast<DcDataset>(read->getDatasets()[0]), nullptr);
    EXPECT_NE(std::dynamic_pointer_cast<EisDataset>(read->getDatasets()[1]), nullptr);

    // readFileInfo reads only the info block, and it must give the same comment as the full
    // import.
    auto info = QXmlImporter().readFileInfo(path);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info.value().comment, "c");
    std::filesystem::remove_all(dir.parent_path().parent_path().parent_path());
}

// Pins the exact text of written documents: the bare payload, the indented standalone form, the
// compact form and the root name of a dataset written on its own.
TEST(QXmlExporter, DocumentLayout) {
    Measurement empty;
    // serialize() writes only the payload, without declaration or info block; an empty measurement
    // becomes one self-closing element.
    const std::string payload = text(QXmlExporter().serialize(empty));
    EXPECT_EQ(payload, "<quavel-measurement/>\n");

    const std::string file = standalone(Measurement(std::make_shared<DcDataset>(dcDataset(2))));
    // The standalone form opens with the XML declaration, then the root, then the info block, with
    // four spaces per nesting level.
    EXPECT_TRUE(file.starts_with("<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?>\n<quavel-measurement>\n"
                                 "    <quavel-fileinfo>\n        <type>quavel-measurement</type>\n"
                                 "        <file-version>4</file-version>\n"))
        << file.substr(0, 300);
    // The payload element sits after the info block and has the same name as the root, so the root
    // contains an inner quavel-measurement element.
    EXPECT_NE(file.find("</quavel-fileinfo>\n    <quavel-measurement>\n        <dataset type=\"DC\""), std::string::npos);
    // A measurement without hardware info writes no hardware-info element at all.
    EXPECT_EQ(file.find("hardware-info"), std::string::npos);

    const std::string compact = standalone(Measurement(), true);
    // Compact output contains no newline followed by indentation anywhere.
    EXPECT_EQ(compact.find("\n    "), std::string::npos);
    EXPECT_NE(compact.find("<comment>a comment</comment></quavel-fileinfo><quavel-measurement/></quavel-measurement>"),
              std::string::npos);
    const std::string noComment = text(QXmlExporter("g", "v", true).serializeAsFileStandalone(Measurement(), ""));
    // An empty comment is written as an explicit open and close pair, not as a self-closing
    // element.
    EXPECT_NE(noComment.find("<comment></comment>"), std::string::npos);

    // A dataset written alone has the root "dataset".
    const std::string lone = standalone(dcDataset(1), true);
    // In compact form the root element follows the declaration directly, and the info block names
    // the type "dataset".
    EXPECT_NE(lone.find("?><dataset><quavel-fileinfo><type>dataset</type>"), std::string::npos);
}

// The timestamp has the form YYYY-MM-DDTHH:MM:SS, 19 characters, or that form plus a dot and six
// fraction digits, 26 characters. Three calls make it likely that both forms are seen.
TEST(QXmlExporter, CreationTimestampForm) {
    for (int i = 0; i < 3; ++i) {
        auto stamp = makeCreationTimestamp();
        ASSERT_TRUE(stamp.has_value());
        const std::string& s = stamp.value();
        ASSERT_TRUE(s.size() == 19 || s.size() == 26) << s;
        EXPECT_EQ(s[4], '-');
        EXPECT_EQ(s[10], 'T');
        EXPECT_EQ(s[16], ':');
        if (s.size() == 26) {
            EXPECT_EQ(s[19], '.');
            // When the long form is chosen its fraction is not all zeros, so a whole second is
            // written in the short form.
            EXPECT_NE(s.substr(20), "000000");
        }
    }
}

// The saved file's creation timestamp is the local time of the save: it lies between the clock
// read just before and just after (which a mix-up of its fields, say minutes and seconds, breaks).
TEST(QXmlExporter, SavedCreationTimestampLiesBetweenTheClockBeforeAndAfter) {
    namespace pt = boost::posix_time;
    // The local-time stamp is read back through readFileInfo and parsed with Boost so that it can
    // be compared with Boost's clock readings before and after.
    const auto path = std::filesystem::path(testing::TempDir()) / "qxml_creation_timestamp.xml";
    pt::ptime before = pt::microsec_clock::local_time();
    // A moment whose minutes equal its seconds would hide such a mix-up: wait for the next second.
    while (before.time_of_day().minutes() == before.time_of_day().seconds()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        before = pt::microsec_clock::local_time();
    }
    // Saved with an empty comment; only the timestamp of the info block matters here.
    ASSERT_EQ(QXmlExporter().saveAsFileStandalone(dcDataset(3), path, ""), ErrorObject());
    const pt::ptime after = pt::microsec_clock::local_time();
    const auto info = QXmlImporter().readFileInfo(path);
    // Removed before the ASSERTs so that a failed check does not leave the file behind.
    std::filesystem::remove(path);
    ASSERT_TRUE(info.has_value());
    std::string stamp = info.value().creation_timestamp;
    ASSERT_TRUE(stamp.size() == 19 || stamp.size() == 26) << stamp;
    ASSERT_EQ(stamp[10], 'T') << stamp;
    // Boost's time_from_string expects a space between date and time, so the 'T' at index 10 is
    // swapped for one.
    stamp[10] = ' ';
    const pt::ptime saved = pt::time_from_string(stamp);
    // Both bounds are inclusive, so a save that falls within one clock tick of before or after
    // still passes.
    EXPECT_LE(before, saved) << "saved " << info.value().creation_timestamp << ", clock before "
                             << pt::to_iso_extended_string(before);
    EXPECT_LE(saved, after) << "saved " << info.value().creation_timestamp << ", clock after "
                            << pt::to_iso_extended_string(after);
}

// The exporter must refuse a dataset whose track lengths do not match its header, whether it is
// serialised alone or inside a measurement. It also must not touch an existing file when such a
// save fails.
TEST(QXmlExporter, RefusesADatasetWhoseTracksDoNotMatchItsHeader) {
    // Two columns are declared, but the second track holds one value while the first holds two.
    Tracks shortTracks{Track{1.0, 2.0}, Track{1.0}};
    const DcDataset broken(LiveDataHeader("t", "s", {ColumnHeader("a", "", ""), ColumnHeader("b", "", "")}),
                           JobInfo(), std::move(shortTracks));
    // Both serialisations fail with RESOURCE_CONTENT_INVALID, so the check runs for a dataset
    // nested in a measurement as well as for a lone one.
    for (const auto& result : {QXmlExporter().serialize(broken), QXmlExporter().serialize(Measurement(
                                                                     std::make_shared<DcDataset>(broken)))}) {
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().number, ErrorCodeEnum::RESOURCE_CONTENT_INVALID);
    }
    Tracks missing;
    // The EIS header declares a frequency meta column, but the dataset is given no meta tracks.
    const EisDataset brokenEis(LiveDataHeaderEis("EIS", "eis", {ColumnHeader("frequency", "", "")}, {}, {}, {}, {}),
                               {}, {}, {}, {}, {}, Tracks{}, JobInfo());
    EXPECT_FALSE(QXmlExporter().serialize(brokenEis).has_value());

    // A failed save leaves the existing file as it was.
    const auto path = std::filesystem::path(testing::TempDir()) / "qxml_keep.xml";
    { std::ofstream(path) << "old"; }
    // The save returns an error, and the pre-existing file still holds exactly "old".
    EXPECT_NE(QXmlExporter().saveAsFileStandalone(broken, path, ""), ErrorObject());
    std::stringstream content;
    content << std::ifstream(path).rdbuf();
    EXPECT_EQ(content.str(), "old");
    std::filesystem::remove(path);
}

// Two save failures and their error codes: a path that runs through a regular file, and a target
// that is a non-empty directory.
TEST(QXmlExporter, SaveErrors) {
    const auto base = std::filesystem::path(testing::TempDir()) / "qxml_save_errors";
    std::filesystem::remove_all(base);
    std::filesystem::create_directories(base);
    { std::ofstream(base / "file") << "x"; }
    // base/file is a regular file, so nothing can be created under it; the error text names the
    // full target path.
    const ErrorObject underFile = QXmlExporter().saveAsFileStandalone(Measurement(), base / "file" / "m.xml", "");
    EXPECT_EQ(underFile.number, ErrorCodeEnum::FILE_COULD_NOT_BE_OPENED);
    EXPECT_EQ(errorText(underFile), "file '" + (base / "file" / "m.xml").string() +
                                        "' could not be opened: could not open the file for writing");

    // A directory in the target's place: the rename fails, the temporary file does not stay.
    std::filesystem::create_directories(base / "dir" / "inner");
    // The target is a directory holding "inner", so writing the content succeeds but moving it
    // into place fails, giving FILE_COULD_NOT_BE_WRITTEN.
    const ErrorObject onDirectory = QXmlExporter().saveAsFileStandalone(Measurement(), base / "dir", "");
    EXPECT_EQ(onDirectory.number, ErrorCodeEnum::FILE_COULD_NOT_BE_WRITTEN);
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(base)) ++entries;
    // Two entries, "file" and "dir", means no temporary file was left in base by the failed save.
    EXPECT_EQ(entries, 2u);
    std::filesystem::remove_all(base);
}

}  // namespace
}  // namespace quavel::QXml
