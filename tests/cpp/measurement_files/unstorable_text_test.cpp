// A text that a file cannot hold as it is (a NUL, invalid UTF-8, a character that XML 1.0 has no
// place for) refuses the save: the error names the field, and the target file is neither written
// nor created. Every other text reads back exactly as it was given.

#include "measurement_files/measurement.hpp"
#include "measurement_files/measurement_test_data.hpp"
#include "measurement_files/qxml_exporter.hpp"
#include "measurement_files/qxml_importer.hpp"
#include "quavel_link_json/jobs/stop_conditions/stop_conditions.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>

#include <unistd.h>

namespace quavel::QXml {
namespace {

using namespace quavel::measurement_test;
using namespace std::string_literals;

// What one save is made of; every case changes one text of a measurement that saves.
struct Save {
    // Each field holds one text that measurement() or the exporter uses. Every default text
    // stores, so a refused save can only come from the one field a case replaces.
    JobInfo dcInfo = jobInfo("dc-1");
    // Becomes the second column of the DC table, after a fixed time column, which is why the
    // read-back getters look at column index 1.
    ColumnHeader dcColumn{"voltage", "V", "urn:v"};
    std::string eisType = "EIS";
    // One urn for each of the first two EIS paths. measurement() also gives every column of that
    // path the same urn.
    std::string pathUrns[2] = {"u:U", "u:I"};
    // Only the first path takes this name; the second keeps the name it has in eisDataset(3).
    std::string pathName = "U";
    std::string impedanceName = "Z";
    std::string includedJobType = "cv";
    HardwareInfo hardware = hardwareInfo();
    std::string comment = "a comment";
    std::string generator = "gen";
    // Sections that describe more rows than the table holds: such a file saves, but does not read.
    bool includedSections = true;

