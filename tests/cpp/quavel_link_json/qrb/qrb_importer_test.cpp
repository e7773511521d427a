/*
 * Tests the snapshot importer, which turns metadata JSON text, a 0x00 separator and a payload of
 * packed doubles into a DC or an EIS dataset. Helpers build each snapshot from a boost::json
 * object, so a test can change one member before serialising it. The `as` helper casts the result
 * to a dataset class and reports any import error. The tests cover both dataset kinds, optional
 * header members, how the protocol version selects the wave layout or is refused, the exact error
 * for each check, hostile numbers and metadata mutations, typed imports that report a class
 * mismatch, and reading from files.
 */
#include "quavel_link_json/qrb/qrb_importer.hpp"

#include "datasets/payload_builder.hpp"
#include "support/sim_process.hpp"
#include "test_support/hostile_json.hpp"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

namespace quavel {
namespace {

using payload_test::appendDoubles;
using payload_test::packDoubles;

using Bytes = std::vector<std::byte>;

// metadata text, the separator, the payload.
Bytes container(std::string_view metadata, const Bytes& payload) {
    // The buffer is sized for metadata, separator and payload together. std::copy of an empty
    // payload copies nothing, so it needs no empty check.
    Bytes out(metadata.size() + 1 + payload.size());
    std::memcpy(out.data(), metadata.data(), metadata.size());
    out[metadata.size()] = std::byte{0};
    std::copy(payload.begin(), payload.end(), out.begin() + static_cast<std::ptrdiff_t>(metadata.size() + 1));
    return out;
}

// Serialises the metadata compactly before the separator. Members appear in the order they were
// inserted into the object.
Bytes snapshot(const boost::json::object& metadata, const Bytes& payload) {
    return container(boost::json::serialize(metadata), payload);
}

// Gives raw text bytes with no separator, used for inputs that must fail before any JSON is read.
Bytes textBytes(std::string_view text) {
    Bytes out(text.size());
    std::memcpy(out.data(), text.data(), text.size());
    return out;
}

// The payload is read column by column, so dcPayload's six doubles become three rows: time 0, 1,
// 2, then voltage 0.5, 0.25, 0.
boost::json::object dcHeader() {
    return boost::json::parse(R"({
        "measurement_type": "Cyclic Voltammetry", "measurement_type_short": "CV",
        "columns": {"dimensions": ["time", "voltage"], "units": ["s", "V"], "urns": ["", ""]}})")
        .as_object();
}

// One synchronous path with a dc column; meta columns frequency, wave_id, wave_size.
boost::json::object eisHeader() {
    return boost::json::parse(R"({
        "measurement_type": "EIS", "measurement_type_short": "eis",
        "meta": {"dimensions": ["frequency", "wave_id", "wave_size"], "units": ["Hz", "", ""], "urns": ["", "", ""]},
        "impedances": [], "async_paths": [], "potentiostats": [],
        "paths": [{"uri": "u:P", "name": "P", "dimensions": ["dc"], "units": ["V"], "urns": [""]}]})")
        .as_object();
}

// The metadata the workstation writes for a result: resource description, workstation
// information and the result header.
boost::json::object metadata(const char* subType, boost::json::object dataHeader, std::uint64_t protocolVersion = 12) {
    // The protocol version defaults to 12, which the version test reads in the current layout.
    // job_info.type is "cv" for DATASET_DC and "eis" for any other sub type. Tests edit the
    // returned object before serialising it.
    boost::json::object m;
    m["resource_id"] = "r-1";
    m["type"] = "JOB_RESULT";
    m["sub_type"] = subType;
    m["workstation_info"] = boost::json::object{{"serial_number", "TQ8-0001"}, {"protocol_version", protocolVersion}};
    m["header"] = boost::json::object{
        {"job_info", {{"job_id", "job-7"}, {"type", subType == std::string_view("DATASET_DC") ? "cv" : "eis"}}},
        {"job_data_header", std::move(dataHeader)}};
    return m;
}

// DC: time 0, 1, 2 and voltage 0.5, 0.25, 0 (whose bytes are all 0x00).
Bytes dcPayload() { return packDoubles({0, 1, 2, 0.5, 0.25, 0}); }

