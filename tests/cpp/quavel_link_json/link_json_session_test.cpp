/*
 * Exercises LinkJsonSession from three sides: offline tests build a session against a loopback
 * port with no listener or feed JSON text straight into its dispatcher, while connected tests
 * start a simulator process through the Linked fixture and steer it with canned replies, delays,
 * pushed frames and dropped connections. Expectations are mostly error numbers, reply shapes,
 * callback order, time bounds and thread counts. A change to the session's error numbers, reply
 * layout or threading rules will therefore show up here. Several tests send a /status request
 * after pushing frames as a barrier, which relies on frames being handled in the order they
 * arrive.
 */
#include "quavel_link_json/link_json_session.hpp"

#include "quavel_json_common/json_common/logging/error_factory.hpp"
#include "quavel_link_json/link_json_session_internal.hpp"
#include "quavel_link_json/link_ll_session_impl.hpp"

#include "support/sim_process.hpp"
#include "support/transport_helpers.hpp"

#include <boost/json.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <limits>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace quavel {
namespace {

using namespace std::chrono_literals;
using Status = QuavelLinkConnectionStatusEnum;
using Reason = LinkJsonSession::CancellationReason;
namespace json = boost::json;

// Widens the error number to 64 bits so it can be compared with plain integer literals and with
// cast enumerators in the expectations below.
std::uint64_t code(const ErrorObject& e) {
    return static_cast<std::uint64_t>(e.number);
}

// Error number of a reply as LinkJsonSession::errorFromReply extracts it; used both on real
// replies and on the failure replies the session makes up itself.
std::uint64_t replyCode(const json::object& reply) {
    return code(LinkJsonSession::errorFromReply(reply));
}

using test::eventually;

// The time-out of a request whose answer does come, as sendRequest takes it.
constexpr int kPatientMs = static_cast<int>(test::kPatientTimeoutMs);

// A session to a fresh simulator, with time-outs a loaded machine does not run into; tests of
// time-outs set their own.
struct Linked {
    // The simulator member is declared before the session and is therefore constructed first,
    // which the session's constructor needs because it reads the simulator's WebSocket port. Flags
    // 0 and empty credentials give a plain connection, and both time-outs are raised to the
    // patient value so that slow machines do not fail the connected tests.
    explicit Linked(std::vector<std::string> simArgs = {})
        : sim(std::move(simArgs)), session("127.0.0.1", sim.wsPortText(), 0, "", "") {
        session.setRequestTimeout(test::kPatientTimeoutMs);
        session.setConnectTimeout(test::kPatientTimeoutMs);
    }
    // A falsy ErrorObject means success, which is why tests write ASSERT_FALSE(link.connect()).
    ErrorObject connect() { return session.connect(); }
    // Disconnects explicitly; members are then destroyed in reverse order, the session before the
    // simulator process.
    ~Linked() { session.disconnect(); }
    // Installs canned replies keyed by endpoint path; the tests below map /t/silent to null and
    // expect it never to answer. An ASSERT inside this void helper returns only from the helper,
    // not from the calling test.
    void replies(const json::object& map) { ASSERT_TRUE(sim.command({{"replies", map}}).as_object().contains("ok")); }
    test::SimProcess sim;
    LinkJsonSession session;
};

// ---------------------------------------------------------------- without a transport

TEST(LinkJsonSessionOffline, EveryOperationFailsWithNoConnectionAndNothingHangs) {
    // Port 1 on loopback and no connect call, so every operation below runs with no transport at
    // all.
    LinkJsonSession session("127.0.0.1", "1", 0, "", "");
    EXPECT_EQ(session.getConnectionStatus(), Status::DISCONNECTED);

    // The caller's request_id is not kept: the failure reply carries a fresh 36-character
    // identifier, the length of a UUID in text form.
    json::object request{{"do", "/status"}, {"request_id", "mine"}};
    const json::object reply = session.sendRequest(request);
    EXPECT_EQ(reply.at("type"), "REPLY");
    EXPECT_EQ(reply.at("status"), "FAILED");
    EXPECT_NE(reply.at("request_id"), "mine");
    EXPECT_EQ(reply.at("request_id").as_string().size(), 36u);
    EXPECT_FALSE(LinkJsonSession::wasSuccessful(reply));
    // The same number 4096 is expected from the settings read and from each setting update below.
    EXPECT_EQ(replyCode(reply), 4096u);

    const auto settings = session.getAllSettings();
    ASSERT_FALSE(settings);
    EXPECT_EQ(code(settings.error()), 4096u);

    SettingsSet set;
    set["a"].assignInt(1);
    set["b"];  // UNINITIALIZED settings are marked as well
    session.updateSettings(set);
    // updateSettings returns nothing; its outcome is read back from each entry of the set.
    for (const auto& [key, setting] : set) {
        EXPECT_FALSE(setting.successfullyUpdated()) << key;
        EXPECT_EQ(code(setting.getUpdateFailureReason()), 4096u) << key;
    }

    // Job lookups report ID_NOT_FOUND with the requested id filled in, even offline, for the empty
    // id and for "void" alike.
    for (const std::string id : {"", "void"}) {
        const auto info = session.getJobInfo(id);
        ASSERT_FALSE(info);
        EXPECT_EQ(info.error(), ErrorObject(ErrorCodeEnum::ID_NOT_FOUND, "could not find {0} with {1} '{2}'", "job",
                                            "job_id", id));
    }
    // With no connection the protocol version falls back to 0.
    EXPECT_EQ(session.getWorkstationProtocolVersion(), 0u);
    // Disconnecting a session that never connected succeeds, and so does a repeated disconnect.
    EXPECT_FALSE(session.disconnect());
    EXPECT_FALSE(session.disconnect());
}

TEST(LinkJsonSessionOffline, WhatOutlivesAMessageStaysWholeWhenLaterMessagesCome) {
    // Incoming messages are parsed into memory that the dispatching thread reuses. A reply, a
    // job-done message and an event kept by a plain callback live on: later messages, small and
    // larger than the kept memory, must not change them. Handlers' callbacks see each event while
    // it is current, and a callback that has another session dispatch on the same thread does not
    // disturb its own event.
    LinkJsonSession session("127.0.0.1", "1", 0, "", "");
    // Never connected; it only serves to run a dispatch from inside the first session's callback.
    LinkJsonSession other("127.0.0.1", "1", 0, "", "");
    std::vector<json::object> keptEvents;
    // A plain callback that copies each event, so those copies must stay intact while later frames
    // are parsed.
    auto keeping = std::make_shared<LinkJsonSession::EventCallback>(
        [&](const json::object& event) { keptEvents.push_back(event); });
    ASSERT_FALSE(session.addEventCallback(EventTypeEnum::LIVE_DATA_ROWS, keeping));
    std::vector<std::vector<std::vector<double>>> converted;
    // The typed handler converts each event's data member into rows of doubles; those rows are
    // later compared with a fresh parse of the same text.
    ASSERT_FALSE(session.setEventHandler(QuavelLinkEventHandler::makeLiveDataRowsEventHandler(
        [&](const std::vector<std::vector<double>>& rows) { converted.push_back(rows); })));
    std::vector<std::string> nestedSeen;
    // Reads the message before and after the nested dispatch; two identical halves in nestedSeen
    // show that the outer event was not overwritten.
    auto nesting = std::make_shared<QuavelLinkEventHandler::Callback>([&](const json::object& event) {
        const std::string before(event.at("message").as_string());
        other.dispatchIncommingJson(R"({"type": "EVENT", "event": {"type": "MESSAGE_FROM_JOB", "message": "inner message, long enough for the heap"}})");
        nestedSeen.push_back(before + " / " + std::string(event.at("message").as_string()));
    });
    ASSERT_FALSE(session.setEventHandler(
        std::make_shared<QuavelLinkEventHandler>(EventTypeEnum::MESSAGE_FROM_JOB, nesting, true)));
    json::object reply;
    json::object jobDone;
    // These register completions by request id without sending anything, so dispatching the
    // matching texts below completes them directly.
    session.addPendingReply("r-1", [&](const json::object& message) { reply = message; }, kPatientMs);
    session.addPendingJob("j-1", [&](const json::object& message) { jobDone = message; });

    const std::string replyText =
        R"({"type": "REPLY", "request_id": "r-1", "status": "SUCCESS", "payload": {"text": "a reply that must outlive its frame", "n": [1.5, 2.5]}})";
    const std::string jobDoneText =
        R"({"type": "JOB_DONE", "request_id": "j-1", "job_info": {"job_id": "job-with-a-long-identifier", "status": "FINISHED"}})";
    std::vector<std::string> eventTexts;
    // Twelve LIVE_DATA_ROWS events whose cells are i*1000+c plus .25, for example 2001.25 for
    // event 2 cell 1, so no two events carry the same numbers.
    for (int i = 0; i < 12; ++i) {
        const int cells = i == 5 ? 4000 : 3;  // one event larger than the kept memory
        std::string text = R"({"type": "EVENT", "event": {"type": "LIVE_DATA_ROWS", "tag": "event number )" +
                           std::to_string(i) + R"( with a long tag", "data": [[)";
        // Cells are comma-separated; at roughly eight characters per cell, event 5 with 4000 cells
        // is around 32 thousand characters long.
        for (int c = 0; c < cells; ++c) text += (c ? "," : "") + std::to_string(i * 1000 + c) + ".25";
        text += "]]}}";
        eventTexts.push_back(text);
    }
    session.dispatchIncommingJson(replyText);
    session.dispatchIncommingJson(jobDoneText);
    // Every event is dispatched twice, with the nested MESSAGE_FROM_JOB in between, so the second
    // pass follows both small and large frames.
    for (const auto& text : eventTexts) session.dispatchIncommingJson(text);
    session.dispatchIncommingJson(R"({"type": "EVENT", "event": {"type": "MESSAGE_FROM_JOB", "message": "outer message, long enough for the heap"}})");
    for (const auto& text : eventTexts) session.dispatchIncommingJson(text);

    // The reply and job-done copies must still equal a fresh parse of their texts after all later
    // frames.
    EXPECT_EQ(reply, json::parse(replyText).as_object());
    EXPECT_EQ(jobDone, json::parse(jobDoneText).as_object());
    // Each text was dispatched twice, so both callbacks saw 24 events in order, and entry i maps
    // back to text i modulo 12.
    ASSERT_EQ(keptEvents.size(), 2 * eventTexts.size());
    ASSERT_EQ(converted.size(), 2 * eventTexts.size());
    for (std::size_t i = 0; i < keptEvents.size(); ++i) {
        const json::value expected = json::parse(eventTexts[i % eventTexts.size()]);
        EXPECT_EQ(keptEvents[i], expected.at("event").as_object()) << i;
        EXPECT_EQ(converted[i], json::value_to<std::vector<std::vector<double>>>(expected.at("event").at("data"))) << i;
    }
    // A single entry: the inner MESSAGE_FROM_JOB went to the other session, which has no handler
    // for it, and both halves show the outer message.
    EXPECT_EQ(nestedSeen, std::vector<std::string>{"outer message, long enough for the heap / outer message, long enough for the heap"});
}

// Checks the text form of request ids: length, version and variant digits, alphabet and uniqueness
// over 200 draws.
TEST(LinkJsonSessionOffline, RequestIdentifiersAreFreshVersion4Uuids) {
    LinkJsonSession session("127.0.0.1", "1", 0, "", "");
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        const std::string id = session.makeRequestId();
        ASSERT_EQ(id.size(), 36u);
        // Position 14 is the version digit of the 8-4-4-4-12 layout and must be 4.
        EXPECT_EQ(id[14], '4');
        // Position 19 holds the variant bits, so it must be one of 8, 9, a or b.
        EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos);
        // Only lower-case hex digits and hyphens are allowed.
        for (char c : id) EXPECT_TRUE(c == '-' || std::isdigit(static_cast<unsigned char>(c)) || (c >= 'a' && c <= 'f'));
        // insert returns false on a repeat, so any duplicate among the 200 ids fails here.
        EXPECT_TRUE(seen.insert(id).second);
    }
}

