/*
 * Tests the QuavelLink facade and its throwing variant QuavelLinkExc in two settings. Without a
 * session, each operation must answer CONNECTION_NOT_ESTABLISHED and record that failure. Against
 * a simulator process, which the QuavelLinkWithSim fixture starts fresh for each test and which
 * can be scripted with job scripts, canned replies and pushed events, the tests cover a double
 * connect, a whole job, a cancel from another thread, exception rules, and reconnects that replay
 * handlers and the status callback. They also cover callbacks that disconnect, reconnect or
 * destroy their own link, and check that teardown leaves neither threads nor open connections
 * behind.
 */
#include "quavel_link_json/quavel_link.hpp"

#include "quavel_link_json/jobs/dc/dc_measurement_job.hpp"
#include "quavel_link_json/link_json_session.hpp"

#include "support/sim_process.hpp"

#include <boost/describe/class.hpp>
#include <boost/json.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quavel {

// Parameters of the test job; BOOST_DESCRIBE_STRUCT registers scan_rate as its one described
// member, and the tests either keep its default of 0.1 or pass their own value.
struct FacadeTestParameters {
    double scan_rate = 0.1;
};
BOOST_DESCRIBE_STRUCT(FacadeTestParameters, (), (scan_rate))

namespace facade_test {
// The job template takes the address of this name as a non-type template argument, so it must be
// an object with static storage duration, which a namespace-scope const std::string is.
const std::string kJobName = "facade_test_cv";
using TestJob = DcMeasurementJob<FacadeTestParameters, &kJobName>;
}  // namespace facade_test