// Two rows of wave id 0 and size 3, a dc column, then six wave values: one wave of 3 values in
// the current layout, two waves of 3 (one per row) in the legacy one.
Bytes eisPayload() {
    // Column by column: frequency 1000, 100; wave_id 0, 0; wave_size 3, 3; path dc 0.1, 0.2. That
    // is 8 column values, followed by the 6 wave samples 11 to 16.
    return packDoubles({1000, 100, 0, 0, 3, 3, 0.1, 0.2, 11, 12, 13, 14, 15, 16});
}

// Returns null both when the import failed, after recording a failure with the formatted message,
// and when the dataset has another class. Callers therefore assert non-null before using the
// result.
template <class T>
std::shared_ptr<T> as(const Expected<std::shared_ptr<DataSet>>& result) {
    if (!result) {
        ADD_FAILURE() << "import failed: " << formatErrorMessage(result.error().message, result.error().message_parameters);
        return nullptr;
    }
    auto typed = std::dynamic_pointer_cast<T>(result.value());
    EXPECT_NE(typed, nullptr) << "wrong dataset class";
    return typed;
}

// Builds the expected error with the importer's message template; detail fills {0}. Tests compare
// whole error objects, so code, template and parameters must all match.
ErrorObject contentInvalid(std::string detail) {
    return ErrorObject(ErrorCodeEnum::RESOURCE_CONTENT_INVALID, "resource content invalid: {0}", std::move(detail));
}

ErrorObject jsonMalformed(std::string detail) {
    return ErrorObject(ErrorCodeEnum::JSON_MALFORMED, "json malformed: {0}", std::move(detail));
}

TEST(QrbImporter, DcSnapshotBecomesDcDataset) {
    // Six doubles over the two header columns give three rows.
    const auto dc = as<DcDataset>(QrbImporter().importFromMemory(snapshot(metadata("DATASET_DC", dcHeader()), dcPayload())));
    ASSERT_NE(dc, nullptr);
    EXPECT_EQ(dc->getRowCount(), 3u);
    EXPECT_EQ(*dc->getDcTrack("time"), (Track{0, 1, 2}));
    // 0x00 bytes inside the payload belong to it: only the first one of the file separates.
    EXPECT_EQ(*dc->getDcTrack("voltage"), (Track{0.5, 0.25, 0}));
    EXPECT_EQ(dc->getJobInfo().job_id, "job-7");
}

TEST(QrbImporter, EisSnapshotBecomesEisDataset) {
    auto meta = metadata("DATASET_AC", eisHeader());
    // The declared row count of 2 tells the reader where the 8 column values end and the 6 wave
    // samples begin.
    meta["header"].as_object()["number_of_rows"] = 2;
    const auto eis = as<EisDataset>(QrbImporter().importFromMemory(snapshot(meta, eisPayload())));
    ASSERT_NE(eis, nullptr);
    EXPECT_EQ(eis->getRowCount(), 2u);
    EXPECT_EQ(*eis->getFrequencies(), (Track{1000, 100}));
    // Checks the first column of the first path, which holds the dc values of the two rows.
    EXPECT_EQ(eis->getPathTracks()->at(0).at(0), (Track{0.1, 0.2}));
    EXPECT_EQ(*eis->getWaveForRow(0, 1), (Track{11, 12, 13}));
    EXPECT_EQ(eis->getJobInfo().job_id, "job-7");
}