TEST(LinkJsonSessionOffline, TimeoutsAreClampedToTheSigned32BitRange) {
    LinkJsonSession session("127.0.0.1", "1", 0, "", "");
    const std::int64_t max32 = std::numeric_limits<std::int32_t>::max();
    // A negative or zero argument falls back to the session's request time-out, which is 1000 ms
    // on a fresh session.
    EXPECT_EQ(session.effectiveTimeout(-1).count(), 1000);
    EXPECT_EQ(session.effectiveTimeout(0).count(), 1000);
    // A positive argument is used as given.
    EXPECT_EQ(session.effectiveTimeout(250).count(), 250);
    session.setRequestTimeout((1ull << 31) + 500);  // would wrap to a negative count
    EXPECT_EQ(session.effectiveTimeout(-1).count(), max32);
    // Even the largest 64-bit value clamps to the 32-bit maximum instead of wrapping.
    session.setRequestTimeout(std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(session.effectiveTimeout(0).count(), max32);
    // 2^32 would truncate to 0 in 32 bits; the static clamp maps it to 2147483647 instead.
    EXPECT_EQ(LinkJsonSession::clampTimeout(1ull << 32).count(), max32);
}

TEST(LinkJsonSessionOffline, FailedStartRepliesBecomeJobDoneMessagesWithoutThrowing) {
    // A well-formed refusal that carries a number and a code.
    const json::object refusal{{"status", "FAILED"}, {"error", {{"number", 16385}, {"code", "PARAMETER_FORMAT_INVALID"}}}};
    struct Case {
        json::object reply;
        std::uint64_t expected;
    } cases[] = {
        {json::object{}, 8192},
        {json::object{{"status", 7}}, 8192},
        {json::object{{"status", "FAILED"}}, 8192},
        {json::object{{"status", "FAILED"}, {"error", "text"}}, 8192},
        {refusal, 0xBADF00D},  // the reply's own error object is passed on as it stands
    };
    // Whatever the reply looks like, the result is a complete JOB_DONE for a job that was never
    // created, with job_id "void", status FAILED and detail FAILED_TO_CREATE.
    for (const auto& c : cases) {
        const json::object done = LinkJsonSession::makeFailedStartJobDone("rid", c.reply);
        EXPECT_EQ(done.at("type"), "JOB_DONE");
        EXPECT_EQ(done.at("request_id"), "rid");
        const auto& info = done.at("job_info").as_object();
        EXPECT_EQ(info.at("job_id"), "void");
        EXPECT_EQ(info.at("status"), "FAILED");
        EXPECT_EQ(info.at("status_detail"), "FAILED_TO_CREATE");
        // A missing status, a non-string status, a missing error or a textual error all lead to
        // 8192.
        EXPECT_EQ(replyCode(done), c.expected) << json::serialize(c.reply);
        // The error appears both at the top level and inside job_info, and the two copies must
        // match.
        EXPECT_EQ(info.at("error"), done.at("error"));
    }
}

TEST(LinkJsonSessionOffline, CancellationFailsRepliesThenJobsThenWaitersThenDownload) {
    LinkJsonSession session("127.0.0.1", "1", 0, "", "");
    std::vector<std::string> order;
    json::object replySeen, jobSeen, voidJobSeen;
    // A 100000 ms time-out, so only the cancellation can settle this reply during the test.
    session.addPendingReply("r1", [&](const json::object& m) { order.push_back("reply"); replySeen = m; }, 100000);
    // The third argument supplies the job id that goes into the synthesized STOPPED_BY_USER
    // message; j2 has none and is reported with job_id "void".
    session.addPendingJob("j1", [&](const json::object& m) { order.push_back("job"); jobSeen = m; },
                          [] { return std::string("job-0001"); });
    session.addPendingJob("j2", [&](const json::object& m) { voidJobSeen = m; });
    // The waiter records whether it was given the client cancellation as its reason.
    auto handler = std::make_shared<std::function<void(Reason)>>([&](Reason r) {
        order.push_back(r == Reason::CANCELLED_BY_CLIENT ? "waiter" : "wrong");
    });
    session.addCancellationHandler(handler);
    std::optional<ErrorObject> downloadError;
    // The download sink gets an empty string and the cancellation error.
    session.installDownloadSink(std::make_shared<std::function<void(std::string&&, std::optional<ErrorObject>)>>(
        [&](std::string&&, std::optional<ErrorObject> e) { order.push_back("download"); downloadError = e; }));

    // A single call settles every kind of pending operation, in the order checked on the next
    // line.
    session.cancelPendingOperations(Reason::CANCELLED_BY_CLIENT);
    EXPECT_EQ(order, (std::vector<std::string>{"reply", "job", "waiter", "download"}));
    // The reply and the download both fail with 0x10003 on a client cancellation.
    EXPECT_EQ(replyCode(replySeen), 0x10003u);
    EXPECT_EQ(jobSeen.at("job_info").at("job_id"), "job-0001");
    EXPECT_EQ(jobSeen.at("job_info").at("status_detail"), "STOPPED_BY_USER");
    EXPECT_EQ(voidJobSeen.at("job_info").at("job_id"), "void");
    ASSERT_TRUE(downloadError);
    EXPECT_EQ(code(*downloadError), 0x10003u);

    // Everything was settled once: a second cancellation and late deliveries find nothing.
    session.cancelPendingOperations(Reason::CONNECTION_LOST);
    // Late deliveries for ids that are already settled are dropped instead of calling their
    // callbacks a second time.
    session.deliverReply("r1", json::object{});
    session.deliverJobDone("j1", json::object{});
    // Still four entries: nothing ran again, and j2 never appended to order.
    EXPECT_EQ(order.size(), 4u);
}

// ---------------------------------------------------------------- connecting

TEST(LinkJsonSessionConnect, FailuresComeBackAsErrorObjects) {
    {
        // .invalid is a reserved top-level domain, so name resolution fails; the formatted message
        // names the host and the port.
        LinkJsonSession session("no-such-host.invalid", "1994", 0, "", "");
        const ErrorObject e = session.connect();
        EXPECT_EQ(code(e), 4104u);
        EXPECT_EQ(ErrorFormatters::defaultFormatter().format(e), "dns error: no-such-host.invalid:1994");
        session.disconnect();
    }
    {
        // A port nobody listens on.
        LinkJsonSession session("127.0.0.1", "1", 0, "", "");
        // A refused connection on port 1 is reported as 4098, and the status stays DISCONNECTED.
        EXPECT_EQ(code(session.connect()), 4098u);
        EXPECT_EQ(session.getConnectionStatus(), Status::DISCONNECTED);
        session.disconnect();
    }
    {
        // The simulator requires credentials, and the session offers a wrong password.
        test::SimProcess sim({"--user", "op", "--password", "pw"});
        LinkJsonSession session("127.0.0.1", sim.wsPortText(), 0, "op", "wrong");
        EXPECT_EQ(session.connect(), ErrorObject(ErrorCodeEnum::UNAUTHORIZED, "unauthorized"));
        session.disconnect();
    }
    {
        // A factory whose createSession returns null; connect must report this as
        // UNEXPECTED_EXCEPTION with the message below.
        struct NullFactory : LinkLlSessionAbstractFactory {
            AbstractLinkLlSession* createSession() override { return nullptr; }
            void destroySession(AbstractLinkLlSession*) override {}
        };
        // The factory is handed over as a unique_ptr.
        LinkJsonSession session(std::make_unique<NullFactory>());
        EXPECT_EQ(session.connect(), ErrorObject(ErrorCodeEnum::UNEXPECTED_EXCEPTION,
                                                 "an unexpected exception occured: {0}",
                                                 "Unable to create connection object"));
    }
}

TEST(LinkJsonSessionConnect, ConnectTwiceDisconnectTwiceAndNoThreadLeftBehind) {
    // Thread count taken before any session exists, so that leftover threads after connect and
    // disconnect are caught.
    const std::size_t before = test::threadCountBaseline();
    {
        Linked link;
        std::mutex m;
        std::vector<Status> statuses;
        // Status callbacks may arrive on another thread, so the vector is guarded by a mutex.
        link.session.setConnectionStatusCallback([&](Status s) {
            std::lock_guard lock(m);
            statuses.push_back(s);
        });
        ASSERT_FALSE(link.connect());
        EXPECT_EQ(link.session.getConnectionStatus(), Status::CONNECTED);
        // A second connect while connected is refused with ALREADY_CONNECTED instead of
        // reconnecting.
        EXPECT_EQ(link.session.connect(), ErrorObject(ErrorCodeEnum::ALREADY_CONNECTED, "already connected"));
        EXPECT_TRUE(LinkJsonSession::wasSuccessful(link.session.sendRequest({{"do", "/status"}})));
        EXPECT_FALSE(link.session.disconnect());
        EXPECT_FALSE(link.session.disconnect());
        EXPECT_EQ(link.session.getConnectionStatus(), Status::DISCONNECTED);
        std::lock_guard lock(m);
        // Exactly one CONNECTED and one DISCONNECTED, despite two connect calls and two disconnect
        // calls.
        EXPECT_EQ(statuses, (std::vector<Status>{Status::CONNECTED, Status::DISCONNECTED}));
    }
    // Polled, because the session's threads end asynchronously after the scope has closed.
    EXPECT_TRUE(eventually([&] { return test::threadCount() <= before; }))
        << test::threadCount() << " > " << before;
}

TEST(LinkJsonSessionConnect, TimerThreadThatCannotStartLeavesNoConnectedTransport) {
    Linked link;
    // The injected starter throws the system_error that std::thread raises when the system cannot
    // create a thread.
    link.session.setTimerThreadStarter([](std::function<void()>) -> std::thread {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    });
    // The failure must come back as UNEXPECTED_EXCEPTION with the status DISCONNECTED, so no
    // transport stays connected behind it.
    const ErrorObject e = link.connect();
    EXPECT_EQ(code(e), static_cast<std::uint64_t>(ErrorCodeEnum::UNEXPECTED_EXCEPTION));
    EXPECT_EQ(link.session.getConnectionStatus(), Status::DISCONNECTED);
    // The session can be connected again once threads are available.
    link.session.setTimerThreadStarter([](std::function<void()> body) { return std::thread(std::move(body)); });
    link.session.disconnect();
    ASSERT_FALSE(link.connect());
    EXPECT_TRUE(LinkJsonSession::wasSuccessful(link.session.sendRequest({{"do", "/status"}})));
}

// A peer that accepts the connection, signals it and then reads until the client closes.
struct SilentPeer {
    // The peer body fulfils accepted as soon as it runs, then waits for the client to close
    // without ever sending a byte, so any handshake the client starts stalls.
    SilentPeer()
        : peer([this](test::ScriptedPeer::Socket& socket) {
              accepted.set_value();
              test::ScriptedPeer::waitForClose(socket, test::kPatience);
          }) {}
    std::string port() const { return fmt::format("{}", peer.port()); }
    // A promise hands out its future only once, so waitAccepted may be called at most once per
    // peer.
    bool waitAccepted() { return accepted.get_future().wait_for(test::kPatience) == std::future_status::ready; }
    std::promise<void> accepted;
    test::ScriptedPeer peer;
};

// Bit flags for a TLS transport that skips certificate validation, cast to int because the session
// constructors take an int.
constexpr int kTls = static_cast<int>(QuavelLinkConnectionFlags::USE_SSL | QuavelLinkConnectionFlags::SKIP_SSL_CERT_VALIDATION);

// TLS transports to one port with a handshake limit of their own.
class ShortHandshakeFactory final : public LinkLlSessionAbstractFactory {
public:
    ShortHandshakeFactory(std::string port, std::chrono::milliseconds limit) : port_(std::move(port)), limit_(limit) {}
    // Each call allocates a new transport with its handshake limit overridden; destroySession
    // pairs that new with delete.
    AbstractLinkLlSession* createSession() override {
        auto* session = new LinkLlTlsSession("127.0.0.1", port_, kTls, "", "");
        session->handshakeTimeout = limit_;
        return session;
    }
    void destroySession(AbstractLinkLlSession* session) override { delete session; }

private:
    std::string port_;
    std::chrono::milliseconds limit_;
};

TEST(LinkJsonSessionConnect, ATlsHandshakeNobodyAnswersEndsWithinTheHandshakeLimit) {
    constexpr auto limit = 1500ms;
    SilentPeer peer;
    LinkJsonSession session(std::make_unique<ShortHandshakeFactory>(peer.port(), limit));
    // Shorter than the handshake: it bounds the name resolution and the TCP connection only.
    session.setConnectTimeout(300);
    const auto begin = std::chrono::steady_clock::now();
    // asyncConnect returns a future, so the test can put a bound on the wait.
    auto connecting = session.asyncConnect();
    // Well before the peer gives up: only the handshake limit ends the handshake this soon.
    ASSERT_EQ(connecting.wait_for(20s), std::future_status::ready);
    // At least the limit minus 50 ms of slack has passed, so the 300 ms connect time-out did not
    // end the handshake.
    EXPECT_GE(std::chrono::steady_clock::now() - begin, limit - 50ms);
    EXPECT_EQ(connecting.get(), ErrorObject(ErrorCodeEnum::TLS_HANDSHAKE_FAILED, "TLS handshake failed"));
    // After a handshake that timed out, the verification result holds no OpenSSL error code.
    EXPECT_EQ(session.getLastVerificationResult().openssl_error_code, 0);
    session.disconnect();
}

TEST(LinkJsonSessionConnect, DisconnectAbandonsAConnectStillUnderWay) {
    for (const int flags : {kTls, 0}) {
        SilentPeer peer;
        LinkJsonSession session("127.0.0.1", peer.port(), flags, "", "");
        // A 60 s connect time-out, so only the disconnect can end this connect within the waits
        // below.
        session.setConnectTimeout(60000);
        auto connecting = session.asyncConnect();
        // The TCP connection has been accepted, so the connect is now stuck in the TLS or
        // WebSocket handshake.
        ASSERT_TRUE(peer.waitAccepted()) << flags;
        // A request sent meanwhile must not outlive the connect.
        auto reply = std::make_shared<std::promise<json::object>>();
        // Asynchronous overload; the promise is held through a shared_ptr so that the callback can
        // still fulfil it if it runs after this iteration has ended.
        session.sendRequest(json::object{{"do", "/status"}}, [reply](const json::object& r) { reply->set_value(r); }, 60000);
        // Disconnect runs on another thread so that the test can bound how long it takes.
        auto disconnecting = std::async(std::launch::async, [&] { return session.disconnect(); });
        // Far below the connect time-out and the time the peer holds on.
        ASSERT_EQ(disconnecting.wait_for(15s), std::future_status::ready) << flags;
        EXPECT_FALSE(disconnecting.get());
        ASSERT_EQ(connecting.wait_for(10s), std::future_status::ready) << flags;
        // The abandoned connect only has to return some non-zero error.
        EXPECT_NE(code(connecting.get()), 0u) << flags;
        auto replied = reply->get_future();
        ASSERT_EQ(replied.wait_for(10s), std::future_status::ready) << flags;
        // The queued request fails with 4100, the same number that requests in flight get when the
        // connection is lost.
        EXPECT_EQ(replyCode(replied.get()), 4100u) << flags;
        EXPECT_EQ(session.getConnectionStatus(), Status::DISCONNECTED);
    }
}

TEST(LinkJsonSessionConnect, ARetiredSessionNeverConnectsAgainADisconnectedOneDoes) {
    struct Case {
        const char* label;
        bool retire;
    };
    for (const Case& c : {Case{"disconnected", false}, Case{"retired", true}}) {
        Linked link;
        ASSERT_FALSE(link.connect()) << c.label;
        // retire and disconnect both succeed; they differ only in what a later connect does.
        EXPECT_FALSE(c.retire ? link.session.retire() : link.session.disconnect()) << c.label;
        // Waits until the simulator has seen the close, so a count of 0 below proves that no new
        // connection was opened.
        ASSERT_TRUE(eventually([&] { return link.sim.openConnections() == 0; })) << c.label;
        const ErrorObject again = link.session.connect();
        if (c.retire) {
            // A retired session refuses connect with CONNECTION_NOT_ESTABLISHED and starts
            // nothing.
            EXPECT_EQ(again, ErrorFactory::makeError<ErrorCodeEnum::CONNECTION_NOT_ESTABLISHED>()) << c.label;
            EXPECT_EQ(link.session.getConnectionStatus(), Status::DISCONNECTED) << c.label;
            // Nothing was started: the workstation never saw a second connection.
            EXPECT_EQ(link.sim.openConnections(), 0) << c.label;
        } else {
            EXPECT_FALSE(again) << c.label;
            EXPECT_EQ(link.session.getConnectionStatus(), Status::CONNECTED) << c.label;
        }
    }
}

// The last resort of a callback that cannot hand the session to another thread: the connection
// ends once the callback has returned, and the session stays retired.
TEST(LinkJsonSessionConnect, RetiringFromACallbackEndsTheConnectionWithoutWaiting) {
    Linked link;
    ASSERT_FALSE(link.connect());
    std::promise<void> returned;
    // Only the first event retires the session; any later event returns at once.
    std::atomic<bool> once{false};
    auto callback = std::make_shared<LinkJsonSession::EventCallback>([&](const json::object&) {
        if (once.exchange(true)) return;
        // Called on the dispatching thread; it must return without waiting for the connection to
        // end, otherwise returned is never set.
        link.session.retireFromCallback();
        returned.set_value();
    });
    ASSERT_FALSE(link.session.addEventCallback(EventTypeEnum::UNKNOWN, callback));
    link.session.retireFromCallback();  // not from a callback: nothing happens
    EXPECT_EQ(link.session.getConnectionStatus(), Status::CONNECTED);
    // The pushed UNKNOWN event reaches the callback registered for EventTypeEnum::UNKNOWN.
    link.sim.pushJson({{"type", "EVENT"}, {"event", {{"type", "UNKNOWN"}}}});
    ASSERT_EQ(returned.get_future().wait_for(test::kPatience), std::future_status::ready);
    EXPECT_TRUE(eventually([&] { return link.session.getConnectionStatus() == Status::DISCONNECTED; }));
    EXPECT_TRUE(eventually([&] { return link.sim.openConnections() == 0; }));
    // Retiring from a callback has the same lasting effect as retire(): connect stays refused.
    EXPECT_EQ(link.session.connect(), ErrorFactory::makeError<ErrorCodeEnum::CONNECTION_NOT_ESTABLISHED>());
}

TEST(LinkJsonSessionConnect, RequestsSentDuringAFailedConnectFailWithIt) {
    std::promise<void> release;
    auto released = release.get_future().share();
    std::promise<void> accepted;
    // The peer reads the WebSocket upgrade request but never answers it, holding the connect in
    // the handshake until it is released.
    test::ScriptedPeer peer([&](test::ScriptedPeer::Socket& socket) {
        test::ScriptedPeer::readRequestHead(socket);
        accepted.set_value();
        released.wait_for(test::kPatience);  // then closes: the WebSocket handshake fails
    });
    LinkJsonSession session("127.0.0.1", fmt::format("{}", peer.port()), 0, "", "");
    auto connecting = session.asyncConnect();
    ASSERT_EQ(accepted.get_future().wait_for(test::kPatience), std::future_status::ready);
    auto reply = std::make_shared<std::promise<json::object>>();
    // Queued while the connect is stuck; its 60 s time-out leaves the failed connect as the only
    // thing that can settle it within the wait below.
    session.sendRequest(json::object{{"do", "/status"}}, [reply](const json::object& r) { reply->set_value(r); }, 60000);
    // Once released, the peer closes the socket, which fails the handshake with 4107.
    release.set_value();
    ASSERT_EQ(connecting.wait_for(test::kPatience), std::future_status::ready);
    EXPECT_EQ(code(connecting.get()), 4107u);
    auto replied = reply->get_future();
    // Before the owner disconnects, and long before the request's own time-out.
    ASSERT_EQ(replied.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(replyCode(replied.get()), 4100u);
    session.disconnect();
}

TEST(LinkJsonSessionConnect, AThrowingTimerHandlerDoesNotEndTheTimerThread) {
    // A one-thread io_context held by a work guard, so run does not return while its queue is
    // empty.
    boost::asio::io_context context(1);
    auto guard = boost::asio::make_work_guard(context);
    std::atomic<bool> later{false};
    // Two handlers throw, one a std::runtime_error and one a plain int, before the third handler
    // is reached.
    boost::asio::post(context, [] { throw std::runtime_error("handler failed"); });
    boost::asio::post(context, [] { throw 42; });
    // The third handler records that it ran and releases the guard so that the context can finish.
    boost::asio::post(context, [&] {
        later = true;
        guard.reset();
    });
    std::thread timerThread([&] { runTimerContext(context); });
    timerThread.join();  // returns once the work guard is gone, or early when a throw ended it
    // True only if runTimerContext kept running the context past both throws.
    EXPECT_TRUE(later.load());
}

// ---------------------------------------------------------------- requests and replies

TEST(LinkJsonSessionRequests, RepliesTimeOutsAndLateReplies) {
    Linked link;
    // /t/silent never answers, and /t/late answers with SUCCESS once its delay has passed.
    link.replies({{"/t/silent", nullptr}, {"/t/late", json::object{{"status", "SUCCESS"}}}});
    // The late answer comes long after the short time-out below, even on a loaded machine.
    link.sim.command({{"delays_ms", {{"/t/late", 2000}, {"/t/slow", 300}}}});
    ASSERT_FALSE(link.connect());
    auto& s = link.session;

    // A /status answer carries a workstation_status object.
    const json::object ok = s.sendRequest({{"do", "/status"}});
    EXPECT_TRUE(LinkJsonSession::wasSuccessful(ok));
    EXPECT_TRUE(ok.at("workstation_status").is_object());

    const json::object unknown = s.sendRequest({{"do", "/no/such/endpoint"}});
    EXPECT_EQ(replyCode(unknown), static_cast<std::uint64_t>(ErrorCodeEnum::ENDPOINT_NOT_FOUND));

    // The session time-out drops to 150 ms for the next two calls.
    s.setRequestTimeout(150);
    auto started = std::chrono::steady_clock::now();
    // Both the silent and the late endpoint end in the time-out error 4103.
    EXPECT_EQ(replyCode(s.sendRequest({{"do", "/t/silent"}})), 4103u);
    EXPECT_EQ(replyCode(s.sendRequest({{"do", "/t/late"}})), 4103u);
    // Not the patient default of the session.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    // The late reply is dropped; the next requests get their own replies. The same delay again
    // answers after the late reply, so that one has arrived by then.
    const json::object again = s.sendRequest({{"do", "/t/late"}}, kPatientMs);
    // The per-call time-out overrides the 150 ms set on the session.
    EXPECT_TRUE(LinkJsonSession::wasSuccessful(again)) << json::serialize(again);
    EXPECT_TRUE(LinkJsonSession::wasSuccessful(s.sendRequest({{"do", "/status"}}, kPatientMs)));

    // A time-out beyond the 32-bit range must not wrap into an instant failure.
    s.setRequestTimeout((1ull << 32) + 5);
    // (2^32)+5 ms clamps to the 32-bit maximum; plain truncation would give 5 ms and time out
    // before the 300 ms delay. /t/slow has no canned reply, so ENDPOINT_NOT_FOUND shows that a
    // real answer arrived.
    EXPECT_EQ(replyCode(s.sendRequest({{"do", "/t/slow"}})), static_cast<std::uint64_t>(ErrorCodeEnum::ENDPOINT_NOT_FOUND));
    // (2^31)+1000 would be negative as a signed 32-bit count.
    s.setRequestTimeout((1ull << 31) + 1000);
    EXPECT_EQ(replyCode(s.sendRequest({{"do", "/t/slow"}})), static_cast<std::uint64_t>(ErrorCodeEnum::ENDPOINT_NOT_FOUND));
}

TEST(LinkJsonSessionRequests, ACancelledTimeOutReleasesItsTaskAtOnceAndNeverRuns) {
    Linked link;
    ASSERT_FALSE(link.connect());
    auto& s = link.session;
    // held's use count tracks the scheduled tasks still alive: 1 for the test plus one for each
    // task holding a copy.
    auto held = std::make_shared<int>(0);
    std::atomic<bool> ran{false};
    const auto ticket = s.scheduleTimeout(std::chrono::hours(1), [held, &ran] { ran = true; });
    const auto other = s.scheduleTimeout(std::chrono::hours(1), [held] {});
    EXPECT_NE(ticket, other);
    // Two live tasks give a count of 3; polled, because the tasks are handed over asynchronously.
    EXPECT_TRUE(eventually([&] { return held.use_count() == 3; }));
    s.cancelTimeout(ticket);
    s.cancelTimeout(ticket);  // twice, and a ticket never given out: both ignored
    s.cancelTimeout(other + 1000);
    // Cancelling must release the task right away, dropping the count to 2 without waiting for the
    // hour to pass.
    EXPECT_TRUE(eventually([&] { return held.use_count() == 2; }));
    s.cancelTimeout(other);
    EXPECT_TRUE(eventually([&] { return held.use_count() == 1; }));
    EXPECT_FALSE(ran.load());

    // A short time-out still runs; cancelling it afterwards changes nothing.
    std::atomic<bool> expired{false};
    const auto shortTicket = s.scheduleTimeout(10ms, [&expired] { expired = true; });
    EXPECT_TRUE(eventually([&] { return expired.load(); }));
    // Cancelling a ticket whose task has already run is ignored.
    s.cancelTimeout(shortTicket);
    // Requests settled by their replies keep working with their time-outs dropped.
    for (int i = 0; i < 20; ++i) {
        // Each reply cancels its own request's time-out; twenty requests in a row check that this
        // keeps working.
        EXPECT_TRUE(LinkJsonSession::wasSuccessful(s.sendRequest({{"do", "/status"}}, kPatientMs)));
    }
}

TEST(LinkJsonSessionRequests, IncomingFramesOfEveryShape) {
    Linked link;
    ASSERT_FALSE(link.connect());
    auto& s = link.session;
    std::mutex m;
    std::vector<json::object> events;
    auto callback = std::make_shared<LinkJsonSession::EventCallback>([&](const json::object& e) {
        std::lock_guard lock(m);
        events.push_back(e);
    });
    // One callback registered for each EventTypeEnum value from 0 to 10.
    for (int t = 0; t <= 10; ++t) ASSERT_FALSE(s.addEventCallback(static_cast<EventTypeEnum>(t), callback));

    // Forty nested arrays, deeper than Boost.JSON's default depth limit of 32, so this frame fails
    // to parse.
    std::string deep;
    for (int i = 0; i < 40; ++i) deep += "[";
    for (int i = 0; i < 40; ++i) deep += "]";
    // Stderr and stdout are captured so the session's diagnostics can be counted.
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    // Only four frames are expected to reach the callback: the UNKNOWN event written with a
    // comment and trailing commas, the rows with NaN and infinities, the server message, and the
    // unmatched JOB_DONE. All other frames must be dropped without ending the link.
    const std::string frames[] = {
        "{not json",
        deep,
        R"({"type": 42})",
        R"({"no_type": 1})",
        R"([1, 2])",
        R"({"type": "PING"})",
        R"({"type": "REPLY", "request_id": "ffffffff-ffff-4fff-bfff-ffffffffffff", "status": "SUCCESS"})",
        R"({"type": "REPLY", "status": "SUCCESS"})",
        R"({"type": "EVENT"})",
        R"({"type": "EVENT", "event": []})",
        R"({"type": "EVENT", "event": {"no_type": 1}})",
        R"({"type": "EVENT", "event": {"type": "LIVE_DATA_ROW"}})",
        R"({"type": "JOB_DONE"})",
        "{\"type\": \"EVENT\", \"event\": {\"type\": \"UNKNOWN\", \"n\": 1,}, // comment\n}",
        R"({"type": "EVENT", /* c */ "event": {"type": "LIVE_DATA_ROWS", "data": [[NaN, Infinity, -Infinity, 1]]}})",
        R"({"type": "EVENT", "event": {"type": "MESSAGE_FROM_SERVER", "text": "NaN Infinity"}})",
        R"({"type": "JOB_DONE", "request_id": "nobody", "job_info": {"job_id": "abcdef"}})",
    };
    // push sends raw text, unlike pushJson, so malformed frames reach the session exactly as
    // written.
    for (const auto& f : frames) link.sim.push(f);
    // Frames are handled in order: once this reply is in, every frame above has been.
    EXPECT_TRUE(LinkJsonSession::wasSuccessful(s.sendRequest({{"do", "/status"}}, kPatientMs)));
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string out = testing::internal::GetCapturedStdout();

    EXPECT_NE(err.find("issue parsing incomming json "), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 5) << err;  // 2 parse errors, 3 without "type"
    EXPECT_NE(err.find("missing property 'type'"), std::string::npos);
    // An unrecognised frame type is reported on stdout, not on stderr.
    EXPECT_NE(out.find("received unknown type\"PING\""), std::string::npos) << out;

    std::lock_guard lock(m);
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].at("n"), 1);
    const auto& row = events[1].at("data").as_array()[0].as_array();
    // NaN never compares equal, even to itself, so isnan is used instead of EXPECT_EQ.
    EXPECT_TRUE(std::isnan(row[0].as_double()));
    EXPECT_EQ(row[1].as_double(), std::numeric_limits<double>::infinity());
    EXPECT_EQ(row[2].as_double(), -std::numeric_limits<double>::infinity());
    EXPECT_EQ(events[2].at("text"), "NaN Infinity");
    // A JOB_DONE frame reaches the JOB_DONE callbacks whole, matched or not.
    EXPECT_EQ(events[3].at("type"), "JOB_DONE");
    EXPECT_EQ(events[3].at("request_id"), "nobody");
}

