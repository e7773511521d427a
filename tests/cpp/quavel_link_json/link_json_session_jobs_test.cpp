/*
 * Drives measurement jobs through a LinkJsonSession connected to a simulator process that records
 * every request it receives in a JSON-lines file. Each test first scripts the simulator with a
 * command, such as the events and final state of the next job, a canned reply or a delay, and only
 * then makes the session call that the script shapes. Calls that may block run on their own
 * threads under a time limit, and the test then checks the returned error, the job's last job
 * information and the requests as recorded. After pushing frames, a test uses a blocking round
 * trip so that everything read before has been dispatched before it checks.
 */
#include "quavel_link_json/link_json_session.hpp"

#include "quavel_json_common/json_common/logging/error_factory.hpp"
#include "quavel_link_json/jobs/dc/dc_measurement_job.hpp"
#include "quavel_link_json/jobs/stop_conditions/stop_conditions.hpp"

#include "support/sim_process.hpp"

#include <boost/describe/class.hpp>
#include <boost/json.hpp>
#include <boost/system/system_error.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quavel {

// A CV-shaped parameter structure for driving jobs through the session.
struct SessionJobsTestCvParameters {
    // The three described members are the names that appear under "parameters" in the recorded
    // start and check requests.
    double start_potential = 0.0;
    double scan_rate = 0.1;
    std::uint64_t cycles = 1;
};
BOOST_DESCRIBE_STRUCT(SessionJobsTestCvParameters, (), (start_potential, scan_rate, cycles))

namespace session_jobs_test {
// Its text is the "type" of the job object sent to the workstation; it needs static storage
// because its address is a template argument of TestCvJob.
const std::string kJobName = "session_test_cv";
using TestCvJob = DcMeasurementJob<SessionJobsTestCvParameters, &kJobName>;
}  // namespace session_jobs_test

namespace {

using namespace std::chrono_literals;
using session_jobs_test::TestCvJob;
namespace json = boost::json;

// Gives the error number as an integer so that gtest prints it; the tests that expect success
// compare it with 0.
std::uint64_t code(const ErrorObject& e) {
    return static_cast<std::uint64_t>(e.number);
}

using test::eventually;

// Runs f on a thread of its own; the result must come within the limit or the test fails
// instead of hanging.
template <class F>
auto bounded(F f, std::chrono::milliseconds limit = test::kPatience) {
    // Uses a launch policy of async so that the call starts at once on a new thread and the test
    // thread is free to time it.
    auto future = std::async(std::launch::async, std::move(f));
    if (future.wait_for(limit) != std::future_status::ready) {
        ADD_FAILURE() << "call did not return in time";
        // The future returned by std::async waits for its thread when destroyed, so failing and
        // returning would still hang; ending the process is the only way out.
        std::abort();  // a blocked call would hang the whole test run
    }
    return future.get();
}

// A three-column header whose short type "CV" later shows which header the job holds; the "OCV"
// headers pushed after a run must not replace it.
const char* kHeader = R"({"measurement_type": "Cyclic Voltammetry", "measurement_type_short": "CV",
    "columns": {"dimensions": ["time", "voltage", "current"], "units": ["s", "V", "A"]}})";

// The failure that scripted final states and job-finish commands carry; tests check only its code.
ErrorObject stopConditionTriggered() {
    return ErrorObject(ErrorCodeEnum::STOP_CONDITION_TRIGGERED, "stop condition triggered");
}

// The "type" is set after the given members are copied in, so it overrides any "type" member the
// caller passed.
json::object event(const std::string& type, json::object members = {}) {
    members["type"] = type;
    return members;
}

class LinkJsonSessionJobs : public ::testing::Test {
protected:
    // Members are built in declaration order, so the temporary directory exists before the
    // simulator is given the record file's path, and the simulator's port is known before the
    // session is built.
    LinkJsonSessionJobs()
        : sim({"--record", dir.file("record.jsonl")}), session("127.0.0.1", sim.wsPortText(), 0, "", "") {
        // Tests of time-outs set their own.
        session.setRequestTimeout(test::kPatientTimeoutMs);
        // Patient limits keep a slow simulator from failing the connect in SetUp or the requests
        // in a test.
        session.setConnectTimeout(test::kPatientTimeoutMs);
    }
    // Every test of this fixture starts on a live link.
    void SetUp() override { ASSERT_EQ(code(session.connect()), 0u); }
    void TearDown() override { session.disconnect(); }

    // A failed ASSERT here returns only from this helper, and the gtest failure it records still
    // fails the test.
    void command(const json::object& cmd) { ASSERT_TRUE(sim.command(cmd).as_object().contains("ok")); }
    // Scripts the next job the session starts.
    void script(const json::object& spec) { command({{"job_script", spec}}); }
    // One script for each of the next jobs, in the order they are started, as
    // TwoJobsQueuedAndStopContinue relies on.
    void scripts(const json::array& specs) { command({{"job_scripts", specs}}); }