TEST(QrbImporter, OptionalHeaderParts) {
    // Without "job_info" the dataset has a default one; without "number_of_rows" the row count
    // follows from the payload (exact here: no wave block).
    auto meta = metadata("DATASET_AC", eisHeader());
    meta["header"].as_object().erase("job_info");
    // Eight doubles over four columns make two rows: frequency 1, 2; wave ids 0, 0; wave sizes 0,
    // 0; dc 5, 6. With zero wave sizes no samples follow, so 8 / 4 = 2 rows is exact.
    const auto eis = as<EisDataset>(QrbImporter().importFromMemory(snapshot(meta, packDoubles({1, 2, 0, 0, 0, 0, 5, 6}))));
    ASSERT_NE(eis, nullptr);
    EXPECT_EQ(eis->getRowCount(), 2u);
    EXPECT_EQ(eis->getJobInfo().job_id, "");

    // A data header without the keys its reader needs is an empty header: no columns, no rows.
    const auto dc = as<DcDataset>(QrbImporter().importFromMemory(
        snapshot(metadata("DATASET_DC", boost::json::object{{"columns", 1}}), dcPayload())));
    ASSERT_NE(dc, nullptr);
    EXPECT_EQ(dc->getRowCount(), 0u);
    EXPECT_TRUE(dc->getTracks()->empty());

    // A "size" that matches, or that is no number, passes.
    auto sized = metadata("DATASET_DC", dcHeader());
    // 48 is the payload length, 6 doubles times 8 bytes. The double 48.0 also passes because its
    // value is exact, unlike the 1.5 rejected in the hostile-values test.
    sized["size"] = 48;
    EXPECT_TRUE(QrbImporter().importFromMemory(snapshot(sized, dcPayload())).has_value());
    sized["size"] = "100";
    EXPECT_TRUE(QrbImporter().importFromMemory(snapshot(sized, dcPayload())).has_value());
    sized["size"] = 48.0;
    EXPECT_TRUE(QrbImporter().importFromMemory(snapshot(sized, dcPayload())).has_value());
}

TEST(QrbImporter, ProtocolVersionSelectsWaveLayoutOrIsRefused) {
    // waves is the number of waves read for the first wave entry. Version 9 uses the legacy
    // layout, one wave per row, so 11 to 16 splits into two waves. Versions 0 and 12 use the
    // current layout with one wave. Version 13 is refused unless the check is off, and is then
    // read in the current layout.
    const struct {
        std::uint64_t version;
        bool ignore;
        std::size_t waves;  // 0: refused
    } cases[] = {
        {0, false, 1}, {9, false, 2}, {12, false, 1}, {13, false, 0},
        {0, true, 1},  {9, true, 2},  {12, true, 1},  {13, true, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "version " << c.version << ", ignore " << c.ignore);
        auto meta = metadata("DATASET_AC", eisHeader(), c.version);
        meta["header"].as_object()["number_of_rows"] = 2;
        const auto result = QrbImporter(c.ignore).importFromMemory(snapshot(meta, eisPayload()));
        if (c.waves == 0) {
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error(), ErrorObject(ErrorCodeEnum::PROTOCOL_VERSION_MISMATCH, "protocol version mismatch"));
            continue;
        }
        const auto eis = as<EisDataset>(result);
        ASSERT_NE(eis, nullptr);
        const TrackWave& waves = eis->getWaves()->at(0);
        ASSERT_EQ(waves.size(), c.waves);
        EXPECT_EQ(waves[0], (Track{11, 12, 13}));
        if (c.waves == 2) EXPECT_EQ(waves[1], (Track{14, 15, 16}));
    }

    // With the check off, a snapshot without workstation information reads as the library's
    // own version (current layout).
    auto meta = metadata("DATASET_AC", eisHeader());
    // Without the check, missing workstation_info is no error. With the check on it fails as
    // "missing workstation_info", as the error table shows.
    meta.erase("workstation_info");
    meta["header"].as_object()["number_of_rows"] = 2;
    const auto eis = as<EisDataset>(QrbImporter(true).importFromMemory(snapshot(meta, eisPayload())));
    ASSERT_NE(eis, nullptr);
    EXPECT_EQ(eis->getWaves()->at(0).size(), 1u);
}

// The constructor flag defaults to false and can be changed later; each import uses the value
// current at its call. Version 13 is accepted only while the flag is on.
TEST(QrbImporter, SettingIsKeptUntilChanged) {
    QrbImporter importer;
    EXPECT_FALSE(importer.getIgnoreProtocolVersionMismatch());
    importer.setIgnoreProtocolVersionMismatch(true);
    EXPECT_TRUE(importer.getIgnoreProtocolVersionMismatch());
    EXPECT_TRUE(importer.importFromMemory(snapshot(metadata("DATASET_DC", dcHeader(), 13), dcPayload())).has_value());
    importer.setIgnoreProtocolVersionMismatch(false);
    EXPECT_FALSE(importer.importFromMemory(snapshot(metadata("DATASET_DC", dcHeader(), 13), dcPayload())).has_value());
}

