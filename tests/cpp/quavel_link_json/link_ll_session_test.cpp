#include "quavel_link_json/link_ll_session.hpp"
#include "quavel_link_json/link_ll_session_impl.hpp"
#include "quavel_link_json/link_ll_ssl_impl.hpp"

#include "support/sim_process.hpp"
#include "support/transport_helpers.hpp"

#include <boost/json.hpp>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <unistd.h>

namespace quavel {
namespace {

using namespace std::chrono_literals;
using test::CallbackRecorder;
using test::SessionHandle;
using Status = QuavelLinkServiceStatusEnum;
namespace Flags = QuavelLinkConnectionFlags;

// ---------------------------------------------------------------- construction

struct AuthorizationCase {
    const char* user;
    const char* password;
    const char* expected;
};

TEST(LinkLlSessionAuthorization, BasicTextFromUserAndPassword) {
    const AuthorizationCase cases[] = {
        {"", "", ""},
        {"user", "pass", "Basic dXNlcjpwYXNz"},
        {"user", "", "Basic dXNlcjo="},
        {"", "pw", "Basic OnB3"},
        {"a", "", "Basic YTo="},
        {"ab", "c", "Basic YWI6Yw=="},
        {"\xc3\xa4", "\xff", "Basic w6Q6/w=="},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(makeBasicAuthorization(c.user, c.password), c.expected) << c.user << ":" << c.password;
    }
}

TEST(LinkLlSessionFactory, ChoosesTransportByUseSslAndKeepsSettings) {
    SessionHandle tcp("example.org", "1994", Flags::IGNORE_PROTOCOL_MISMATCH, "u", "p");
    EXPECT_EQ(tcp->getSslImpl(), nullptr);
    EXPECT_EQ(tcp->host, "example.org");
    EXPECT_EQ(tcp->port, "1994");
    EXPECT_EQ(tcp->flags, static_cast<int>(Flags::IGNORE_PROTOCOL_MISMATCH));
    EXPECT_EQ(tcp->authorization, "Basic dTpw");
    EXPECT_EQ(tcp->connectTimeout, 1500ms);
    EXPECT_EQ(tcp->getConnectionStatus(), QuavelLinkConnectionStatusEnum::DISCONNECTED);

    SessionHandle tls("example.org", "1994", Flags::USE_SSL | Flags::SSL_DO_NOT_USE_SYSTEM_CAS, "", "");
    EXPECT_NE(tls->getSslImpl(), nullptr);
    EXPECT_TRUE(tls->authorization.empty());
    // A fresh companion publishes the default (trusted, empty) result.
    const auto& result = tls->getSslImpl()->getVerificationResult();
    EXPECT_TRUE(result.trusted_by_system);
    EXPECT_EQ(result.error_depth, 0);
    EXPECT_EQ(result.openssl_error_code, 0);
    EXPECT_TRUE(result.error_message.empty());
    EXPECT_TRUE(result.chain.empty());
}

TEST(LinkLlSessionFactory, NeverStartedSessionToleratesStopAndSend) {
    SessionHandle session("127.0.0.1", "1", 0, "", "");
    EXPECT_FALSE(session->send("x"));
    session->stop();
    session->stop();
    EXPECT_FALSE(session->send("x"));
}

// ---------------------------------------------------------------- the read loop's queue

// Posts made while the read loop runs a step wait for that step to end and run in order before
// anything else of the I/O context; a post from outside a step goes through the I/O context and
// never runs inside the call that made it; a throwing step leaves the rest to run later.
TEST(LinkLlSessionReadQueue, RunsPostsAfterTheirStepInOrderAndNeverInsideThePost) {
    namespace asio = boost::asio;
    asio::io_context context(1);
    detail::ReadLoopQueue queue;
    queue.open(context);
    const detail::ReadLoopExecutor executor(queue);
    std::vector<std::string> order;

    asio::post(context, [&] { order.push_back("context before"); });
    asio::post(asio::bind_executor(executor, [&] {
        order.push_back("first");
        asio::post(asio::bind_executor(executor, [&] { order.push_back("third"); }));
        asio::post(context, [&] { order.push_back("context after"); });
        asio::dispatch(asio::bind_executor(executor, [&] { order.push_back("fourth"); }));
        order.push_back("second");
    }));
    EXPECT_TRUE(order.empty());
    context.run();
    EXPECT_EQ(order, (std::vector<std::string>{"context before", "first", "second", "third", "fourth",
                                               "context after"}));

    // A step that may run at once does, with what it posts right behind it.
    order.clear();
    context.restart();
    asio::dispatch(asio::bind_executor(executor, [&] {
        order.push_back("now");
        asio::post(asio::bind_executor(executor, [&] { order.push_back("right after"); }));
    }));
    EXPECT_EQ(order, (std::vector<std::string>{"now", "right after"}));

    order.clear();
    EXPECT_THROW(asio::dispatch(asio::bind_executor(executor, [&] {
                     asio::post(asio::bind_executor(executor, [&] { order.push_back("after the throw"); }));
                     throw std::runtime_error("step failed");
                 })),
                 std::runtime_error);
    EXPECT_TRUE(order.empty());
    context.run();
    EXPECT_EQ(order, (std::vector<std::string>{"after the throw"}));
}

// A halt (the owner stops the I/O context) ends a run between two steps; reset drops what waits.
TEST(LinkLlSessionReadQueue, HaltStopsARunBetweenStepsAndResetDropsWhatWaits) {
    namespace asio = boost::asio;
    auto context = std::make_unique<asio::io_context>(1);
    detail::ReadLoopQueue queue;
    queue.open(*context);
    const detail::ReadLoopExecutor executor(queue);
    auto owned = std::make_shared<int>(0);
    std::vector<std::string> order;
    asio::post(asio::bind_executor(executor, [&] {
        order.push_back("halting");
        asio::post(asio::bind_executor(executor, [&order, owned] { order.push_back("after the halt"); }));
        queue.halt();
    }));
    context->run();
    EXPECT_EQ(order, (std::vector<std::string>{"halting"}));
    EXPECT_EQ(owned.use_count(), 2);
    queue.reset();
    EXPECT_EQ(owned.use_count(), 1);
    context.reset();
    EXPECT_EQ(order, (std::vector<std::string>{"halting"}));
}

// ---------------------------------------------------------------- connect failures

TEST(LinkLlSessionConnect, UnresolvableHostIsDnsError) {
    SessionHandle session("does-not-exist.invalid", "1994", 0, "", "");
    session->connectTimeout = 1000ms;
    EXPECT_EQ(session->connect(), Status::SERVICE_DNS_ERROR);
    EXPECT_EQ(session->getConnectionStatus(), QuavelLinkConnectionStatusEnum::DISCONNECTED);
    session->stop();
}

TEST(LinkLlSessionConnect, RefusedPortIsConnectFailedWithoutStatusCallback) {
    const int port = test::closedPort();
    SessionHandle session("127.0.0.1", fmt::format("{}", port), 0, "", "");
    CallbackRecorder recorder(*session);
    auto future = session->start();
    ASSERT_EQ(future.wait_for(test::kPatience), std::future_status::ready);
    EXPECT_EQ(future.get(), Status::SERVICE_CONNECT_FAILED);
    // A failed connect keeps the thread until stop: a second start is refused.
    EXPECT_EQ(session->connect(), Status::SERVICE_ALREADY_RUNNING);
    session->stop();
    EXPECT_TRUE(recorder.statuses().empty());
}

TEST(LinkLlSessionConnect, SilentListenerIsConnectTimeout) {
    test::FullBacklogListener listener;
    SessionHandle session("127.0.0.1", fmt::format("{}", listener.port()), 0, "", "");
    session->connectTimeout = 300ms;
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(session->connect(), Status::SERVICE_CONNECT_FAILED);
    const auto elapsed = std::chrono::steady_clock::now() - begin;
    EXPECT_GE(elapsed, 250ms);
    // A connection attempt left alone would take minutes.
    EXPECT_LT(elapsed, 10s);
    session->stop();
}

// A peer that stalls inside the TLS handshake: the handshake's own limit ends it, not the
// (shorter) connect time-out, and not the peer.
TEST(LinkLlSessionConnect, TlsPeerThatStallsInTheHandshakeIsAHandshakeFailureWithinItsLimit) {
    constexpr auto limit = 1500ms;
    const std::pair<const char*, std::string> stalls[] = {
        {"no answer to the client hello", std::string()},
        // A handshake record header announcing 100 bytes, and the first of them.
        {"half a server hello", std::string("\x16\x03\x03\x00\x64\x02", 6)},
    };
    for (const auto& [name, answer] : stalls) {
        SCOPED_TRACE(name);
        test::ScriptedPeer peer([&answer = answer](test::ScriptedPeer::Socket& socket) {
            test::ScriptedPeer::readSome(socket, test::kPatience);  // the client hello
            test::ScriptedPeer::writeAll(socket, answer);
            test::ScriptedPeer::waitForClose(socket, test::kPatience);
        });
        LinkLlTlsSession session("127.0.0.1", fmt::format("{}", peer.port()),
                                 Flags::USE_SSL | Flags::SKIP_SSL_CERT_VALIDATION, "", "");
        EXPECT_EQ(session.handshakeTimeout, 30s);  // the default, shortened here
        session.handshakeTimeout = limit;
        session.connectTimeout = 200ms;
        CallbackRecorder recorder(session);
        ::testing::internal::CaptureStderr();
        const auto begin = std::chrono::steady_clock::now();
        auto future = session.start();
        // Well before the peer gives up: only the handshake limit ends the handshake this soon.
        ASSERT_EQ(future.wait_for(20s), std::future_status::ready);
        const auto elapsed = std::chrono::steady_clock::now() - begin;
        EXPECT_EQ(future.get(), Status::SERVICE_TLS_HANDSHAKE_FAILED);
        EXPECT_GE(elapsed, limit - 50ms);
        EXPECT_LT(elapsed, limit + 8s);
        session.stop();
        EXPECT_NE(::testing::internal::GetCapturedStderr().find("SSL/TLS handshake failed: "), std::string::npos);
        EXPECT_TRUE(recorder.statuses().empty());
    }
}

// A stop, or the session's end, while the peer holds the TLS handshake: neither waits for the
// handshake's limit.
TEST(LinkLlSessionConnect, StopOrDestructionDuringTheTlsHandshakeReturnsAtOnce) {
    for (const bool destroy : {false, true}) {
        SCOPED_TRACE(destroy ? "destroyed" : "stopped");
        std::promise<void> helloRead;
        test::ScriptedPeer peer([&helloRead](test::ScriptedPeer::Socket& socket) {
            test::ScriptedPeer::readSome(socket, test::kPatience);  // the client hello
            helloRead.set_value();
            test::ScriptedPeer::waitForClose(socket, test::kPatience);
        });
        auto session = std::make_unique<LinkLlTlsSession>("127.0.0.1", fmt::format("{}", peer.port()),
                                                          Flags::USE_SSL | Flags::SKIP_SSL_CERT_VALIDATION, "", "");
        ASSERT_EQ(session->handshakeTimeout, 30s);
        auto future = session->start();
        ASSERT_EQ(helloRead.get_future().wait_for(test::kPatience), std::future_status::ready);
        const auto begin = std::chrono::steady_clock::now();
        if (destroy) {
            session.reset();
        } else {
            session->stop();
        }
        // Far below the handshake limit, even on a loaded machine.
        EXPECT_LT(std::chrono::steady_clock::now() - begin, 5s);
        ASSERT_EQ(future.wait_for(0s), std::future_status::ready);
        EXPECT_THROW(future.get(), std::future_error);  // abandoned, no result
        if (session) EXPECT_EQ(session->getConnectionStatus(), QuavelLinkConnectionStatusEnum::DISCONNECTED);
    }
}

struct HandshakeFailureCase {
    const char* name;
    const char* answer;  // raw bytes the peer writes after reading the upgrade request; null: close
    Status expected;
};

TEST(LinkLlSessionConnect, HandshakeAnswersMapToTheirOwnResults) {
    const HandshakeFailureCase cases[] = {
        {"closed", nullptr, Status::SERVICE_WEBSOCKET_HANDSHAKE_FAILED},
        {"401", "HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n\r\n", Status::SERVICE_UNAUTHORIZED},
        {"409", "HTTP/1.1 409 Conflict\r\nContent-Length: 0\r\n\r\n", Status::SERVICE_PROTOCOL_VERSION_MISMATCH},
        {"404", "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", Status::SERVICE_WEBSOCKET_HANDSHAKE_FAILED},
        {"200", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", Status::SERVICE_WEBSOCKET_HANDSHAKE_FAILED},
        {"garbage", "\x01\x02garbage\r\n\r\n", Status::SERVICE_WEBSOCKET_HANDSHAKE_FAILED},
        {"bad accept", "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                       "Sec-WebSocket-Accept: wrong\r\n\r\n",
         Status::SERVICE_WEBSOCKET_HANDSHAKE_FAILED},
    };
    for (const auto& c : cases) {
        test::ScriptedPeer peer([&c](test::ScriptedPeer::Socket& socket) {
            test::ScriptedPeer::readRequestHead(socket);
            if (c.answer != nullptr) test::ScriptedPeer::writeAll(socket, c.answer);
        });
        SessionHandle session("127.0.0.1", fmt::format("{}", peer.port()), 0, "", "");
        CallbackRecorder recorder(*session);
        EXPECT_EQ(session->connect(), c.expected) << c.name;
        session->stop();
        EXPECT_TRUE(recorder.statuses().empty()) << c.name;
    }
}

TEST(LinkLlSessionConnect, StopDuringHandshakeReturnsPromptlyWithBrokenPromise) {
    std::promise<void> accepted;
    test::ScriptedPeer peer([&accepted](test::ScriptedPeer::Socket& socket) {
        test::ScriptedPeer::readRequestHead(socket);
        accepted.set_value();
        test::ScriptedPeer::waitForClose(socket, test::kPatience);  // never answers
    });
    SessionHandle session("127.0.0.1", fmt::format("{}", peer.port()), 0, "", "");
    CallbackRecorder recorder(*session);
    auto future = session->start();
    ASSERT_EQ(accepted.get_future().wait_for(test::kPatience), std::future_status::ready);
    const auto begin = std::chrono::steady_clock::now();
    session->stop();
    // Far below the 30 s the peer holds the unanswered handshake.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 10s);
    ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
    try {
        future.get();
        ADD_FAILURE() << "the start result must stay unfulfilled";
    } catch (const std::future_error& e) {
        EXPECT_EQ(e.code(), std::future_errc::broken_promise);
    }
    EXPECT_TRUE(recorder.statuses().empty());
    EXPECT_EQ(session->getConnectionStatus(), QuavelLinkConnectionStatusEnum::DISCONNECTED);
}

// ---------------------------------------------------------------- against the simulated workstation

class LinkLlSessionSim : public ::testing::Test {
protected:
    test::TempDir dir;
    std::string record = dir.file("record.jsonl");

    std::unique_ptr<test::SimProcess> startSim(std::vector<std::string> args = {}) {
        args.push_back("--record");
        args.push_back(record);
        return std::make_unique<test::SimProcess>(std::move(args));
    }
};

TEST_F(LinkLlSessionSim, HandshakeCarriesIdentificationVersionAndHost) {
    auto sim = startSim();
    SessionHandle session("127.0.0.1", sim->wsPortText(), 0, "", "");
    CallbackRecorder recorder(*session);
    ASSERT_EQ(session->connect(), Status::SERVICE_OK);
    ASSERT_TRUE(recorder.waitForStatuses(1));
    EXPECT_EQ(recorder.statuses().front(), QuavelLinkConnectionStatusEnum::CONNECTED);
    EXPECT_NE(recorder.statusThread(), std::this_thread::get_id());
    EXPECT_EQ(session->getConnectionStatus(), QuavelLinkConnectionStatusEnum::CONNECTED);

    const auto shakes = test::recorded(record, "handshake", 1);
    ASSERT_EQ(shakes.size(), 1u);
    const auto headers = test::headerMap(shakes[0]);
    EXPECT_EQ(shakes[0].at("path").as_string(), "/default");
    EXPECT_EQ(headers.at("user-agent"), "quavel_link_lib");
    EXPECT_EQ(headers.at("q-supported-protocol-version"), "12");
    EXPECT_EQ(headers.at("host"), "127.0.0.1:" + sim->wsPortText());
    EXPECT_EQ(headers.count("authorization"), 0u);
    EXPECT_EQ(headers.count("sec-websocket-extensions"), 0u);
    EXPECT_EQ(headers.count("sec-websocket-protocol"), 0u);

    EXPECT_EQ(session->connect(), Status::SERVICE_ALREADY_RUNNING);
    session->stop();
    // Reported on the I/O thread before stop returned, once.
    EXPECT_EQ(recorder.statuses(),
              (std::vector{QuavelLinkConnectionStatusEnum::CONNECTED, QuavelLinkConnectionStatusEnum::DISCONNECTED}));
    EXPECT_EQ(session->getConnectionStatus(), QuavelLinkConnectionStatusEnum::DISCONNECTED);
    EXPECT_FALSE(session->send("late"));

    // A normal closure: one close frame of two bytes (code only, empty reason).
    const auto frames = test::recorded(record, "frame", 1);
    bool sawClose = false;
    for (const auto& f : frames) {
        if (f.at("opcode").as_string() == "CLOSE") {
            sawClose = true;
            EXPECT_EQ(f.at("size").as_int64(), 2);
        }
    }
    EXPECT_TRUE(sawClose);

    // Stopped sessions start afresh.
    ASSERT_EQ(session->connect(), Status::SERVICE_OK);
    EXPECT_TRUE(session->send(R"({"do":"/status","request_id":"00000000-0000-4000-8000-000000000001"})"));
    ASSERT_TRUE(recorder.waitForTexts(1));
    session->stop();
    EXPECT_EQ(recorder.statuses().size(), 4u);
}

TEST_F(LinkLlSessionSim, IgnoreProtocolMismatchSendsNoVersionHeader) {
    auto sim = startSim({"--protocol-version", "11"});
    {
        SessionHandle session("127.0.0.1", sim->wsPortText(), 0, "", "");
        EXPECT_EQ(session->connect(), Status::SERVICE_PROTOCOL_VERSION_MISMATCH);
        session->stop();
    }
    SessionHandle session("127.0.0.1", sim->wsPortText(), Flags::IGNORE_PROTOCOL_MISMATCH, "", "");
    EXPECT_EQ(session->connect(), Status::SERVICE_OK);
    session->stop();
    const auto shakes = test::recorded(record, "handshake", 2);
    ASSERT_EQ(shakes.size(), 2u);
    EXPECT_EQ(test::headerMap(shakes[1]).count("q-supported-protocol-version"), 0u);
}

TEST_F(LinkLlSessionSim, BasicAuthenticationAcceptedOrUnauthorized) {
    auto sim = startSim({"--user", "op", "--password", "s3cret"});
    struct Case {
        const char* user;
        const char* password;
        Status expected;
    };
    const Case cases[] = {
        {"op", "s3cret", Status::SERVICE_OK},
        {"op", "wrong", Status::SERVICE_UNAUTHORIZED},
        {"", "", Status::SERVICE_UNAUTHORIZED},
    };
    for (const auto& c : cases) {
        SessionHandle session("127.0.0.1", sim->wsPortText(), 0, c.user, c.password);
        EXPECT_EQ(session->connect(), c.expected) << c.user << ":" << c.password;
        session->stop();
    }
    const auto shakes = test::recorded(record, "handshake", 3);
    ASSERT_EQ(shakes.size(), 3u);
    EXPECT_EQ(test::headerMap(shakes[0]).at("authorization"), makeBasicAuthorization("op", "s3cret"));
    EXPECT_EQ(test::headerMap(shakes[2]).count("authorization"), 0u);
}

TEST_F(LinkLlSessionSim, ManyMessagesBothWaysKeepOrder) {
    auto sim = startSim();
    SessionHandle session("127.0.0.1", sim->wsPortText(), 0, "", "");
    CallbackRecorder recorder(*session);
    ASSERT_EQ(session->connect(), Status::SERVICE_OK);

    constexpr int outgoing = 600;
    for (int i = 0; i < outgoing; ++i) {
        ASSERT_TRUE(session->send(test::statusRequest(i))) << i;
    }
    // Every request is answered; the replies come back in request order.
    ASSERT_TRUE(recorder.waitForTexts(outgoing, 60s));
    const auto requests = test::recorded(record, "request", outgoing);
    ASSERT_EQ(requests.size(), static_cast<std::size_t>(outgoing));
    for (int i = 0; i < outgoing; ++i) {
        EXPECT_EQ(requests[static_cast<std::size_t>(i)].at("request_id").as_string(), test::requestId(i));
    }
    const auto texts = recorder.texts();
    for (int i = 0; i < outgoing; ++i) {
        const auto reply = boost::json::parse(texts[static_cast<std::size_t>(i)]);
        EXPECT_EQ(reply.at("request_id").as_string(), test::requestId(i));
    }

    recorder.clear();
    constexpr int incoming = 200;
    for (int i = 0; i < incoming; ++i) sim->push(fmt::format("text {}", i));
    sim->command({{"push_hex", "00ff10"}});
    sim->push("");
    ASSERT_TRUE(recorder.waitForTexts(incoming + 1));
    ASSERT_TRUE(recorder.waitForBinaries(1));
    const auto pushed = recorder.texts();
    for (int i = 0; i < incoming; ++i) EXPECT_EQ(pushed[static_cast<std::size_t>(i)], fmt::format("text {}", i));
    EXPECT_EQ(pushed.back(), "");
    EXPECT_EQ(recorder.binaries().front(), std::string("\x00\xff\x10", 3));
    EXPECT_NE(recorder.messageThread(), std::this_thread::get_id());
    session->stop();
}

TEST_F(LinkLlSessionSim, MessageLargerThanBeastDefaultLimitIsDelivered) {
    auto sim = startSim();
    SessionHandle session("127.0.0.1", sim->wsPortText(), 0, "", "");
    CallbackRecorder recorder(*session);
    ASSERT_EQ(session->connect(), Status::SERVICE_OK);
    const std::string big(17u * 1024u * 1024u, 'q');
    sim->push(big);
    ASSERT_TRUE(recorder.waitForTexts(1, 60s));
    EXPECT_EQ(recorder.texts().front().size(), big.size());
    session->stop();
}

TEST_F(LinkLlSessionSim, PeerDropReportsDisconnectedOnceAndRefusesSends) {
    auto sim = startSim();
    SessionHandle session("127.0.0.1", sim->wsPortText(), 0, "", "");
    CallbackRecorder recorder(*session);
    ASSERT_EQ(session->connect(), Status::SERVICE_OK);
    ASSERT_TRUE(recorder.waitForStatuses(1));
    sim->drop();
    ASSERT_TRUE(recorder.waitForStatuses(2));
    EXPECT_EQ(recorder.statuses().back(), QuavelLinkConnectionStatusEnum::DISCONNECTED);
    EXPECT_EQ(session->getConnectionStatus(), QuavelLinkConnectionStatusEnum::DISCONNECTED);
    EXPECT_FALSE(session->send("after the drop"));
    session->stop();
    EXPECT_EQ(recorder.statuses().size(), 2u);
}

TEST_F(LinkLlSessionSim, PeerCloseReportsDisconnected) {
    auto sim = startSim();
    SessionHandle session("127.0.0.1", sim->wsPortText(), 0, "", "");
    CallbackRecorder recorder(*session);
    ASSERT_EQ(session->connect(), Status::SERVICE_OK);
    sim->command({{"close", 1001}});
    ASSERT_TRUE(recorder.waitForStatuses(2));
    EXPECT_EQ(recorder.statuses().back(), QuavelLinkConnectionStatusEnum::DISCONNECTED);
    session->stop();
    EXPECT_EQ(recorder.statuses().size(), 2u);
}

TEST_F(LinkLlSessionSim, StopWritesEverythingQueuedBeforeTheCloseFrame) {
    auto sim = startSim();
    SessionHandle session("127.0.0.1", sim->wsPortText(), 0, "", "");
    ASSERT_EQ(session->connect(), Status::SERVICE_OK);
    // Connected as soon as the start result says so, even before the status callback ran.
    EXPECT_EQ(session->getConnectionStatus(), QuavelLinkConnectionStatusEnum::CONNECTED);
    constexpr int count = 300;
    for (int i = 0; i < count; ++i) ASSERT_TRUE(session->send(test::statusRequest(i)));
    const auto begin = std::chrono::steady_clock::now();
    session->stop();
    // Flushing waits for the simulator to read it all, but far less than the 30 s stop allows a
    // peer that reads nothing.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 15s);
    const auto requests = test::recorded(record, "request", count);
    ASSERT_EQ(requests.size(), static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        EXPECT_EQ(requests[static_cast<std::size_t>(i)].at("request_id").as_string(), test::requestId(i));
    }
    // The close frame may be read after the last request has been recorded.
    const auto frames = test::recorded(record, "frame", count + 1);
    ASSERT_EQ(frames.size(), static_cast<std::size_t>(count + 1));
    EXPECT_EQ(frames.back().at("opcode").as_string(), "CLOSE");
}

TEST_F(LinkLlSessionSim, FullQueueRefusesAndStillDeliversInOrder) {
    auto sim = startSim();
    SessionHandle session("127.0.0.1", sim->wsPortText(), 0, "", "");
    CallbackRecorder recorder(*session);
    ASSERT_EQ(session->connect(), Status::SERVICE_OK);
    sim->stall(true);
    // Large messages fill the socket buffers so that the write loop blocks; then the queue fills.
    const std::string pad(1024 * 1024, 'p');
    int accepted = 0;
    bool refused = false;
    for (int i = 0; i < 5000 && !refused; ++i) {
        const std::string message = i < 24 ? test::statusRequest(i, pad) : test::statusRequest(i);
        if (session->send(message)) {
            ++accepted;
        } else {
            refused = true;
        }
    }
    ASSERT_TRUE(refused) << "the queue never filled";
    EXPECT_GE(accepted, 1024);
    EXPECT_FALSE(session->send(test::statusRequest(9999)));
    sim->stall(false);
    const auto requests = test::recorded(record, "request", static_cast<std::size_t>(accepted), 60s);
    ASSERT_EQ(requests.size(), static_cast<std::size_t>(accepted));
    for (int i = 0; i < accepted; ++i) {
        ASSERT_EQ(requests[static_cast<std::size_t>(i)].at("request_id").as_string(), test::requestId(i));
    }
    session->stop();
}

TEST_F(LinkLlSessionSim, StopFromInsideACallbackDoesNotJoinItself) {
    auto sim = startSim();
    SessionHandle session("127.0.0.1", sim->wsPortText(), 0, "", "");
    CallbackRecorder recorder(*session);
    std::atomic<bool> stopThrew{false};
    std::atomic<bool> stopped{false};
    session->setTextMessageCallback([&](std::string&& message) {
        recorder.addText(std::move(message));
        try {
            session->stop();
        } catch (...) {
            stopThrew = true;
        }
        stopped = true;
    });
    ASSERT_EQ(session->connect(), Status::SERVICE_OK);
    sim->push("stop now");
    ASSERT_TRUE(recorder.waitForStatuses(2));
    EXPECT_TRUE(stopped);
    EXPECT_FALSE(stopThrew);
    EXPECT_EQ(recorder.statuses().back(), QuavelLinkConnectionStatusEnum::DISCONNECTED);
    EXPECT_FALSE(session->send("after"));
    session->stop();  // the owner's stop joins the finished thread
    EXPECT_EQ(recorder.statuses().size(), 2u);
}

TEST_F(LinkLlSessionSim, MessagesOfEverySizeArriveWholeAndInOrderWhenTheReceiverOnlyReads) {
    // The receiver copies each text and leaves the session its buffer, as the JSON session does:
    // large texts, binaries and small texts after them all come through whole.
    auto sim = startSim();
    SessionHandle session("127.0.0.1", sim->wsPortText(), 0, "", "");
    CallbackRecorder recorder(*session);
    std::mutex m;
    std::vector<std::string> order;
    session->setTextMessageCallback([&](std::string&& message) {
        const std::string copy = message;
        std::lock_guard lock(m);
        order.push_back("text:" + copy);
        recorder.addText(std::string(copy));
    });
    session->setBinaryMessageCallback([&](std::string&& message) {
        std::lock_guard lock(m);
        order.push_back("binary:" + message);
    });
    ASSERT_EQ(session->connect(), Status::SERVICE_OK);
    const std::string large(300 * 1024, 'L');
    const std::string medium(70 * 1024, 'M');
    std::vector<std::string> expected;
    const auto pushText = [&](const std::string& text) {
        sim->push(text);
        expected.push_back("text:" + text);
    };
    pushText("first");
    pushText(large);
    pushText("after large");
    sim->command({{"push_hex", "00ff10"}});
    expected.push_back(std::string("binary:\x00\xff\x10", 10));
    pushText(medium);
    pushText("");
    pushText("last");
    ASSERT_TRUE(recorder.waitForTexts(6));
    std::lock_guard lock(m);
    EXPECT_EQ(order, expected);
    session->stop();
}

TEST_F(LinkLlSessionSim, ThrowingCallbackDoesNotEndTheConnection) {
    auto sim = startSim();
    SessionHandle session("127.0.0.1", sim->wsPortText(), 0, "", "");
    CallbackRecorder recorder(*session);
    session->setTextMessageCallback([&](std::string&& message) {
        const bool boom = message == "boom";
        recorder.addText(std::move(message));
        if (boom) throw std::runtime_error("callback failure");
    });
    ASSERT_EQ(session->connect(), Status::SERVICE_OK);
    ::testing::internal::CaptureStderr();
    sim->push("boom");
    sim->push("after");
    const bool delivered = recorder.waitForTexts(2);
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(delivered);
    EXPECT_EQ(recorder.texts().back(), "after");
    EXPECT_NE(err.find("callback failure"), std::string::npos);
    sim->drop();
    ASSERT_TRUE(recorder.waitForStatuses(2));
    EXPECT_EQ(recorder.statuses().back(), QuavelLinkConnectionStatusEnum::DISCONNECTED);
    session->stop();
}

TEST_F(LinkLlSessionSim, StopFromAnotherThreadWhileTrafficFlows) {
    auto sim = startSim();
    for (int round = 0; round < 3; ++round) {
        SessionHandle session("127.0.0.1", sim->wsPortText(), 0, "", "");
        CallbackRecorder recorder(*session);
        ASSERT_EQ(session->connect(), Status::SERVICE_OK);
        std::atomic<bool> running{true};
        std::thread sender([&] {
            for (int i = 0; running; ++i) {
                session->send(test::statusRequest(i));
                std::this_thread::yield();
            }
        });
        std::this_thread::sleep_for(50ms);
        std::thread stopper([&] { session->stop(); });
        stopper.join();
        running = false;
        sender.join();
        EXPECT_EQ(recorder.statuses().back(), QuavelLinkConnectionStatusEnum::DISCONNECTED);
    }
}

// Six quiet keep-alive ticks bring a ping with the payload "qping", which the simulator answers.
// The tick is shortened: the real one of 5 s would make this half a minute.
TEST_F(LinkLlSessionSim, QuietConnectionIsPingedWithQping) {
    constexpr auto tick = 250ms;
    auto sim = startSim();
    LinkLlTcpSession session("127.0.0.1", sim->wsPortText(), 0, "", "");
    session.keepAliveTick = tick;
    CallbackRecorder recorder(session);
    ASSERT_EQ(session.connect(), Status::SERVICE_OK);
    const auto begin = std::chrono::steady_clock::now();
    const auto pings = test::recorded(record, "ping", 1);
    const auto elapsed = std::chrono::steady_clock::now() - begin;
    ASSERT_GE(pings.size(), 1u);
    EXPECT_EQ(pings[0].at("payload").as_string(), "qping");
    // Ticks never come early (the loop started a moment before `begin`); each may come late on a
    // loaded machine.
    EXPECT_GE(elapsed, 5 * tick);
    EXPECT_LT(elapsed, 6 * tick + 8s);
    EXPECT_EQ(session.getConnectionStatus(), QuavelLinkConnectionStatusEnum::CONNECTED);
    session.stop();
    EXPECT_EQ(recorder.statuses().size(), 2u);
}

// ---------------------------------------------------------------- hostile peers

// The device breaks the protocol and then holds the socket open without a word: the session
// must end the connection at once instead of waiting for a closing handshake or for the device
// to close its side.
TEST(LinkLlSessionHostilePeer, MalformedFramesEndTheConnectionAtOnce) {
    const std::pair<const char*, std::string> frames[] = {
        {"reserved opcode", std::string("\x83\x00", 2)},
        {"masked server frame", std::string("\x81\x81\x00\x00\x00\x00x", 7)},
        {"rsv bits", std::string("\xf1\x01x", 3)},
        {"huge length", std::string("\x82\x7f\x7f\xff\xff\xff\xff\xff\xff\xff", 10)},
        {"fragmented control", std::string("\x09\x00", 2)},
        {"continuation first", std::string("\x80\x01x", 3)},
        {"close with 1 byte", std::string("\x88\x01x", 3)},
        {"invalid utf-8 text", std::string("\x81\x02\xc3\x28", 4)},
        {"oversized ping", std::string("\x89\x7e\x00\x80", 4) + std::string(128, 'p')},
        {"2^40 bytes announced", std::string("\x82\x7f\x00\x00\x01\x00\x00\x00\x00\x00", 10)},
        {"garbage", std::string(64, '\xf7')},
    };
    for (const auto& [name, bytes] : frames) {
        test::ScriptedPeer peer([&bytes = bytes](test::ScriptedPeer::Socket& socket) {
            test::ScriptedPeer::acceptWebSocket(socket);
            test::ScriptedPeer::writeAll(socket, bytes);
            test::ScriptedPeer::waitForClose(socket, test::kPatience);  // reads, never closes
        });
        SessionHandle session("127.0.0.1", fmt::format("{}", peer.port()), 0, "", "");
        CallbackRecorder recorder(*session);
        ASSERT_EQ(session->connect(), Status::SERVICE_OK) << name;
        const auto begin = std::chrono::steady_clock::now();
        ASSERT_TRUE(recorder.waitForStatuses(2)) << name;
        // Far less than the peer holds the socket, and than a keep-alive would take.
        EXPECT_LT(std::chrono::steady_clock::now() - begin, 10s) << name;
        EXPECT_EQ(recorder.statuses().back(), QuavelLinkConnectionStatusEnum::DISCONNECTED) << name;
        EXPECT_TRUE(recorder.texts().empty()) << name;
        EXPECT_FALSE(session->send("after")) << name;
        const auto stopBegin = std::chrono::steady_clock::now();
        session->stop();
        EXPECT_LT(std::chrono::steady_clock::now() - stopBegin, 5s) << name;
        EXPECT_EQ(recorder.statuses().size(), 2u) << name;
    }
}

// The device takes the close frame of a stop and closes the connection without answering it:
// nothing is left to wait for, so stop returns at once rather than after the closing
// handshake's time-out.
TEST(LinkLlSessionHostilePeer, StopReturnsWhenTheDeviceClosesInsteadOfAnsweringTheCloseFrame) {
    test::ScriptedPeer peer([](test::ScriptedPeer::Socket& socket) {
        test::ScriptedPeer::acceptWebSocket(socket);
        test::ScriptedPeer::readSome(socket, test::kPatience);  // the client's close frame
    });
    SessionHandle session("127.0.0.1", fmt::format("{}", peer.port()), 0, "", "");
    CallbackRecorder recorder(*session);
    ASSERT_EQ(session->connect(), Status::SERVICE_OK);
    const auto begin = std::chrono::steady_clock::now();
    session->stop();
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 10s);
    EXPECT_EQ(recorder.statuses(),
              (std::vector{QuavelLinkConnectionStatusEnum::CONNECTED, QuavelLinkConnectionStatusEnum::DISCONNECTED}));
}

// Half a frame, or nothing at all, and then an open but idle connection: the ping that follows
// the quiet ticks gets no answer, and one keep-alive interval later the connection is lost.
TEST(LinkLlSessionHostilePeer, SilentDeviceIsLostOneIntervalAfterItsUnansweredPing) {
    constexpr auto tick = 100ms;
    const std::pair<const char*, std::string> silences[] = {
        {"half a frame", std::string("\x81\x10half", 6)},
        {"half a header", std::string("\x81", 1)},
        {"nothing", std::string()},
    };
    for (const auto& [name, bytes] : silences) {
        test::ScriptedPeer peer([&bytes = bytes](test::ScriptedPeer::Socket& socket) {
            test::ScriptedPeer::acceptWebSocket(socket);
            test::ScriptedPeer::writeAll(socket, bytes);
            test::ScriptedPeer::waitForClose(socket, test::kPatience);  // reads pings, answers none
        });
        LinkLlTcpSession session("127.0.0.1", fmt::format("{}", peer.port()), 0, "", "");
        session.keepAliveTick = tick;
        CallbackRecorder recorder(session);
        ASSERT_EQ(session.connect(), Status::SERVICE_OK) << name;
        const auto begin = std::chrono::steady_clock::now();
        ASSERT_TRUE(recorder.waitForStatuses(2)) << name;
        const auto elapsed = std::chrono::steady_clock::now() - begin;
        // Six ticks to the ping, six more to give up on its answer; ticks never come early.
        EXPECT_GE(elapsed, 11 * tick) << name;
        EXPECT_LT(elapsed, 12 * tick + 8s) << name;
        EXPECT_EQ(recorder.statuses().back(), QuavelLinkConnectionStatusEnum::DISCONNECTED) << name;
        const auto stopBegin = std::chrono::steady_clock::now();
        session.stop();
        EXPECT_LT(std::chrono::steady_clock::now() - stopBegin, 5s) << name;
        EXPECT_EQ(recorder.statuses().size(), 2u) << name;
    }
}

// The opcodes of the frames a client sent, read off a scripted peer's socket (0x9: a ping).
class ClientFrames {
public:
    // Reads for `limit`, or until the client closes; what it sent meanwhile is parsed.
    void readFor(test::ScriptedPeer::Socket& socket, std::chrono::milliseconds limit) {
        readUntil(socket, [] { return false; }, limit);
    }