TEST(LinkJsonSessionRequests, EventsBeforeTheReplyAreDispatchedFirst) {
    Linked link;
    const json::object event{{"type", "EVENT"}, {"event", {{"type", "MESSAGE_FROM_SERVER"}, {"message", {{"severity", "WARNING"}, {"message", "m"}, {"date_time", "d"}}}}}};
    // /t/seq answers with an event, then the reply, then another event, in that order.
    link.replies({{"/t/seq", json::array{event, json::object{{"status", "SUCCESS"}}, event}}});
    ASSERT_FALSE(link.connect());
    std::atomic<int> seen{0};
    auto handler = QuavelLinkEventHandler::makeLogMessageEventHandler(
        [&](LogSeverityEnum severity, const std::string&, const std::string& message) {
            if (severity == LogSeverityEnum::WARNING && message == "m") ++seen;
        });
    ASSERT_FALSE(link.session.setEventHandler(handler));
    EXPECT_TRUE(LinkJsonSession::wasSuccessful(link.session.sendRequest({{"do", "/t/seq"}})));
    // The first event has been handled by the time sendRequest returns; the second follows the
    // reply and is waited for separately.
    EXPECT_GE(seen.load(), 1);
    EXPECT_TRUE(eventually([&] { return seen.load() == 2; }));
}