// Wraps depth empty arrays in one object, e.g. depth 2 gives {"a":[[]]}. Depth 32 is the case the
// importer rejects as too deep.
std::string nested(int depth) {
    std::string text = "{\"a\":";
    for (int i = 0; i < depth; ++i) text += "[";
    for (int i = 0; i < depth; ++i) text += "]";
    return text + "}";
}

// Each input must fail with exactly the listed error object, and the table also fixes which check
// comes first.
TEST(QrbImporter, EveryCheckHasItsError) {
    using boost::json::object;
    // Applies one edit to otherwise valid DC metadata and packs it with the DC payload, so the
    // error can come only from that edit.
    const auto with = [](auto change) {
        object m = metadata("DATASET_DC", dcHeader());
        change(m);
        return snapshot(m, dcPayload());
    };
    const auto header = [](object& m) -> object& { return m["header"].as_object(); };
    const ErrorObject separator =
        contentInvalid("missing metadata/payload separator (0x00): not a valid 'With Header' (.qrb) file");
    const ErrorObject noWorkstation = contentInvalid("missing workstation_info: cannot verify the protocol version");
    const ErrorObject noVersion =
        contentInvalid("missing workstation_info.protocol_version: cannot verify the protocol version");
    const ErrorObject noHeader = jsonMalformed("resource metadata 'header' is missing or not an object");
    const ErrorObject noDataHeader = jsonMalformed("'job_data_header' is missing or not an object");
    const ErrorObject noSubType = contentInvalid("'sub_type' is missing or not a string");

    // Notes on the table below. 12 doubles are 96 bytes against a declared 100. {"size": 0} has no
    // workstation_info, yet it fails on size, so the size check runs before the version check. A
    // lone separator leaves empty metadata text, which is incomplete JSON. An empty object fails
    // on workstation_info while the check is on, and on header when it is off. A lower-case sub
    // type is not accepted.
    const struct {
        const char* name;
        Bytes input;
        bool ignore;
        ErrorObject expected;
    } cases[] = {
        {"empty input", {}, false, separator},
        {"no separator", textBytes(R"({"sub_type": "DATASET_DC"})"), false, separator},
        {"only the separator", Bytes{std::byte{0}}, false, jsonMalformed("incomplete JSON")},
        {"truncated JSON", container("{\"a\": ", dcPayload()), false, jsonMalformed("incomplete JSON")},
        {"trailing comma", container("{\"a\": 1,}", {}), false, jsonMalformed("syntax error")},
        {"comment", container("{} // c", {}), false, jsonMalformed("extra data")},
        {"text after the value", container("{} {}", {}), false, jsonMalformed("extra data")},
        {"invalid UTF-8", container("{\"a\": \"\xff\"}", {}), false, jsonMalformed("syntax error")},
        {"nested too deep", container(nested(32), {}), false, jsonMalformed("too deep")},
        {"array", container("[1]", {}), false, ErrorObject(ErrorCodeEnum::JSON_OBJECT_EXPECTED, "json object expected")},
        {"size mismatch", container(R"({"size": 100})", packDoubles(std::vector<double>(12, 1.0))), false,
         contentInvalid("payload size 96 does not match the declared size 100")},
        {"size checked before the version", container(R"({"size": 0})", {std::byte{1}}), false,
         contentInvalid("payload size 1 does not match the declared size 0")},
        {"empty metadata object", container("{}", {}), false, noWorkstation},
        {"empty metadata object, check off", container("{}", {}), true, noHeader},
        {"workstation_info not an object", with([](object& m) { m["workstation_info"] = "TQ8"; }), false,
         noWorkstation},
        {"protocol_version missing", with([](object& m) { m["workstation_info"].as_object().erase("protocol_version"); }),
         false, noVersion},
        {"protocol_version a string",
         with([](object& m) { m["workstation_info"].as_object()["protocol_version"] = "12"; }), false, noVersion},
        {"protocol_version newer", with([](object& m) { m["workstation_info"].as_object()["protocol_version"] = 13; }),
         false, ErrorObject(ErrorCodeEnum::PROTOCOL_VERSION_MISMATCH, "protocol version mismatch")},
        {"header missing", with([](object& m) { m.erase("header"); }), false, noHeader},
        {"header an array", with([](object& m) { m["header"] = boost::json::array{}; }), false, noHeader},
        {"job_data_header missing", with([&](object& m) { header(m).erase("job_data_header"); }), false, noDataHeader},
        {"job_data_header null", with([&](object& m) { header(m)["job_data_header"] = nullptr; }), false,
         noDataHeader},
        {"sub_type missing", with([](object& m) { m.erase("sub_type"); }), false, noSubType},
        {"sub_type a number", with([](object& m) { m["sub_type"] = 1; }), false, noSubType},
        {"sub_type lower case", with([](object& m) { m["sub_type"] = "dataset_dc"; }), false,
         contentInvalid("unsupported dataset sub_type 'dataset_dc'")},
        {"sub_type unknown", with([](object& m) { m["sub_type"] = "DATASET_XY"; }), false,
         contentInvalid("unsupported dataset sub_type 'DATASET_XY'")},
    };
    // SCOPED_TRACE names the failing case; the formatted message shows the text of the error
    // actually returned.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = QrbImporter(c.ignore).importFromMemory(c.input);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), c.expected)
            << formatErrorMessage(result.error().message, result.error().message_parameters);
    }
}