    // Requests the simulator received whose "do" is path, in order.
    std::vector<json::object> requests(const std::string& path, std::size_t atLeast = 0) {
        // Callers pass atLeast when the request is sent from another thread and may not be
        // recorded yet; the tests wait this way before acting on a job that has just been started.
        return test::recordedRequests(dir.file("record.jsonl"), path, atLeast);
    }

    // Every frame the I/O thread read before this returns has been dispatched.
    void drainIncoming() { (void)session.getJobInfoList(true); }

    test::TempDir dir;
    test::SimProcess sim;
    LinkJsonSession session;
};

// One job from start to end: live data, a log message and job-done all reach both the job and the
// user handlers, and the start request is checked as recorded.
TEST_F(LinkJsonSessionJobs, CvShapedJobEndToEnd) {
    script({{"events",
             json::array{event("LIVE_DATA_HEADER", {{"header", json::parse(kHeader)}}),
                         event("LIVE_DATA_ROWS", {{"data", json::parse("[[0.0, 0.1, 1e-6], [0.1, 0.2, 2e-6]]")}}),
                         event("MESSAGE_FROM_JOB",
                               {{"message", {{"job_id", "$JOB_ID"}, {"severity", "WARNING"},
                                             {"date_time", "2024-01-01T00:00:00Z"}, {"message", "hot"}}}}),
                         event("LIVE_DATA_ROWS", {{"data", json::parse("[[0.2, 0.3, 3e-6]]")}}),
                         event("LIVE_DATA_FINISHED")}},
            {"result", {{"points", 3}}}});

    // Parameters that differ from the defaults, and one meta entry, so that both show up in the
    // recorded start request.
    TestCvJob job(SessionJobsTestCvParameters{-0.5, 0.05, 2}, {{"operator", "ada"}});
    std::mutex m;
    std::vector<std::vector<double>> userRows;
    std::vector<std::string> jobIdsDuringRun;
    std::vector<std::string> logMessages;
    // Besides keeping the rows, it notes the job id at each call, to show that the start reply was
    // applied before any live data arrived.
    auto rows = QuavelLinkEventHandler::makeLiveDataRowsEventHandler([&](const std::vector<std::vector<double>>& r) {
        std::lock_guard lock(m);
        userRows.insert(userRows.end(), r.begin(), r.end());
        jobIdsDuringRun.push_back(job.getLastJobInfo().job_id);
    });
    auto log = QuavelLinkEventHandler::makeJobLogMessageEventHandler(
        [&](const std::string& jobId, LogSeverityEnum severity, const std::string&, const std::string& text) {
            std::lock_guard lock(m);
            EXPECT_EQ(severity, LogSeverityEnum::WARNING);
            logMessages.push_back(jobId + ":" + text);
        });
    std::vector<JobInfo> doneEvents;
    auto done = QuavelLinkEventHandler::makeJobDoneEventHandler([&](const JobInfo& info) {
        std::lock_guard lock(m);
        doneEvents.push_back(info);
    });
    // setEventHandler reports through an error; each of the three must succeed.
    ASSERT_EQ(code(session.setEventHandler(rows)), 0u);
    ASSERT_EQ(code(session.setEventHandler(log)), 0u);
    ASSERT_EQ(code(session.setEventHandler(done)), 0u);

    // doJob blocks until the job ends, so it runs under bounded.
    const ErrorObject result = bounded([&] { return session.doJob(job); });
    EXPECT_EQ(code(result), 0u);

    const JobInfo info = job.getLastJobInfo();
    EXPECT_EQ(info.status, JobStatusEnum::FINISHED);
    EXPECT_EQ(info.status_detail, JobStatusDetailEnum::RUN_TO_COMPLETION);
    // 36 characters is the length of a hyphenated UUID in text form, the same shape as the
    // identifier used in WaitForUnknownOrNeverStartedJob.
    EXPECT_EQ(info.job_id.size(), 36u);
    EXPECT_EQ(info.job_meta.at("operator"), "ada");
    EXPECT_TRUE(job.wasSuccessful());

    // The job's own live data.
    EXPECT_EQ(job.getFeatures().getHeader()->getShortType(), "CV");
    EXPECT_EQ(job.getFeatures().getHeader()->getColumns().size(), 3u);

    // The job-done message completes the run before the I/O thread hands it to the job-done
    // handlers: the test thread may get here first.
    EXPECT_TRUE(eventually([&] {
        std::lock_guard lock(m);
        return !doneEvents.empty();
    }));
    {
        std::lock_guard lock(m);
        // Three rows: two from the first LIVE_DATA_ROWS event and one from the second, so the last
        // row holds 3e-6 as its third value.
        ASSERT_EQ(userRows.size(), 3u);
        EXPECT_DOUBLE_EQ(userRows[2][2], 3e-6);
        // The start reply's job information is in the job before the job ends.
        for (const auto& id : jobIdsDuringRun) EXPECT_EQ(id, info.job_id);
        // The script's "$JOB_ID" placeholder comes back as the job's real identifier, as the
        // expected text shows.
        EXPECT_EQ(logMessages, std::vector<std::string>{info.job_id + ":hot"});
        ASSERT_EQ(doneEvents.size(), 1u);
        EXPECT_EQ(doneEvents[0].job_id, info.job_id);
    }

    // The start request as sent: members in order, the job object, a fresh identifier.
    const auto starts = requests("/job/start", 1);
    ASSERT_EQ(starts.size(), 1u);
    const json::object& start = starts[0];
    std::vector<std::string> keys;
    for (const auto& kv : start) keys.emplace_back(kv.key());
    ASSERT_FALSE(keys.empty());
    // The recorder keeps member order, so these two checks put "do" first and "request_id" last.
    EXPECT_EQ(keys.front(), "do");
    EXPECT_EQ(keys.back(), "request_id");
    EXPECT_EQ(start.at("job"), json::parse(R"({"type": "session_test_cv",
        "parameters": {"start_potential": -0.5, "scan_rate": 0.05, "cycles": 2},
        "stop_conditions": [], "job_meta": {"operator": "ada"}})"));
    // Each request carries its own identifier of the same 36-character shape.
    EXPECT_EQ(start.at("request_id").as_string().size(), 36u);

    // After the run the job's callbacks are gone: a later header does not reach it.
    sim.pushJson({{"type", "EVENT"},
                  {"event", event("LIVE_DATA_HEADER", {{"header", json::parse(R"({"measurement_type": "Open Circuit",
                      "measurement_type_short": "OCV", "columns": {"dimensions": ["time"], "units": ["s"]}})")}})}});
    // Without this round trip the pushed header might not yet be dispatched, and the check would
    // pass either way.
    drainIncoming();
    EXPECT_EQ(job.getFeatures().getHeader()->getShortType(), "CV");
}

// A job-done message with a failed final state makes doJob return that state's error, and its
// status detail ends up in the job.
TEST_F(LinkJsonSessionJobs, JobErrorOfTheJobDoneMessageIsReturned) {
    script({{"final",
             {{"status", "FAILED"},
              {"status_detail", "FUNCTIONAL_LIMIT_OCCURRED"},
              {"error", json::value_from(stopConditionTriggered())}}}});
    TestCvJob job;
    const ErrorObject result = bounded([&] { return session.doJob(job); });
    EXPECT_EQ(result.number, ErrorCodeEnum::STOP_CONDITION_TRIGGERED);
    EXPECT_EQ(job.getLastJobInfo().status_detail, JobStatusDetailEnum::FUNCTIONAL_LIMIT_OCCURRED);
    EXPECT_FALSE(job.wasSuccessful());
}

// Every start that does not succeed leaves the job with identifier "void", status FAILED, detail
// FAILED_TO_CREATE and, as its error, exactly what doJob returned.
TEST_F(LinkJsonSessionJobs, FailedStartsEndTheJobWithFailedToCreate) {
    struct Case {
        const char* name;
        json::object setup;  // a simulator command; empty: none
        std::uint64_t requestTimeoutMs;
        ErrorCodeEnum expected;
    };
    const json::value refusal = json::value_from(ErrorObject(ErrorCodeEnum::PARAMETER_VALUE_TOO_HIGH,
                                                             "parameter '{0}' too high", "scan_rate"));
    // The scripted refusal comes first; each later case replaces the answer to "/job/start".
    const std::vector<Case> cases = {
        {"refused by the workstation", {{"job_scripts", json::array{{{"refuse", refusal}}}}}, test::kPatientTimeoutMs,
         ErrorCodeEnum::PARAMETER_VALUE_TOO_HIGH},
        {"reply without status", {{"replies", {{"/job/start", {{"job_info", json::object{}}}}}}},
         test::kPatientTimeoutMs, ErrorCodeEnum::JSON_MALFORMED},
        {"failed reply without error", {{"replies", {{"/job/start", {{"status", "FAILED"}}}}}},
         test::kPatientTimeoutMs, ErrorCodeEnum::JSON_MALFORMED},
        {"no start reply in time", {{"replies", {{"/job/start", nullptr}}}}, 200, ErrorCodeEnum::OPERATION_TIMED_OUT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        command(c.setup);
        // Set for each case, since the last case shortens it and a later case must not inherit
        // that.
        session.setRequestTimeout(c.requestTimeoutMs);
        TestCvJob job;
        const auto started = std::chrono::steady_clock::now();
        const ErrorObject result = bounded([&] { return session.doJob(job); });
        EXPECT_EQ(result.number, c.expected);
        const JobInfo info = job.getLastJobInfo();
        EXPECT_EQ(info.job_id, "void");
        EXPECT_EQ(info.status, JobStatusEnum::FAILED);
        EXPECT_EQ(info.status_detail, JobStatusDetailEnum::FAILED_TO_CREATE);
        EXPECT_EQ(info.error, result);
        // The run ends with its start, not with a job-done that never comes.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
        if (c.expected == ErrorCodeEnum::PARAMETER_VALUE_TOO_HIGH) {
            // The workstation's error goes through whole, parameters included.
            EXPECT_EQ(result, json::value_to<ErrorObject>(refusal));
        }
    }
}

// Port "1" is never connected, so doJob must fail before sending, and the job is left as never
// created.
TEST(LinkJsonSessionJobsOffline, DoJobWithoutTransportFailsAtOnce) {
    LinkJsonSession session("127.0.0.1", "1", 0, "", "");
    TestCvJob job;
    const ErrorObject result = bounded([&] { return session.doJob(job); });
    EXPECT_EQ(result.number, ErrorCodeEnum::CONNECTION_NOT_ESTABLISHED);
    EXPECT_EQ(result.message, "no network connection has been established yet");
    EXPECT_EQ(job.getLastJobInfo().job_id, "void");
    EXPECT_EQ(job.getLastJobInfo().status_detail, JobStatusDetailEnum::FAILED_TO_CREATE);
    // Stop without a transport: nothing to send, nothing reported.
    session.sendStop(QueueStopModeEnum::QUEUE_STOP_MODE_FLUSH);
}

// stopFrame is static and needs no session; "continue" is three characters longer than "flush", so
// the 30-character frame becomes 33.
TEST(LinkJsonSessionJobsOffline, StopFrames) {
    EXPECT_EQ(LinkJsonSession::stopFrame(QueueStopModeEnum::QUEUE_STOP_MODE_FLUSH), R"({"do":"/stop","queue":"flush"})");
    EXPECT_EQ(LinkJsonSession::stopFrame(QueueStopModeEnum::QUEUE_STOP_MODE_FLUSH).size(), 30u);
    EXPECT_EQ(LinkJsonSession::stopFrame(QueueStopModeEnum::QUEUE_STOP_MODE_CONTINUE).size(), 33u);
    // A mode outside the known values gives the bare stop request with no "queue" member, 14
    // characters long.
    EXPECT_EQ(LinkJsonSession::stopFrame(static_cast<QueueStopModeEnum>(7)), R"({"do":"/stop"})");
    EXPECT_EQ(LinkJsonSession::stopFrame(static_cast<QueueStopModeEnum>(7)).size(), 14u);
}

// The simulator sends job-done first and the start reply after it; doJob still ends with success.
TEST_F(LinkJsonSessionJobs, JobDoneBeforeTheStartReply) {
    script({{"done_before_reply", true}, {"result", 42}});
    TestCvJob job;
    const ErrorObject result = bounded([&] { return session.doJob(job); });
    EXPECT_EQ(code(result), 0u);
    EXPECT_EQ(job.getLastJobInfo().status, JobStatusEnum::FINISHED);
    // The late start reply finds no pending job and changes nothing.
    drainIncoming();
    EXPECT_EQ(job.getLastJobInfo().status, JobStatusEnum::FINISHED);
}

// "hold" keeps the job running after its rows, so only the drop can end it; seeing a row shows the
// start reply has already given the job its id.
TEST_F(LinkJsonSessionJobs, ConnectionDroppedMidJobEndsItWithConnectionLoss) {
    script({{"events", json::array{event("LIVE_DATA_ROWS", {{"data", json::parse("[[1.0]]")}})}}, {"hold", true}});
    std::atomic<int> rowsSeen{0};
    auto rows = QuavelLinkEventHandler::makeLiveDataRowsEventHandler(
        [&](const std::vector<std::vector<double>>&) { ++rowsSeen; });
    session.setEventHandler(rows);
    TestCvJob job;
    auto run = std::async(std::launch::async, [&] { return session.doJob(job); });
    ASSERT_TRUE(eventually([&] { return rowsSeen.load() > 0; }));
    const std::string jobId = job.getLastJobInfo().job_id;
    ASSERT_EQ(jobId.size(), 36u);
    sim.drop();
    ASSERT_EQ(run.wait_for(test::kPatience), std::future_status::ready);
    const ErrorObject result = run.get();
    EXPECT_EQ(result.number, ErrorCodeEnum::CONNECTION_WAS_CLOSED);
    const JobInfo info = job.getLastJobInfo();
    // The job keeps the id from its start reply, and the loss is told apart from a failed start by
    // CONNECTION_LOSS.
    EXPECT_EQ(info.job_id, jobId);
    EXPECT_EQ(info.status, JobStatusEnum::FAILED);
    EXPECT_EQ(info.status_detail, JobStatusDetailEnum::CONNECTION_LOSS);
}

TEST_F(LinkJsonSessionJobs, ConnectionDroppedBeforeTheStartReplyFailsToCreate) {
    // The answer would come long after the drop below, even on a loaded machine.
    command({{"delays_ms", {{"/job/start", 60000}}}});
    // The request time-out is twice the delay, so neither the reply nor a time-out can end the run
    // before the drop does.
    session.setRequestTimeout(120000);
    TestCvJob job;
    auto run = std::async(std::launch::async, [&] { return session.doJob(job); });
    // The drop must come after the start request reached the simulator, or the test would only
    // show a failed send.
    ASSERT_EQ(requests("/job/start", 1).size(), 1u);
    sim.drop();
    ASSERT_EQ(run.wait_for(test::kPatience), std::future_status::ready);
    EXPECT_EQ(run.get().number, ErrorCodeEnum::CONNECTION_WAS_CLOSED);
    // With no start reply ever read, the job has no identifier and counts as never created.
    EXPECT_EQ(job.getLastJobInfo().job_id, "void");
    EXPECT_EQ(job.getLastJobInfo().status_detail, JobStatusDetailEnum::FAILED_TO_CREATE);
}

TEST_F(LinkJsonSessionJobs, CancelFromAnotherThreadEndsTheRunButKeepsTheConnection) {
    script({{"hold", true}});
    TestCvJob job;
    auto run = std::async(std::launch::async, [&] { return session.doJob(job); });
    ASSERT_EQ(requests("/job/start", 1).size(), 1u);
    ASSERT_TRUE(eventually([&] { return job.getLastJobInfo().job_id.size() == 36; }));
    // The cancel runs on a third thread, neither the test thread nor the one blocked in doJob.
    std::thread([&] { session.cancelPendingOperations(LinkJsonSession::CancellationReason::CANCELLED_BY_CLIENT); })
        .join();
    ASSERT_EQ(run.wait_for(test::kPatience), std::future_status::ready);
    EXPECT_EQ(run.get().number, ErrorCodeEnum::STOPPED_MANUALLY);
    EXPECT_EQ(job.getLastJobInfo().status_detail, JobStatusDetailEnum::STOPPED_BY_USER);
    // The link is still up, and nothing went to the workstation: a stop sent before this
    // request would have been read (and recorded) before it.
    EXPECT_EQ(session.getConnectionStatus(), QuavelLinkConnectionStatusEnum::CONNECTED);
    EXPECT_TRUE(session.getJobInfoList(false).has_value());
    EXPECT_TRUE(requests("/stop").empty());
    // The job was only cancelled on this side; without this stop the simulator would hold it until
    // the link closes.
    session.sendStop(QueueStopModeEnum::QUEUE_STOP_MODE_FLUSH);  // ends the held job on the device
}

TEST_F(LinkJsonSessionJobs, TwoJobsQueuedAndStopContinue) {
    // The first job is held and the second finishes with result 2 once it runs.
    scripts(json::array{{{"hold", true}}, {{"result", 2}}});
    TestCvJob first;
    TestCvJob second;
    auto runFirst = std::async(std::launch::async, [&] { return session.doJob(first); });
    ASSERT_EQ(requests("/job/start", 1).size(), 1u);
    auto runSecond = std::async(std::launch::async, [&] { return session.doJob(second); });
    ASSERT_EQ(requests("/job/start", 2).size(), 2u);
    // The second job has its start reply, but it waits behind the held first job, hence PENDING.
    ASSERT_TRUE(eventually([&] { return second.getLastJobInfo().job_id.size() == 36; }));
    EXPECT_EQ(second.getLastJobInfo().status, JobStatusEnum::PENDING);

    // Continue ends the running job and lets the queue go on, so the first run ends as stopped and
    // the second one finishes.
    session.sendStop(QueueStopModeEnum::QUEUE_STOP_MODE_CONTINUE);
    ASSERT_EQ(runFirst.wait_for(test::kPatience), std::future_status::ready);
    ASSERT_EQ(runSecond.wait_for(test::kPatience), std::future_status::ready);
    EXPECT_EQ(runFirst.get().number, ErrorCodeEnum::STOPPED_MANUALLY);
    EXPECT_EQ(first.getLastJobInfo().status_detail, JobStatusDetailEnum::STOPPED_BY_USER);
    EXPECT_EQ(code(runSecond.get()), 0u);
    EXPECT_EQ(second.getLastJobInfo().status, JobStatusEnum::FINISHED);
    EXPECT_NE(first.getLastJobInfo().job_id, second.getLastJobInfo().job_id);

    const auto stops = requests("/stop", 1);
    ASSERT_EQ(stops.size(), 1u);
    // The recorded frame matches the text that stopFrame gives for QUEUE_STOP_MODE_CONTINUE.
    EXPECT_EQ(json::serialize(stops[0]), R"({"do":"/stop","queue":"continue"})");
}

TEST_F(LinkJsonSessionJobs, StopConditionsAreSentInTheStartRequest) {
    // Two conditions of different kinds; the expected array below keeps them in this order.
    AbstractMeasurementJob::StopConditions conditions{
        std::make_shared<MinLimitStopCondition>(MinLimitStopConditionParameters{"current", -0.001}),
        std::make_shared<InRangeStopCondition>(InRangeStopConditionParameters{"voltage", 0.25, 0.5})};
    TestCvJob job(SessionJobsTestCvParameters{}, {}, conditions);
    EXPECT_EQ(code(bounded([&] { return session.doJob(job); })), 0u);
    const auto starts = requests("/job/start", 1);
    ASSERT_EQ(starts.size(), 1u);
    // The recorder keeps the keys in the order they were sent.
    EXPECT_EQ(json::serialize(starts[0].at("job").at("stop_conditions")),
              json::serialize(json::parse(
                  R"([{"type":"min","parameters":{"for_dimension":"current","minimum":-0.001}},)"
                  R"({"type":"in_range","parameters":{"for_dimension":"voltage","minimum":0.25,"maximum":0.5}}])")));
}

// checkJobParameters sends the job's parameters for checking only; a refusal comes back with its
// message parameters, and malformed replies map to the codes listed below.
TEST_F(LinkJsonSessionJobs, CheckParameters) {
    TestCvJob job(SessionJobsTestCvParameters{1.0, 2.0, 3});
    EXPECT_EQ(code(session.checkJobParameters(job)), 0u);
    const auto checks = requests("/job/check_parameters", 1);
    ASSERT_EQ(checks.size(), 1u);
    EXPECT_EQ(checks[0].at("job").at("parameters"), json::parse(R"({"start_potential":1.0,"scan_rate":2.0,"cycles":3})"));

    command({{"check_refuse", json::value_from(ErrorObject(ErrorCodeEnum::PARAMETER_VALUE_TOO_LOW,
                                                           "parameter '{0}' too low", "cycles"))}});
    const ErrorObject refused = session.checkJobParameters(job);
    EXPECT_EQ(refused.number, ErrorCodeEnum::PARAMETER_VALUE_TOO_LOW);
    ASSERT_EQ(refused.message_parameters.size(), 1u);

    const std::vector<std::pair<json::object, ErrorCodeEnum>> malformed = {
        {{{"status", 1}}, ErrorCodeEnum::JSON_MALFORMED},
        {{{"status", "FAILED"}}, ErrorCodeEnum::JSON_OBJECT_EXPECTED},
    };
    for (const auto& [reply, expected] : malformed) {
        command({{"replies", {{"/job/check_parameters", reply}}}});
        EXPECT_EQ(session.checkJobParameters(job).number, expected) << json::serialize(reply);
    }
    // Checking starts nothing.
    EXPECT_TRUE(requests("/job/start").empty());
}

// A job the session never started: the wait is given only the job's id, reads it from the job list
// and then ends on that job's own job-done.
TEST_F(LinkJsonSessionJobs, WaitForJobStartedElsewhere) {
    const json::value answer = sim.command({{"job_add", {{"status", "RUNNING"}, {"status_detail", "NOT_FINISHED"}}}});
    const std::string jobId(answer.at("job_id").as_string());
    const json::value other = sim.command({{"job_add", {{"status", "RUNNING"}, {"status_detail", "NOT_FINISHED"}}}});

    TestCvJob job;
    JobInfo known;
    known.job_id = jobId;
    job.setLastJobInfo(known);
    auto wait = std::async(std::launch::async, [&] { return session.waitForJobToFinish(job); });
    // The list request shows that the wait has begun before the other job is finished.
    ASSERT_EQ(requests("/job/list", 1).size(), 1u);
    // Another job's end does not wake it.
    command({{"job_finish", {{"job_id", other.at("job_id")}}}});
    // 300 ms is long enough to show the wait did not end on the other job's job-done, and short
    // enough to keep the test quick.
    EXPECT_EQ(wait.wait_for(300ms), std::future_status::timeout);
    command({{"job_finish",
              {{"job_id", jobId},
               {"final",
                {{"status", "FAILED"},
                 {"error", json::value_from(stopConditionTriggered())}}}}}});
    ASSERT_EQ(wait.wait_for(test::kPatience), std::future_status::ready);
    EXPECT_EQ(wait.get().number, ErrorCodeEnum::STOP_CONDITION_TRIGGERED);

    // Already ended: the listed error at once.
    EXPECT_EQ(bounded([&] { return session.waitForJobToFinish(job); }).number, ErrorCodeEnum::STOP_CONDITION_TRIGGERED);
}

TEST_F(LinkJsonSessionJobs, WaitEndsWhenTheJobsOwnJobDoneIsUnreadable) {
    // Each of these made the job information reader throw, the job-done event was dropped and
    // the wait never ended.
    const std::vector<std::pair<json::object, ErrorCodeEnum>> finals = {
        {{{"job_meta", {{"k", 1}}}}, ErrorCodeEnum::NONE},
        {{{"type", "cv"}, {"parameters", {{"start_value", 1}}}}, ErrorCodeEnum::NONE},
        {{{"status", "FAILED"}, {"job_meta", {{"k", json::array{}}}}, {"error", json::value_from(stopConditionTriggered())}},
         ErrorCodeEnum::STOP_CONDITION_TRIGGERED},
    };
    for (const auto& [final, expected] : finals) {
        SCOPED_TRACE(json::serialize(final));
        // Counting the list requests so far lets the wait below be seen starting in each round.
        const std::size_t listsBefore = requests("/job/list").size();
        const json::value answer =
            sim.command({{"job_add", {{"status", "RUNNING"}, {"status_detail", "NOT_FINISHED"}}}});
        TestCvJob job;
        JobInfo known;
        known.job_id = std::string(answer.at("job_id").as_string());
        job.setLastJobInfo(known);
        auto wait = std::async(std::launch::async, [&] { return session.waitForJobToFinish(job); });
        ASSERT_EQ(requests("/job/list", listsBefore + 1).size(), listsBefore + 1);
        // The wait has its list once the session has dispatched everything read before.
        drainIncoming();
        command({{"job_finish", {{"job_id", known.job_id}, {"final", final}}}});
        // Cancelling a wait that hangs lets wait.get() return instead of blocking the test.
        if (wait.wait_for(test::kPatience) != std::future_status::ready) {
            ADD_FAILURE() << "the wait did not end";
            session.cancelPendingOperations(LinkJsonSession::CancellationReason::CANCELLED_BY_CLIENT);
        }
        EXPECT_EQ(wait.get().number, expected);
    }
}

// A job whose parameters, meta or stop conditions the full job reader cannot read is still listed,
// with the members that are readable and no parameters.
TEST_F(LinkJsonSessionJobs, ForeignJobsInTheListAreKeptWithoutTheirParameters) {
    // Another client's job, or another firmware's layout, that the full reader refuses.
    command({{"job_add", {{"job_id", "foreign-job"}, {"type", "cv"}, {"parameters", {{"start_value", 1}}}}}});
    command({{"job_add",
              {{"job_id", "foreign-meta"},
               {"status", "FAILED"},
               {"error", json::value_from(stopConditionTriggered())},
               {"job_meta", {{"k", 1}, {"operator", "ada"}}},
               {"stop_conditions", json::array{{{"type", "no_such_condition"}, {"parameters", {{"x", 1}}}}}}}}});
    const json::value running = sim.command({{"job_add", {{"status", "RUNNING"}, {"status_detail", "NOT_FINISHED"}}}});
    const std::string runningId(running.at("job_id").as_string());

    // The list keeps the order in which the jobs were added.
    const auto list = session.getJobInfoList(false);
    ASSERT_TRUE(list.has_value());
    ASSERT_EQ(list.value().size(), 3u);
    const JobInfo& foreign = list.value()[0];
    EXPECT_EQ(foreign.job_id, "foreign-job");
    EXPECT_EQ(foreign.status, JobStatusEnum::FINISHED);
    // This job was added with no status, and it is listed as finished and run to completion.
    EXPECT_EQ(foreign.status_detail, JobStatusDetailEnum::RUN_TO_COMPLETION);
    EXPECT_EQ(foreign.type, "cv");
    EXPECT_EQ(foreign.getParameters(), nullptr);
    const JobInfo& meta = list.value()[1];
    EXPECT_EQ(meta.job_id, "foreign-meta");
    EXPECT_EQ(meta.error.number, ErrorCodeEnum::STOP_CONDITION_TRIGGERED);
    // Of the meta entries, only the text one is kept; the numeric "k" is dropped.
    EXPECT_EQ(meta.job_meta, (JobInfo::MetaData{{"operator", "ada"}}));
    EXPECT_EQ(list.value()[2].job_id, runningId);
    EXPECT_EQ(list.value()[2].status, JobStatusEnum::RUNNING);

    // Looking up one job by id gives the same reduced entry.
    const auto info = session.getJobInfo("foreign-job");
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info.value().status, JobStatusEnum::FINISHED);
    EXPECT_EQ(info.value().getParameters(), nullptr);

    // Waiting reads the same list: an ended foreign job gives its error, a running job ends the wait.
    TestCvJob ended;
    JobInfo endedId;
    endedId.job_id = "foreign-meta";
    ended.setLastJobInfo(endedId);
    EXPECT_EQ(bounded([&] { return session.waitForJobToFinish(ended); }).number,
              ErrorCodeEnum::STOP_CONDITION_TRIGGERED);

    TestCvJob job;
    JobInfo known;
    known.job_id = runningId;
    job.setLastJobInfo(known);
    // Counting first lets the wait's own list request be told apart from the earlier ones.
    const std::size_t listsBefore = requests("/job/list").size();
    auto wait = std::async(std::launch::async, [&] { return session.waitForJobToFinish(job); });
    ASSERT_EQ(requests("/job/list", listsBefore + 1).size(), listsBefore + 1);
    drainIncoming();
    command({{"job_finish", {{"job_id", runningId}}}});
    if (wait.wait_for(test::kPatience) != std::future_status::ready) {
        ADD_FAILURE() << "the wait did not end";
        session.cancelPendingOperations(LinkJsonSession::CancellationReason::CANCELLED_BY_CLIENT);
    }
    EXPECT_EQ(code(wait.get()), 0u);
}

TEST_F(LinkJsonSessionJobs, WaitForUnknownOrNeverStartedJob) {
    // An empty id, the "void" of a never-created job and an unknown id shaped like a real one.
    for (const std::string id : {std::string(), std::string("void"), std::string("00000000-0000-4000-8000-00000000abcd")}) {
        SCOPED_TRACE(id);
        TestCvJob job;
        JobInfo known;
        known.job_id = id;
        job.setLastJobInfo(known);
        const ErrorObject result = bounded([&] { return session.waitForJobToFinish(job); });
        EXPECT_EQ(result.number, ErrorCodeEnum::ID_NOT_FOUND);
        EXPECT_EQ(result.message, "could not find {0} with {1} '{2}'");
        ASSERT_EQ(result.message_parameters.size(), 3u);
        // The third message parameter is the id that was looked for.
        EXPECT_EQ(std::get<std::string>(result.message_parameters[2]), id);
        EXPECT_EQ(job.getLastJobInfo().status, JobStatusEnum::FAILED);
        EXPECT_EQ(job.getLastJobInfo().status_detail, JobStatusDetailEnum::RUNTIME_ERROR);
    }
    // Only the identifier that looked like one was asked about.
    EXPECT_EQ(requests("/job/list").size(), 1u);
}

TEST_F(LinkJsonSessionJobs, CancelEndsAWait) {
    const json::value answer = sim.command({{"job_add", {{"status", "PENDING"}, {"status_detail", "NOT_FINISHED"}}}});
    TestCvJob job;
    JobInfo known;
    known.job_id = std::string(answer.at("job_id").as_string());
    job.setLastJobInfo(known);
    auto wait = std::async(std::launch::async, [&] { return session.waitForJobToFinish(job); });
    ASSERT_EQ(requests("/job/list", 1).size(), 1u);
    // The list reply may still be on its way; cancel until the wait has ended.
    ASSERT_TRUE(eventually([&] {
        session.cancelPendingOperations(LinkJsonSession::CancellationReason::CANCELLED_BY_CLIENT);
        // Each try gives the wait 20 ms to end before cancelling again.
        return wait.wait_for(20ms) == std::future_status::ready;
    }));
    EXPECT_EQ(wait.get().number, ErrorCodeEnum::STOPPED_MANUALLY);
}

// Even when reading the job-done throws out of doJob, the job's callbacks are removed and the
// session can run the next job.
TEST_F(LinkJsonSessionJobs, FailingResultProcessingStillRemovesTheJobsCallbacks) {
    // A "job_meta" value that is no text makes the job information reader throw.
    script({{"events", json::array{event("LIVE_DATA_HEADER", {{"header", json::parse(kHeader)}})}},
            {"final", {{"job_meta", {{"k", 1}}}}}});
    TestCvJob job;
    // The exception leaves doJob, but the header from the job's run stays in the job.
    EXPECT_THROW(session.doJob(job), boost::system::system_error);
    EXPECT_EQ(job.getFeatures().getHeader()->getShortType(), "CV");
    sim.pushJson({{"type", "EVENT"},
                  {"event", event("LIVE_DATA_HEADER", {{"header", json::parse(R"({"measurement_type": "Open Circuit",
                      "measurement_type_short": "OCV", "columns": {"dimensions": ["time"], "units": ["s"]}})")}})}});
    drainIncoming();
    EXPECT_EQ(job.getFeatures().getHeader()->getShortType(), "CV");
    // The session is fine for the next run.
    script({});
    TestCvJob next;
    EXPECT_EQ(code(bounded([&] { return session.doJob(next); })), 0u);
}

// Calls that would block waiting for replies are refused when made from a handler on the I/O
// thread, which is the thread that would have to read those replies.
TEST_F(LinkJsonSessionJobs, BlockingJobCallsAreRefusedOnTheIoThread) {
    std::promise<std::vector<ErrorObject>> seen;
    std::atomic<bool> once{false};
    TestCvJob job;
    auto handler = QuavelLinkEventHandler::makeLogMessageEventHandler(
        [&](LogSeverityEnum, const std::string&, const std::string&) {
            // Only the first message runs the calls; set_value on the promise may be called only
            // once.
            if (once.exchange(true)) return;
            std::vector<ErrorObject> results;
            results.push_back(session.doJob(job));
            results.push_back(session.waitForJobToFinish(job));
            results.push_back(session.checkJobParameters(job));
            // doControlJob gives its error inside the object it returns, under "error".
            const json::object done = session.doControlJob("x", {}, {}, {}, JobOptions{}, nullptr);
            results.push_back(json::value_to<ErrorObject>(done.at("error")));
            seen.set_value(std::move(results));
        });
    session.setEventHandler(handler);
    sim.pushJson({{"type", "EVENT"},
                  {"event", event("MESSAGE_FROM_SERVER", {{"message", {{"severity", "DEBUG"},
                                                                       {"date_time", "now"},
                                                                       {"message", "hi"}}}})}});
    auto future = seen.get_future();
    ASSERT_EQ(future.wait_for(test::kPatience), std::future_status::ready);
    // All four refusals are the same error that callbackNotAllowedError returns.
    for (const auto& e : future.get()) EXPECT_EQ(e, LinkJsonSession::callbackNotAllowedError());
    EXPECT_EQ(job.getLastJobInfo().status, JobStatusEnum::FAILED);
    // The refused doJob marked the job as failed but sent no start request.
    EXPECT_TRUE(requests("/job/start").empty());
}

}  // namespace
}  // namespace quavel
