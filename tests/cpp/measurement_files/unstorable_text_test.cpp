// A text that a file cannot hold as it is (a NUL, invalid UTF-8) refuses the save: the error names
// the field, and the target file is neither written nor created.

#include "measurement_files/measurement.hpp"
#include "measurement_files/measurement_test_data.hpp"
#include "measurement_files/qxml_exporter.hpp"
#include "quavel_link_json/jobs/stop_conditions/stop_conditions.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>

namespace quavel::QXml {
namespace {

using namespace quavel::measurement_test;
using namespace std::string_literals;

// What one save is made of; every case changes one text of a measurement that saves.
struct Save {
    JobInfo dcInfo = jobInfo("dc-1");
    ColumnHeader dcColumn{"voltage", "V", "urn:v"};
    std::string eisType = "EIS";
    std::string pathUrns[2] = {"u:U", "u:I"};
    std::string pathName = "U";
    std::string impedanceName = "Z";
    std::string includedJobType = "cv";
    HardwareInfo hardware = hardwareInfo();
    std::string comment = "a comment";
    std::string generator = "gen";

    Measurement measurement() const {
        LiveDataHeader dcHeader("Cyclic Voltammetry", "CV", {ColumnHeader("time", "s", "urn:t"), dcColumn});
        auto dc = std::make_shared<DcDataset>(dcHeader, dcInfo, Tracks(2, Track{1.0, 2.0}));
        DatasetInfo included = dc->getInfo();
        included.job_type = includedJobType;
        dc->getIncludedDatasets() = {included, dc->getInfo()};

        const EisDataset base = eisDataset(3);
        const LiveDataHeaderEis& h = *base.getHeader();
        auto impedances = h.getImpedancesHeaders();
        impedances[0] = ImpedanceDataHeader(impedances[0].getNumeratorPath(), impedances[0].getDenominatorPath(),
                                            impedanceName, impedances[0].getColumns());
        auto paths = h.getPathsDataHeaders();
        for (std::size_t k = 0; k < 2; ++k) {
            std::vector<ColumnHeader> columns;
            for (const ColumnHeader& c : paths[k].getColumns()) {
                columns.emplace_back(c.getDimension(), c.getUnit(), pathUrns[k]);
            }
            paths[k] = PathDataHeader(pathUrns[k], k == 0 ? pathName : paths[k].getName(), columns,
                                      paths[k].getPolynomial());
        }
        const LiveDataHeaderEis header(eisType, h.getShortType(), h.getMetaDataHeader(), impedances, paths,
                                       h.getAsyncPathsDataHeaders(), h.getPotentiostatsDataHeaders());
        auto eis = std::make_shared<EisDataset>(header, *base.getImpedanceTracks(), *base.getPathTracks(),
                                                *base.getWaves(), *base.getAsyncPathTracks(),
                                                *base.getPotentiostatTracks(), *base.getMetaTracks(), jobInfo("eis-1"));
        Measurement m(hardware);
        m.appendDataset(dc);
        m.appendDataset(eis);
        return m;
    }
};

std::string fileContent(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(UnstorableText, EveryFieldKindRefusesTheSaveAndNamesTheField) {
    const std::string nul = " holds a NUL character, which XML cannot store";
    const std::string column = "<dataset/data-structure/column> attribute ";
    const std::string columnClass = "<dataset/configuration/column-class> attribute ";
    const std::string job = "<dataset/sections/section/job-info/";
    const auto stopCondition = [](Save& s) {
        s.dcInfo.stop_conditions = {
            std::make_shared<MinLimitStopCondition>(MinLimitStopConditionParameters{"v\0x"s, 0.5})};
    };
    const struct {
        std::string field;
        std::function<void(Save&)> plant;
        std::string reason;
    } cases[] = {
        {column + "'name'", [](Save& s) { s.dcColumn = ColumnHeader("v\0x"s, "V", "urn:v"); }, nul},
        {column + "'unit'", [](Save& s) { s.dcColumn = ColumnHeader("voltage", "V\0a"s, "urn:v"); }, nul},
        {column + "'urn'", [](Save& s) { s.dcColumn = ColumnHeader("voltage", "V", "U\0a"s); }, nul},
        {column + "'unit'", [](Save& s) { s.dcColumn = ColumnHeader("voltage", "\xB5V", "urn:v"); },
         " is not valid UTF-8, which a reader would replace"},
        {"<dataset> attribute 'job-type'", [](Save& s) { s.eisType = "EIS\0x"s; }, nul},
        // Two paths whose urns differ only after the NUL would become one path.
        {columnClass + "'urn'", [](Save& s) { s.pathUrns[0] = "U\0a"s, s.pathUrns[1] = "U\0b"s; }, nul},
        {columnClass + "'name'", [](Save& s) { s.pathName = "U\0x"s; }, nul},
        {columnClass + "'impedance_name'", [](Save& s) { s.impedanceName = "Z\0x"s; }, nul},
        {"<dataset/sections/section> attribute 'job-type'", [](Save& s) { s.includedJobType = "cv\0x"s; }, nul},
        {job + "job-id>", [](Save& s) { s.dcInfo.job_id = "dc\0x"s; }, nul},
        {job + "ended>", [](Save& s) { s.dcInfo.ended = "\0"s; }, nul},
        {job + "meta/entry> attribute 'name'", [](Save& s) { s.dcInfo.job_meta = {{"k\0x"s, "v"}}; }, nul},
        {job + "meta/entry> attribute 'value'", [](Save& s) { s.dcInfo.job_meta = {{"k", "v\0x"s}}; }, nul},
        {job + "stop-conditions/stop-condition/parameters/for_dimension>", stopCondition, nul},
        {job + "message>",
         [](Save& s) { s.dcInfo.error = ErrorObject(ErrorCodeEnum::UNKNOWN_ERR, "failed: {0}", "a\0b"s); }, nul},
        {"<hardware-info/workstation> attribute 'serial_number'",
         [](Save& s) { s.hardware.workstation.serial_number = "SN\0x"s; }, nul},
        {"<hardware-info/cards/card> attribute 'firmware'", [](Save& s) { s.hardware.cards[0].firmware = "fw\0x"s; },
         nul},
        {"<quavel-fileinfo/comment>", [](Save& s) { s.comment = "c\0d"s; }, nul},
        {"<quavel-fileinfo/generator>", [](Save& s) { s.generator = "gen\0x"s; }, nul},
    };

    const auto dir = std::filesystem::path(testing::TempDir()) / "unstorable_text";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    {
        const Save intact;
        ASSERT_EQ(QXmlExporter(intact.generator, "1", false).saveAsFileStandalone(intact.measurement(), dir / "ok.xml",
                                                                                   intact.comment),
                  ErrorObject());
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field);
        Save save;
        c.plant(save);
        const Measurement measurement = save.measurement();
        const QXmlExporter exporter(save.generator, "1", false);
        const ErrorObject expected(ErrorCodeEnum::RESOURCE_CONTENT_INVALID, "resource content invalid: {0}",
                                   "the text of " + c.field + c.reason);
        auto text = exporter.serializeAsFileStandalone(measurement, save.comment);
        ASSERT_FALSE(text.has_value());
        EXPECT_EQ(text.error(), expected) << ErrorFormatters::defaultFormatter().format(text.error());

        { std::ofstream(dir / "kept.xml") << "old"; }
        const ErrorObject kept = exporter.saveAsFileStandalone(measurement, dir / "kept.xml", save.comment);
        EXPECT_EQ(kept, expected) << ErrorFormatters::defaultFormatter().format(kept);
        EXPECT_EQ(fileContent(dir / "kept.xml"), "old");
        const ErrorObject absent = exporter.saveAsFileStandalone(measurement, dir / "new" / "absent.xml", save.comment);
        EXPECT_EQ(absent, expected) << ErrorFormatters::defaultFormatter().format(absent);
        EXPECT_FALSE(std::filesystem::exists(dir / "new"));
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace quavel::QXml
