/*
 * Exercises LinkJsonSession::getJobResultData end to end against a simulator process that stores
 * result resources, replays scripted replies and records every request it receives. Each fixture
 * test seeds resources through the simulator's command channel, builds a job that carries only a
 * job id and options, asks the session for the dataset, and checks the DC or EIS content, the job
 * information and the error codes. Request counts are read back from the simulator's record file,
 * so tests can tell whether a list, download or "/id" request was sent. The session connects in
 * SetUp and disconnects in TearDown; the offline test builds its own session and never connects
 * it.
 */
#include "quavel_link_json/link_json_session.hpp"

#include "datasets/dc_dataset.hpp"
#include "datasets/eis_dataset.hpp"
#include "quavel_link_json/jobs/job_names.hpp"
#include "quavel_link_json/jobs/measurementjob.hpp"
#include "quavel_link_json/quavel_link.hpp"

#include "support/sim_process.hpp"

#include <boost/json.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace quavel {
namespace {

using namespace std::chrono_literals;
namespace json = boost::json;

using ResultJob = MeasurementJobTemplate<AbstractMeasurementJob::Parameterless, &JobNames::REBOOT_JOB_NAME>;

// Widens the error number so it compares directly with the unsigned hex literals used in the
// expectations.
std::uint64_t code(const ErrorObject& e) {
    return static_cast<std::uint64_t>(e.number);
}

std::string textParameter(const ErrorObject& e, std::size_t i) {
    // Returns placeholders instead of throwing, so a missing or non-text parameter shows up as a
    // readable mismatch in the failure message.
    if (i >= e.message_parameters.size()) return "<missing>";
    const auto* text = std::get_if<std::string>(&e.message_parameters[i]);
    return text ? *text : "<not text>";
}

// A finished job as the session knows it after the run: only its identifier and options matter.
std::unique_ptr<ResultJob> finishedJob(const std::string& jobId, bool discard = false) {
    auto job = std::make_unique<ResultJob>();
    JobInfo info;
    info.job_id = jobId;
    info.status = JobStatusEnum::FINISHED;
    // Deliberately differs from the header's meta in the DC test, which shows that the dataset's
    // job info comes from the result header and not from this object.
    info.job_meta = {{"from", "job object"}};
    job->setLastJobInfo(info);
    // When set, the session refuses retrieval before any request, even if the device holds a
    // matching resource.
    job->getJobOptions().discard_result_data = discard;
    return job;
}

json::value dcMeasurement() {
    return json::parse(R"({"kind": "DC", "measurement_type": "cv", "measurement_type_short": "CV",
        "columns": ["time", ["potential", "V"], ["current", "A"]],
        "rows": [[0, 0.1, 1e-6], [1, 0.2, 2e-6], [2, 0.3, 3e-6], [3, 0.4, 4e-6]]})");
}

// Three rows sharing two waves through "wave_id"/"wave_size", as current devices record them.
json::value eisMeasurement() {
    // wave_id is 0, 0, 1 with wave_size 3, 3, 2: rows 0 and 1 share the first wave of three
    // samples and row 2 has the second wave of two, so each path stores two waves for three rows.
    return json::parse(R"({"kind": "EIS",
        "meta": [["frequency", "Hz"], "time", "wave_id", "wave_size"],
        "rows": [[1000, 0.5, 0, 3], [100, 1.5, 0, 3], [10, 2.5, 1, 2]],
        "impedances": [{"numerator": "U", "denominator": "I", "columns": ["|impedance|", "phase"],
                        "rows": [[10, 0.1], [20, 0.2], [30, 0.3]]}],
        "paths": [{"name": "U", "uri": "u:U", "columns": ["dc", "amplitude"],
                   "rows": [[1, 11], [2, 12], [3, 13]], "waves": [[0.1, 0.2, 0.3], [0.4, 0.5]]},
                  {"name": "I", "uri": "u:I", "columns": ["dc"],
                   "rows": [[4], [5], [6]], "waves": [[7, 8, 9], [10, 11]]}],
        "async_paths": [{"name": "A", "uri": "u:A", "columns": ["dc"], "rows": [[7], [8], [9]]}],
        "potentiostats": [{"uri": "pot:1", "columns": ["voltage"], "rows": [[21], [22], [23]]}]})");
}

