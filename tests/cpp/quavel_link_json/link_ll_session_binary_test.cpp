// Binary messages (downloads) on the transport: whole and in order however the device splits
// them and whatever size the owner expects, truncated ones never delivered, and a long one still
// coming in keeps the connection alive.

#include "quavel_link_json/link_ll_session.hpp"
#include "quavel_link_json/link_ll_session_impl.hpp"

#include "support/transport_helpers.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <unistd.h>

namespace quavel {
namespace {

using namespace std::chrono_literals;
using test::CallbackRecorder;
using test::ScriptedPeer;
using test::SessionHandle;
using Status = QuavelLinkServiceStatusEnum;
using ConnectionStatus = QuavelLinkConnectionStatusEnum;

constexpr unsigned char kFin = 0x80;
constexpr unsigned char kContinuation = 0x0;
constexpr unsigned char kText = 0x1;
constexpr unsigned char kBinary = 0x2;
constexpr unsigned char kPing = 0x9;

// The head of an unmasked server frame announcing `size` payload bytes.
std::string frameHead(unsigned char first, std::uint64_t size) {
    std::string head(1, static_cast<char>(first));
    if (size < 126) {
        head += static_cast<char>(size);
    } else if (size < 65536) {
        head += static_cast<char>(126);
        for (int shift = 8; shift >= 0; shift -= 8) head += static_cast<char>((size >> shift) & 0xFF);
    } else {
        head += static_cast<char>(127);
        for (int shift = 56; shift >= 0; shift -= 8) head += static_cast<char>((size >> shift) & 0xFF);
    }
    return head;
}

std::string frame(unsigned char first, const std::string& payload) {
    return frameHead(first, payload.size()) + payload;
}

// Reads the client's frames (pings among them, answered or not) until its close frame, and
// answers that, so that a stop need not wait for the closing handshake's time-out.
void answerClose(ScriptedPeer::Socket socket) {
    const auto deadline = std::chrono::steady_clock::now() + test::kPatience;
    const auto read = [&](std::size_t n) {
        std::string bytes;
        char c = 0;
        while (bytes.size() < n) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd p{socket, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::string();
            if (::read(socket, &c, 1) != 1) return std::string();
            bytes += c;
        }
        return bytes;
    };
    for (;;) {
        const std::string head = read(2);
        if (head.size() != 2) return;
        const std::size_t size = static_cast<unsigned char>(head[1]) & 0x7F;  // control frames only
        if (read(4 + size).size() != 4 + size) return;                          // mask and payload
        if ((static_cast<unsigned char>(head[0]) & 0x0F) == 0x8) {
            ScriptedPeer::writeAll(socket, std::string("\x88\x02\x03\xe8", 4));
            return;
        }
    }
}

// Bytes without a period, so that a piece stored at the wrong place shows.
std::string randomBytes(std::size_t size, unsigned seed) {
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(generator() & 0xFF);
    return bytes;
}

struct SplitCase {
    const char* name;
    std::uint64_t expected;             // what the owner waits for (0: no download pending)
    std::vector<std::size_t> fragments;  // the message's frames, in order
    bool pingsBetween;                   // a ping before every continuation frame
};

// The bytes arrive exactly as sent whether the owner expects as many, fewer or more, in one
// frame or in fragments of every size (an empty one included) with control frames between
// them; the text message behind them follows intact, so the stream stayed in step.
TEST(LinkLlSessionBinary, MessagesArriveWholeHoweverSplitAndWhateverSizeIsExpected) {
    constexpr std::size_t kLarge = 3u * 1024u * 1024u + 17u;
    const SplitCase cases[] = {
        {"one frame, nothing expected", 0, {kLarge}, false},
        {"one frame, its size expected", kLarge, {kLarge}, false},
        {"one frame, less expected", kLarge / 3, {kLarge}, false},
        {"one frame, more expected", 4 * kLarge, {kLarge}, false},
        {"fragments with pings, its size expected", kLarge,
         {1, 700001, 0, 262144, 262145, kLarge - 1 - 700001 - 262144 - 262145}, true},
        {"fragments, nothing expected", 0, {65536, 1, kLarge - 65537}, false},
        {"fragments, less expected than the first", 1000, {300000, kLarge - 300000}, true},
        {"empty message, something expected", 4096, {0}, false},
        {"short message, more expected", 1 << 20, {5}, false},
    };
    for (const SplitCase& c : cases) {
        std::size_t total = 0;
        for (const std::size_t size : c.fragments) total += size;
        const std::string payload = randomBytes(total, static_cast<unsigned>(total));
        std::string wire;
        std::size_t offset = 0;
        for (std::size_t i = 0; i < c.fragments.size(); ++i) {
            const bool last = i + 1 == c.fragments.size();
            if (i > 0 && c.pingsBetween) wire += frame(kFin | kPing, "between");
            wire += frame(static_cast<unsigned char>((i == 0 ? kBinary : kContinuation) | (last ? kFin : 0)),
                          payload.substr(offset, c.fragments[i]));
            offset += c.fragments[i];
        }
        wire += frame(kFin | kText, "after");
        ScriptedPeer peer([&wire](ScriptedPeer::Socket& socket) {
            ScriptedPeer::acceptWebSocket(socket);
            ScriptedPeer::writeAll(socket, wire);
            answerClose(socket);
        });
        SessionHandle session("127.0.0.1", fmt::format("{}", peer.port()), 0, "", "");
        session->expectedBinarySize = c.expected;
        CallbackRecorder recorder(*session);
        ASSERT_EQ(session->connect(), Status::SERVICE_OK) << c.name;
        ASSERT_TRUE(recorder.waitForTexts(1)) << c.name;
        const auto binaries = recorder.binaries();
        ASSERT_EQ(binaries.size(), 1u) << c.name;
        EXPECT_EQ(binaries.front().size(), payload.size()) << c.name;
        EXPECT_TRUE(binaries.front() == payload) << c.name;
        EXPECT_EQ(recorder.texts(), std::vector<std::string>{"after"}) << c.name;
        session->stop();
    }
}

// A message that ends before the bytes its frames announce (the device closes the connection)
// is never handed on, however much was expected, and the connection is reported lost.
TEST(LinkLlSessionBinary, TruncatedMessagesAreNeverDelivered) {
    const std::string bytes = randomBytes(1u << 20, 7);
    const std::pair<const char*, std::string> truncations[] = {
        {"a quarter of its frame", frameHead(kFin | kBinary, bytes.size()) + bytes.substr(0, bytes.size() / 4)},
        {"all but its last byte", frameHead(kFin | kBinary, bytes.size()) + bytes.substr(0, bytes.size() - 1)},
        {"2 GB announced, ten bytes sent", frameHead(kFin | kBinary, 0x7FFFFFFF) + bytes.substr(0, 10)},
        {"a first fragment and no more", frame(kBinary, bytes)},
        {"half a frame head", frameHead(kFin | kBinary, bytes.size()).substr(0, 5)},
    };
    for (const std::uint64_t expected : {std::uint64_t{0}, std::uint64_t{bytes.size()}, std::uint64_t{64} << 20}) {
        for (const auto& [name, wire] : truncations) {
            ScriptedPeer peer([&wire = wire](ScriptedPeer::Socket& socket) {
                ScriptedPeer::acceptWebSocket(socket);
                ScriptedPeer::writeAll(socket, wire);
            });  // and the peer closes the connection
            SessionHandle session("127.0.0.1", fmt::format("{}", peer.port()), 0, "", "");
            session->expectedBinarySize = expected;
            CallbackRecorder recorder(*session);
            ASSERT_EQ(session->connect(), Status::SERVICE_OK) << name;
            ASSERT_TRUE(recorder.waitForStatuses(2)) << name << ", expected " << expected;
            EXPECT_EQ(recorder.statuses().back(), ConnectionStatus::DISCONNECTED) << name;
            EXPECT_TRUE(recorder.binaries().empty()) << name << ", expected " << expected;
            session->stop();
        }
    }
}

// A device that sends a long download slowly answers no ping meanwhile; the bytes coming in
// show it is alive, so the connection holds well past the point where a silent device is lost
// (twelve ticks) and the message arrives whole.
TEST(LinkLlSessionBinary, ALongMessageStillComingKeepsTheConnectionAlive) {
    constexpr auto tick = 100ms;
    constexpr int kPieces = 40;  // one every 50 ms: two seconds, twenty ticks
    const std::string payload = randomBytes(kPieces * 1000, 3);
    ScriptedPeer peer([&payload](ScriptedPeer::Socket& socket) {
        ScriptedPeer::acceptWebSocket(socket);
        ScriptedPeer::writeAll(socket, frameHead(kFin | kBinary, payload.size()));
        for (int i = 0; i < kPieces; ++i) {
            std::this_thread::sleep_for(50ms);  // the pace of a slow device, not a wait for anything
            ScriptedPeer::writeAll(socket, payload.substr(static_cast<std::size_t>(i) * 1000, 1000));
        }
        answerClose(socket);  // reads pings, answers none
    });
    LinkLlTcpSession session("127.0.0.1", fmt::format("{}", peer.port()), 0, "", "");
    session.keepAliveTick = tick;
    session.expectedBinarySize = payload.size();
    CallbackRecorder recorder(session);
    ASSERT_EQ(session.connect(), Status::SERVICE_OK);
    ASSERT_TRUE(recorder.waitForBinaries(1));
    EXPECT_TRUE(recorder.binaries().front() == payload);
    EXPECT_EQ(recorder.statuses(), std::vector{ConnectionStatus::CONNECTED});
    session.stop();
}

}  // namespace
}  // namespace quavel
