// NaN, Infinity and -Infinity from a workstation reach the session's callers as doubles, in
// whatever frames the messages come: whole, in WebSocket fragments split inside a literal, or
// in pieces that arrive in separate reads.

#include "quavel_link_json/link_json_session.hpp"

#include "quavel_json_common/json_common/logging/error_object.hpp"

#include "support/transport_helpers.hpp"

#include <boost/json.hpp>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace quavel {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;
using Socket = test::ScriptedPeer::Socket;

// Plays a workstation with a scripted WebSocket peer and checks that NaN, Infinity and -Infinity
// reach the session's callers as doubles with the exact bits expected. The peer accepts the
// handshake and answers three /status requests with FAILED replies whose message parameters hold
// NaN. After its first reply, it pushes LIVE_DATA_ROWS events whose rows hold the literals. Each
// message goes out as a single frame, as fragments cut inside literals, or as one frame written in
// timed pieces. The test thread checks each reply's parameters, while an event callback collects
// each event's data under a mutex and wakes the waiting thread. The rows are then compared in
// arrival order.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// One unmasked server frame.
std::string frame(unsigned char opcode, bool fin, const std::string& payload) {
    std::string bytes;
    // The first byte is the FIN bit 0x80 on the last fragment, OR'd with the opcode. The mask bit
    // in the second byte is left clear, so the payload goes out as is.
    bytes += static_cast<char>((fin ? 0x80 : 0x00) | opcode);
    // Lengths below 126 fit the 7-bit field. Longer ones take the marker 126 and a 16-bit
    // big-endian length, so callers keep payloads below 65536 bytes.
    if (payload.size() < 126) {
        bytes += static_cast<char>(payload.size());
    } else {
        bytes += static_cast<char>(126);
        bytes += static_cast<char>((payload.size() >> 8) & 0xFF);
        bytes += static_cast<char>(payload.size() & 0xFF);
    }
    return bytes + payload;
}

// A text message in fragments cut at the given offsets.
std::string fragmented(const std::string& text, const std::vector<std::size_t>& cuts) {
    std::string bytes;
    std::size_t from = 0;
    // Gives cuts.size() + 1 fragments: a text frame (0x1) first, then continuation frames (0x0),
    // and only the last has FIN. Example: a 10-byte text with cuts {3, 7} yields payloads [0,3),
    // [3,7) and [7,10). The cuts must be ascending and within the text.
    for (std::size_t i = 0; i <= cuts.size(); ++i) {
        const std::size_t to = i < cuts.size() ? cuts[i] : text.size();
        bytes += frame(i == 0 ? 0x1 : 0x0, i == cuts.size(), text.substr(from, to - from));
        from = to;
    }
    return bytes;
}

// Writes bytes in pieces cut at the given offsets, with a pause after each, so that the
// session's reads end inside a frame (and inside a literal).
void writeInPieces(Socket& s, const std::string& bytes, const std::vector<std::size_t>& cuts) {
    std::size_t from = 0;
    for (const std::size_t to : cuts) {
        test::ScriptedPeer::writeAll(s, bytes.substr(from, to - from));
        from = to;
        std::this_thread::sleep_for(30ms);
    }
    // The rest after the last cut goes out without a pause. With no cuts, all bytes go in this one
    // write.
    test::ScriptedPeer::writeAll(s, bytes.substr(from));
}

// Counts n against the whole of out, so bytes already present count. Each wait is a poll bounded
// by the time left before the deadline. It gives false on timeout, poll failure, end of stream or
// read error. Each read asks for no more than is still missing, so the bytes of the next frame
// stay in the socket.
bool readExact(Socket& s, std::string& out, std::size_t n, std::chrono::steady_clock::time_point deadline) {
    while (out.size() < n) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{s, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
        char buf[4096];
        const ssize_t got = ::read(s, buf, std::min(sizeof buf, n - out.size()));
        if (got <= 0) return false;
        out.append(buf, static_cast<std::size_t>(got));
    }
    return true;
}

