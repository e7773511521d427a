// A workstation that misbehaves on the wire at one step of a job: every call that waits for it
// returns with an error within its bound, the loss is reported once, and the link reconnects.

#include "quavel_link_json/link_json_session.hpp"

#include "datasets/dc_dataset.hpp"
#include "quavel_link_json/jobs/job_names.hpp"
#include "quavel_link_json/jobs/measurementjob.hpp"
#include "quavel_link_json/link_ll_session_impl.hpp"

#include "support/sim_process.hpp"

#include <boost/json.hpp>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace quavel {
namespace {

using namespace std::chrono_literals;
namespace json = boost::json;
using Clock = std::chrono::steady_clock;
using ResultJob = MeasurementJobTemplate<AbstractMeasurementJob::Parameterless, &JobNames::REBOOT_JOB_NAME>;

// Short enough for a silent device to be found within a few seconds (a ping after six quiet
// ticks, the loss after six more), long enough for a loaded simulator to answer a ping.
constexpr auto kTick = 200ms;
constexpr auto kSilenceDetected = 12 * kTick;
// It also bounds the TLS handshake, which a loaded machine under a sanitizer may take a while for.
constexpr auto kHandshakeTimeout = 2500ms;
// What a case may take beyond its own time-out on a loaded machine.
constexpr auto kSlack = 8s;

// Sessions with the short keep-alive tick and handshake limit above.
template <class Session>
class ShortTimingFactory final : public LinkLlSessionAbstractFactory {
public:
    ShortTimingFactory(std::string port, int flags) : port_(std::move(port)), flags_(flags) {}
    AbstractLinkLlSession* createSession() override {
        auto* session = new Session("127.0.0.1", port_, flags_, "", "");
        session->keepAliveTick = kTick;
        session->handshakeTimeout = kHandshakeTimeout;
        return session;
    }
    void destroySession(AbstractLinkLlSession* session) override { delete session; }

private:
    std::string port_;
    int flags_;
};

std::unique_ptr<LinkLlSessionAbstractFactory> shortTimingFactory(bool tls, const std::string& port) {
    if (tls) {
        return std::make_unique<ShortTimingFactory<LinkLlTlsSession>>(
            port, static_cast<int>(QuavelLinkConnectionFlags::USE_SSL | QuavelLinkConnectionFlags::SKIP_SSL_CERT_VALIDATION));
    }
    return std::make_unique<ShortTimingFactory<LinkLlTcpSession>>(port, 0);
}

json::value dcMeasurement() {
    return json::parse(R"({"kind": "DC", "measurement_type": "cv", "measurement_type_short": "CV",
        "columns": ["time", ["potential", "V"], ["current", "A"]],
        "rows": [[0, 0.1, 1e-6], [1, 0.2, 2e-6], [2, 0.3, 3e-6]]})");
}

class StatusLog {
public:
    void add(QuavelLinkConnectionStatusEnum status) {
        std::lock_guard lock(mutex_);
        statuses_.push_back(status);
    }
    std::vector<QuavelLinkConnectionStatusEnum> get() {
        std::lock_guard lock(mutex_);
        return statuses_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        statuses_.clear();
    }

private:
    std::mutex mutex_;
    std::vector<QuavelLinkConnectionStatusEnum> statuses_;
};

// Runs f on a thread of its own and gives up (failing the test, not hanging it) after limit.
template <class F>
auto bounded(F f, std::chrono::milliseconds limit) {
    auto future = std::async(std::launch::async, std::move(f));
    if (future.wait_for(limit) != std::future_status::ready) {
        ADD_FAILURE() << "call did not return in time";
        std::abort();  // a blocked call would hang the whole test run
    }
    return future.get();
}

struct Step {
    const char* at;  // the simulator's name of the step
    // The call that waits for the step; true when it failed, as it must.
    std::function<bool(LinkJsonSession&)> call;
    // The step's own time-out within the call, beyond which the loss must have ended it.
    std::chrono::milliseconds timeout;
};

