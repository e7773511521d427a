/*
 * Imports fixture files from the source tree's measurement-file fixtures with QXmlImporter and
 * checks what each older or hand-written format yields. importMeasurement reports an import
 * failure as a test failure and returns a null pointer, so each test stops at its ASSERT_NE.
 * Versions 1 and 2 have no wave columns, so the expected wave ids and sizes are the ones the
 * importer makes up per row. Version 3 stores wave rows, and version 4 checks hardware info, a DC
 * track with odd lengths, included datasets and job status.
 */
#include "datasets/dc_dataset.hpp"
#include "datasets/eis_dataset.hpp"
#include "measurement_files/measurement.hpp"
#include "measurement_files/qxml_importer.hpp"
#include "quavel_json_common/json_common/job_parameters/dc_measurement_parameters.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>

namespace quavel::QXml {
namespace {

std::filesystem::path fixture(const char* name) {
    return std::filesystem::path(QUAVEL_SOURCE_DIR) / "tests" / "fixtures" / "measurement_files" / name;
}

// Gives null when the import fails or the object is not a Measurement; when file is given, the
// whole ImportedFile is copied there so a test can check its file_info.
std::shared_ptr<Measurement> importMeasurement(const char* name, ImportedFile* file = nullptr) {
    auto imported = QXmlImporter().importFromFile(fixture(name));
    // The error is formatted only on failure, because the ternary never calls error() on a
    // successful result.
    EXPECT_TRUE(imported.has_value()) << name << ": "
                                      << (imported ? "" : ErrorFormatters::defaultFormatter().format(imported.error()));
    if (!imported) return {};
    if (file != nullptr) *file = imported.value();
    return std::dynamic_pointer_cast<Measurement>(imported.value().object);
}

// Both versions are expected to give the same content, so one loop body checks them; SCOPED_TRACE
// names the file that failed.
TEST(LegacyMeasurementFiles, Versions1And2ReadTheirLegacyWaveTables) {
    for (const char* name : {"version1.xml", "version2.xml"}) {
        SCOPED_TRACE(name);
        auto measurement = importMeasurement(name);
        ASSERT_NE(measurement, nullptr);
        ASSERT_EQ(measurement->getDatasets().size(), 1u);
        auto eis = std::dynamic_pointer_cast<EisDataset>(measurement->getDatasets()[0]);
        ASSERT_NE(eis, nullptr);
        EXPECT_EQ(eis->getRowCount(), 3u);
        // No wave columns in the file: one wave per row, ids 0..rows-1.
        EXPECT_EQ(*eis->getWaveIds(), (Track{0, 1, 2}));
        EXPECT_EQ(*eis->getWaveSizes(), (Track{3, 3, 3}));
        EXPECT_EQ((*eis->getWaves())[0], (TrackWave{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}));
        EXPECT_EQ((*eis->getWaves())[1], (TrackWave{{0.1, 0.2}, {0.3, 0.4}, {0.5, 0.6}}));
        const LiveDataHeaderEis& header = *eis->getHeader();
        ASSERT_EQ(header.getPotentiostatsDataHeaders().size(), 1u);
        EXPECT_EQ(header.getPotentiostatsDataHeaders()[0].getPolynomial().coefficients, (std::vector<double>{1, 0.1}));
        EXPECT_EQ(header.getPathsDataHeaders()[1].getPolynomial().coefficients, (std::vector<double>{0.5, 2}));
        EXPECT_EQ(header.getImpedancesHeaders()[0].getImpedanceName(), "u.U/u.I");
        EXPECT_EQ(*eis->getImpedanceDataByName("u.U/u.I")->getTrack("phase"), (Track{-0.5, -0.25, 0}));
        EXPECT_EQ(*eis->getPotentiostatData("pot:1")->getTrack("voltage"), (Track{1.5, 2.5, 3.5}));
        // name[7] is the character after "version", so "version1.xml" expects the job id
        // "legacy-1".
        EXPECT_EQ(eis->getJobInfo().job_id, std::string("legacy-") + name[7]);
        auto* parameters = dynamic_cast<SerializableParameterStruct<AcCvParameters>*>(eis->getJobInfo().parameters.get());
        ASSERT_NE(parameters, nullptr);
        EXPECT_EQ(parameters->getParameters().scan_rate, 0.05);
        EXPECT_TRUE(parameters->getParameters().autorange);
    }
}

TEST(LegacyMeasurementFiles, Version3ReadsWaveRowsAndTheOldPotentiostatPolynomial) {
    auto measurement = importMeasurement("version3.xml");
    ASSERT_NE(measurement, nullptr);
    auto eis = std::dynamic_pointer_cast<EisDataset>(measurement->getDatasets()[0]);
    ASSERT_NE(eis, nullptr);
    // The blank line after the last wave row is no wave: row 2 has none.
    EXPECT_EQ((*eis->getWaves())[0], (TrackWave{{1, 2, 3}, {4, 5, 6}}));
    EXPECT_EQ((*eis->getWaves())[1], (TrackWave{{0.1, 0.2}, {0.3}}));
    // Row 2 has no wave row, so it gets id -1 and size 0 rather than an empty wave.
    EXPECT_EQ(*eis->getWaveIds(), (Track{0, 1, -1}));
    EXPECT_EQ(*eis->getWaveSizes(), (Track{3, 3, 0}));
    EXPECT_EQ(eis->getHeader()->getPotentiostatsDataHeaders()[0].getPolynomial().coefficients,
              (std::vector<double>{1, 0.1}));
}

TEST(LegacyMeasurementFiles, HandWrittenVersion4) {
    ImportedFile file;
    auto measurement = importMeasurement("version4.xml", &file);
    ASSERT_NE(measurement, nullptr);
    EXPECT_EQ(file.file_info.comment, "hand made");
    EXPECT_EQ(file.file_info.generator, "");

    ASSERT_TRUE(measurement->getHardwareInfo().has_value());
    const HardwareInfo& hardware = *measurement->getHardwareInfo();
    EXPECT_EQ(hardware.workstation.protocol_version, 12u);
    EXPECT_EQ(hardware.workstation.mode, WorkstationModeEnum::NORMAL);  // names are case-sensitive
    ASSERT_EQ(hardware.paths.size(), 1u);
    EXPECT_EQ(hardware.paths[0].relevance, 0.1);
    ASSERT_EQ(hardware.paths[0].gain_ranges.size(), 1u);
    EXPECT_EQ(hardware.paths[0].gain_ranges[0].index, 1);
    EXPECT_TRUE(hardware.paths[0].gain_ranges[0].enabled);
    EXPECT_EQ(hardware.cards.size(), 1u);

    auto dc = std::dynamic_pointer_cast<DcDataset>(measurement->getDatasets()[0]);
    ASSERT_NE(dc, nullptr);
    // Lengths 2abc and 1 give three rows; the fourth line is not read.
    EXPECT_EQ(dc->getRowCount(), 3u);
    // The third value is expected to read as positive infinity.
    EXPECT_EQ(*dc->getDcTrack("voltage"), (Track{0.1, -2, INFINITY}));
    ASSERT_EQ(dc->getIncludedDatasets().size(), 2u);
    EXPECT_EQ(dc->getIncludedDatasets()[0].type, DatasetType::DC);
    EXPECT_EQ(dc->getIncludedDatasets()[0].first_time_value, 1500.0);
    // NaN never compares equal, so the missing first time value of the second included dataset is
    // checked with isnan.
    EXPECT_TRUE(std::isnan(dc->getIncludedDatasets()[1].first_time_value));
    EXPECT_EQ(dc->getJobInfo().job_id, "first");
    EXPECT_EQ(dc->getJobInfo().status, JobStatusEnum::FAILED);
    EXPECT_EQ(dc->getJobInfo().error.number, ErrorCodeEnum::UNKNOWN_ERR);
}

}  // namespace
}  // namespace quavel::QXml