TEST(QrbImporter, HostileValuesAreErrorsNotExceptions) {
    using boost::json::object;
    using boost::json::value;
    // Covers negative, fractional, too large for a 64-bit integer, negative fractional, and the
    // smallest int64 value.
    const value counts[] = {-1, 1.5, 1e300, -0.5, std::numeric_limits<std::int64_t>::min()};
    const auto numberPlaces = {"size", "workstation_info.protocol_version", "header.number_of_rows"};
    for (const char* place : numberPlaces) {
        for (const value& count : counts) {
            SCOPED_TRACE(::testing::Message() << place << " = " << boost::json::serialize(count));
            object m = metadata("DATASET_AC", eisHeader());
            if (place == std::string_view("size")) m["size"] = count;
            if (place == std::string_view("workstation_info.protocol_version")) m["workstation_info"].as_object()["protocol_version"] = count;
            if (place == std::string_view("header.number_of_rows")) m["header"].as_object()["number_of_rows"] = count;
            // Even with the version check off, a bad protocol_version is still read and rejected
            // as not exact.
            for (const bool ignore : {false, true}) {
                const auto result = QrbImporter(ignore).importFromMemory(snapshot(m, eisPayload()));
                ASSERT_FALSE(result.has_value());
                EXPECT_EQ(result.error(), contentInvalid(std::string(place) + ": not exact"));
            }
        }
    }

    // Values inside the records that their readers cannot convert.
    const struct {
        const char* name;
        const char* subType;
        std::function<void(object&)> change;
        const char* message;
    } records[] = {
        {"job_meta value a number", "DATASET_DC",
         [](object& m) { m["header"].as_object()["job_info"].as_object()["job_meta"] = object{{"k", 1}}; },
         "header.job_info: value is not a string"},
        {"DC dimension a number", "DATASET_DC",
         [](object& m) {
             m["header"].as_object()["job_data_header"].as_object()["columns"].as_object()["dimensions"] =
                 boost::json::array{1, 2};
         },
         "header.job_data_header: value is not a string"},
        {"path dimension a number", "DATASET_AC",
         [](object& m) {
             m["header"].as_object()["job_data_header"].as_object()["paths"] = boost::json::array{
                 object{{"uri", "u:P"}, {"name", "P"}, {"dimensions", {1}}, {"units", {""}}, {"urns", {""}}}};
         },
         "header.job_data_header: value is not a string"},
    };
    // Each edit puts a non-string where a record reader expects a string. The failure comes back
    // as JSON_MALFORMED with the header section named. The DC payload is used for both sub types,
    // because the header error is expected before any row is read.
    for (const auto& r : records) {
        SCOPED_TRACE(r.name);
        object m = metadata(r.subType, r.subType == std::string_view("DATASET_DC") ? dcHeader() : eisHeader());
        r.change(m);
        const auto result = QrbImporter().importFromMemory(snapshot(m, dcPayload()));
        // Where a reader gives up, the snapshot is malformed; the reader says why.
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), jsonMalformed(r.message));
    }
}