namespace {

using namespace std::chrono_literals;
using facade_test::TestJob;
namespace json = boost::json;

using test::eventually;

// The error that a job ending on its stop condition carries; QuavelLinkExc lets this code through
// without throwing until enableDoJobException is called for it.
ErrorObject stopConditionTriggered() {
    return ErrorObject(ErrorCodeEnum::STOP_CONDITION_TRIGGERED, "stop condition triggered");
}

// A job script whose final state is FAILED with detail FUNCTIONAL_LIMIT_OCCURRED, carrying the
// given error serialised through json::value_from, so that doJob ends with exactly that error.
json::object jobEndingWith(const ErrorObject& error) {
    return {{"final", {{"status", "FAILED"}, {"status_detail", "FUNCTIONAL_LIMIT_OCCURRED"}, {"error", json::value_from(error)}}}};
}

// The simulator accepts a command by answering with an object that has an "ok" key; any other
// answer, including a non-object, counts as refused.
bool okAnswer(const json::value& answer) {
    return answer.is_object() && answer.as_object().contains("ok");
}

// The link is built but connect is never called, so no session exists and each call must fail at
// once with the not-connected error instead of waiting on a request timeout.
TEST(QuavelLinkOffline, WithoutSessionEveryOperationAnswersNotConnected) {
    QuavelLink link("127.0.0.1", "1");
    EXPECT_EQ(link.getConnectionStatus(), QuavelLinkConnectionStatusEnum::DISCONNECTED);
    EXPECT_FALSE(link.isConnected());

    TestJob job;
    const ErrorObject result = link.doJob(job);
    EXPECT_EQ(result.number, ErrorCodeEnum::CONNECTION_NOT_ESTABLISHED);
    EXPECT_EQ(result.message, "no network connection has been established yet");
    // doJob also writes the failure into the job's last job info, with status FAILED and detail
    // NOT_CONNECTED, and that error is the same one it returns.
    EXPECT_EQ(job.getLastJobInfo().status, JobStatusEnum::FAILED);
    EXPECT_EQ(job.getLastJobInfo().status_detail, JobStatusDetailEnum::NOT_CONNECTED);
    EXPECT_EQ(job.getLastJobInfo().error, result);

    const auto notConnected = [](const ErrorObject& e) { return e.number == ErrorCodeEnum::CONNECTION_NOT_ESTABLISHED; };
    EXPECT_TRUE(notConnected(link.waitForJobToFinish(job)));
    EXPECT_TRUE(notConnected(link.checkJobParameters(job)));
    EXPECT_TRUE(notConnected(link.getJobResultData(job).error()));
    EXPECT_TRUE(notConnected(link.getSettings().error()));
    EXPECT_TRUE(notConnected(link.getJobInfoList(false).error()));
    EXPECT_TRUE(notConnected(link.getJobInfo(job).error()));
    EXPECT_TRUE(notConnected(link.getWorkstationInfo().error()));
    EXPECT_TRUE(notConnected(link.getWorkstationStatus().error()));
    EXPECT_TRUE(notConnected(link.getOwnConnectionInfo().error()));
    EXPECT_TRUE(notConnected(link.getEcwConnectionList().error()));
    EXPECT_TRUE(notConnected(link.dropEcwConnection(WebsocketConnectionInfo{})));
    EXPECT_TRUE(notConnected(link.createResource(ResourceTypeEnum::WAVE, "w").error()));
    // The file does not exist, yet the expected answer is the not-connected error, so the missing
    // connection is reported for this call even with a bad path.
    EXPECT_TRUE(notConnected(link.createResourceFromFile(ResourceTypeEnum::WAVE, "/nonexistent", "w").error()));
    const Resource resource(ResourceTypeEnum::WAVE, "r");
    Resource mutableResource = resource;
    std::vector<std::uint8_t> bytes;
    std::string content;
    EXPECT_TRUE(notConnected(link.appendToResource(resource, bytes)));
    EXPECT_TRUE(notConnected(link.retrieveResource(resource, bytes, 0, 0)));
    EXPECT_TRUE(notConnected(link.retrieveFullResource(mutableResource, content, 0)));
    EXPECT_TRUE(notConnected(link.downloadResourceToFile(resource, "/nonexistent")));
    EXPECT_TRUE(notConnected(link.deleteResource(resource)));
    EXPECT_TRUE(notConnected(link.getAvailableResources(ResourceTypeEnum::WAVE).error()));
    EXPECT_TRUE(notConnected(link.getUpdatedResourceInfo(mutableResource)));
    // These do nothing.
    link.sendStop(QueueStopModeEnum::QUEUE_STOP_MODE_FLUSH);
    link.cancelPendingOperations();
    link.disconnect();
}

// Every flag is set to true first, so the test shows that updateSettings clears stale success
// flags instead of only setting them on success.
TEST(QuavelLinkOffline, UpdateSettingsWithoutSessionMarksEverySettingNotUpdated) {
    QuavelLink link("127.0.0.1", "1");
    SettingsSet settings;
    settings["led_brightness"] = Setting(std::int32_t{10});
    settings["system_name"] = Setting(std::string_view("x"));
    // A flag left from an earlier update must not read as success.
    for (auto& entry : settings) entry.second.setSuccessfullyUpdated(true);
    link.updateSettings(settings);
    EXPECT_FALSE(settings.allSuccessfullyUpdated());
    for (const auto& entry : settings) {
        EXPECT_FALSE(entry.second.successfullyUpdated()) << entry.first;
        // Each setting carries its own failure reason, here the not-connected error for both of
        // them.
        EXPECT_EQ(entry.second.getUpdateFailureReason().number, ErrorCodeEnum::CONNECTION_NOT_ESTABLISHED);
    }
}

// Covers the static queries, flag handling, the default verification result and the exception
// rules of QuavelLinkExc, all without a connection.
TEST(QuavelLinkOffline, StaticsFlagsAndExceptionRules) {
    EXPECT_EQ(QuavelLink::getLibraryRevision(), "26.40.0+23251aaf");
    EXPECT_EQ(QuavelLink::getSupportedProtocolVersion(), 12u);

    QuavelLink link("h", "1", QuavelLinkConnectionFlags::USE_SSL);
    EXPECT_TRUE(link.testFlag(QuavelLinkConnectionFlags::USE_SSL));
    // A mask of several flags tests true only when every bit in it is set; just USE_SSL is set
    // here, so the combined mask is false until SKIP_SSL_CERT_VALIDATION is added.
    EXPECT_FALSE(link.testFlag(QuavelLinkConnectionFlags::USE_SSL | QuavelLinkConnectionFlags::SKIP_SSL_CERT_VALIDATION));
    link.setFlag(QuavelLinkConnectionFlags::SKIP_SSL_CERT_VALIDATION);
    EXPECT_TRUE(link.testFlag(QuavelLinkConnectionFlags::USE_SSL | QuavelLinkConnectionFlags::SKIP_SSL_CERT_VALIDATION));
    link.clearFlag(QuavelLinkConnectionFlags::USE_SSL);
    EXPECT_FALSE(link.testFlag(QuavelLinkConnectionFlags::USE_SSL));
    // No TLS handshake has happened on this link, yet the last verification result already reports
    // trusted_by_system.
    EXPECT_TRUE(link.sslGetLastVerificationResult().trusted_by_system);

    QuavelLinkExc exc("127.0.0.1", "1");
    // By default QuavelLinkExc suppresses exceptions for a stop-condition ending and a manual
    // stop, but not for connection errors.
    EXPECT_TRUE(exc.isDoJobExceptionSuppressed(ErrorCodeEnum::STOP_CONDITION_TRIGGERED));
    EXPECT_TRUE(exc.isDoJobExceptionSuppressed(ErrorCodeEnum::STOPPED_MANUALLY));
    EXPECT_FALSE(exc.isDoJobExceptionSuppressed(ErrorCodeEnum::CONNECTION_NOT_ESTABLISHED));
    TestJob job;
    try {
        exc.doJob(job);
        FAIL() << "doJob without a session must throw";
    } catch (const QuavelLinkException& e) {
        EXPECT_EQ(e.error.number, ErrorCodeEnum::CONNECTION_NOT_ESTABLISHED);
        EXPECT_STREQ(e.what(), "no network connection has been established yet");
        // A copied exception keeps both the error object and the what() text.
        const QuavelLinkException copy = e;
        EXPECT_EQ(copy.error, e.error);
        EXPECT_STREQ(copy.what(), e.what());
    }
    EXPECT_THROW(exc.createResource(ResourceTypeEnum::WAVE, "w"), QuavelLinkException);
    EXPECT_THROW(exc.getJobInfoList(true), QuavelLinkException);
    EXPECT_THROW(exc.checkJobParameters(job), QuavelLinkException);
    EXPECT_THROW(exc.deleteResource(Resource(ResourceTypeEnum::WAVE, "r")), QuavelLinkException);
    // Not overridden: answers as the base class does.
    EXPECT_NO_THROW(exc.sendStop(QueueStopModeEnum::QUEUE_STOP_MODE_FLUSH));
    Resource r(ResourceTypeEnum::WAVE, "r");
    std::string content;
    EXPECT_EQ(exc.retrieveFullResource(r, content, 0).number, ErrorCodeEnum::CONNECTION_NOT_ESTABLISHED);

    // A failed connect throws and leaves no session behind.
    EXPECT_THROW(exc.connect(), QuavelLinkException);
    EXPECT_FALSE(exc.isConnected());
}

// Members are initialised in declaration order, so dir exists before sim's constructor asks it for
// the record file path, and it is destroyed only after the simulator is gone.
class QuavelLinkWithSim : public ::testing::Test {
protected:
    QuavelLinkWithSim() : sim({"--record", dir.file("record.jsonl")}) {}
    // Sets the job script the simulator plays for the jobs that follow; a refused command fails
    // the test inside this helper.
    void script(const json::object& spec) { ASSERT_TRUE(okAnswer(sim.command({{"job_script", spec}}))); }