// The next text frame of the client, unmasked; nothing when the time is up or the peer closed.
std::optional<std::string> readClientText(Socket& s) {
    // One deadline covers every frame read here, including the skipped ones.
    const auto deadline = std::chrono::steady_clock::now() + test::kPatience;
    for (;;) {
        std::string head;
        if (!readExact(s, head, 2, deadline)) return std::nullopt;
        const auto opcode = static_cast<unsigned char>(head[0]) & 0x0F;
        // The low seven bits hold the length or a marker. The top bit, 0x80, says whether a
        // masking key follows.
        std::size_t size = static_cast<unsigned char>(head[1]) & 0x7F;
        std::string extra;
        // 126 announces a 2-byte length and 127 an 8-byte one, both big-endian. Example: the bytes
        // 0x01 0x00 give 256.
        if (size == 126 || size == 127) {
            const std::size_t width = size == 126 ? 2 : 8;
            if (!readExact(s, extra, width, deadline)) return std::nullopt;
            size = 0;
            for (const char c : extra) size = (size << 8) | static_cast<unsigned char>(c);
            // A length above 1 MiB ends the read with nothing rather than trying to buffer it.
            if (size > (1u << 20)) return std::nullopt;
        }
        std::string mask;
        // Client frames carry a 4-byte key. Every payload byte is then XORed with key byte i % 4.
        if ((static_cast<unsigned char>(head[1]) & 0x80) && !readExact(s, mask, 4, deadline)) return std::nullopt;
        std::string payload;
        if (!readExact(s, payload, size, deadline)) return std::nullopt;
        for (std::size_t i = 0; i < payload.size() && !mask.empty(); ++i) payload[i] ^= mask[i % 4];
        // Text frames are returned and a close frame ends the read. Any other opcode loops round
        // to the next frame.
        if (opcode == 0x1) return payload;
        if (opcode == 0x8) return std::nullopt;
    }
}

// This is the common start of the compact events. Each event text appends its rows array and the
// two closing braces.
const std::string kRowsHead = R"({"type":"EVENT","event":{"type":"LIVE_DATA_ROWS","data":)";

// Each event as the device writes it, how it goes on the wire, and the rows it carries.
struct SentEvent {
    std::string text;
    // whole is one text frame. fragments is several frames cut inside literals. pieces is one
    // frame written in timed writes that stop inside its head and inside literals.
    enum class Way { whole, fragments, pieces } way;
    // These are the expected rows, built from doubles so that sameRows can demand a double in
    // every cell.
    json::array rows;
};

// The spaced text and the last event, with "data" ahead of "type", check that whitespace and key
// order do not change what the callback receives.
std::vector<SentEvent> sentEvents() {
    const std::string spaced = R"({"type": "EVENT", "event": {"type": "LIVE_DATA_ROWS", "data": [[0.5, 0.25, 1e-6], [0.04, 0.2, NaN]]}})";
    return {
        {kRowsHead + "[[0.0,0.1,NaN]]}}", SentEvent::Way::whole, json::array{json::array{0.0, 0.1, kNaN}}},
        {kRowsHead + "[[0.5,0.25,1e-6],[0.04,0.2,NaN]]}}", SentEvent::Way::whole,
         json::array{json::array{0.5, 0.25, 1e-6}, json::array{0.04, 0.2, kNaN}}},
        {kRowsHead + "[[0.0,0.1,NaN]]}}", SentEvent::Way::fragments, json::array{json::array{0.0, 0.1, kNaN}}},
        {spaced, SentEvent::Way::fragments, json::array{json::array{0.5, 0.25, 1e-6}, json::array{0.04, 0.2, kNaN}}},
        {kRowsHead + "[[0.5,0.25,1e-6],[0.04,0.2,NaN]]}}", SentEvent::Way::pieces,
         json::array{json::array{0.5, 0.25, 1e-6}, json::array{0.04, 0.2, kNaN}}},
        {kRowsHead + "[[NaN,Infinity,-Infinity]]}}", SentEvent::Way::pieces, json::array{json::array{kNaN, kInf, -kInf}}},
        {R"({"type": "EVENT", "event": {"data": [[-Infinity, NaN, 1.5], [Infinity]], "type": "LIVE_DATA_ROWS"}})",
         SentEvent::Way::whole, json::array{json::array{-kInf, kNaN, 1.5}, json::array{kInf}}},
    };
}