const char* const kModes[] = {"drop", "garbage", "truncated_close", "truncated_silent", "oversized"};

bool jobFails(LinkJsonSession& session) {
    ResultJob job;
    return session.doJob(job).number == ErrorCodeEnum::CONNECTION_WAS_CLOSED;
}

class LinkJsonSessionFaults : public ::testing::Test {
protected:
    explicit LinkJsonSessionFaults(bool tls = false)
        : sim(simArgs(tls, certificates)), session(shortTimingFactory(tls, sim.wsPortText())) {
        // Only the loss of the connection may end the calls below, never a request time-out.
        session.setRequestTimeout(test::kPatientTimeoutMs);
        session.setConnectTimeout(test::kPatientTimeoutMs);
        session.setDownloadTimeout(test::kPatientTimeoutMs);
        session.setConnectionStatusCallback([this](QuavelLinkConnectionStatusEnum s) { statuses.add(s); });
        command({{"job_script",
                  {{"events", json::array{{{"type", "LIVE_DATA_ROWS"}, {"data", json::parse("[[0.5, 1.5]]")}}}},
                   {"result_measurement", dcMeasurement()}}}});
    }
    void TearDown() override { session.disconnect(); }

    void command(const json::object& cmd) {
        const json::value answer = sim.command(cmd);
        ASSERT_TRUE(answer.as_object().contains("ok")) << json::serialize(answer);
    }

    void connectAndCheck(const std::string& label) {
        statuses.clear();
        ASSERT_EQ(session.connect().number, ErrorCodeEnum::NONE) << label;
        ASSERT_TRUE(test::eventually([&] { return !statuses.get().empty(); })) << label;
        // A live link answers.
        ASSERT_TRUE(session.getWorkstationInfo().has_value()) << label;
    }

    void runCase(const Step& step, const char* mode) {
        const std::string label = fmt::format("{} at {}", mode, step.at);
        const bool handshake = std::string(step.at) == "handshake";
        if (!handshake) connectAndCheck(label);
        statuses.clear();
        command({{"fault", {{"at", step.at}, {"mode", mode}}}});

        const auto begin = Clock::now();
        const bool failed = bounded([&] { return step.call(session); }, test::kPatience);
        const auto took = Clock::now() - begin;
        EXPECT_TRUE(failed) << label;
        EXPECT_LT(took, step.timeout + kSlack) << label;

        if (handshake) {
            // Never connected: nothing to report.
            EXPECT_TRUE(statuses.get().empty()) << label;
        } else {
            ASSERT_TRUE(test::eventually([&] { return !statuses.get().empty(); })) << label;
            EXPECT_EQ(statuses.get(), std::vector{QuavelLinkConnectionStatusEnum::DISCONNECTED}) << label;
        }
        EXPECT_EQ(session.getConnectionStatus(), QuavelLinkConnectionStatusEnum::DISCONNECTED) << label;

        const auto disconnectBegin = Clock::now();
        EXPECT_EQ(bounded([&] { return session.disconnect(); }, test::kPatience).number, ErrorCodeEnum::NONE);
        EXPECT_LT(Clock::now() - disconnectBegin, kSlack) << label;
        EXPECT_EQ(statuses.get().size(), handshake ? 0u : 1u) << label;
        EXPECT_TRUE(test::eventually([&] { return test::threadCount() == baseline; })) << label;

        connectAndCheck(label + ", reconnected");
        EXPECT_EQ(session.disconnect().number, ErrorCodeEnum::NONE);
        EXPECT_TRUE(test::eventually([&] { return test::threadCount() == baseline; })) << label;
    }

    void runAllModes(const Step& step) {
        for (const char* mode : kModes) {
            runCase(step, mode);
            if (HasFatalFailure()) return;
        }
    }

