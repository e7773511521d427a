/*
 * Tests httpGet, which performs one GET request and returns either the body or an ErrorObject. The
 * fixture starts one simulator process for the whole suite. The simulator serves canned HTTP
 * answers from a script and records each request it receives, so tests can check both the reply
 * handling and the exact request sent. The other tests use a scripted peer that writes raw bytes,
 * a closed port and a slow name lookup. These cover connection errors, time limits, a limit of
 * zero that waits without end, and malformed responses.
 */
#include "quavel_link_json/http_get.hpp"

#include "support/sim_process.hpp"
#include "support/transport_helpers.hpp"

#include <boost/asio/error.hpp>
#include <boost/json.hpp>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>

namespace quavel {
namespace {

using namespace std::chrono_literals;

// A limit for answers that do come: a loaded simulator must not run into it.
constexpr std::int64_t kPatientLimit = static_cast<std::int64_t>(test::kPatientTimeoutMs);

// Shares one temporary directory, one simulator and its HTTP port across every test in the suite.
class HttpGetSim : public ::testing::Test {
protected:
    // The objects are created once per suite and freed in TearDownTestSuite. The simulator is
    // deleted first, while its script and record files still exist.
    static void SetUpTestSuite() {
        dir = new test::TempDir();
        // "/hang" maps to null and never answers; "/empty" answers 200 with an empty body. Targets
        // not listed here, such as "/id" and "/unknown-path", get the simulator's own answers,
        // which the tests rely on.
        test::writeFile(dir->file("script.json"), R"({"http": {
            "/empty": {"status": 200, "body": ""},
            "/nf": {"status": 404, "reason": "Not Found"},
            "/nc": {"status": 204},
            "/noreason": {"status": 404, "reason": ""},
            "/odd": {"status": 299, "reason": ""},
            "/hang": null}})");
        sim = new test::SimProcess({"--script", dir->file("script.json"), "--record", dir->file("record.jsonl")});
        // The port is kept as text because httpGet takes it as a string.
        port = fmt::format("{}", sim->httpPort);
    }
    static void TearDownTestSuite() {
        delete sim;
        delete dir;
    }
    static inline test::TempDir* dir = nullptr;
    static inline test::SimProcess* sim = nullptr;
    static inline std::string port;
};

TEST_F(HttpGetSim, IdentificationBodyOnSuccess) {
    const auto result = httpGet("/id", "127.0.0.1", port, kPatientLimit);
    ASSERT_TRUE(result.has_value()) << result.error().message;
    const auto body = boost::json::parse(result.value());
    EXPECT_EQ(body.at("workstation").at("model_name").as_string(), "TQ8");

    // The recorded request must be an HTTP/1.1 GET for the target, with exactly these three
    // headers in this order.
    const auto requests = test::recorded(dir->file("record.jsonl"), "http", 1);
    ASSERT_FALSE(requests.empty());
    const auto& request = requests.front();
    EXPECT_EQ(request.at("method").as_string(), "GET");
    EXPECT_EQ(request.at("target").as_string(), "/id");
    EXPECT_EQ(request.at("version").as_string(), "HTTP/1.1");
    std::vector<std::pair<std::string, std::string>> headers;
    for (const auto& h : request.at("headers").as_array()) {
        headers.emplace_back(h.as_array().at(0).as_string(), h.as_array().at(1).as_string());
    }
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"Connection", "close"}, {"Host", "127.0.0.1"}, {"User-Agent", "quavel_link_lib"}};
    EXPECT_EQ(headers, expected);
}

// Pairs a request target with the exact ErrorObject expected for it.
struct StatusCase {
    const char* target;
    ErrorObject expected;
};

TEST_F(HttpGetSim, StatusOtherThan200IsAnHttpError) {
    // Builds the expected error, with the code and reason filling the two placeholders of the
    // message.
    const auto error = [](std::int64_t code, const char* reason) {
        return ErrorObject(ErrorCodeEnum::CONNECTION_HTTP_ERROR, "http error code {0} occured: {1}", code,
                           std::string(reason));
    };
    // When the status line has an empty reason, a known code gets its standard reason: the empty
    // reason of "/noreason" yields "Not Found". 299 has no standard reason and gives
    // "<unknown-status>". Every status other than 200, including 204 and other 2xx codes, is an
    // error.
    const StatusCase cases[] = {
        {"/nf", error(404, "Not Found")},
        {"/nc", error(204, "No Content")},
        {"/noreason", error(404, "Not Found")},
        {"/odd", error(299, "<unknown-status>")},
        {"/unknown-path", error(404, "Not Found")},
    };
    for (const auto& c : cases) {
        const auto result = httpGet(c.target, "127.0.0.1", port, kPatientLimit);
        ASSERT_FALSE(result.has_value()) << c.target;
        EXPECT_EQ(result.error(), c.expected) << c.target;
    }
}

TEST_F(HttpGetSim, HugeTimeLimitsSaturateInsteadOfExpiringAtOnce) {
    // Added to the current time, limits this large pass the clock's range. The request still
    // succeeds, so the deadline is clamped instead of wrapping into the past and expiring at once.
    for (const std::int64_t limit : {std::int64_t{10'000'000'000'000}, std::numeric_limits<std::int64_t>::max()}) {
        const auto result = httpGet("/id", "127.0.0.1", port, limit);
        ASSERT_TRUE(result.has_value()) << limit << ": " << result.error().message;
    }
}

TEST_F(HttpGetSim, EmptyBodyIsAnEmptyString) {
    const auto result = httpGet("/empty", "127.0.0.1", port, kPatientLimit);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result.value(), "");
}