    // Builds a fresh measurement from the current fields on every call, so a case changes a field
    // first and calls this afterwards. The DC dataset is appended first and the EIS dataset
    // second, and ReadBack depends on that order.
    Measurement measurement() const {
        LiveDataHeader dcHeader("Cyclic Voltammetry", "CV", {ColumnHeader("time", "s", "urn:t"), dcColumn});
        auto dc = std::make_shared<DcDataset>(dcHeader, dcInfo, Tracks(2, Track{1.0, 2.0}));
        // A copy of the DC dataset's own info, given a different job type, so a text planted in
        // includedJobType reaches the sections.
        DatasetInfo included = dc->getInfo();
        included.job_type = includedJobType;
        // Two section entries, the altered copy first, describe the single DC table. With
        // includedSections false the list stays as the dataset made it.
        if (includedSections) dc->getIncludedDatasets() = {included, dc->getInfo()};

        // A complete EIS dataset whose header parts and tracks are reused; only the texts that
        // Save holds are replaced below.
        const EisDataset base = eisDataset(3);
        const LiveDataHeaderEis& h = *base.getHeader();
        auto impedances = h.getImpedancesHeaders();
        // Rebuilds the first impedance header from its own paths and columns, so that only its
        // name changes.
        impedances[0] = ImpedanceDataHeader(impedances[0].getNumeratorPath(), impedances[0].getDenominatorPath(),
                                            impedanceName, impedances[0].getColumns());
        auto paths = h.getPathsDataHeaders();
        // Touches only the first two path headers, one for each entry of pathUrns.
        for (std::size_t k = 0; k < 2; ++k) {
            std::vector<ColumnHeader> columns;
            for (const ColumnHeader& c : paths[k].getColumns()) {
                // Each column keeps its dimension and unit but takes the path's urn. A NUL planted
                // in a urn therefore reaches both the path and its columns.
                columns.emplace_back(c.getDimension(), c.getUnit(), pathUrns[k]);
            }
            paths[k] = PathDataHeader(pathUrns[k], k == 0 ? pathName : paths[k].getName(), columns,
                                      paths[k].getPolynomial());
        }
        // Replaces the type with eisType and keeps every other header part from the base dataset.
        const LiveDataHeaderEis header(eisType, h.getShortType(), h.getMetaDataHeader(), impedances, paths,
                                       h.getAsyncPathsDataHeaders(), h.getPotentiostatsDataHeaders());
        auto eis = std::make_shared<EisDataset>(header, *base.getImpedanceTracks(), *base.getPathTracks(),
                                                *base.getWaves(), *base.getAsyncPathTracks(),
                                                *base.getPotentiostatTracks(), *base.getMetaTracks(), jobInfo("eis-1"));
        // The hardware info is stored with the measurement, so the hardware fields are written
        // into the file header.
        Measurement m(hardware);
        m.appendDataset(dc);
        m.appendDataset(eis);
        return m;
    }
};

// Reads the whole file as raw bytes. A file that cannot be opened reads as an empty string.
std::string fileContent(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A scratch directory of the running test's own (the tests may run side by side), gone with it.
struct Scratch {
    // The process id and the test name make the directory unique, so tests running side by side in
    // other processes never share it.
    std::filesystem::path dir = std::filesystem::path(testing::TempDir()) /
                                fmt::format("unstorable_text_{}_{}", ::getpid(),
                                            testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears anything a run that ended before its destructor left behind, then creates the
    // directory empty.
    Scratch() {
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
    }
    // Removes the directory together with every file a test wrote into it.
    ~Scratch() { std::filesystem::remove_all(dir); }
};

// Every way to save `save` fails with RESOURCE_CONTENT_INVALID and `reason`; nothing is written:
// an existing file keeps its content, an absent one and its directory are not made.
void expectRefused(const Save& save, const std::string& reason) {
    // Tries the save three ways: serialized to memory, saved over an existing file, and saved into
    // a directory that does not exist yet. Each way must return the same error.
    const Scratch scratch;
    const Measurement measurement = save.measurement();
    const QXmlExporter exporter(save.generator, "1", false);
    // The reason is the single parameter of the template. Because the whole ErrorObject is
    // compared, the reason must match character for character.
    const ErrorObject expected(ErrorCodeEnum::RESOURCE_CONTENT_INVALID, "resource content invalid: {0}", reason);
    auto text = exporter.serializeAsFileStandalone(measurement, save.comment);
    // An unexpected success stops the function here, so the file checks below never run on a
    // measurement that saved.
    ASSERT_FALSE(text.has_value());
    EXPECT_EQ(text.error(), expected) << ErrorFormatters::defaultFormatter().format(text.error());

    { std::ofstream(scratch.dir / "kept.xml") << "old"; }
    const ErrorObject kept = exporter.saveAsFileStandalone(measurement, scratch.dir / "kept.xml", save.comment);
    EXPECT_EQ(kept, expected) << ErrorFormatters::defaultFormatter().format(kept);
    // Unchanged content shows that a refused save does not leave even a partial write behind.
    EXPECT_EQ(fileContent(scratch.dir / "kept.xml"), "old");
    const ErrorObject absent =
        exporter.saveAsFileStandalone(measurement, scratch.dir / "new" / "absent.xml", save.comment);
    EXPECT_EQ(absent, expected) << ErrorFormatters::defaultFormatter().format(absent);
    // Checks the missing parent directory and not only the file, so a save that created
    // directories and then failed would still be caught.
    EXPECT_FALSE(std::filesystem::exists(scratch.dir / "new"));
}

// The measurement and file information that `save`, saved and read back, gives.
struct ReadBack {
    // Null when savedAndRead reported a failure; callers check for that before calling dc() or
    // eis().
    std::shared_ptr<Measurement> measurement;
    QuavelFileInfo fileInfo;

    // at() throws std::out_of_range when the dataset is missing, and the reference dynamic_cast
    // throws std::bad_cast when it has another type.
    const DcDataset& dc() const { return dynamic_cast<const DcDataset&>(*measurement->getDatasets().at(0)); }
    const EisDataset& eis() const { return dynamic_cast<const EisDataset&>(*measurement->getDatasets().at(1)); }
};

// Save is taken by value, so turning off the sections does not change the caller's copy. Sections
// that describe more rows than the table holds would save but not read back.
ReadBack savedAndRead(Save save, bool compact) {
    save.includedSections = false;
    const QXmlExporter exporter(save.generator, "1", compact);
    auto text = exporter.serializeAsFileStandalone(save.measurement(), save.comment);
    if (!text.has_value()) {
        ADD_FAILURE() << ErrorFormatters::defaultFormatter().format(text.error());
        // ADD_FAILURE records the failure without stopping the test. The empty ReadBack then has a
        // null measurement, so loops over many cases keep going.
        return {};
    }
    // The text is read back from memory, so no file is involved in these round trips.
    auto imported = QXmlImporter().importFromMemory(std::string_view(text.value()));
    if (!imported.has_value()) {
        ADD_FAILURE() << ErrorFormatters::defaultFormatter().format(imported.error());
        return {};
    }
    // dynamic_pointer_cast yields null when the imported object is not a Measurement.
    return {std::dynamic_pointer_cast<Measurement>(imported.value().object), imported.value().file_info};
}

// Plants one text in each field kind that the file holds. The expected reason is always "the text
// of ", then the field path, then the reason suffix.
TEST(UnstorableText, EveryFieldKindRefusesTheSaveAndNamesTheField) {
    const std::string nul = " holds a NUL character, which XML cannot store";
    const std::string column = "<dataset/data-structure/column> attribute ";
    const std::string columnClass = "<dataset/configuration/column-class> attribute ";
    const std::string job = "<dataset/sections/section/job-info/";
    // Replaces all stop conditions of the DC job with a single one whose dimension text holds a
    // NUL. The s suffix keeps everything after the NUL; a plain literal turned into std::string
    // would end at the NUL.
    const auto stopCondition = [](Save& s) {
        s.dcInfo.stop_conditions = {
            std::make_shared<MinLimitStopCondition>(MinLimitStopConditionParameters{"v\0x"s, 0.5})};
    };
    // Each row gives the field path as the error names it, how to plant the text, and the suffix
    // of the reason.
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

    {
        // First proves that the unaltered Save writes a file, so each refusal below comes from the
        // planted text and not from the base measurement. The block removes that scratch directory
        // before the loop starts.
        const Scratch scratch;
        const Save intact;
        ASSERT_EQ(QXmlExporter(intact.generator, "1", false)
                      .saveAsFileStandalone(intact.measurement(), scratch.dir / "ok.xml", intact.comment),
                  ErrorObject());
    }
    // SCOPED_TRACE adds the field to every failure message, because several rows share assertions
    // and one row's field also appears in a second row.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field);
        // A fresh Save for each case makes sure exactly one text differs from the intact
        // measurement.
        Save save;
        c.plant(save);
        expectRefused(save, "the text of " + c.field + c.reason);
    }
}

// Crosses six kinds of character with six fields, 36 refused saves in all. This shows the
// character check applies to every kind of field, not only to the field where a character tends to
// occur.
TEST(UnstorableText, CharactersXmlCannotHoldRefuseTheSaveInEveryKindOfField) {
    // A scanned GS1 code carries the group separator; none of these may appear in XML 1.0 at all.
    const struct {
        // The text to plant, and the reason suffix the error must end with for it.
        std::string text;
        std::string reason;
    } kinds[] = {
        {"(01)09501101530003\x1D(10)AB", " holds the control character U+001D, which XML 1.0 cannot store"},
        {"a\x01", " holds the control character U+0001, which XML 1.0 cannot store"},
        {"\x1B[0m", " holds the control character U+001B, which XML 1.0 cannot store"},
        {"v\x0B", " holds the control character U+000B, which XML 1.0 cannot store"},
        {"x\xEF\xBF\xBE", " holds the noncharacter U+FFFE, which XML 1.0 cannot store"},
        {"\xEF\xBF\xBFy", " holds the noncharacter U+FFFF, which XML 1.0 cannot store"},
    };
    const struct {
        std::string field;
        // Writes the given text into one field of the Save.
        std::function<void(Save&, const std::string&)> plant;
    } fields[] = {
        {"<quavel-fileinfo/comment>", [](Save& s, const std::string& t) { s.comment = t; }},
        {"<quavel-fileinfo/generator>", [](Save& s, const std::string& t) { s.generator = t; }},
        {"<dataset/data-structure/column> attribute 'unit'",
         [](Save& s, const std::string& t) { s.dcColumn = ColumnHeader("voltage", t, "urn:v"); }},
        {"<dataset/sections/section/job-info/meta/entry> attribute 'value'",
         [](Save& s, const std::string& t) { s.dcInfo.job_meta = {{"sample", t}}; }},
        // The message as formatted comes before the last error with its parameters.
        {"<dataset/sections/section/job-info/message>",
         [](Save& s, const std::string& t) { s.dcInfo.error = ErrorObject(ErrorCodeEnum::UNKNOWN_ERR, "{0}", t); }},
        {"<hardware-info/cards/card> attribute 'firmware'",
         [](Save& s, const std::string& t) { s.hardware.cards[0].firmware = t; }},
    };
    // Fields form the outer loop, so a failure trace groups by field.
    for (const auto& field : fields) {
        for (const auto& kind : kinds) {
            SCOPED_TRACE(field.field + " <- " + kind.text);
            Save save;
            field.plant(save, kind.text);
            // Builds the reason the same way as the NUL cases, so both tests check one message
            // format.
            expectRefused(save, "the text of " + field.field + kind.reason);
        }
    }
}

// Runs 14 texts through 12 fields, in both normal and compact output: 336 round trips. Each must
// read back byte for byte.
TEST(StoredText, WhiteSpaceAndLineBreaksReadBackExactlyInEveryKindOfField) {
    // Attribute values lose raw tabs and line breaks to a reader's normalisation, element texts
    // their carriage returns, and a text of white space alone vanished.
    const std::string kinds[] = {"a\tb", "line1\nline2", "a\r\nb", "a\rb", "\r", "   ", "\t", "\n", "\r\n",
                                 " \t\n", "  padded  ", "\nx\n", "del\x7F", "a&b<c>\"'"};
    using Get = std::function<std::string(const ReadBack&)>;
    const struct {
        const char* field;
        std::function<void(Save&, const std::string&)> plant;
        // Reads the same field back from the imported measurement or file information.
        Get get;
    } fields[] = {
        {"comment", [](Save& s, const std::string& t) { s.comment = t; }, [](const ReadBack& r) { return r.fileInfo.comment; }},
        {"generator", [](Save& s, const std::string& t) { s.generator = t; },
         [](const ReadBack& r) { return r.fileInfo.generator; }},
        {"column name", [](Save& s, const std::string& t) { s.dcColumn = ColumnHeader(t, "V", "urn:v"); },
         [](const ReadBack& r) { return r.dc().getHeader()->getColumns().at(1).getDimension(); }},
        {"column unit", [](Save& s, const std::string& t) { s.dcColumn = ColumnHeader("voltage", t, "urn:v"); },
         [](const ReadBack& r) { return r.dc().getHeader()->getColumns().at(1).getUnit(); }},
        {"column urn", [](Save& s, const std::string& t) { s.dcColumn = ColumnHeader("voltage", "V", t); },
         [](const ReadBack& r) { return r.dc().getHeader()->getColumns().at(1).getUrn(); }},
        {"job type", [](Save& s, const std::string& t) { s.eisType = t; },
         [](const ReadBack& r) { return r.eis().getHeader()->getType(); }},
        {"job id", [](Save& s, const std::string& t) { s.dcInfo.job_id = t; },
         [](const ReadBack& r) { return r.dc().getJobInfo().job_id; }},
        {"meta key", [](Save& s, const std::string& t) { s.dcInfo.job_meta = {{t, "v"}}; },
         [](const ReadBack& r) {
             // Returns "?" unless there is exactly one entry whose value is still "v". A lost,
             // split or extra entry then fails the comparison instead of throwing.
             const auto& meta = r.dc().getJobInfo().job_meta;
             return meta.size() == 1 && meta.begin()->second == "v" ? meta.begin()->first : "?";
         }},
        {"meta value", [](Save& s, const std::string& t) { s.dcInfo.job_meta = {{"k", t}}; },
         [](const ReadBack& r) { return r.dc().getJobInfo().job_meta.at("k"); }},
        {"error message", [](Save& s, const std::string& t) { s.dcInfo.error = ErrorObject(ErrorCodeEnum::UNKNOWN_ERR, t); },
         [](const ReadBack& r) { return r.dc().getJobInfo().error.message; }},
        {"serial number", [](Save& s, const std::string& t) { s.hardware.workstation.serial_number = t; },
         [](const ReadBack& r) { return r.measurement->getHardwareInfo()->workstation.serial_number; }},
        {"card firmware", [](Save& s, const std::string& t) { s.hardware.cards[0].firmware = t; },
         [](const ReadBack& r) { return r.measurement->getHardwareInfo()->cards.at(0).firmware; }},
    };
    // Compact and normal output may write white space differently, so both are checked.
    for (const bool compact : {false, true}) {
        for (const auto& field : fields) {
            for (const std::string& kind : kinds) {
                SCOPED_TRACE(std::string(field.field) + " <- \"" + kind + "\"" + (compact ? " compact" : ""));
                Save save;
                field.plant(save, kind);
                const ReadBack read = savedAndRead(save, compact);
                // A null measurement means savedAndRead has already recorded the failure;
                // continuing avoids dereferencing null in get.
                if (read.measurement == nullptr) continue;
                EXPECT_EQ(field.get(read), kind);
            }
        }
    }
}

// Checks that white-space-only error parameters in the middle of the list are neither dropped nor
// moved.
TEST(StoredText, WhiteSpaceErrorParameterKeepsItsPlace) {
    Save save;
    // Parameters "  " and "\t" sit between "a" and "b". If either vanished, "b" would move to an
    // earlier place and the ErrorObject comparison would fail.
    save.dcInfo.error = ErrorObject(ErrorCodeEnum::UNKNOWN_ERR, "{0}|{1}|{2}|{3}", "a", "  ", "\t", "b");
    const ReadBack read = savedAndRead(save, false);
    ASSERT_NE(read.measurement, nullptr);
    EXPECT_EQ(read.dc().getJobInfo().error, save.dcInfo.error);
}

// A creation timestamp leaves out its fraction of a second when that is zero, which makes the
// header seven bytes shorter: lengths are reckoned with the timestamp that each text holds.
constexpr std::size_t kFullTimestamp = std::string_view("2026-12-13T06:27:05.123456").size();

// Offset just past the first closing tag with this name.
std::size_t elementEnd(std::string_view text, std::string_view name) {
    const std::string close = fmt::format("</{}>", name);
    return text.find(close) + close.size();
}

// Byte count between the opening and closing creation-timestamp tags. It is 26 with a fraction of
// a second and 19 without one.
std::size_t timestampLength(std::string_view text) {
    constexpr std::string_view open = "<creation-timestamp>";
    const std::size_t from = text.find(open) + open.size();
    return text.find("</creation-timestamp>", from) - from;
}

// The exact text the default formatter must produce. The byte count is what the text takes once
// written, and the limit comes from the importer's own constant.
std::string tooLong(const char* field, std::size_t bytes, std::size_t end) {
    return fmt::format("resource content invalid: the text of <quavel-fileinfo/{}> takes {} bytes in the file, so "
                       "the file information would end at byte {}, past the first {} bytes of the file, where it "
                       "is looked for",
                       field, bytes, end, QXmlImporter::kFileInfoPrefixBytes);
}

// The file information must end within the first kFileInfoPrefixBytes bytes, because readFileInfo
// looks only there. The test checks a comment that ends exactly at the limit, one byte past it,
// and a refused save through each kind of target.
TEST(StoredText, FileInformationEndsWithinWhatItsReaderLooksAt) {
    constexpr std::size_t kLimit = QXmlImporter::kFileInfoPrefixBytes;
    const auto format = [](const ErrorObject& e) { return ErrorFormatters::defaultFormatter().format(e); };
    const Scratch scratch;
    Save plain;
    // With the comment empty, the measured header holds no comment bytes, so overhead is
    // everything except the comment.
    plain.comment.clear();
    const QXmlExporter exporter(plain.generator, "1", false);
    const std::string text = exporter.serializeAsFileStandalone(plain.measurement(), "").value();
    // Measured rather than assumed: the header apart from the comment, with a full timestamp.
    const std::size_t overhead = elementEnd(text, "quavel-fileinfo") - timestampLength(text) + kFullTimestamp;

    // Exactly at the limit: the file information reads.
    Save fits;
    // overhead + (kLimit − overhead) puts the end of the file information at kLimit exactly, when
    // the timestamp is full.
    fits.comment = std::string(kLimit - overhead, 'c');
    ASSERT_EQ(exporter.saveAsFileStandalone(fits.measurement(), scratch.dir / "fits.xml", fits.comment), ErrorObject());
    const std::string written = fileContent(scratch.dir / "fits.xml");
    // The saved file may carry the short timestamp. Then its end is kLimit − 26 + 19, that is
    // kLimit − 7, and the expected value adjusts for either length.
    EXPECT_EQ(elementEnd(written, "quavel-fileinfo"), kLimit - kFullTimestamp + timestampLength(written));
    // readFileInfo reads only the prefix, so getting the comment back shows that an end at the
    // limit is still found.
    const auto info = QXmlImporter().readFileInfo(scratch.dir / "fits.xml");
    ASSERT_TRUE(info.has_value()) << format(info.error());
    EXPECT_EQ(info.value().comment, fits.comment);

    // One byte more is refused, naming the field and the limit; made in a whole second, the same
    // header is shorter and fits.
    Save over = fits;
    // One more byte puts the end at kLimit + 1 with a full timestamp.
    over.comment += "c";
    // A save made in a whole second writes the short timestamp and ends at kLimit − 6, which fits,
    // so the attempt is repeated. At most three such successes are tolerated, and each one must
    // really have the short timestamp.
    for (int attempt = 0;; ++attempt) {
        auto result = exporter.serializeAsFileStandalone(over.measurement(), over.comment);
        if (!result.has_value()) {
            // Each 'c' is written as one byte, so the reported byte count equals the comment's
            // length.
            EXPECT_EQ(format(result.error()), tooLong("comment", over.comment.size(), kLimit + 1));
            break;
        }
        ASSERT_LT(attempt, 3);
        ASSERT_EQ(timestampLength(result.value()), kFullTimestamp - 7);
    }

    // A long generator, and a comment whose characters take more bytes written than given: the
    // one that takes the most is named; nothing is written.
    Save generator = plain;
    // Say kLimit were 4096: the generator takes 2048 bytes. The 1025 '<' characters are each
    // written in four bytes, 4100 in all, so the comment takes the most and is the field named.
    generator.generator = std::string(kLimit / 2, 'g');
    generator.comment = std::string(kLimit / 4 + 1, '<');
    // The generator is given to the exporter and not to each save, so it needs an exporter of its
    // own.
    const QXmlExporter longGenerator(generator.generator, "1", false);
    { std::ofstream(scratch.dir / "kept.xml") << "old"; }
    for (const auto& target : {scratch.dir / "kept.xml", scratch.dir / "new" / "absent.xml"}) {
        const ErrorObject refused = longGenerator.saveAsFileStandalone(generator.measurement(), target, generator.comment);
        // Replaces the plain generator's bytes in overhead with the long one's and adds the
        // comment's written bytes, on top of a header measured with a full timestamp.
        const std::size_t end = overhead - plain.generator.size() + generator.generator.size() +
                                4 * generator.comment.size();
        const std::string why = format(refused);
        // Either end is accepted, because the header may have been made in a whole second, which
        // makes it 7 bytes shorter.
        EXPECT_TRUE(why == tooLong("comment", 4 * generator.comment.size(), end) ||
                    why == tooLong("comment", 4 * generator.comment.size(), end - 7))
            << why;
    }
    // The checks after the loop cover both targets, since each failed save above had its chance to
    // write.
    EXPECT_EQ(fileContent(scratch.dir / "kept.xml"), "old");
    EXPECT_FALSE(std::filesystem::exists(scratch.dir / "new"));
}

}  // namespace
}  // namespace quavel::QXml