// base must import cleanly first, so every later failure comes from the mutation that
// forEachMutation describes. Each mutated document is tried with the version check on and off.
TEST(QrbImporter, EveryMutationOfTheMetadataIsADatasetOrAnError) {
    // Each member of the metadata replaced by hostile values or removed: the import returns,
    // with a dataset or with one of the importer's own errors.
    for (const char* subType : {"DATASET_DC", "DATASET_AC"}) {
        auto base = metadata(subType, subType == std::string_view("DATASET_DC") ? dcHeader() : eisHeader());
        // Declares 112 bytes, the 14 doubles of eisPayload, so the size check passes for the
        // unmutated metadata.
        base["size"] = eisPayload().size();
        base["header"].as_object()["number_of_rows"] = 2;
        ASSERT_TRUE(QrbImporter().importFromMemory(snapshot(base, eisPayload())).has_value());
        test::forEachMutation(base, [&](const std::string& description, const boost::json::value& document) {
            const Bytes input = container(boost::json::serialize(document), eisPayload());
            for (const bool ignore : {false, true}) {
                const auto result = QrbImporter(ignore).importFromMemory(input);
                if (result.has_value()) continue;
                const ErrorCodeEnum code = result.error().number;
                EXPECT_TRUE(code == ErrorCodeEnum::RESOURCE_CONTENT_INVALID || code == ErrorCodeEnum::JSON_MALFORMED ||
                            code == ErrorCodeEnum::JSON_OBJECT_EXPECTED ||
                            code == ErrorCodeEnum::PROTOCOL_VERSION_MISMATCH)
                    << subType << ", " << description << ": "
                    << formatErrorMessage(result.error().message, result.error().message_parameters);
            }
        });
    }
}

// The payload is 8 doubles: frequency 1000, 100; wave ids 0, 1; wave sizes 1e18, 1e300; dc 0.1,
// 0.2. Against a declared 2^60 rows, the result may hold at most the 2 rows that 64 bytes can
// carry.
TEST(QrbImporter, HostileSizesAllocateNothingTheyCannotBack) {
    // A row count and wave sizes far beyond the payload: the builder derives what the bytes hold.
    auto meta = metadata("DATASET_AC", eisHeader());
    meta["header"].as_object()["number_of_rows"] = std::uint64_t{1} << 60;
    const Bytes payload = packDoubles({1000, 100, 0, 1, 1e18, 1e300, 0.1, 0.2});
    const auto eis = as<EisDataset>(QrbImporter().importFromMemory(snapshot(meta, payload)));
    ASSERT_NE(eis, nullptr);
    EXPECT_LE(eis->getRowCount(), 2u);
}

// A typed import gives the dataset when its class matches and makeDatasetTypeMismatchError when it
// does not. The test also checks that this helper returns the expected RESOURCE_CONTENT_INVALID
// object.
TEST(QrbImporter, TypedImports) {
    const QrbImporter importer;
    const Bytes dc = snapshot(metadata("DATASET_DC", dcHeader()), dcPayload());
    auto acMetadata = metadata("DATASET_AC", eisHeader());
    acMetadata["header"].as_object()["number_of_rows"] = 2;
    const Bytes ac = snapshot(acMetadata, eisPayload());
    const ErrorObject mismatch = contentInvalid("imported dataset type does not match the requested type");
    EXPECT_EQ(makeDatasetTypeMismatchError(), mismatch);

    auto asDc = importer.importFromMemoryAsDcDataset(dc);
    ASSERT_TRUE(asDc.has_value());
    EXPECT_EQ(asDc.value()->getRowCount(), 3u);
    auto asEis = importer.importFromMemoryAsEisDataset(ac);
    ASSERT_TRUE(asEis.has_value());
    EXPECT_EQ(*asEis.value()->getFrequencies(), (Track{1000, 100}));

    auto acAsDc = importer.importFromMemoryAsDcDataset(ac);
    ASSERT_FALSE(acAsDc.has_value());
    EXPECT_EQ(acAsDc.error(), mismatch);
    auto dcAsEis = importer.importFromMemoryAsEisDataset(dc);
    ASSERT_FALSE(dcAsEis.has_value());
    EXPECT_EQ(dcAsEis.error(), mismatch);

    // Damaged content keeps its own error.
    auto damaged = importer.importFromMemoryAsEisDataset(container("{", {}));
    ASSERT_FALSE(damaged.has_value());
    EXPECT_EQ(damaged.error().number, ErrorCodeEnum::JSON_MALFORMED);
}