// Where a message is cut: inside its first literal and inside its last.
std::vector<std::size_t> cutsInsideLiterals(const std::string& text) {
    // first is the earliest start of either literal, and last is the latest start found by rfind.
    std::size_t first = std::string::npos;
    std::size_t last = 0;
    for (const char* literal : {"NaN", "Infinity"}) {
        const std::size_t f = text.find(literal);
        if (f == std::string::npos) continue;
        first = std::min(first, f);
        last = std::max(last, text.rfind(literal));
    }
    // A text without literals is cut once, in its middle.
    if (first == std::string::npos) return {text.size() / 2};
    // Cuts fall one byte into the first literal and two bytes into the last. For
    // "[[0.0,0.1,NaN]]", first equals last, so the literal is split as N|a|N.
    std::vector<std::size_t> cuts{first + 1};
    // This keeps the cuts ascending, which fragmented and writeInPieces need.
    if (last + 2 > cuts.back()) cuts.push_back(last + 2);
    return cuts;
}

void send(Socket& s, const SentEvent& event) {
    switch (event.way) {
        case SentEvent::Way::whole: test::ScriptedPeer::writeAll(s, frame(0x1, true, event.text)); break;
        case SentEvent::Way::fragments:
            test::ScriptedPeer::writeAll(s, fragmented(event.text, cutsInsideLiterals(event.text)));
            break;
        case SentEvent::Way::pieces: {
            const std::string bytes = frame(0x1, true, event.text);
            // headSize is the 2 or 4 bytes of frame head. Adding it turns offsets in the text into
            // offsets in the frame bytes.
            const std::size_t headSize = bytes.size() - event.text.size();
            std::vector<std::size_t> cuts{1};  // inside the frame's head
            // Together with the cut at 1, this gives writes of one head byte, then up to inside
            // the first literal, then up to inside the last, then the rest.
            for (const std::size_t cut : cutsInsideLiterals(event.text)) cuts.push_back(headSize + cut);
            writeInPieces(s, bytes, cuts);
            break;
        }
    }
}