// ---------------------------------------------------------------- event registration

TEST(LinkJsonSessionEvents, HandlersRegisterOnceAndRemovalStopsDelivery) {
    Linked link;
    ASSERT_FALSE(link.connect());
    auto& s = link.session;
    std::atomic<int> first{0}, second{0};
    auto h1 = QuavelLinkEventHandler::makeJobDoneEventHandler([&](const JobInfo&) { ++first; });
    auto h2 = QuavelLinkEventHandler::makeJobDoneEventHandler([&](const JobInfo&) { ++second; });
    testing::internal::CaptureStderr();
    EXPECT_FALSE(s.setEventHandler(h1));
    // Setting the same handler twice is not an error; the repeat only prints one line to stderr.
    EXPECT_FALSE(s.setEventHandler(h1));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "event handler already set\n");
    EXPECT_FALSE(s.setEventHandler(h2));
    // Clearing a handler that was never set, here a new object of the same kind, also succeeds and
    // leaves h1 and h2 in place.
    EXPECT_FALSE(s.clearEventHandler(QuavelLinkEventHandler::makeJobDoneEventHandler([](const JobInfo&) {})));

    // JOB_DONE wrapped as an event frame.
    const json::object done{{"type", "EVENT"}, {"event", {{"type", "JOB_DONE"}, {"job_info", {{"job_id", "12345"}}}}}};
    // Frames are handled in order: once the reply is in, the event before it has been.
    const auto drain = [&] {
        ASSERT_TRUE(LinkJsonSession::wasSuccessful(s.sendRequest({{"do", "/status"}}, kPatientMs)));
    };
    link.sim.pushJson(done);
    drain();
    // Each handler fired once: the repeated set did not cause a double delivery.
    EXPECT_EQ(first.load(), 1);
    EXPECT_EQ(second.load(), 1);

    // Removal goes by handler object: h1 stops receiving, while h2 keeps receiving.
    EXPECT_FALSE(s.clearEventHandler(h1));
    link.sim.pushJson(done);
    drain();
    EXPECT_EQ(first.load(), 1);
    EXPECT_EQ(second.load(), 2);
}