    static std::vector<std::string> simArgs(bool tls, const test::TempDir& dir) {
        if (!tls) return {};
        test::makeTestCertificates(dir.path().string());
        return {"--tls-cert", dir.file("server.pem"), "--tls-key", dir.file("server.key")};
    }

    const std::size_t baseline = test::threadCountBaseline();
    test::TempDir certificates;
    test::SimProcess sim;
    LinkJsonSession session;
    StatusLog statuses;
};

class LinkJsonSessionFaultsTls : public LinkJsonSessionFaults {
protected:
    LinkJsonSessionFaultsTls() : LinkJsonSessionFaults(true) {}
};

TEST_F(LinkJsonSessionFaults, Handshake) {
    runAllModes({"handshake", [](LinkJsonSession& s) { return s.connect().number != ErrorCodeEnum::NONE; },
                 kHandshakeTimeout});
}

TEST_F(LinkJsonSessionFaults, StartReply) {
    runAllModes({"/job/start", jobFails, kSilenceDetected});
}

TEST_F(LinkJsonSessionFaults, LiveData) {
    runAllModes({"live_data", jobFails, kSilenceDetected});
}

TEST_F(LinkJsonSessionFaults, JobDone) {
    runAllModes({"job_done", jobFails, kSilenceDetected});
}

TEST_F(LinkJsonSessionFaults, Download) {
    runAllModes({"binary",
                 [](LinkJsonSession& s) {
                     ResultJob job;
                     if (s.doJob(job).number != ErrorCodeEnum::NONE) return false;  // the fault is later
                     return !s.getJobResultData(job).has_value();
                 },
                 kSilenceDetected});
}

TEST_F(LinkJsonSessionFaults, ProtocolVersionQuery) {
    runAllModes({"/id", [](LinkJsonSession& s) { return s.getWorkstationProtocolVersion() == 0; },
                 kSilenceDetected});
}

// The TLS stream ends the connection the same way; one step is enough to show it.
TEST_F(LinkJsonSessionFaultsTls, ProtocolVersionQuery) {
    runAllModes({"/id", [](LinkJsonSession& s) { return s.getWorkstationProtocolVersion() == 0; },
                 kSilenceDetected});
}

// A download's frame longer than the first read goes on in a way of its own; over TLS too, a
// frame cut short (then the connection closed, or silence) ends the connection.
TEST_F(LinkJsonSessionFaultsTls, LongDownload) {
    json::array rows;
    for (int i = 0; i < 4000; ++i) rows.push_back(json::array{i, 0.5 * i, 1e-6 * i});  // 96 kB of doubles
    json::value measurement = dcMeasurement();
    measurement.as_object()["rows"] = std::move(rows);
    command({{"job_script",
              {{"events", json::array{{{"type", "LIVE_DATA_ROWS"}, {"data", json::parse("[[0.5, 1.5]]")}}}},
               {"result_measurement", measurement}}}});

    // First the whole frame, in order.
    connectAndCheck("whole");
    ResultJob job;
    ASSERT_EQ(session.doJob(job).number, ErrorCodeEnum::NONE);
    const auto result = session.getJobResultData(job);
    ASSERT_TRUE(result.has_value());
    const auto dc = std::dynamic_pointer_cast<DcDataset>(result.value());
    ASSERT_NE(dc, nullptr);
    const Track& time = *dc->getDcTrack("time");
    ASSERT_EQ(time.size(), 4000u);
    for (std::size_t i = 0; i < time.size(); ++i) ASSERT_EQ(time[i], static_cast<double>(i)) << i;
    EXPECT_EQ(dc->getDcTrack("current")->back(), 1e-6 * 3999);
    session.disconnect();

    runAllModes({"binary",
                 [](LinkJsonSession& s) {
                     ResultJob job;
                     if (s.doJob(job).number != ErrorCodeEnum::NONE) return false;  // the fault is later
                     return !s.getJobResultData(job).has_value();
                 },
                 kSilenceDetected});
}

}  // namespace
}  // namespace quavel