// Recorded before wave ids existed: one wave per row, all of one length.
json::value legacyEisMeasurement() {
    // No wave_id or wave_size column and three waves of two samples per path, one for each row.
    return json::parse(R"({"kind": "EIS", "meta": ["frequency"], "rows": [[1000], [100], [10]],
        "impedances": [{"numerator": "U", "denominator": "I", "columns": ["|impedance|", "phase"],
                        "rows": [[10, 0.1], [20, 0.2], [30, 0.3]]}],
        "paths": [{"name": "U", "columns": ["dc"], "rows": [[1], [2], [3]],
                   "waves": [[1, 2], [3, 4], [5, 6]]},
                  {"name": "I", "columns": ["dc"], "rows": [[4], [5], [6]],
                   "waves": [[-1, -2], [-3, -4], [-5, -6]]}],
        "async_paths": [], "potentiostats": []})");
}

// A connected session to a fresh simulator that records every request it receives.
class LinkJsonSessionResults : public ::testing::Test {
protected:
    // The initializer of sim calls simArgs with dir, which works only because dir is declared
    // before sim and is therefore constructed first; keep that member order.
    explicit LinkJsonSessionResults(const std::string& script = "{}")
        : sim(simArgs(dir, script)), session("127.0.0.1", sim.wsPortText(), 0, "", "") {}
    void SetUp() override {
        // Tests of time-outs set their own.
        session.setRequestTimeout(test::kPatientTimeoutMs);
        // Set before connect so that the connection attempt itself also gets the patient limit.
        session.setConnectTimeout(test::kPatientTimeoutMs);
        ASSERT_EQ(code(session.connect()), 0u);
    }
    void TearDown() override { session.disconnect(); }

    static std::vector<std::string> simArgs(const test::TempDir& dir, const std::string& script) {
        // The script is written before the simulator starts, because the simulator is given the
        // file's path at launch.
        test::writeFile(dir.file("script.json"), script);
        return {"--record", dir.file("record.jsonl"), "--script", dir.file("script.json")};
    }

    // A result resource for jobId made by the simulator from a measurement; extra spec keys as
    // the simulator takes them (header_overrides, truncate_bytes, protocol_version, ...).
    std::string seedResult(const std::string& jobId, const json::value& measurement, json::object extra = {}) {
        // Assigned after the caller's keys, so a measurement or job_id in extra is always
        // overwritten.
        extra["measurement"] = measurement;
        extra["job_id"] = jobId;
        const json::value answer = sim.command({{"resource_add", extra}});
        EXPECT_TRUE(answer.as_object().contains("resource_id")) << json::serialize(answer);
        // Returns an empty id when the simulator refused; the EXPECT above already records the
        // failure without stopping the test.
        return answer.as_object().contains("resource_id") ? std::string(answer.at("resource_id").as_string()) : "";
    }
    void command(const json::object& cmd) {
        const json::value answer = sim.command(cmd);
        // Any answer without "ok" is treated as a rejected command.
        ASSERT_TRUE(answer.as_object().contains("ok")) << json::serialize(answer);
    }
    // Requests the simulator received whose "do" is path; waits (bounded) for atLeast of them.
    std::size_t requestCount(const std::string& path, std::size_t atLeast = 0) {
        std::size_t found = 0;
        // Rereads the whole record file every 10 ms until atLeast matching requests are present or
        // the patience runs out; with atLeast 0 it returns after the first read.
        const auto deadline = std::chrono::steady_clock::now() + test::kPatience;
        for (;;) {
            found = 0;
            for (const auto& r : test::recorded(dir.file("record.jsonl"), "request")) {
                if (r.at("do") == json::value(path)) ++found;
            }
            // Returns the count found even when the deadline passed, so the caller's expectation
            // reports the shortfall.
            if (found >= atLeast || std::chrono::steady_clock::now() > deadline) return found;
            std::this_thread::sleep_for(10ms);
        }
    }
    // Every request the session sends is answered before it returns, so once a later marker
    // request is recorded, the ones before it are too.
    std::size_t requestCountAfterMarker(const std::string& path) {
        (void)session.getAvailableResources(ResourceTypeEnum::WAVE);
        // Each call adds one more "/WAVE/list" request, so the wait target is the running marker
        // count: on the second call it waits for two, not one.
        requestCount("/WAVE/list", ++markers);
        // No wait here: the marker being recorded already proves every earlier request is in the
        // file.
        return requestCount(path);
    }

    std::shared_ptr<const DcDataset> dc(const Expected<std::shared_ptr<DataSet>>& result) {
        EXPECT_TRUE(result.has_value()) << (result ? "" : result.error().message);
        // A dataset of the other kind casts to null, which the tests' ASSERT_NE then catches.
        return result ? std::dynamic_pointer_cast<const DcDataset>(result.value()) : nullptr;
    }
    std::shared_ptr<const EisDataset> eis(const Expected<std::shared_ptr<DataSet>>& result) {
        EXPECT_TRUE(result.has_value()) << (result ? "" : result.error().message);
        return result ? std::dynamic_pointer_cast<const EisDataset>(result.value()) : nullptr;
    }

