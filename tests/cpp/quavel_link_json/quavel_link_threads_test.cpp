// One link used from many threads at once against the simulator: jobs with live rows and result
// downloads, a calibration job whose result another thread reads, queries, resources,
// cancellations, handler and setting changes, and connect/disconnect cycles, all overlapping.
// Every call must end within its bound, with a result or with an error that an overlapping
// cancel or disconnect explains; nothing may crash or hang, and no thread may stay behind.

#include "quavel_link_json/quavel_link.hpp"

#include "datasets/dataset.hpp"
#include "quavel_link_json/jobs/calibration/jobs/calibration_jobs.hpp"
#include "quavel_link_json/jobs/dc/dc_measurement_job.hpp"

#include "support/sim_process.hpp"

#include <boost/describe/class.hpp>
#include <boost/json.hpp>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace quavel {

// Parameters of the rows job; BOOST_DESCRIBE_STRUCT registers scan_rate as its one described
// member.
struct ThreadsTestParameters {
    double scan_rate = 0.1;
};
BOOST_DESCRIBE_STRUCT(ThreadsTestParameters, (), (scan_rate))

namespace threads_test {
// Its address is a template argument of DcMeasurementJob, so it needs static storage duration.
const std::string kJobName = "threads_test_cv";
using RowsJob = DcMeasurementJob<ThreadsTestParameters, &kJobName>;
}  // namespace threads_test

namespace {

using namespace std::chrono_literals;
using threads_test::RowsJob;
namespace json = boost::json;
using Clock = std::chrono::steady_clock;
using E = ErrorCodeEnum;

// How long the threads keep calling.
constexpr auto kRunFor = 10s;
// What one call may take on a loaded machine under a sanitizer; far above what any takes here.
constexpr auto kCallBound = test::kPatience;

// The errors that an overlapping cancel or disconnect explains.
const std::set<E> kOverlapErrors = {E::CONNECTION_NOT_ESTABLISHED, E::CONNECTION_BROKEN, E::CONNECTION_WAS_CLOSED,
                                    E::STOPPED_MANUALLY};

// The live-data header for three columns, time, voltage and current, in s, V and A.
const char* kHeaderEvent = R"({"type": "LIVE_DATA_HEADER", "header": {"measurement_type": "Cyclic Voltammetry",
    "measurement_type_short": "CV", "columns": {"dimensions": ["time", "voltage", "current"], "units": ["s", "V", "A"]}}})";