TEST(LinkJsonSessionEvents, CallbacksThatCallBackIntoTheSessionFailAtOnce) {
    Linked link;
    ASSERT_FALSE(link.connect());
    auto& s = link.session;
    std::promise<std::vector<ErrorObject>> results;
    std::atomic<bool> once{false};
    auto other = std::make_shared<LinkJsonSession::EventCallback>([](const json::object&) {});
    // All six calls made from inside the callback must return at once with
    // callbackNotAllowedError, connect and disconnect included.
    auto callback = std::make_shared<LinkJsonSession::EventCallback>([&](const json::object&) {
        if (once.exchange(true)) return;
        std::vector<ErrorObject> r;
        // With a 100 s time-out, a request that blocked here would clearly overrun the 20 s bound
        // below.
        r.push_back(LinkJsonSession::errorFromReply(s.sendRequest({{"do", "/status"}}, 100000)));
        auto settings = s.getAllSettings();
        // A successful read would push an empty ErrorObject and fail the comparison below.
        r.push_back(settings ? ErrorObject{} : settings.error());
        r.push_back(s.addEventCallback(EventTypeEnum::UNKNOWN, other));
        r.push_back(s.setEventHandler(QuavelLinkEventHandler::makeJobDoneEventHandler([](const JobInfo&) {})));
        r.push_back(s.disconnect());
        r.push_back(s.connect());
        results.set_value(std::move(r));
    });
    ASSERT_FALSE(s.addEventCallback(EventTypeEnum::UNKNOWN, callback));
    const auto started = std::chrono::steady_clock::now();
    link.sim.pushJson({{"type", "EVENT"}, {"event", {{"type", "UNKNOWN"}}}});
    auto future = results.get_future();
    ASSERT_EQ(future.wait_for(test::kPatience), std::future_status::ready);
    // Far below the 100 s the callback's request would otherwise wait.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
    for (const auto& e : future.get()) EXPECT_EQ(e, LinkJsonSession::callbackNotAllowedError());
    // The link is unharmed.
    EXPECT_EQ(s.getConnectionStatus(), Status::CONNECTED);
    EXPECT_TRUE(LinkJsonSession::wasSuccessful(s.sendRequest({{"do", "/status"}})));
}