// Passing the length to the std::string keeps embedded 0x00 bytes, the separator among them, in
// the written file.
void writeBytes(const std::string& path, const Bytes& bytes) {
    test::writeFile(path, std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// File imports add their own errors for missing, unreadable and empty files, and otherwise return
// the same results as memory imports.
TEST(QrbImporter, Files) {
    const test::TempDir dir;
    const QrbImporter importer;

    const std::string dcFile = dir.file("dc.qrb");
    writeBytes(dcFile, snapshot(metadata("DATASET_DC", dcHeader()), dcPayload()));
    const auto dc = as<DcDataset>(importer.importFromFile(dcFile));
    ASSERT_NE(dc, nullptr);
    EXPECT_EQ(*dc->getDcTrack("voltage"), (Track{0.5, 0.25, 0}));
    EXPECT_TRUE(importer.importFromFileAsDcDataset(dcFile).has_value());
    auto dcAsEis = importer.importFromFileAsEisDataset(dcFile);
    ASSERT_FALSE(dcAsEis.has_value());
    EXPECT_EQ(dcAsEis.error(), makeDatasetTypeMismatchError());

    const std::string acFile = dir.file("ac.qrb");
    writeBytes(acFile, snapshot(metadata("DATASET_AC", eisHeader()), eisPayload()));
    EXPECT_TRUE(importer.importFromFileAsEisDataset(acFile).has_value());

    const std::string missing = dir.file("missing.qrb");
    auto notFound = importer.importFromFile(missing);
    ASSERT_FALSE(notFound.has_value());
    // The missing path is the message parameter that fills {0}.
    EXPECT_EQ(notFound.error(), ErrorObject(ErrorCodeEnum::FILE_NOT_FOUND, "file not found: '{0}'", missing));
    // A directory has no size to read.
    EXPECT_EQ(importer.importFromFile(dir.path()).error().number, ErrorCodeEnum::FILE_NOT_FOUND);

    const std::string empty = dir.file("empty.qrb");
    test::writeFile(empty, "");
    auto isEmpty = importer.importFromFileAsDcDataset(empty);
    ASSERT_FALSE(isEmpty.has_value());
    EXPECT_EQ(isEmpty.error(), ErrorObject(ErrorCodeEnum::FILE_IS_EMPTY, "file is empty: '{0}'", empty));

    // A file's content errors are those of memory imports.
    const std::string text = dir.file("text.qrb");
    test::writeFile(text, "not a snapshot");
    EXPECT_EQ(importer.importFromFile(text).error(),
              contentInvalid("missing metadata/payload separator (0x00): not a valid 'With Header' (.qrb) file"));

    // Root can open a file even with no permission bits set, so the unreadable-file case runs only
    // for other users.
    if (::geteuid() != 0) {
        std::filesystem::permissions(dcFile, std::filesystem::perms::none);
        auto closed = importer.importFromFile(dcFile);
        ASSERT_FALSE(closed.has_value());
        EXPECT_EQ(closed.error(), ErrorObject(ErrorCodeEnum::FILE_COULD_NOT_BE_OPENED,
                                              "file '{0}' could not be opened: {1}", dcFile,
                                              "could not open the file for reading"));
    }
}

}  // namespace
}  // namespace quavel