    // Reads until done() holds, the client closes or the time is up; returns done().
    template <class Done>
    bool readUntil(test::ScriptedPeer::Socket& socket, Done done, std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        char buffer[4096];
        while (!done()) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd p{socket, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return done();
            const ssize_t n = ::read(socket, buffer, sizeof buffer);
            if (n <= 0) return done();
            bytes_.append(buffer, static_cast<std::size_t>(n));
            parse();
        }
        return true;
    }

    std::size_t count(unsigned opcode) const {
        return static_cast<std::size_t>(std::count(opcodes_.begin(), opcodes_.end(), opcode));
    }

private:
    void parse() {
        for (;;) {
            const auto byte = [this](std::size_t i) { return static_cast<unsigned char>(bytes_[i]); };
            if (bytes_.size() < 2) return;
            std::size_t header = 2;
            std::uint64_t length = byte(1) & 0x7fu;
            if (length >= 126) {
                const std::size_t extra = length == 126 ? 2 : 8;
                if (bytes_.size() < 2 + extra) return;
                length = 0;
                for (std::size_t i = 0; i < extra; ++i) length = (length << 8) | byte(2 + i);
                header += extra;
            }
            if (byte(1) & 0x80u) header += 4;  // the mask key
            if (bytes_.size() < header + length) return;
            opcodes_.push_back(byte(0) & 0x0fu);
            bytes_.erase(0, header + length);
        }
    }