    test::TempDir dir;
    test::SimProcess sim;
    LinkJsonSession session;
    // Number of marker requests sent so far; only requestCountAfterMarker advances it.
    std::size_t markers = 0;
};

TEST_F(LinkJsonSessionResults, DcResultWithTheJobInformationOfTheHeader) {
    // The header's row count is not used for DC data: the content decides.
    seedResult("job-dc-0001", dcMeasurement(),
               {{"header_overrides", {{"number_of_rows", 99}}},
                {"job_info", {{"job_meta", {{"from", "header"}}}, {"type", "cv"}}}});
    auto job = finishedJob("job-dc-0001");
    const auto ds = dc(session.getJobResultData(*job));
    ASSERT_NE(ds, nullptr);
    EXPECT_EQ(ds->getRowCount(), 4u);
    // Units are split off the column names: ["potential", "V"] becomes dimension "potential" with
    // unit "V", checked through the header below.
    EXPECT_EQ(ds->getDcDimensions(), (std::vector<std::string>{"time", "potential", "current"}));
    EXPECT_EQ(*ds->getDcTrack("time"), (Track{0, 1, 2, 3}));
    EXPECT_EQ(*ds->getDcTrack("potential"), (Track{0.1, 0.2, 0.3, 0.4}));
    EXPECT_EQ(*ds->getDcTrack("current"), (Track{1e-6, 2e-6, 3e-6, 4e-6}));
    EXPECT_EQ(ds->getHeader()->getType(), "cv");
    EXPECT_EQ(ds->getHeader()->getColumns()[1].getUnit(), "V");
    EXPECT_EQ(ds->getJobInfo().job_id, "job-dc-0001");
    EXPECT_EQ(ds->getJobInfo().job_meta.at("from"), "header");
    EXPECT_EQ(ds->getJobInfo().status, JobStatusEnum::FINISHED);
    // Exactly one download for one retrieval.
    EXPECT_EQ(requestCountAfterMarker("/JOB_RESULT/download"), 1u);
    EXPECT_EQ(requestCount("/id"), 0u);  // DC data has no wave layout to ask about
}

TEST_F(LinkJsonSessionResults, FirstListedResourceOfTheJobWinsAndOthersAreIgnored) {
    // A resource for another job is listed first and must be skipped by job id.
    seedResult("job-other-01", dcMeasurement(), {{"job_info", {{"job_meta", {{"which", "other"}}}}}});
    seedResult("job-twice-01", dcMeasurement(), {{"job_info", {{"job_meta", {{"which", "first"}}}}}});
    seedResult("job-twice-01", dcMeasurement(), {{"job_info", {{"job_meta", {{"which", "second"}}}}}});
    auto job = finishedJob("job-twice-01");
    const auto ds = dc(session.getJobResultData(*job));
    ASSERT_NE(ds, nullptr);
    // Two resources share the job id; the one listed first supplies the dataset.
    EXPECT_EQ(ds->getJobInfo().job_meta.at("which"), "first");
}

TEST_F(LinkJsonSessionResults, EisResultCurrentLayoutStoresEachWaveOnce) {
    seedResult("job-eis-0001", eisMeasurement());
    auto job = finishedJob("job-eis-0001");
    const auto ds = eis(session.getJobResultData(*job));
    ASSERT_NE(ds, nullptr);
    ASSERT_EQ(ds->getRowCount(), 3u);
    EXPECT_EQ(*ds->getFrequencies(), (Track{1000, 100, 10}));
    EXPECT_EQ(*ds->getTimes(), (Track{0.5, 1.5, 2.5}));
    const auto impedance = ds->getImpedanceDataByDimensions("U", "I");
    EXPECT_EQ(*impedance->getTrack("|impedance|"), (Track{10, 20, 30}));
    EXPECT_EQ(*impedance->getTrack("phase"), (Track{0.1, 0.2, 0.3}));
    EXPECT_EQ(*ds->getPathData("U")->getTrack("amplitude"), (Track{11, 12, 13}));
    EXPECT_EQ(*ds->getPathData("I")->getDcTrack(), (Track{4, 5, 6}));
    EXPECT_EQ(*ds->getPathData("A")->getDcTrack(), (Track{7, 8, 9}));
    EXPECT_EQ(*ds->getPotentiostatData("pot:1")->getTrack("voltage"), (Track{21, 22, 23}));
    // Two stored waves for three rows, not one per row.
    ASSERT_EQ(ds->getPathData("U")->waves->size(), 2u);
    EXPECT_EQ(*ds->getWaveForRow(0, 0), (Track{0.1, 0.2, 0.3}));
    // Rows 0 and 1 share wave 0, so the same wave object is returned for both.
    EXPECT_EQ(ds->getWaveForRow(0, 1), ds->getWaveForRow(0, 0));
    EXPECT_EQ(*ds->getWaveForRow(0, 2), (Track{0.4, 0.5}));
    // Row 2 of path "I" maps through wave_id 1 to its second wave [10, 11].
    EXPECT_EQ(*ds->getWaveForRowByDimension("I", 2), (Track{10, 11}));
    EXPECT_EQ(ds->getJobInfo().job_id, "job-eis-0001");
    // Every track has three rows and each row's wave id points inside the stored waves.
    EXPECT_TRUE(ds->hasValidShape());
}