TEST(LinkJsonSessionEvents, StatusCallbackCallingDisconnectDoesNotDeadlock) {
    Linked link;
    std::promise<ErrorObject> fromCallback;
    std::atomic<bool> once{false};
    link.session.setConnectionStatusCallback([&](Status st) {
        // disconnect called from within the status callback must return callbackNotAllowedError.
        if (st == Status::DISCONNECTED && !once.exchange(true)) fromCallback.set_value(link.session.disconnect());
    });
    ASSERT_FALSE(link.connect());
    // drop makes the simulator close the connection, which reports DISCONNECTED through the
    // callback.
    link.sim.drop();
    auto f = fromCallback.get_future();
    ASSERT_EQ(f.wait_for(test::kPatience), std::future_status::ready);
    EXPECT_EQ(f.get(), LinkJsonSession::callbackNotAllowedError());
}

TEST(LinkJsonSessionEvents, StatusCallbackMayDestroyItsSession) {
    const std::size_t before = test::threadCountBaseline();
    {
        test::SimProcess sim;
        // Held in a unique_ptr that the status callback itself resets, destroying the session from
        // inside its own callback.
        auto session = std::make_unique<LinkJsonSession>("127.0.0.1", sim.wsPortText(), 0, "", "");
        std::promise<void> destroyed;
        session->setConnectionStatusCallback([&](Status st) {
            // The null check ignores any DISCONNECTED that arrives after the reset.
            if (st != Status::DISCONNECTED || !session) return;
            session.reset();
            destroyed.set_value();
        });
        ASSERT_FALSE(session->connect());
        ASSERT_TRUE(LinkJsonSession::wasSuccessful(session->sendRequest({{"do", "/status"}}, 60000)));
        sim.drop();
        ASSERT_EQ(destroyed.get_future().wait_for(test::kPatience), std::future_status::ready);
    }
    // The timer thread, the transport's I/O thread and the helper that stopped it are gone.
    EXPECT_TRUE(eventually([&] { return test::threadCount() <= before; }))
        << test::threadCount() << " > " << before;
}