    std::string bytes_;
    std::vector<unsigned> opcodes_;
};

// Any message received restarts the count of quiet ticks: a device that sends something every tick
// is never pinged, however long that goes on. Once it falls quiet, the ping follows six ticks later.
TEST(LinkLlSessionKeepAlive, PeerThatSendsEveryTickIsNeverPinged) {
    constexpr auto tick = 200ms;
    constexpr int kMessages = 36;  // one each half tick: 18 ticks, three times the quiet ticks before a ping
    constexpr unsigned kPing = 0x9;
    std::atomic<int> pingsWhileSending{-1};
    std::atomic<bool> pingWhenQuiet{false};
    std::atomic<std::int64_t> quietToPingMs{-1};
    test::ScriptedPeer peer([&](test::ScriptedPeer::Socket& socket) {
        test::ScriptedPeer::acceptWebSocket(socket);
        ClientFrames frames;
        for (int i = 0; i < kMessages; ++i) {
            test::ScriptedPeer::writeAll(socket, std::string("\x81\x01m", 3));
            frames.readFor(socket, tick / 2);
        }
        const std::size_t pings = frames.count(kPing);
        pingsWhileSending = static_cast<int>(pings);
        const auto quiet = std::chrono::steady_clock::now();
        pingWhenQuiet = frames.readUntil(socket, [&] { return frames.count(kPing) > pings; }, test::kPatience);
        quietToPingMs = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - quiet)
                            .count();
    });  // and closes the connection
    LinkLlTcpSession session("127.0.0.1", fmt::format("{}", peer.port()), 0, "", "");
    session.keepAliveTick = tick;
    CallbackRecorder recorder(session);
    ASSERT_EQ(session.connect(), Status::SERVICE_OK);
    ASSERT_TRUE(recorder.waitForTexts(kMessages));
    EXPECT_EQ(session.getConnectionStatus(), QuavelLinkConnectionStatusEnum::CONNECTED);
    ASSERT_TRUE(test::eventually([&] { return quietToPingMs >= 0; }, 2 * test::kPatience));
    EXPECT_EQ(pingsWhileSending, 0);
    // Once quiet, the peer does get a ping (so the count above means something): five to six ticks
    // after the last message, which came half a tick before the quiet began.
    EXPECT_TRUE(pingWhenQuiet) << quietToPingMs << " ms";
    EXPECT_GE(quietToPingMs, std::chrono::duration_cast<std::chrono::milliseconds>(4 * tick).count());
    session.stop();
}

// ---------------------------------------------------------------- slow name lookups

TEST(LinkLlSessionSlowLookup, ConnectTimeoutAndStopDoNotWaitForTheLookup) {
    const std::size_t baseline = test::threadCountBaseline();
    {
        test::SlowLookup slow;
        LinkLlTcpSession session("device.example", "1994", 0, "", "");
        session.nameLookup = slow.lookup();
        session.connectTimeout = 200ms;
        const auto begin = std::chrono::steady_clock::now();
        EXPECT_EQ(session.connect(), Status::SERVICE_DNS_ERROR);
        const auto stopBegin = std::chrono::steady_clock::now();
        session.stop();
        EXPECT_LT(std::chrono::steady_clock::now() - stopBegin, 2s);
        EXPECT_LT(std::chrono::steady_clock::now() - begin, 8s);

        // A stop while the lookup is still running, well within the connect time-out.
        session.connectTimeout = 60s;
        auto started = session.start();
        ASSERT_TRUE(slow.waitEntered(2));
        const auto stopDuringLookup = std::chrono::steady_clock::now();
        session.stop();
        EXPECT_LT(std::chrono::steady_clock::now() - stopDuringLookup, 2s);
        EXPECT_THROW(started.get(), std::future_error);
        EXPECT_EQ(session.getConnectionStatus(), QuavelLinkConnectionStatusEnum::DISCONNECTED);
        // The lookups left behind end on their own once the name service answers.
    }
    EXPECT_TRUE(test::eventually([&] { return test::threadCount() == baseline; }));
}

TEST(LinkLlSessionSlowLookup, SlowSuccessfulLookupStillConnects) {
    test::ScriptedPeer peer([](test::ScriptedPeer::Socket& socket) {
        test::ScriptedPeer::acceptWebSocket(socket);
        test::ScriptedPeer::readSome(socket, test::kPatience);  // the client's close frame
    });
    LinkLlTcpSession session("device.example", fmt::format("{}", peer.port()), 0, "", "");
    std::atomic<int> lookups{0};
    session.nameLookup = [&](const std::string& host, const std::string&, detail::Endpoints& out) {
        ++lookups;
        EXPECT_EQ(host, "device.example");
        std::this_thread::sleep_for(100ms);
        out.emplace_back(boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(peer.port()));
        return boost::system::error_code();
    };
    session.connectTimeout = test::kPatience;
    EXPECT_EQ(session.connect(), Status::SERVICE_OK);
    EXPECT_EQ(lookups.load(), 1);
    session.stop();
}

}  // namespace
}  // namespace quavel