TEST_F(LinkJsonSessionResults, EisResultWithoutRowCountYieldsEveryRowTheContentHolds) {
    // Without waves the derived count is exact.
    json::value measurement = legacyEisMeasurement();
    // Removes the waves so that the row count derived from the content alone is unambiguous:
    // three.
    for (auto& path : measurement.at("paths").as_array()) path.as_object().erase("waves");
    // A null count makes the session derive the rows from the content.
    seedResult("job-norows-01", measurement, {{"header_overrides", {{"number_of_rows", nullptr}}}});
    auto job = finishedJob("job-norows-01");
    const auto ds = eis(session.getJobResultData(*job));
    ASSERT_NE(ds, nullptr);
    EXPECT_EQ(ds->getRowCount(), 3u);
    EXPECT_EQ(*ds->getPathData("I")->getDcTrack(), (Track{4, 5, 6}));
}

TEST_F(LinkJsonSessionResults, HostileRowCountsNeitherThrowNorOverrunTheContent) {
    // Negative, fractional, textual, huge and maximal counts; the content itself holds three rows.
    const std::vector<json::value> counts = {json::value(-3), json::value(2.7), json::value("3"),
                                             json::value(std::uint64_t{1} << 62),
                                             json::value(std::numeric_limits<std::uint64_t>::max())};
    for (std::size_t i = 0; i < counts.size(); ++i) {
        SCOPED_TRACE(json::serialize(counts[i]));
        const std::string jobId = "job-rows-" + std::to_string(1000 + i);
        seedResult(jobId, legacyEisMeasurement(), {{"header_overrides", {{"number_of_rows", counts[i]}}}});
        auto job = finishedJob(jobId);
        // Starts as an error so that a throwing call would leave a failed result instead of a
        // stale one.
        Expected<std::shared_ptr<DataSet>> result = ErrorObject{};
        ASSERT_NO_THROW(result = session.getJobResultData(*job));
        const auto ds = eis(result);
        ASSERT_NE(ds, nullptr);
        // Three rows of content could never justify 2^62 rows; the bound of 64 only checks that
        // the count is not taken from the header.
        EXPECT_LE(ds->getRowCount(), 64u);  // whatever it derives, the content bounds it
    }
}

TEST_F(LinkJsonSessionResults, CurrentDeviceIgnoresWavesWithoutWaveIds) {
    // With protocol version 12 the content is read in the current layout, which takes waves only
    // through wave ids; this content has none.
    seedResult("job-nowave-1", legacyEisMeasurement(), {{"protocol_version", 12}});
    auto job = finishedJob("job-nowave-1");
    const auto ds = eis(session.getJobResultData(*job));
    ASSERT_NE(ds, nullptr);
    EXPECT_EQ(ds->getRowCount(), 3u);
    EXPECT_TRUE(ds->getPathData("U")->waves->empty());
    EXPECT_EQ(*ds->getPathData("I")->getDcTrack(), (Track{4, 5, 6}));
}

// "/id" answers protocol version 9 while the connection speaks the current one.
class LinkJsonSessionLegacyResults : public LinkJsonSessionResults {
protected:
    // The simulator's "/id" reply reports protocol version 9, which makes the session read results
    // in the one-wave-per-row layout.
    LinkJsonSessionLegacyResults() : LinkJsonSessionResults(R"({"workstation": {"protocol_version": 9}})") {}
};