// ---------------------------------------------------------------- connection loss

TEST(LinkJsonSessionLoss, RequestsInFlightFailOnceAndDisconnectedIsReportedOnce) {
    test::TempDir dir;
    // --record makes the simulator log the requests it reads to a file; the test reads it back to
    // know when all requests have arrived.
    Linked link({"--record", dir.file("record.jsonl")});
    link.replies({{"/t/silent", nullptr}});
    std::mutex m;
    std::vector<Status> statuses;
    link.session.setConnectionStatusCallback([&](Status s) {
        std::lock_guard lock(m);
        statuses.push_back(s);
    });
    ASSERT_FALSE(link.connect());
    link.session.setRequestTimeout(60000);
    std::vector<std::future<json::object>> inFlight;
    std::atomic<int> callbacks{0};
    for (int i = 0; i < 4; ++i) {
        // Four blocking requests, each on its own thread, plus four with callbacks, all sent to
        // the silent endpoint.
        inFlight.push_back(std::async(std::launch::async, [&] { return link.session.sendRequest({{"do", "/t/silent"}}); }));
        link.session.sendRequest(json::object{{"do", "/t/silent"}}, [&](const json::object& r) {
            if (replyCode(r) == 4100u) ++callbacks;
        });
    }
    // All eight are in flight once the workstation has read them; only then is the link lost.
    ASSERT_EQ(test::recordedRequests(dir.file("record.jsonl"), "/t/silent", 8).size(), 8u);
    link.sim.drop();
    for (auto& f : inFlight) {
        ASSERT_EQ(f.wait_for(test::kPatience), std::future_status::ready);
        // Each blocking request fails with 4100.
        EXPECT_EQ(replyCode(f.get()), 4100u);
    }
    EXPECT_TRUE(eventually([&] { return callbacks.load() == 4; }));
    EXPECT_TRUE(eventually([&] { return link.session.getConnectionStatus() == Status::DISCONNECTED; }));
    EXPECT_EQ(replyCode(link.session.sendRequest({{"do", "/status"}})), 4099u);  // refused by the closed queue
    link.session.disconnect();
    std::lock_guard lock(m);
    // One CONNECTED and one DISCONNECTED, and the callbacks counted exactly four failures, so none
    // was failed twice.
    EXPECT_EQ(statuses, (std::vector<Status>{Status::CONNECTED, Status::DISCONNECTED}));
    EXPECT_EQ(callbacks.load(), 4);
}

// ---------------------------------------------------------------- settings

TEST(LinkJsonSessionSettings, ReadAndWriteWithPerSettingOutcome) {
    Linked link;
    ASSERT_FALSE(link.connect());
    auto& s = link.session;
    auto all = s.getAllSettings();
    ASSERT_TRUE(all);
    // The simulator offers four settings, one each of int, double, string and bool.
    EXPECT_EQ(all.value().size(), 4u);
    EXPECT_EQ(all.value()["led_brightness"].getIntValue(), 50);
    EXPECT_EQ(all.value()["mains_frequency"].getDoubleValue(), 50.0);
    EXPECT_EQ(all.value()["system_name"].getStringValue(), "tq8-sim");
    EXPECT_FALSE(all.value()["auto_power_off"].getBoolValue());

    SettingsSet set;
    set["led_brightness"].assignInt(70);
    set["nope"].assignBool(true);
    // system_name is read back as a string, and this update is expected to fail.
    set["system_name"].assignDouble(1.5);
    s.updateSettings(set);
    EXPECT_TRUE(set["led_brightness"].successfullyUpdated());
    EXPECT_FALSE(set["nope"].successfullyUpdated());
    // An unknown key fails with SETTINGS_NOT_APPLIED.
    EXPECT_EQ(code(set["nope"].getUpdateFailureReason()), static_cast<std::uint64_t>(ErrorCodeEnum::SETTINGS_NOT_APPLIED));
    EXPECT_FALSE(set["system_name"].successfullyUpdated());
    EXPECT_FALSE(set.allSuccessfullyUpdated());
    // The accepted value is visible on the next read.
    EXPECT_EQ(s.getAllSettings().value()["led_brightness"].getIntValue(), 70);

    // An empty set counts as completely updated.
    SettingsSet empty;
    s.updateSettings(empty);
    EXPECT_TRUE(empty.allSuccessfullyUpdated());
}

TEST(LinkJsonSessionSettings, OddReplies) {
    Linked link;
    ASSERT_FALSE(link.connect());
    auto& s = link.session;
    // Nine entries of mixed types, of which only six are expected to be kept.
    link.replies({{"/settings/get", json::parse(R"({"status": "SUCCESS", "settings": {"n": null, "a": [], "d": 1.5,
        "i": 7, "s": "x", "b": true, "big": 18446744073709551615, "e": 1e2, "m": -1}})")}});
    auto read = s.getAllSettings();
    ASSERT_TRUE(read);
    EXPECT_EQ(read.value().size(), 6u);
    EXPECT_EQ(read.value()["d"].getDoubleValue(), 1.5);
    EXPECT_EQ(read.value()["i"].getIntValue(), 7);
    // 1e2 is read as a double with the value 100.0.
    EXPECT_EQ(read.value()["e"].getDoubleValue(), 100.0);
    EXPECT_EQ(read.value()["m"].getIntValue(), -1);

    // A settings member that is an array instead of an object fails as malformed JSON.
    link.replies({{"/settings/get", json::parse(R"({"status": "SUCCESS", "settings": []})")}});
    read = s.getAllSettings();
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), ErrorFactory::makeError<ErrorCodeEnum::JSON_MALFORMED>("incomplete json object received"));

    // The set reply mentions only a, with a lower-case status; a is expected to fail with
    // 0xBADF00D, while b, never mentioned, keeps a zero failure reason.
    link.replies({{"/settings/set", json::parse(R"({"status": "SUCCESS", "settings": {"a": {"status": "success"}}})")}});
    SettingsSet set;
    set["a"].assignInt(1);
    set["b"].assignInt(2);
    s.updateSettings(set);
    EXPECT_FALSE(set["a"].successfullyUpdated());
    EXPECT_EQ(code(set["a"].getUpdateFailureReason()), 0xBADF00Du);
    EXPECT_EQ(code(set["b"].getUpdateFailureReason()), 0u);  // not mentioned: untouched
}