// Comparing the bit patterns makes NaN match NaN, which == never does. It also demands the exact
// bits of quiet_NaN() and tells 0.0 from -0.0.
bool sameBits(double a, double b) {
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

::testing::AssertionResult sameRows(const json::array& got, const json::array& expected) {
    if (got.size() != expected.size()) return ::testing::AssertionFailure() << json::serialize(got);
    for (std::size_t r = 0; r < got.size(); ++r) {
        const auto& row = got[r].as_array();
        const auto& want = expected[r].as_array();
        if (row.size() != want.size()) return ::testing::AssertionFailure() << json::serialize(got);
        for (std::size_t c = 0; c < row.size(); ++c) {
            // A cell parsed as an integer fails here, even when its value equals the expected
            // double.
            if (!row[c].is_double() || !sameBits(row[c].get_double(), want[c].get_double())) {
                return ::testing::AssertionFailure() << json::serialize(got) << " at " << r << "," << c;
            }
        }
    }
    return ::testing::AssertionSuccess();
}

TEST(LinkJsonSessionLiterals, EventsAndErrorRepliesCarryTheLiteralsAsDoubles) {
    const std::vector<SentEvent> events = sentEvents();
    // Error replies to three requests, the NaN alone, first and last; each in fragments cut
    // inside it, or in pieces.
    const std::vector<std::pair<std::string, std::vector<double>>> parameters = {
        {"[NaN]", {kNaN}}, {"[NaN, 1.5]", {kNaN, 1.5}}, {"[1.5,NaN]", {1.5, kNaN}}};
    // The script runs on the peer's side and talks over its own socket, concurrently with the test
    // body below.
    test::ScriptedPeer peer([&](Socket& s) {
        test::ScriptedPeer::acceptWebSocket(s);
        // The first request says that the session listens; the events go out after its reply.
        for (std::size_t i = 0; i < parameters.size(); ++i) {
            const auto request = readClientText(s);
            if (!request) return;
            // The request is parsed only so that its request_id can be echoed back.
            const json::value parsed = json::parse(*request);
            // The doubled braces are fmt escapes. message_parameters is spliced in raw, so NaN
            // reaches the session unquoted.
            const std::string reply = fmt::format(
                R"({{"type":"REPLY","request_id":"{}","status":"FAILED","error":{{"number":16384,"code":"PARAMETER_MISSING","message":"v={{0}}","message_parameters":{}}}}})",
                json::value_to<std::string>(parsed.at("request_id")), parameters[i].first);
            // Replies 0 and 2 go as fragments cut inside NaN. Reply 1 goes as one frame written in
            // three pieces, cut at offsets reply.size()/2 and reply.size()-3 of the frame bytes.
            if (i % 2 == 0) {
                test::ScriptedPeer::writeAll(s, fragmented(reply, cutsInsideLiterals(reply)));
            } else {
                writeInPieces(s, frame(0x1, true, reply), {reply.size() / 2, reply.size() - 3});
            }
            // The events follow the first reply, so they arrive while the session still has
            // requests to make.
            if (i == 0) {
                for (const auto& event : events) send(s, event);
            }
        }
        // Draining keeps the socket open until the session closes it, so disconnect meets a live
        // peer.
        while (readClientText(s)) {
        }  // until the session's close frame
    });

    LinkJsonSession session("127.0.0.1", fmt::format("{}", peer.port()), 0, "", "");
    session.setRequestTimeout(test::kPatientTimeoutMs);
    session.setConnectTimeout(test::kPatientTimeoutMs);
    std::mutex m;
    std::condition_variable cv;
    std::vector<json::array> received;
    // The callback runs on a thread of the session, so it copies the data array under the mutex
    // and wakes the waiting thread.
    auto callback = std::make_shared<LinkJsonSession::EventCallback>([&](const json::object& e) {
        std::lock_guard lock(m);
        received.push_back(e.at("data").as_array());
        cv.notify_all();
    });
    // The callback is registered before connecting, so no event can arrive before it is in place.
    ASSERT_FALSE(session.addEventCallback(EventTypeEnum::LIVE_DATA_ROWS, callback));
    ASSERT_FALSE(session.connect());

    for (std::size_t i = 0; i < parameters.size(); ++i) {
        const json::object reply = session.sendRequest({{"do", "/status"}}, static_cast<int>(test::kPatientTimeoutMs));
        ASSERT_FALSE(LinkJsonSession::wasSuccessful(reply));
        const ErrorObject error = json::value_to<ErrorObject>(reply.at("error"));
        EXPECT_EQ(error.number, ErrorCodeEnum::PARAMETER_MISSING) << i;
        const auto& expected = parameters[i].second;
        // The count must match exactly: a reply of "[NaN, 1.5]" has two parameters, and both must
        // be doubles.
        ASSERT_EQ(error.message_parameters.size(), expected.size()) << i;
        for (std::size_t k = 0; k < expected.size(); ++k) {
            const double* value = std::get_if<double>(&error.message_parameters[k]);
            ASSERT_NE(value, nullptr) << i << " " << k;
            EXPECT_TRUE(sameBits(*value, expected[k])) << i << " " << k;
        }
        // The message "v={0}" takes parameter 0. In the third reply that is 1.5, and in the others
        // NaN, which prints as "nan".
        EXPECT_EQ(formatErrorMessage(error.message, error.message_parameters), expected[0] == 1.5 ? "v=1.5" : "v=nan");
        EXPECT_FALSE(error == error);  // a NaN parameter is never equal
    }

    {
        std::unique_lock lock(m);
        // The predicate makes the wait robust to spurious wakeups and to events that arrived
        // before the wait began.
        ASSERT_TRUE(cv.wait_for(lock, test::kPatience, [&] { return received.size() >= events.size(); }))
            << received.size() << " of " << events.size();
        // Checking for equality, not just at least, makes any extra callback a failure.
        ASSERT_EQ(received.size(), events.size());
        for (std::size_t i = 0; i < events.size(); ++i) {
            EXPECT_TRUE(sameRows(received[i], events[i].rows)) << events[i].text;
        }
    }
    // Disconnecting sends the close frame that ends the peer's drain loop.
    session.disconnect();
}

}  // namespace
}  // namespace quavel