TEST_F(HttpGetSim, TimeLimitAbortsASilentDevice) {
    const auto begin = std::chrono::steady_clock::now();
    // With a 500 ms limit, the aborted read is reported as a read failure whose only parameter is
    // the operation_aborted message. The lower bound of 450 ms allows for timer granularity.
    const auto result = httpGet("/hang", "127.0.0.1", port, 500);
    const auto elapsed = std::chrono::steady_clock::now() - begin;
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().number, ErrorCodeEnum::FAILED_TO_READ_FROM_SOCKET);
    EXPECT_EQ(result.error().message, "failed to read from socket: {0}");
    const auto aborted = boost::system::error_code(boost::asio::error::operation_aborted).message();
    EXPECT_EQ(result.error().message_parameters, std::vector<ErrorParameter>{ErrorParameter(aborted)});
    EXPECT_GE(elapsed, 450ms);
    // The device never answers: only the limit ends the wait.
    EXPECT_LT(elapsed, 10s);
}

TEST(HttpGet, ConnectionFailures) {
    // A name that cannot resolve gives CONNECTION_DNS_ERROR with one parameter; only the parameter
    // count is checked, not its text.
    auto result = httpGet("/id", "does-not-exist.invalid", "80", 2000);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().number, ErrorCodeEnum::CONNECTION_DNS_ERROR);
    EXPECT_EQ(result.error().message, "dns error: {0}");
    EXPECT_EQ(result.error().message_parameters.size(), 1u);

    // A refused connection gives CONNECTION_FAILED with no message parameters.
    result = httpGet("/id", "127.0.0.1", fmt::format("{}", test::closedPort()), 2000);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), ErrorObject(ErrorCodeEnum::CONNECTION_FAILED, "failed to connect"));
}

TEST(HttpGet, TimeLimitCoversASlowNameLookup) {
    // The thread count is taken before the slow lookup starts, so the check after the block can
    // see its lookup thread end.
    const std::size_t baseline = test::threadCountBaseline();
    {
        test::SlowLookup slow;
        const auto begin = std::chrono::steady_clock::now();
        // slow.lookup() replaces the name lookup. The 300 ms limit must also bound the lookup,
        // which reports a DNS error carrying the operation_aborted message.
        const auto result = httpGet("/id", "device.example", "80", 300, slow.lookup());
        const auto elapsed = std::chrono::steady_clock::now() - begin;
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().number, ErrorCodeEnum::CONNECTION_DNS_ERROR);
        EXPECT_EQ(result.error().message, "dns error: {0}");
        const auto aborted = boost::system::error_code(boost::asio::error::operation_aborted).message();
        EXPECT_EQ(result.error().message_parameters, std::vector<ErrorParameter>{ErrorParameter(aborted)});
        EXPECT_GE(elapsed, 250ms);
        EXPECT_LT(elapsed, 8s);
    }
    // The abandoned lookup ends on its own once the name service answers.
    EXPECT_TRUE(test::eventually([&] { return test::threadCount() == baseline; }));
}

TEST(HttpGet, WithoutLimitWaitsUntilThePeerCloses) {
    // The peer reads the request head, waits 300 ms and returns without answering. With limit 0,
    // httpGet waits all that time and then fails to read, so at least 250 ms pass.
    test::ScriptedPeer peer([](test::ScriptedPeer::Socket& socket) {
        test::ScriptedPeer::readRequestHead(socket);
        std::this_thread::sleep_for(300ms);
    });
    const auto begin = std::chrono::steady_clock::now();
    const auto result = httpGet("/id", "127.0.0.1", fmt::format("{}", peer.port()), 0);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().number, ErrorCodeEnum::FAILED_TO_READ_FROM_SOCKET);
    EXPECT_GE(std::chrono::steady_clock::now() - begin, 250ms);
}

TEST(HttpGet, HostileResponsesAreReadFailures) {
    // Each answer is malformed: text that is not HTTP, a body shorter than Content-Length, a
    // negative or overlong length, a bad chunk size, a 20000-byte header name, a four-digit
    // status, or NUL bytes in the header block.
    const std::string hostile[] = {
        "NOT HTTP AT ALL\r\n\r\n",
        "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nshort",
        "HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\n",
        "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999999\r\n\r\n",
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
        "HTTP/1.1 200 OK\r\n" + std::string(20000, 'X') + ": y\r\n\r\n",
        "HTTP/1.1 2000 OK\r\n\r\n",
        std::string("HTTP/1.1 200 OK\r\n\0\0\0\r\n\r\n", 24),
    };
    for (const auto& answer : hostile) {
        // A fresh peer serves each answer, and every answer must give FAILED_TO_READ_FROM_SOCKET
        // rather than a body or a different code.
        test::ScriptedPeer peer([&answer](test::ScriptedPeer::Socket& socket) {
            test::ScriptedPeer::readRequestHead(socket);
            test::ScriptedPeer::writeAll(socket, answer);
        });
        const auto result = httpGet("/id", "127.0.0.1", fmt::format("{}", peer.port()), 2000);
        // Only the first 40 characters of the answer are shown, which keeps the 20000-byte answer
        // out of the failure message.
        ASSERT_FALSE(result.has_value()) << answer.substr(0, 40);
        EXPECT_EQ(result.error().number, ErrorCodeEnum::FAILED_TO_READ_FROM_SOCKET) << answer.substr(0, 40);
    }
}

}  // namespace
}  // namespace quavel