// ---------------------------------------------------------------- queries

TEST(LinkJsonSessionQueries, JobsWorkstationAndConnections) {
    test::TempDir dir;
    test::writeFile(dir.file("script.json"), R"({"jobs": [{"job_id": "job-aaaa-1", "status": "FINISHED"},
        {"job_id": "job-bbbb-2", "status": "RUNNING", "status_detail": "NOT_FINISHED"}]})");
    // The script seeds the simulator with two jobs, one finished and one running.
    Linked link({"--script", dir.file("script.json")});
    ASSERT_FALSE(link.connect());
    auto& s = link.session;

    auto all = s.getJobInfoList(false);
    ASSERT_TRUE(all);
    ASSERT_EQ(all.value().size(), 2u);
    EXPECT_EQ(all.value()[1].status, JobStatusEnum::RUNNING);
    // Passing true narrows the list to one of the two scripted jobs.
    auto running = s.getJobInfoList(true);
    ASSERT_TRUE(running);
    EXPECT_EQ(running.value().size(), 1u);

    auto info = s.getJobInfo("job-aaaa-1");
    ASSERT_TRUE(info);
    EXPECT_EQ(info.value().status, JobStatusEnum::FINISHED);
    auto missing = s.getJobInfo("job-zzzz-9");
    ASSERT_FALSE(missing);
    // An unknown job id is reported with error 0x4010.
    EXPECT_EQ(code(missing.error()), 0x4010u);

    auto ws = s.getWorkstationInfo();
    ASSERT_TRUE(ws);
    EXPECT_EQ(ws.value().protocol_version, 12u);
    EXPECT_EQ(ws.value().serial_number, "TQ8-SIM-0001");
    auto st = s.getWorkstationStatus();
    ASSERT_TRUE(st);
    EXPECT_EQ(st.value().last_dc_calibration, "2024-01-01T00:00:00Z");

    auto own = s.getOwnConnectionInfo();
    ASSERT_TRUE(own);
    EXPECT_EQ(own.value().target, "/default");
    auto list = s.getEcwConnectionList();
    ASSERT_TRUE(list);
    ASSERT_EQ(list.value().size(), 1u);
    // The only connection listed is this session's own.
    EXPECT_EQ(list.value()[0].connection_id, own.value().connection_id);

    WebsocketConnectionInfo unknown;
    unknown.connection_id = "none";
    // Dropping an unknown connection id also fails with 0x4010.
    EXPECT_EQ(code(s.dropEcwConnection(unknown)), 0x4010u);
    // Dropping our own connection ends the link like any loss.
    EXPECT_FALSE(s.dropEcwConnection(own.value()));
    EXPECT_TRUE(eventually([&] { return s.getConnectionStatus() == Status::DISCONNECTED; }));
}

TEST(LinkJsonSessionQueries, MalformedAnswers) {
    Linked link;
    ASSERT_FALSE(link.connect());
    auto& s = link.session;
    link.replies({{"/job/list", json::parse(R"({"status": "SUCCESS", "jobs": [3, {"job_id": "abcdef"}]})")},
                  {"/job/info", json::parse(R"({"status": "SUCCESS", "job_info": {"job_id": "void"}})")},
                  {"/status", json::parse(R"({"status": "SUCCESS", "workstation_status": {"uptime": 12.5, "busy": true, "last_dc_calibration": ""}})")},
                  {"/connection/id", json::parse(R"({"status": "SUCCESS"})")},
                  {"/connection/list", json::parse(R"({"status": "SUCCESS", "connections": [{"connection_id": "x"}]})")},
                  {"/id", json::parse(R"({"status": "FAILED"})")}});
    // A non-object entry in jobs becomes a job with an empty id instead of failing the whole list.
    auto jobs = s.getJobInfoList(false);
    ASSERT_TRUE(jobs);
    ASSERT_EQ(jobs.value().size(), 2u);
    EXPECT_EQ(jobs.value()[0].job_id, "");
    EXPECT_EQ(jobs.value()[1].job_id, "abcdef");
    auto info = s.getJobInfo("requested-id");
    ASSERT_FALSE(info);
    // An answer with job_id "void" counts as not found and is reported with the id that was asked
    // for.
    EXPECT_EQ(info.error(), ErrorFactory::makeError<ErrorCodeEnum::ID_NOT_FOUND>("job", "job_id", "requested-id"));
    // A workstation_status with mistyped fields throws boost::system::system_error out of the call
    // instead of returning an error.
    EXPECT_THROW(s.getWorkstationStatus(), boost::system::system_error);
    auto own = s.getOwnConnectionInfo();
    ASSERT_FALSE(own);
    EXPECT_EQ(own.error(), ErrorFactory::makeError<ErrorCodeEnum::JSON_MALFORMED>("incomplete json object received"));
    // A connection entry that lacks fields likewise throws from getEcwConnectionList.
    EXPECT_THROW(s.getEcwConnectionList(), boost::system::system_error);

    // A failed "/id" is not cached: once the device answers, its version is used and kept.
    auto ws = s.getWorkstationInfo();
    ASSERT_FALSE(ws);
    EXPECT_EQ(code(ws.error()), 0xBADF00Du);
    // A failed /id answer gives version 0 and is not remembered.
    EXPECT_EQ(s.getWorkstationProtocolVersion(), 0u);
    link.replies({{"/id", json::parse(R"({"status": "SUCCESS", "workstation": {"protocol_version": 9}})")}});
    // The first successful answer is taken and kept.
    EXPECT_EQ(s.getWorkstationProtocolVersion(), 9u);
    link.replies({{"/id", json::parse(R"({"status": "SUCCESS", "workstation": {"protocol_version": 11}})")}});
    // Later changes to /id are not seen: the cached 9 stays.
    EXPECT_EQ(s.getWorkstationProtocolVersion(), 9u);
}

TEST(LinkJsonSessionQueries, HttpIdentification) {
    test::TempDir dir;
    struct Case {
        const char* body;
        std::uint64_t expected;
    } cases[] = {
        {"[1, 2]", 8193},
        {R"({"status": "SUCCESS"})", 0x400E},
        {R"({"workstation": {}})", 8192},
        {"{not json", 8192},
        {R"({"status": "FAILED", "error": {"number": 4106, "code": "UNAUTHORIZED", "message": "unauthorized"}})", 4106},
    };
    {
        test::SimProcess sim;
        // The static id query goes over HTTP to the simulator's HTTP port and needs no session.
        auto ok = LinkJsonSession::id("127.0.0.1", fmt::format("{}", sim.httpPort), test::kPatientTimeoutMs);
        ASSERT_TRUE(ok);
        EXPECT_EQ(ok.value().protocol_version, 12u);
        // A huge limit is clamped, not wrapped into an immediate failure.
        ok = LinkJsonSession::id("127.0.0.1", fmt::format("{}", sim.httpPort), 10'000'000'000'000);
        ASSERT_TRUE(ok) << ok.error().message;
    }
    for (const auto& c : cases) {
        // Each case scripts a 200 response to /id with the body shown, and expects the number
        // listed beside that body.
        json::object script{{"http", {{"/id", {{"status", 200}, {"body", c.body}}}}}};
        test::writeFile(dir.file("s.json"), json::serialize(script));
        test::SimProcess sim({"--script", dir.file("s.json"), "--udp-port", "0"});
        auto r = LinkJsonSession::id("127.0.0.1", fmt::format("{}", sim.httpPort), test::kPatientTimeoutMs);
        ASSERT_FALSE(r) << c.body;
        // A non-object body, a success without workstation, an object without status, text that is
        // not JSON and a refusal each give their own expected number.
        EXPECT_EQ(code(r.error()), c.expected) << c.body;
    }
}

}  // namespace
}  // namespace quavel