    test::TempDir dir;
    test::SimProcess sim;
};

TEST_F(QuavelLinkWithSim, ConnectTwiceAndRunAJob) {
    QuavelLink link("127.0.0.1", sim.wsPortText());
    link.setRequestTimeout(test::kPatientTimeoutMs);
    // An empty (isNone) error means the connect succeeded.
    ASSERT_TRUE(link.connect().isNone());
    EXPECT_TRUE(link.isConnected());
    // A second connect on a live session is refused with ALREADY_CONNECTED and leaves the existing
    // session up.
    const ErrorObject again = link.connect();
    EXPECT_EQ(again.number, ErrorCodeEnum::ALREADY_CONNECTED);
    EXPECT_EQ(again.message, "already connected");
    EXPECT_TRUE(link.isConnected());

    TestJob job(FacadeTestParameters{0.25});
    EXPECT_TRUE(link.doJob(job).isNone());
    EXPECT_TRUE(job.wasSuccessful());
    const auto info = link.getJobInfo(job);
    ASSERT_TRUE(info.has_value());
    // getJobInfo asked about the job returns the same job id that doJob recorded in the job.
    EXPECT_EQ(info.value().job_id, job.getLastJobInfo().job_id);
    EXPECT_TRUE(link.checkJobParameters(job).isNone());

    // The session's own error for a job without a result; nothing is thrown.
    EXPECT_FALSE(link.getJobResultData(job).has_value());

    SettingsSet settings;
    settings["led_brightness"] = Setting(std::int32_t{70});
    link.updateSettings(settings);
    // With a live session the single setting is reported as updated, unlike the offline case.
    EXPECT_TRUE(settings.allSuccessfullyUpdated());
}

// The "hold" script keeps the job running, so doJob blocks on the async task until the cancel
// arrives from a third thread.
TEST_F(QuavelLinkWithSim, CancelFromAnotherThreadWhileDoJobBlocks) {
    script({{"hold", true}});
    QuavelLink link("127.0.0.1", sim.wsPortText());
    link.setRequestTimeout(test::kPatientTimeoutMs);
    ASSERT_TRUE(link.connect().isNone());
    TestJob job;
    auto run = std::async(std::launch::async, [&] { return link.doJob(job); });
    // Waits until the job id has reached 36 characters, so the job is running on the workstation
    // before the cancel is sent.
    ASSERT_TRUE(eventually([&] { return job.getLastJobInfo().job_id.size() == 36; }));
    // The cancel runs on a thread that is joined at once; doJob must then return STOPPED_MANUALLY
    // within the patience bound, while the connection itself stays up.
    std::thread([&] { link.cancelPendingOperations(); }).join();
    ASSERT_EQ(run.wait_for(test::kPatience), std::future_status::ready);
    EXPECT_EQ(run.get().number, ErrorCodeEnum::STOPPED_MANUALLY);
    EXPECT_TRUE(link.isConnected());
    link.sendStop(QueueStopModeEnum::QUEUE_STOP_MODE_FLUSH);
}

TEST_F(QuavelLinkWithSim, ReconnectReplaysHandlersAndStatusCallback) {
    // Declared before the link: its destruction still reports DISCONNECTED into them.
    std::mutex m;
    std::vector<QuavelLinkConnectionStatusEnum> statuses;
    std::atomic<int> messages{0};
    QuavelLink link("127.0.0.1", sim.wsPortText());
    // One handler object counts log messages; because it is one shared object, setting it twice
    // below can be checked for double delivery.
    auto handler = QuavelLinkEventHandler::makeLogMessageEventHandler(
        [&](LogSeverityEnum, const std::string&, const std::string&) { ++messages; });
    link.setEventHandler(handler);
    // Setting the same handler again adds nothing; the count of exactly one per message below
    // depends on that.
    link.setEventHandler(handler);  // one entry in the facade's set
    link.setConnectionStatusCallback([&](QuavelLinkConnectionStatusEnum s) {
        std::lock_guard lock(m);
        statuses.push_back(s);
    });
    link.setRequestTimeout(test::kPatientTimeoutMs);

    const json::object message = {
        {"type", "EVENT"},
        {"event", {{"type", "MESSAGE_FROM_SERVER"}, {"message", {{"severity", "DEBUG"}, {"date_time", "t"}, {"message", "m"}}}}}};
    ASSERT_TRUE(link.connect().isNone());
    sim.pushJson(message);
    ASSERT_TRUE(eventually([&] { return messages.load() == 1; }));

    // The simulator cuts the connection from its side; the link has to notice on its own and
    // report DISCONNECTED before the reconnect.
    sim.drop();
    ASSERT_TRUE(eventually([&] { return !link.isConnected(); }));
    // A new connect replaces the lost session; the handler works without being set anew.
    ASSERT_TRUE(link.connect().isNone());
    sim.pushJson(message);
    ASSERT_TRUE(eventually([&] { return messages.load() == 2; }));
    // Frames are dispatched in order: once this reply is in, a second delivery of the message
    // would have been too.
    EXPECT_TRUE(link.getJobInfoList(false).has_value());
    EXPECT_EQ(messages.load(), 2);  // once per message: no handler registered twice
    {
        std::lock_guard lock(m);
        // Expected statuses: CONNECTED from the first connect, DISCONNECTED from the drop,
        // CONNECTED from the reconnect; the status callback set before the first connect still
        // fires after the reconnect.
        EXPECT_EQ(statuses, (std::vector<QuavelLinkConnectionStatusEnum>{
                                QuavelLinkConnectionStatusEnum::CONNECTED, QuavelLinkConnectionStatusEnum::DISCONNECTED,
                                QuavelLinkConnectionStatusEnum::CONNECTED}));
    }

    // Cleared handlers stay cleared across reconnects.
    link.clearEventHandler(handler);
    link.disconnect();
    EXPECT_FALSE(link.isConnected());
    ASSERT_TRUE(link.connect().isNone());
    sim.pushJson(message);
    EXPECT_TRUE(link.getJobInfoList(false).has_value());  // the pushed event has been dispatched
    EXPECT_EQ(messages.load(), 2);
}

// Walks the throwing variant through each kind of outcome: a suppressed job error is returned, an
// unsuppressed one throws, a refusal throws, and a refused resource creation comes back as a
// value.
TEST_F(QuavelLinkWithSim, ExceptionVariantThrowsExactlyWhereItShould) {
    QuavelLinkExc link("127.0.0.1", sim.wsPortText());
    link.setRequestTimeout(test::kPatientTimeoutMs);
    ASSERT_TRUE(link.connect().isNone());
    EXPECT_THROW(link.connect(), QuavelLinkException);  // already connected

    // A job stopped by its stop condition returns its error.
    script(jobEndingWith(stopConditionTriggered()));
    TestJob stopped;
    ErrorObject result;
    // result is assigned inside the macro, so it is declared before it.
    EXPECT_NO_THROW(result = link.doJob(stopped));
    EXPECT_EQ(result.number, ErrorCodeEnum::STOP_CONDITION_TRIGGERED);
    // ... and throws once that code is no longer suppressed.
    link.enableDoJobException(ErrorCodeEnum::STOP_CONDITION_TRIGGERED);
    EXPECT_FALSE(link.isDoJobExceptionSuppressed(ErrorCodeEnum::STOP_CONDITION_TRIGGERED));
    TestJob thrown;
    EXPECT_THROW(link.doJob(thrown), QuavelLinkException);
    EXPECT_THROW(link.waitForJobToFinish(thrown), QuavelLinkException);  // already ended with that error
    // Suppressing the code again turns the same finished job's error back into a return value.
    link.suppressDoJobException(ErrorCodeEnum::STOP_CONDITION_TRIGGERED);
    EXPECT_EQ(link.waitForJobToFinish(thrown).number, ErrorCodeEnum::STOP_CONDITION_TRIGGERED);

    // A refused job is an error that is not suppressed.
    ASSERT_TRUE(okAnswer(sim.command({{"job_scripts", json::array{{{"refuse", "PARAMETER_VALUE_TOO_HIGH"}}}}})));
    TestJob refused;
    try {
        link.doJob(refused);
        FAIL() << "a refused job must throw";
    } catch (const QuavelLinkException& e) {
        EXPECT_EQ(e.error.number, ErrorCodeEnum::PARAMETER_VALUE_TOO_HIGH);
    }
    // Values come through; the refused creation is an invalid Resource, not an exception.
    EXPECT_NO_THROW(EXPECT_TRUE(link.getJobInfoList(false).has_value()));
    // The simulator answers the WAVE create request with a FAILED status and a PARAMETER_MISSING
    // error; the facade turns this into an invalid Resource instead of an exception.
    ASSERT_TRUE(okAnswer(sim.command({{"replies", {{"/WAVE/create", {{"status", "FAILED"},
        {"error", json::value_from(ErrorObject(ErrorCodeEnum::PARAMETER_MISSING, "parameter '{0}' missing", "name"))}}}}}})));
    // Starts as an error so that it can be reassigned from inside EXPECT_NO_THROW.
    Expected<Resource> created = ErrorObject{};
    EXPECT_NO_THROW(created = link.createResource(ResourceTypeEnum::WAVE, "w"));
    ASSERT_TRUE(created.has_value());
    EXPECT_FALSE(created.value().isValid());
    // Deleting a resource the simulator does not know is an error, and the throwing variant raises
    // it.
    EXPECT_THROW(link.deleteResource(Resource(ResourceTypeEnum::WAVE, "no such resource")), QuavelLinkException);
    // From here on the simulator refuses parameter checks with PARAMETER_VALUE_TOO_LOW, so
    // checkJobParameters throws.
    ASSERT_TRUE(okAnswer(sim.command({{"check_refuse", "PARAMETER_VALUE_TOO_LOW"}})));
    EXPECT_THROW(link.checkJobParameters(refused), QuavelLinkException);
    EXPECT_THROW(link.getJobResultData(refused), QuavelLinkException);
}

TEST_F(QuavelLinkWithSim, ACallbackMayReconnectOrDestroyItsOwnLink) {
    // Thread count taken before either link exists; both links must have released their threads by
    // the end.
    const std::size_t before = test::threadCountBaseline();
    using Status = QuavelLinkConnectionStatusEnum;
    {
        // Reconnecting from the status callback of the lost connection replaces the session the
        // callback runs in.
        auto link = std::make_unique<QuavelLink>("127.0.0.1", sim.wsPortText());
        link->setRequestTimeout(test::kPatientTimeoutMs);
        std::promise<ErrorObject> reconnected;
        // The callback touches the link only after the test thread is done with it (the facade
        // itself is used from one thread at a time).
        std::atomic<bool> armed{false};
        // The raw pointer lets the callback reach the link without touching the unique_ptr;
        // armed.exchange(false) lets only the first DISCONNECTED after arming reconnect, so the
        // DISCONNECTED reported when the link is destroyed at scope end neither reconnects nor
        // sets the promise a second time.
        link->setConnectionStatusCallback([&, raw = link.get()](Status s) {
            if (s == Status::DISCONNECTED && armed.exchange(false)) reconnected.set_value(raw->connect());
        });
        ASSERT_TRUE(link->connect().isNone());
        // Armed only after the test thread's connect has returned, so the CONNECTED report and any
        // earlier status cannot trigger a reconnect.
        armed = true;
        sim.drop();
        auto result = reconnected.get_future();
        ASSERT_EQ(result.wait_for(test::kPatience), std::future_status::ready);
        EXPECT_TRUE(result.get().isNone());
        EXPECT_TRUE(link->isConnected());
        EXPECT_TRUE(link->getJobInfoList(false).has_value());
    }
    {
        // Dropping the last owner from an event handler.
        auto link = std::make_unique<QuavelLink>("127.0.0.1", sim.wsPortText());
        std::promise<void> destroyed;
        std::atomic<bool> armed{false};
        // The handler destroys the link it is registered on, from inside the link's own event
        // dispatch, and only then signals the test thread.
        link->setEventHandler(QuavelLinkEventHandler::makeLogMessageEventHandler(
            [&](LogSeverityEnum, const std::string&, const std::string&) {
                // Only the first message after arming acts; without this gate a repeated delivery
                // would reset an already-null pointer and set the promise twice.
                if (!armed.exchange(false)) return;
                link.reset();
                destroyed.set_value();
            }));
        ASSERT_TRUE(link->connect().isNone());
        armed = true;
        sim.pushJson({{"type", "EVENT"},
                      {"event", {{"type", "MESSAGE_FROM_SERVER"},
                                 {"message", {{"severity", "DEBUG"}, {"date_time", "t"}, {"message", "m"}}}}}});
        ASSERT_EQ(destroyed.get_future().wait_for(test::kPatience), std::future_status::ready);
    }
    // No thread of either link is left, and the workstation has seen the connections go.
    EXPECT_TRUE(eventually([&] { return test::threadCount() <= before; }))
        << test::threadCount() << " > " << before;
    // Each connection, including the one replaced by the reconnect, must be closed on the
    // simulator's side.
    EXPECT_TRUE(eventually([&] { return sim.openConnections() == 0; })) << sim.openConnections();
}

// Each session's status changes reach the callback in order, and a session reports nothing more
// once a newer one has: its late DISCONNECTED would contradict the newer CONNECTED.
TEST_F(QuavelLinkWithSim, StatusReportsEndWithTheLinksState) {
    using Status = QuavelLinkConnectionStatusEnum;
    enum class Way { DISCONNECT, DISCONNECT_IN_HANDLER, RECONNECT_IN_HANDLER, FAILED_RECONNECT_IN_HANDLER };
    // openAfter is the number of connections the simulator should still have open once the case
    // has played out; before and after are the expected status sequences.
    struct Case {
        const char* label;
        Way way;
        std::int64_t openAfter;
        std::vector<Status> before;  // once the retired session is gone
        std::vector<Status> after;   // once the link is gone too
    };
    // In the failed reconnect case the handler points the link at port "1", where the connect
    // fails, so only the first session ever reports.
    const Case cases[] = {
        {"disconnect", Way::DISCONNECT, 0, {Status::CONNECTED, Status::DISCONNECTED},
         {Status::CONNECTED, Status::DISCONNECTED}},
        {"disconnect in a handler", Way::DISCONNECT_IN_HANDLER, 0, {Status::CONNECTED, Status::DISCONNECTED},
         {Status::CONNECTED, Status::DISCONNECTED}},
        {"reconnect in a handler", Way::RECONNECT_IN_HANDLER, 1, {Status::CONNECTED, Status::CONNECTED},
         {Status::CONNECTED, Status::CONNECTED, Status::DISCONNECTED}},
        // The new session never reports: the old one's DISCONNECTED is the last word.
        {"failed reconnect in a handler", Way::FAILED_RECONNECT_IN_HANDLER, 0, {Status::CONNECTED, Status::DISCONNECTED},
         {Status::CONNECTED, Status::DISCONNECTED}},
    };
    const json::object message = {
        {"type", "EVENT"},
        {"event", {{"type", "MESSAGE_FROM_SERVER"}, {"message", {{"severity", "DEBUG"}, {"date_time", "t"}, {"message", "m"}}}}}};
    // Each case gets a fresh link, status list and promise; the simulator is shared across the
    // cases.
    for (const Case& c : cases) {
        std::mutex m;
        std::vector<Status> statuses;
        const auto reported = [&] {
            std::lock_guard lock(m);
            return statuses;
        };
        auto link = std::make_unique<QuavelLink>("127.0.0.1", sim.wsPortText());
        link->setRequestTimeout(test::kPatientTimeoutMs);
        link->setConnectionStatusCallback([&](Status s) {
            std::lock_guard lock(m);
            statuses.push_back(s);
        });
        std::promise<ErrorObject> handled;
        std::atomic<bool> armed{false};
        link->setEventHandler(QuavelLinkEventHandler::makeLogMessageEventHandler(
            [&, raw = link.get()](LogSeverityEnum, const std::string&, const std::string&) {
                if (!armed.exchange(false)) return;
                // The handler always ends its own session first; what it does next depends on the
                // case.
                raw->disconnect();
                if (c.way == Way::FAILED_RECONNECT_IN_HANDLER) raw->setDestinationHost("127.0.0.1", "1");
                // The plain disconnect case resolves with an empty error, because it has no
                // connect result to pass on.
                handled.set_value(c.way == Way::DISCONNECT_IN_HANDLER ? ErrorObject{} : raw->connect());
            }));
        ASSERT_TRUE(link->connect().isNone()) << c.label;
        if (c.way == Way::DISCONNECT) {
            link->disconnect();
        } else {
            armed = true;
            sim.pushJson(message);
            auto result = handled.get_future();
            ASSERT_EQ(result.wait_for(test::kPatience), std::future_status::ready) << c.label;
            EXPECT_EQ(result.get().isNone(), c.way != Way::FAILED_RECONNECT_IN_HANDLER) << c.label;
        }
        // Only the successful reconnect leaves the link connected.
        EXPECT_EQ(link->isConnected(), c.way == Way::RECONNECT_IN_HANDLER) << c.label;
        ASSERT_TRUE(eventually([&] { return sim.openConnections() == c.openAfter; })) << c.label;
        // Waits for at least the expected number of reports and then compares them exactly, so a
        // surplus report such as a late DISCONNECTED from the retired session fails the check.
        ASSERT_TRUE(eventually([&] { return reported().size() >= c.before.size(); })) << c.label;
        EXPECT_EQ(reported(), c.before) << c.label;
        // Destroying the link adds a DISCONNECTED only where a session was still up, that is only
        // in the reconnect case.
        link.reset();
        EXPECT_TRUE(eventually([&] { return reported().size() >= c.after.size(); })) << c.label;
        EXPECT_EQ(reported(), c.after) << c.label;
    }
}

// A session let go in its own callback is torn down by a helper thread once the callback has
// returned; destroying the link waits for that thread, so nothing of the link runs on after it.
TEST_F(QuavelLinkWithSim, DestroyingTheLinkWaitsForASessionLetGoInItsCallback) {
    using Status = QuavelLinkConnectionStatusEnum;
    // Thread count taken before the link exists; the helper thread that tears down the session
    // must be gone by the end.
    const std::size_t before = test::threadCountBaseline();
    std::atomic<bool> disconnectReported{false};
    std::promise<void> letGo;
    std::atomic<bool> armed{false};
    auto link = std::make_unique<QuavelLink>("127.0.0.1", sim.wsPortText());
    link->setConnectionStatusCallback([&](Status s) {
        if (s == Status::DISCONNECTED) disconnectReported = true;
    });
    link->setEventHandler(QuavelLinkEventHandler::makeLogMessageEventHandler(
        [&, raw = link.get()](LogSeverityEnum, const std::string&, const std::string&) {
            if (!armed.exchange(false)) return;
            raw->disconnect();
            // Signals before sleeping, so the test thread destroys the link while this callback
            // still holds the I/O thread.
            letGo.set_value();
            // Holds the I/O thread, and so the teardown that waits for it, a while longer.
            std::this_thread::sleep_for(500ms);
        }));
    ASSERT_TRUE(link->connect().isNone());
    armed = true;
    sim.pushJson({{"type", "EVENT"},
                  {"event", {{"type", "MESSAGE_FROM_SERVER"},
                             {"message", {{"severity", "DEBUG"}, {"date_time", "t"}, {"message", "m"}}}}}});
    ASSERT_EQ(letGo.get_future().wait_for(test::kPatience), std::future_status::ready);
    // The destructor must wait for the helper thread, which in turn waits for the sleeping
    // callback to return.
    link.reset();
    // The teardown has ended: its DISCONNECTED came before the destructor returned.
    EXPECT_TRUE(disconnectReported.load());
    EXPECT_TRUE(eventually([&] { return test::threadCount() <= before; })) << test::threadCount() << " > " << before;
    EXPECT_TRUE(eventually([&] { return sim.openConnections() == 0; })) << sim.openConnections();
}

// A handler that tries to clear itself from inside its own call on the I/O thread is refused, and
// the facade's handler set stays unchanged.
TEST_F(QuavelLinkWithSim, HandlerChangesRefusedInACallbackLeaveTheFacadeAsItWas) {
    std::atomic<int> messages{0};
    QuavelLink link("127.0.0.1", sim.wsPortText());
    // Declared before it is assigned, so the lambda can capture a reference to the variable that
    // ends up holding the handler itself.
    std::shared_ptr<QuavelLinkEventHandler> handler;
    handler = QuavelLinkEventHandler::makeLogMessageEventHandler(
        [&](LogSeverityEnum, const std::string&, const std::string&) {
            ++messages;
            // If this clear took effect, the reconnect below would not replay the handler and the
            // second message would go uncounted.
            link.clearEventHandler(handler);  // refused on the I/O thread
        });
    link.setEventHandler(handler);
    const json::object message = {
        {"type", "EVENT"},
        {"event", {{"type", "MESSAGE_FROM_SERVER"}, {"message", {{"severity", "DEBUG"}, {"date_time", "t"}, {"message", "m"}}}}}};
    ASSERT_TRUE(link.connect().isNone());
    sim.pushJson(message);
    ASSERT_TRUE(eventually([&] { return messages.load() == 1; }));

    // A reconnect replays what the facade holds: the handler is still there.
    link.disconnect();
    ASSERT_TRUE(link.connect().isNone());
    sim.pushJson(message);
    ASSERT_TRUE(eventually([&] { return messages.load() == 2; }));
    link.disconnect();
}

// The link is destroyed while connected without calling disconnect; the destructor has to close
// the connection.
TEST_F(QuavelLinkWithSim, DestroyingAConnectedFacadeDisconnects) {
    {
        QuavelLink link("127.0.0.1", sim.wsPortText());
        ASSERT_TRUE(link.connect().isNone());
    }
    // The simulator sees the connection go.
    EXPECT_TRUE(eventually([&] { return sim.openConnections() == 0; })) << sim.openConnections();
}

}  // namespace
}  // namespace quavel