TEST_F(LinkJsonSessionLegacyResults, LegacyDeviceLaysOutOneWavePerRowAndIsAskedOnce) {
    seedResult("job-legacy-1", legacyEisMeasurement());
    seedResult("job-legacy-2", legacyEisMeasurement());
    for (const char* jobId : {"job-legacy-1", "job-legacy-2"}) {
        SCOPED_TRACE(jobId);
        auto job = finishedJob(jobId);
        const auto ds = eis(session.getJobResultData(*job));
        ASSERT_NE(ds, nullptr);
        ASSERT_EQ(ds->getRowCount(), 3u);
        // Three waves, one per row, in contrast to the two shared waves of the current layout.
        ASSERT_EQ(ds->getPathData("U")->waves->size(), 3u);
        EXPECT_EQ(*ds->getWaveForRow(0, 1), (Track{3, 4}));
        EXPECT_EQ(*ds->getWaveForRowByDimension("I", 2), (Track{-5, -6}));
        // The dataset gives old data its wave columns.
        EXPECT_EQ(*ds->getWaveIds(), (Track{0, 1, 2}));
        EXPECT_EQ(*ds->getPathData("U")->getDcTrack(), (Track{1, 2, 3}));
    }
    // Two retrievals but a single "/id" request: the version from the first answer is reused.
    EXPECT_EQ(requestCountAfterMarker("/id"), 1u);
}