// Each job plays the header, three row events of one row each (time i, voltage 0.1*i, current
// 1e-6*i), then LIVE_DATA_FINISHED, and offers a three-row DC result; the check after the run
// expects exactly those 3 live rows per job.
json::object rowsJobScript() {
    json::array events;
    events.push_back(json::parse(kHeaderEvent));
    for (int i = 0; i < 3; ++i) {
        events.push_back(json::object{{"type", "LIVE_DATA_ROWS"}, {"data", json::array{json::array{i, 0.1 * i, 1e-6 * i}}}});
    }
    events.push_back(json::object{{"type", "LIVE_DATA_FINISHED"}});
    return {{"events", std::move(events)},
            {"run_ms", 20},
            {"result_measurement", json::parse(R"({"kind": "DC", "measurement_type": "cv",
                "measurement_type_short": "CV", "columns": ["time", ["potential", "V"], ["current", "A"]],
                "rows": [[0, 0.1, 1e-6], [1, 0.2, 2e-6], [2, 0.3, 3e-6]]})")}};
}

// One calling thread: the call it is in and since when, for the watchdog, and what came back.
class Caller {
public:
    // Each Caller belongs to one body, which runs on one thread; the watchdog on the main thread
    // reads its atomics concurrently.
    explicit Caller(std::string name) : name_(std::move(name)) {}

    // Marks the call and its start before running f and clears the start to 0 afterwards, so
    // overdue sees only the call in progress.
    template <class F>
    auto call(const char* what, F&& f) {
        current_.store(what);
        // Stored as a tick count of the steady clock so it fits an atomic; 0 means "not in a
        // call".
        startedAt_.store(Clock::now().time_since_epoch().count());
        auto result = std::forward<F>(f)();
        startedAt_.store(0);
        ++calls_;
        return result;
    }

    // Success counts toward successes; an overlap error, or a code in alsoAllowed, is accepted
    // without counting; any other error is recorded with its code in hex and its message.
    void check(const char* what, const ErrorObject& error, std::initializer_list<E> alsoAllowed = {}) {
        if (error.isNone()) {
            ++successes_;
            return;
        }
        if (kOverlapErrors.contains(error.number)) return;
        for (E allowed : alsoAllowed) {
            if (error.number == allowed) return;
        }
        fail(fmt::format("{} -> {:#x} {}", what, static_cast<std::uint64_t>(error.number), error.message));
    }

    // The mutex lets the caller thread append while the main thread reads the list after the run.
    void fail(std::string text) {
        std::lock_guard lock(mutex_);
        unexpected_.push_back(name_ + ": " + std::move(text));
    }

    // The call that has run longer than the bound, if any.
    std::string overdue() const {
        // 0 means no call is in progress, so nothing can be overdue.
        const auto started = startedAt_.load();
        if (started == 0) return {};
        // Rebuilds the start time from the stored ticks to measure how long the current call has
        // been running.
        const auto running = Clock::now() - Clock::time_point(Clock::duration(started));
        if (running < kCallBound) return {};
        return fmt::format("{} has been in {} for {} ms", name_, current_.load(),
                           std::chrono::duration_cast<std::chrono::milliseconds>(running).count());
    }

    std::vector<std::string> unexpected() const {
        std::lock_guard lock(mutex_);
        return unexpected_;
    }
    const std::string& name() const { return name_; }
    long calls() const { return calls_.load(); }
    long successes() const { return successes_.load(); }

private:
    std::string name_;
    // Holds the pointer passed to call; every call site passes a string literal, so the pointer
    // stays valid while the watchdog reads it.
    std::atomic<const char*> current_{""};
    std::atomic<Clock::rep> startedAt_{0};
    std::atomic<long> calls_{0};
    std::atomic<long> successes_{0};
    mutable std::mutex mutex_;
    std::vector<std::string> unexpected_;
};

// The fixture scripts the simulator with the rows job before any link exists, so every job in the
// test plays that script.
class QuavelLinkThreads : public ::testing::Test {
protected:
    QuavelLinkThreads() {
        const json::value answer = sim.command({{"job_script", rowsJobScript()}});
        EXPECT_TRUE(answer.as_object().contains("ok")) << json::serialize(answer);
    }

    // Runs every body on a thread of its own until the time is up, watching that no call
    // overstays its bound; a call that does is reported and the process ended, since the thread
    // that is stuck in it can be neither joined nor left behind.
    void runTogether(std::vector<std::pair<Caller*, std::function<void(Caller&)>>> bodies) {
        // Counts threads still running; the watchdog loop runs until it reaches zero, not merely
        // until the time is up.
        std::atomic<int> running{static_cast<int>(bodies.size())};
        std::vector<std::thread> threads;
        for (auto& [caller, body] : bodies) {
            // caller and body are copied into the lambda, while stop and running are reached by
            // reference and outlive the threads because they are joined below.
            threads.emplace_back([&, caller = caller, body = body] {
                try {
                    while (!stop.load()) {
                        const long before = caller->successes();
                        body(*caller);
                        // Without a connection every call fails at once: no busy loop meanwhile.
                        if (caller->successes() == before) std::this_thread::sleep_for(5ms);
                    }
                } catch (const std::exception& e) {
                    caller->fail(std::string("exception: ") + e.what());
                }
                --running;
            });
        }
        const auto until = Clock::now() + kRunFor;
        while (running.load() > 0) {
            // Once the time is up, stop only keeps new iterations from starting; the watchdog
            // keeps checking calls that are still running until every thread has ended.
            if (Clock::now() >= until) stop = true;
            for (const auto& [caller, body] : bodies) {
                if (const std::string late = caller->overdue(); !late.empty()) {
                    ADD_FAILURE() << late;
                    // Flushes before abort so the failure text reaches the output; a thread stuck
                    // in a call can be neither joined nor detached safely.
                    std::fflush(stdout);
                    std::abort();
                }
            }
            std::this_thread::sleep_for(20ms);
        }
        for (auto& thread : threads) thread.join();
    }

    test::SimProcess sim;
    std::atomic<bool> stop{false};
};

// Sleeps for a random time up to `most`.
void pause(std::mt19937& random, std::chrono::milliseconds most) {
    // The draw is uniform over 0 to most milliseconds, both ends included.
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<long>(0, most.count())(random)));
}