TEST_F(LinkJsonSessionResults, UnknownProtocolVersionReadsTheCurrentLayoutAndIsAskedAgain) {
    // Every "/id" request is answered with a time-out error, so the session never learns the
    // protocol version.
    command({{"replies", {{"/id", json::parse(R"({"status": "FAILED", "error": {"number": 4103,
                                 "code": "OPERATION_TIMED_OUT", "message": "operation timed out",
                                 "message_parameters": []}})")}}}});
    seedResult("job-unknown-1", eisMeasurement());
    for (int round = 0; round < 2; ++round) {
        auto job = finishedJob("job-unknown-1");
        const auto ds = eis(session.getJobResultData(*job));
        ASSERT_NE(ds, nullptr);
        // Row 1 of the second path in the current layout: with wave_id 0 that would be [7, 8, 9],
        // so [10, 11] at index 2 shows the current layout is used despite the failed query.
        EXPECT_EQ(*ds->getWaveForRow(1, 2), (Track{10, 11}));
    }
    // A failed query is not cached: a later retrieval asks again.
    EXPECT_EQ(requestCountAfterMarker("/id"), 2u);
}

TEST_F(LinkJsonSessionResults, RefusedBeforeAnyRequest) {
    struct Case {
        const char* name;
        std::string jobId;
        bool discard;
        std::uint64_t code;
        std::string message;
    };
    // An empty id and two four-character ids are answered as not found, and a discarded job gets
    // its own code even though the device holds a resource for it.
    const std::vector<Case> cases = {
        {"never started", "", false, 0x4010, "could not find {0} with {1} '{2}'"},
        {"made-up job done", "void", false, 0x4010, "could not find {0} with {1} '{2}'"},
        {"four characters", "abcd", false, 0x4010, "could not find {0} with {1} '{2}'"},
        {"discarded", "job-discarded", true, 0x40002,
         "job result data is not available because 'discard_result_data' was set"},
    };
    // Only the discarded case has a resource; the refusal must still happen before listing.
    seedResult("job-discarded", dcMeasurement());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto job = finishedJob(c.jobId, c.discard);
        const auto result = session.getJobResultData(*job);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(code(result.error()), c.code);
        EXPECT_EQ(result.error().message, c.message);
        if (c.code == 0x4010) {
            EXPECT_EQ(textParameter(result.error(), 0), "job");
            EXPECT_EQ(textParameter(result.error(), 1), "job_id");
            EXPECT_EQ(textParameter(result.error(), 2), c.jobId);
        }
    }
    // No case reached the device's result list.
    EXPECT_EQ(requestCountAfterMarker("/JOB_RESULT/list"), 0u);
}

TEST_F(LinkJsonSessionResults, MissingResultResource) {
    seedResult("job-someone-else", dcMeasurement());
    // A WAVE resource with the job's id must not count as its result resource.
    sim.command({{"resource_add", {{"type", "WAVE"}, {"name", "w"}, {"size", 16}, {"job_id", "job-missing-1"}}}});
    auto job = finishedJob("job-missing-1");
    const auto result = session.getJobResultData(*job);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(code(result.error()), 0x4010u);
    // Here the missing thing is the result resource, not the job as in the refusals above.
    EXPECT_EQ(textParameter(result.error(), 0), "job result resource");
    EXPECT_EQ(textParameter(result.error(), 1), "job_id");
    EXPECT_EQ(textParameter(result.error(), 2), "job-missing-1");
}

TEST_F(LinkJsonSessionResults, UnusableHeadersAreRefusedWithoutDownload) {
    struct Case {
        const char* name;
        json::object extra;
        std::string why;
    };
    const std::string notObject = "result data header is not an object";
    const std::string cannotParse = "result data header cannot be parsed";
    // Shape errors of the header itself give "not an object"; missing or wrongly typed job_info or
    // job_data_header, or numeric column names, give "cannot be parsed"; a sub type that is not a
    // dataset kind is refused as a mismatch.
    const std::vector<Case> cases = {
        {"header not an object", {{"header", "text"}}, notObject},
        {"header an array", {{"header", json::array{1, 2}}}, notObject},
        {"no job_info", {{"header_overrides", {{"job_info", nullptr}}}}, cannotParse},
        {"job_info not an object", {{"header_overrides", {{"job_info", "job"}}}}, cannotParse},
        {"no job_data_header", {{"header_overrides", {{"job_data_header", nullptr}}}}, cannotParse},
        {"job_data_header an array", {{"header_overrides", {{"job_data_header", json::array{}}}}}, cannotParse},
        {"column arrays of numbers",
         {{"header_overrides",
           {{"job_data_header", json::parse(R"({"measurement_type": "cv", "measurement_type_short": "CV",
                 "columns": {"dimensions": [1, 2], "units": ["", ""]}})")}}}},
         cannotParse},
        {"sub type DEFAULT", {{"sub_type", "DEFAULT"}}, "unknown or mismatching dataset type"},
        {"sub type QUAVEL_ISC", {{"sub_type", "QUAVEL_ISC"}}, "unknown or mismatching dataset type"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string jobId = "job-header-" + std::to_string(100 + n++);
        seedResult(jobId, dcMeasurement(), c.extra);
        auto job = finishedJob(jobId);
        const auto result = session.getJobResultData(*job);
        ASSERT_FALSE(result.has_value());
        // Every case uses the same code and message template; only the parameter tells the reasons
        // apart.
        EXPECT_EQ(code(result.error()), 0x2000u);
        EXPECT_EQ(result.error().message, "json malformed: {0}");
        EXPECT_EQ(textParameter(result.error(), 0), c.why);
    }
    // Nor is a header absent altogether: the simulator leaves it out when given null.
    const json::value answer = sim.command({{"resource_add", {{"type", "JOB_RESULT"}, {"name", "bare"}, {"size", 64},
                                                              {"sub_type", "DATASET_DC"}, {"job_id", "job-bare-01"}}}});
    ASSERT_TRUE(answer.as_object().contains("resource_id"));
    auto job = finishedJob("job-bare-01");
    const auto result = session.getJobResultData(*job);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(textParameter(result.error(), 0), notObject);
    // None of the unusable headers, the bare one included, led to a download.
    EXPECT_EQ(requestCountAfterMarker("/JOB_RESULT/download"), 0u);
}

TEST_F(LinkJsonSessionResults, TruncatedContentLeavesZerosWhereItEnds) {
    // 13 bytes short of 3 DC columns x 4 rows: the whole rows left are 3 per column.
    seedResult("job-short-dc1", dcMeasurement(), {{"truncate_bytes", 13}});
    auto dcJob = finishedJob("job-short-dc1");
    const auto dcSet = dc(session.getJobResultData(*dcJob));
    ASSERT_NE(dcSet, nullptr);
    EXPECT_EQ(dcSet->getRowCount(), 3u);
    EXPECT_EQ(*dcSet->getDcTrack("time"), (Track{0, 1, 2}));
    // Blocks follow from the length, not from the original columns.
    EXPECT_EQ(*dcSet->getDcTrack("potential"), (Track{3, 0.1, 0.2}));
    EXPECT_EQ(*dcSet->getDcTrack("current"), (Track{0.3, 0.4, 1e-6}));

    // Impedance content that ends inside the path columns: later tracks are zeros, no waves.
    // Columns: 4 meta + 2 impedance + 2 + 1 path + 1 async + 1 potentiostat = 11 of 3 rows.
    const std::size_t keep = (4 + 2 + 1) * 3 * 8 + 8;
    // 11 columns of 3 rows is 264 bytes, and each path's waves hold 5 samples, 80 bytes more: 344
    // in all, so 168 bytes are cut.
    const std::size_t full = 11 * 3 * 8 + (5 + 5) * 8;
    seedResult("job-short-eis", eisMeasurement(), {{"truncate_bytes", full - keep}});
    auto eisJob = finishedJob("job-short-eis");
    const auto eisSet = eis(session.getJobResultData(*eisJob));
    ASSERT_NE(eisSet, nullptr);
    // The row count still comes out as three; only the missing columns are filled.
    ASSERT_EQ(eisSet->getRowCount(), 3u);
    EXPECT_EQ(*eisSet->getFirstImpedanceData()->getTrack("phase"), (Track{0.1, 0.2, 0.3}));
    EXPECT_EQ(*eisSet->getPathData("U")->getDcTrack(), (Track{1, 2, 3}));
    // A single double of this column survives the cut, yet the whole track reads as zeros.
    EXPECT_EQ(*eisSet->getPathData("U")->getTrack("amplitude"), (Track{0, 0, 0}));
    EXPECT_EQ(*eisSet->getPotentiostatData("pot:1")->getTrack("voltage"), (Track{0, 0, 0}));
    for (const auto& wave : *eisSet->getPathData("U")->waves) {
        // Waves, which follow all the columns, are entirely cut, so any wave present holds only
        // zeros.
        for (double v : wave) EXPECT_EQ(v, 0.0);
    }
    EXPECT_TRUE(eisSet->hasValidShape());
}

TEST_F(LinkJsonSessionResults, ErrorsFromTheDevice) {
    seedResult("job-device-01", dcMeasurement());
    // 16400 is 0x4010, the value the refused list error is expected to carry back to the caller.
    const json::value refused = json::parse(R"({"status": "FAILED", "error": {"number": 16400, "code": "ID_NOT_FOUND",
        "message": "could not find {0} with {1} '{2}'", "message_parameters": ["resource", "type", "JOB_RESULT"]}})");
    auto job = finishedJob("job-device-01");

    // The list refused: its error, no download.
    command({{"replies", {{"/JOB_RESULT/list", refused}}}});
    auto result = session.getJobResultData(*job);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(code(result.error()), 0x4010u);
    EXPECT_EQ(textParameter(result.error(), 2), "JOB_RESULT");

    // A listed description that does not convert is the device's fault: an error, not a throw.
    command({{"replies", {{"/JOB_RESULT/list", json::parse(R"({"status": "SUCCESS", "resources": [
        {"resource_id": "r1", "type": "JOB_RESULT", "sub_type": "DATASET_DC", "job_id": "job-device-01",
         "size": -1, "header": {}}]})")}}}});
    ASSERT_NO_THROW(result = session.getJobResultData(*job));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(code(result.error()), 0x2000u);
    // Neither the refused list nor the unconvertible description led to a download.
    EXPECT_EQ(requestCountAfterMarker("/JOB_RESULT/download"), 0u);
}

TEST_F(LinkJsonSessionResults, DownloadFailuresReachTheCaller) {
    seedResult("job-download-1", dcMeasurement());
    auto job = finishedJob("job-download-1");
    struct Case {
        const char* fault;
        std::uint64_t code;
    };
    // Each download fault maps to its own error code; the fault is set on the simulator before
    // each retrieval.
    for (const Case& c : {Case{"refuse", 0x20003}, Case{"short", 0x20002}, Case{"missing", 0x1007}}) {
        SCOPED_TRACE(c.fault);
        command({{"resource_faults", {{"download", c.fault}}}});
        // Short only where the frame never comes: a loaded simulator may send the short one late.
        session.setDownloadTimeout(c.code == 0x1007 ? 300 : test::kPatientTimeoutMs);
        const auto started = std::chrono::steady_clock::now();
        const auto result = session.getJobResultData(*job);
        // Neither the download time-out of the library nor the patient one above.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(code(result.error()), c.code) << result.error().message;
    }
    // With the faults cleared the same job downloads normally, so a failed download leaves the
    // session usable.
    command({{"resource_faults", {{"download", nullptr}}}});
    session.setDownloadTimeout(test::kPatientTimeoutMs);
    EXPECT_NE(dc(session.getJobResultData(*job)), nullptr);
}

TEST_F(LinkJsonSessionResults, JobRunOnTheWorkstationThenItsResult) {
    // The simulator runs the job, stores eisMeasurement as its result and ends it with the given
    // final job_meta.
    command({{"job_script", {{"result_measurement", eisMeasurement()},
                             {"final", {{"job_meta", {{"from", "device"}}}}}}}});
    ResultJob job;
    ASSERT_EQ(code(session.doJob(job)), 0u);
    const std::string jobId = job.getLastJobInfo().job_id;
    // doJob must have stored a device-assigned id of at least five characters in the job's last
    // job info.
    ASSERT_GE(jobId.size(), 5u);
    const auto ds = eis(session.getJobResultData(job));
    ASSERT_NE(ds, nullptr);
    EXPECT_EQ(ds->getJobInfo().job_id, jobId);
    EXPECT_EQ(ds->getJobInfo().job_meta.at("from"), "device");
    // Row 1 of path "I" has wave_id 0, the first wave [7, 8, 9].
    EXPECT_EQ(*ds->getWaveForRowByDimension("I", 1), (Track{7, 8, 9}));

    // Run with "discard_result_data": refused without asking, and the device kept nothing.
    ResultJob discarded;
    discarded.getJobOptions().discard_result_data = true;
    ASSERT_EQ(code(session.doJob(discarded)), 0u);
    const auto refused = session.getJobResultData(discarded);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(code(refused.error()), 0x40002u);
    // Clearing the option lets the request reach the device, which reports no result resource
    // because none was kept.
    discarded.getJobOptions().discard_result_data = false;
    const auto missing = session.getJobResultData(discarded);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(textParameter(missing.error(), 0), "job result resource");
}

TEST_F(LinkJsonSessionResults, ThroughTheFacades) {
    // Stopped by its stop condition: an outcome the exception-raising link returns by default.
    command({{"job_script",
              {{"result_measurement", dcMeasurement()},
               {"final", json::parse(R"({"status": "FAILED", "status_detail": "FUNCTIONAL_LIMIT_OCCURRED",
                   "error": {"number": 65537, "code": "STOP_CONDITION_TRIGGERED",
                             "message": "stop condition triggered", "message_parameters": []}})")}}}});
    // Not connected yet, so the first retrieval fails with the same code as the offline test.
    QuavelLink plain("127.0.0.1", sim.wsPortText());
    plain.setRequestTimeout(test::kPatientTimeoutMs);
    ResultJob job;
    auto early = plain.getJobResultData(job);
    ASSERT_FALSE(early.has_value());
    EXPECT_EQ(code(early.error()), 0x1000u);
    ASSERT_EQ(code(plain.connect()), 0u);
    // The final reply carries 65537, which is 0x10001, and doJob returns it.
    EXPECT_EQ(code(plain.doJob(job)), 0x10001u);
    // A job stopped by its condition still has a result to download.
    const auto viaPlain = dc(plain.getJobResultData(job));
    ASSERT_NE(viaPlain, nullptr);
    EXPECT_EQ(*viaPlain->getDcTrack("time"), (Track{0, 1, 2, 3}));
    plain.disconnect();

    QuavelLinkExc raising("127.0.0.1", sim.wsPortText());
    raising.setRequestTimeout(test::kPatientTimeoutMs);
    ASSERT_EQ(code(raising.connect()), 0u);
    ResultJob stopped;
    EXPECT_EQ(code(raising.doJob(stopped)), 0x10001u);
    std::shared_ptr<DataSet> kept;
    // Without enabling the exception for this code, the raising link returns the dataset, whose
    // job info keeps the stop condition error.
    ASSERT_NO_THROW(kept = raising.getJobResultData(stopped).value());
    EXPECT_EQ(kept->getJobInfo().error.number, ErrorCodeEnum::STOP_CONDITION_TRIGGERED);

    // From here the same retrieval throws, carrying the job's error.
    raising.enableDoJobException(ErrorCodeEnum::STOP_CONDITION_TRIGGERED);
    try {
        (void)raising.getJobResultData(stopped);
        ADD_FAILURE() << "the job's error did not raise";
    } catch (const QuavelLinkException& e) {
        EXPECT_EQ(e.error.number, ErrorCodeEnum::STOP_CONDITION_TRIGGERED);
    }
    ResultJob neverRun;
    try {
        (void)raising.getJobResultData(neverRun);
        ADD_FAILURE() << "a job without identifier did not raise";
    } catch (const QuavelLinkException& e) {
        EXPECT_EQ(code(e.error), 0x4010u);
    }
    raising.disconnect();
}

TEST(LinkJsonSessionResultsOffline, WithoutConnectionTheListFails) {
    // Never connected, so the list request cannot be sent and the failure comes back as an error,
    // not a throw.
    LinkJsonSession session("127.0.0.1", "1", 0, "", "");
    auto job = finishedJob("job-offline-1");
    const auto result = session.getJobResultData(*job);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(code(result.error()), 0x1000u);
}

}  // namespace
}  // namespace quavel