// Eight callers overlap on one link for kRunFor; the link sits in an inner scope so its destructor
// has run before threads and connections are counted.
TEST_F(QuavelLinkThreads, OverlappingCallsEndInTimeWithAResultOrTheOverlapsError) {
    const std::size_t threadsBefore = test::threadCountBaseline();
    std::atomic<long> rows{0};
    std::atomic<long> statusChanges{0};
    Caller jobs("jobs"), calibration("calibration"), calibrationReader("calibration reader"), queries("queries"),
        resources("resources"), cancels("cancels"), cycles("connect/disconnect"), settings("settings");
    std::atomic<long> datasets{0};
    {
        QuavelLink link("127.0.0.1", sim.wsPortText());
        link.setRequestTimeout(test::kPatientTimeoutMs);
        const auto rowsHandler = QuavelLinkEventHandler::makeLiveDataRowsEventHandler(
            [&](const std::vector<std::vector<double>>& data) { rows += static_cast<long>(data.size()); });
        link.setEventHandler(rowsHandler);
        link.setConnectionStatusCallback([&](QuavelLinkConnectionStatusEnum) { ++statusChanges; });
        ASSERT_TRUE(link.connect().isNone());

        // Shared by two threads: one runs it again and again while the other reads its result
        // fields concurrently.
        GetCalibrationDataJob calibrationJob(GetCalibrationDataParameters{"gain", "MAIN:1", {0}});

        runTogether({
            {&jobs,
             [&](Caller& c) {
                 RowsJob job;
                 const ErrorObject done = c.call("doJob", [&] { return link.doJob(job); });
                 c.check("doJob", done);
                 // Only a job that finished without error goes on to download its result.
                 if (!done.isNone()) return;
                 const auto data = c.call("getJobResultData", [&] { return link.getJobResultData(job); });
                 if (data.has_value()) {
                     // The dataset must exist and belong to this job, not to a job from another
                     // thread.
                     if (!data.value() || data.value()->getJobInfo().job_id != job.getLastJobInfo().job_id) {
                         c.fail("getJobResultData: not the job's dataset");
                     }
                     ++datasets;
                 } else {
                     c.check("getJobResultData", data.error());
                 }
                 // The job has already ended, so this must return at once with its final error.
                 c.check("waitForJobToFinish", c.call("waitForJobToFinish", [&] { return link.waitForJobToFinish(job); }));
                 const auto info = c.call("getJobInfo", [&] { return link.getJobInfo(job); });
                 if (!info.has_value()) c.check("getJobInfo", info.error());
             }},
            {&calibration,
             [&](Caller& c) {
                 c.check("doJob(calibration)", c.call("doJob(calibration)", [&] { return link.doJob(calibrationJob); }));
             }},
            {&calibrationReader,
             [&](Caller& c) {
                 // Reads the result while the other thread's runs write it.
                 const auto type = c.call("getCalibrationDataType", [&] { return calibrationJob.getCalibrationDataType(); });
                 const double value = calibrationJob.getFloatData();
                 // While the type is FLOAT the value must be 1.0, the value the run after the
                 // storm also expects; UNDEFINED is accepted before any run has stored a result.
                 if (type == CalibrationDataTypeEnum::FLOAT && value != 1.0) c.fail(fmt::format("calibration value {}", value));
                 if (type != CalibrationDataTypeEnum::FLOAT && type != CalibrationDataTypeEnum::UNDEFINED) {
                     c.fail("calibration data type");
                 }
                 (void)calibrationJob.getFloatVectorData();
                 (void)calibrationJob.getStringData();
                 (void)calibrationJob.getLastJobInfo();
                 // Counted as a success, so the runner's 5 ms pause for failing rounds does not
                 // apply; this body paces itself with 1 ms.
                 c.check("calibration result", ErrorObject{});
                 std::this_thread::sleep_for(1ms);
             }},
            {&queries,
             [&](Caller& c) {
                 // Now and then connects when it finds the link down: connects overlap connects.
                 thread_local std::mt19937 random(4);
                 // When the link is down, connects with a chance of one in eight, so this thread's
                 // connects overlap those of the connect/disconnect thread.
                 if (!c.call("isConnected", [&] { return link.isConnected(); }) && random() % 8 == 0) {
                     c.check("connect", c.call("connect", [&] { return link.connect(); }), {E::ALREADY_CONNECTED});
                 }
                 const auto list = c.call("getJobInfoList", [&] { return link.getJobInfoList(false); });
                 if (!list.has_value()) c.check("getJobInfoList", list.error());
                 const auto info = c.call("getWorkstationInfo", [&] { return link.getWorkstationInfo(); });
                 if (!info.has_value()) c.check("getWorkstationInfo", info.error());
                 const auto status = c.call("getWorkstationStatus", [&] { return link.getWorkstationStatus(); });
                 if (!status.has_value()) c.check("getWorkstationStatus", status.error());
                 const auto own = c.call("getOwnConnectionInfo", [&] { return link.getOwnConnectionInfo(); });
                 if (!own.has_value()) c.check("getOwnConnectionInfo", own.error());
                 const auto all = c.call("getSettings", [&] { return link.getSettings(); });
                 if (!all.has_value()) c.check("getSettings", all.error());
                 SettingsSet change;
                 change["led_brightness"] = Setting(std::int32_t{40});
                 // updateSettings returns void, and call has to return a value, so the lambda
                 // returns 0.
                 c.call("updateSettings", [&] { link.updateSettings(change); return 0; });
                 for (const auto& [key, setting] : change) {
                     // Only a setting that was not updated has a failure reason, which must be an
                     // overlap error.
                     if (!setting.successfullyUpdated()) c.check("updateSettings", setting.getUpdateFailureReason());
                 }
                 RowsJob unstarted;
                 c.check("checkJobParameters", c.call("checkJobParameters", [&] { return link.checkJobParameters(unstarted); }));
             }},
            {&resources,
             [&](Caller& c) {
                 const auto created = c.call("createResource", [&] { return link.createResource(ResourceTypeEnum::WAVE, "w"); });
                 if (!created.has_value()) {
                     c.check("createResource", created.error());
                     return;
                 }
                 Resource resource = created.value();
                 // An invalid Resource is a creation cut short by the overlap; it has nothing to
                 // append to or delete.
                 if (!resource.isValid()) return;  // a creation that the overlap cut short
                 const std::vector<std::uint8_t> bytes(3000, 7);
                 c.check("appendToResource", c.call("appendToResource", [&] { return link.appendToResource(resource, bytes); }));
                 std::vector<std::uint8_t> back;
                 c.check("retrieveResource",
                         c.call("retrieveResource", [&] { return link.retrieveResource(resource, back, 0, 0); }));
                 c.check("getUpdatedResourceInfo",
                         c.call("getUpdatedResourceInfo", [&] { return link.getUpdatedResourceInfo(resource); }));
                 const auto listed = c.call("getAvailableResources", [&] { return link.getAvailableResources(ResourceTypeEnum::WAVE); });
                 if (!listed.has_value()) c.check("getAvailableResources", listed.error());
                 c.check("deleteResource", c.call("deleteResource", [&] { return link.deleteResource(resource); }),
                         {E::ID_NOT_FOUND});  // an earlier attempt went through before its reply was lost
             }},
            {&cancels,
             [&](Caller& c) {
                 thread_local std::mt19937 random(1);
                 pause(random, 150ms);
                 // A random pause of up to 150 ms before each cancel, so cancels land at varying
                 // points of the other threads' calls.
                 c.call("cancelPendingOperations", [&] { link.cancelPendingOperations(); return 0; });
                 (void)c.call("getConnectionStatus", [&] { return link.getConnectionStatus(); });
             }},
            {&cycles,
             [&](Caller& c) {
                 thread_local std::mt19937 random(2);
                 // ALREADY_CONNECTED is allowed because the queries thread may have connected
                 // first.
                 c.check("connect", c.call("connect", [&] { return link.connect(); }), {E::ALREADY_CONNECTED});
                 pause(random, 400ms);
                 c.call("disconnect", [&] { link.disconnect(); return 0; });
                 pause(random, 30ms);
             }},
            {&settings,
             [&](Caller& c) {
                 thread_local std::mt19937 random(3);
                 // Clear then set within one round, so the handler is registered again by the end
                 // of every round that completes.
                 c.call("clearEventHandler", [&] { link.clearEventHandler(rowsHandler); return 0; });
                 c.call("setEventHandler", [&] { link.setEventHandler(rowsHandler); return 0; });
                 c.call("setRequestTimeout", [&] { link.setRequestTimeout(test::kPatientTimeoutMs); return 0; });
                 c.call("setConnectionStatusCallback", [&] {
                     link.setConnectionStatusCallback([&](QuavelLinkConnectionStatusEnum) { ++statusChanges; });
                     return 0;
                 });
                 // Called outside call, so the watchdog does not time the flag changes and host
                 // updates.
                 link.setFlag(QuavelLinkConnectionFlags::SKIP_SSL_HOSTNAME_MATCHING);
                 link.clearFlag(QuavelLinkConnectionFlags::SKIP_SSL_HOSTNAME_MATCHING);
                 (void)link.testFlag(QuavelLinkConnectionFlags::USE_SSL);
                 // Sets the destination again to the same simulator, so later connects still reach
                 // it.
                 link.setDestinationHost("127.0.0.1", sim.wsPortText());
                 (void)link.sslGetLastVerificationResult();
                 c.call("sendStop", [&] { link.sendStop(QueueStopModeEnum::QUEUE_STOP_MODE_CONTINUE); return 0; });
                 pause(random, 50ms);
             }},
        });

        std::string summary;
        // Reports every unexpected error and checks that each caller made at least one call, then
        // prints a summary of calls and successes.
        for (const Caller* c : {&jobs, &calibration, &calibrationReader, &queries, &resources, &cancels, &cycles, &settings}) {
            for (const auto& text : c->unexpected()) ADD_FAILURE() << text;
            EXPECT_GT(c->calls(), 0) << c->name();
            summary += fmt::format(" {}: {} calls, {} successes;", c->name(), c->calls(), c->successes());
        }
        fmt::print("{}\n  {} live rows, {} datasets, {} status changes\n", summary, rows.load(), datasets.load(),
                   statusChanges.load());

        // After the storm the link works as before, live rows and the result's download included.
        link.setEventHandler(rowsHandler);
        // Disconnect first, so the connect below starts a fresh session whatever state the
        // connect/disconnect thread left behind.
        link.disconnect();
        ASSERT_TRUE(link.connect().isNone());
        const long rowsBefore = rows.load();
        RowsJob job;
        ASSERT_TRUE(link.doJob(job).isNone());
        // One job must produce exactly 3 live rows, one per scripted row event.
        EXPECT_EQ(rows.load() - rowsBefore, 3);
        const auto data = link.getJobResultData(job);
        ASSERT_TRUE(data.has_value()) << data.error().message;
        EXPECT_EQ(data.value()->getJobInfo().job_id, job.getLastJobInfo().job_id);
        ASSERT_TRUE(link.doJob(calibrationJob).isNone());
        // Once the storm is over, the calibration job run on its own must store a FLOAT result of
        // 1.0.
        EXPECT_EQ(calibrationJob.getCalibrationDataType(), CalibrationDataTypeEnum::FLOAT);
        EXPECT_EQ(calibrationJob.getFloatData(), 1.0);
    }
    // No thread of any session is left, and the workstation has seen every connection go.
    EXPECT_TRUE(test::eventually([&] { return test::threadCount() <= threadsBefore; }))
        << test::threadCount() << " > " << threadsBefore;
    // Every connection opened during the run must be closed on the simulator's side.
    EXPECT_TRUE(test::eventually([&] { return sim.openConnections() == 0; })) << sim.openConnections();
}

}  // namespace
}  // namespace quavel
