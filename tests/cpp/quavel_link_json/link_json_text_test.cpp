/*
 * Tests the text layer between the session and the wire. parseIncomingJson reads incoming messages
 * that may hold comments, trailing commas and NaN/Infinity literals, either into fresh memory or
 * into memory that an IncomingJsonScratch hands out through next(). serializeOutgoingJson writes
 * non-finite numbers as literals, and findInvalidUtf8Text names the first string in serialized
 * text that is not UTF-8. The helpers shortest, bits and randomDoubles build number texts and
 * compare doubles bit for bit. Several tests check that a failed parse leaves the reused memory
 * fit for the next message, and one runs a LinkJsonSession against the simulated workstation
 * process.
 */
#include "quavel_link_json/link_json_text.hpp"

#include "quavel_link_json/link_json_session.hpp"

#include "support/sim_process.hpp"
#include "test_support/identical_json.hpp"

#include <boost/json.hpp>

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <mutex>
#include <random>
#include <string>
#include <vector>

namespace quavel {
namespace {

namespace json = boost::json;

TEST(LinkJsonText, AcceptsCommentsTrailingCommasAndNonFiniteLiterals) {
    boost::system::error_code ec;
    // The string "NaN -Infinity" must come back unchanged, so the literals are recognised only
    // outside strings; likewise the NaN inside the block comment is skipped.
    auto v = parseIncomingJson("{\"a\": [NaN, Infinity, -Infinity,], // x\n \"s\": \"NaN -Infinity\", /* NaN */ }", ec);
    ASSERT_FALSE(ec) << ec.message();
    const auto& a = v.at("a").as_array();
    EXPECT_TRUE(std::isnan(a[0].as_double()));
    EXPECT_EQ(a[1].as_double(), std::numeric_limits<double>::infinity());
    EXPECT_EQ(a[2].as_double(), -std::numeric_limits<double>::infinity());
    EXPECT_EQ(v.at("s"), "NaN -Infinity");
}

TEST(LinkJsonText, HostileInputFailsCleanly) {
    // Thirty-three nested arrays are one level past what the parser accepts, while the 32 levels
    // in `ok` are the deepest it takes; the NaN test at the end checks the same limit.
    std::string deep(33, '[');
    deep += std::string(33, ']');
    std::string ok(32, '[');
    ok += std::string(32, ']');
    const std::string hostile[] = {
        "", "{", "[1,", "\"unterminated", "{\"a\" NaN}", "NaNx", "Infinityy", "-Infinit", "nan", "{\"a\": \"\xff\"}",
        "[\"\\ud800\"]", deep, "/* open comment", "[1] trailing", std::string("[\"a\\", 4),
        // The literals stand for values only, never for keys.
        "{NaN: 1}", "{\"a\": 1, NaN: 2}", "{Infinity: 1}", "[{\"a\": [1], -Infinity: 2}]",
    };
    // The same with the values in reused memory, which every failure leaves fit for the next.
    IncomingJsonScratch scratch;
    // Each pass ends by parsing the 32-deep `ok` text, so the failures before it must have left
    // neither the parser nor the scratch memory in a state that refuses a valid message.
    for (const bool reused : {false, true}) {
        for (const auto& text : hostile) {
            boost::system::error_code ec;
            // A refusal must do two things: set ec and return a null value, whether the memory is
            // fresh or comes from scratch.next().
            const auto v = reused ? parseIncomingJson(text, ec, scratch.next()) : parseIncomingJson(text, ec);
            EXPECT_TRUE(ec) << text;
            EXPECT_TRUE(v.is_null()) << text;
        }
        boost::system::error_code ec;
        const auto v = reused ? parseIncomingJson(ok, ec, scratch.next()) : parseIncomingJson(ok, ec);
        EXPECT_FALSE(ec);
        EXPECT_TRUE(v.is_array());
    }
}

// to_chars without a format gives the shortest text that reads back to the same double. The
// longest such text, for example -2.2250738585072014e-308, is 24 characters, so 32 is enough.
std::string shortest(double value) {
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    return std::string(text, end);
}

// Comparing bit patterns instead of using == tells -0.0 from 0.0 and catches a last-digit rounding
// error exactly.
std::uint64_t bits(double value) {
    return std::bit_cast<std::uint64_t>(value);
}

// Measurement-like values over many magnitudes, and arbitrary bit patterns (subnormals and the
// extremes included), all finite and non-zero.
std::vector<double> randomDoubles(std::size_t count) {
    // A fixed seed draws the same values on every run, so any mismatch can be reproduced.
    std::mt19937_64 random(20261212);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    std::uniform_int_distribution<int> magnitude(-15, 15);
    std::vector<double> values;
    values.reserve(count);
    while (values.size() < count) {
        double value = 0.0;
        // Values alternate between two kinds. Even positions are uniform in (-1, 1) scaled by
        // 10^-15 to 10^15. Odd positions reinterpret any 64-bit pattern, which may be NaN,
        // infinite or zero.
        if (values.size() % 2 == 0) {
            value = unit(random) * std::pow(10.0, magnitude(random));
        } else {
            value = std::bit_cast<double>(random());
        }
        // A rejected draw does not grow `values`, so the even/odd alternation counts only kept
        // values and the loop draws again.
        if (std::isfinite(value) && value != 0.0) values.push_back(value);
    }
    return values;
}

// The parser is kept from one message to the next: a message cut short or refused halfway must
// leave nothing (values already built, an open container, a literal seen) in the next one.
TEST(LinkJsonText, AFailedMessageLeavesNothingInTheNext) {
    // Each text fails at a different point: after a trailing comma, inside a nested object after a
    // NaN, five levels deep in a string, at a missing comma between members, and at an unknown
    // token after an overflowing number and a literal.
    const char* failing[] = {"[1, 2,", "{\"a\": [NaN, {\"b\": 3", "[[[[[\"x\"", "{\"a\": 1 \"b\"", "[1e400, -Infinity, x]"};
    const auto expected = json::parse(R"({"type": "EVENT", "event": {"data": [[0.5, -2]]}})");
    IncomingJsonScratch scratch;
    for (const bool reused : {false, true}) {
        for (const char* text : failing) {
            boost::system::error_code ec;
            (void)(reused ? parseIncomingJson(text, ec, scratch.next()) : parseIncomingJson(text, ec));
            ASSERT_TRUE(ec) << text;
            // The good message comes straight after each failure, in the next scratch memory when
            // reused, and must equal what json::parse makes of it.
            const auto v = reused ? parseIncomingJson(R"({"type": "EVENT", "event": {"data": [[0.5, -2]]}})", ec,
                                                      scratch.next())
                                  : parseIncomingJson(R"({"type": "EVENT", "event": {"data": [[0.5, -2]]}})", ec);
            EXPECT_FALSE(ec) << "after " << text;
            EXPECT_EQ(v, expected) << "after " << text;
        }
    }
}

// Live rows in their compact form take a shorter way than other messages. Whatever way a text
// takes, the result is the one the same text gets with a space in front (which only the parser
// takes): the same values bit for bit, the same refusals, in any order of shapes.
TEST(LinkJsonText, CompactLiveRowsReadAsTheParserReadsThem) {
    // The head has no spaces, which is the compact form that the test's comment says takes the
    // shorter way.
    const std::string head = R"({"type":"EVENT","event":{"type":"LIVE_DATA_ROWS","data":)";
    const char* data[] = {
        "[[0.5,-0.25,1e5,1E-5,-1.5e+300,0.1]]",
        "[[1.0],[2.5,3.5],[],[4.75,5.5,6.25,7.125]]",
        "[]",
        "[[-0.0,0.0,5e-324,2.2250738585072014e-308,1.7976931348623157e308,9007199254740993.0]]",
        "[[0.30000000000000004,-3.0000000000000004e-9,123456789.12345679,1.0000000000000002]]",
        "[[0.5]]",
        // Left to the parser, which takes or refuses them as it always has.
        "[[1,2.5]]", "[[-0,0.5]]", "[[01.5]]", "[[1.]]", "[[.5]]", "[[1.5x]]", "[[1.5,]]", "[[1.5],]",
        "[[NaN,Infinity,-Infinity]]", "[[1e400,-1e400,1e-400]]", "[[1.5]", "[1.5]", "[[\"x\"]]", "[[1.5 ]]",
        "[[1.5]],\"x\":[2.5]", "[[1.5]]}},\"y\":[[2.5]", "[[+1.5]]", "[[1e5e5]]", "[[0x1p3]]", "[[1.5]]]",
        "[[1.5e]]", "[[0e5,-1E+2,10.5e-3]]", "[[00.5]]", "[[-.5]]", "[[1.e5]]", "[[-]]", "[[-inf,nan]]", "[[0.5,-0]]",
    };
    IncomingJsonScratch scratch;
    for (const bool reused : {false, true}) {
        for (const char* rows : data) {
            // Some rows texts close the data early or splice in extra members, such as
            // "[[1.5]],\"x\":[2.5]", so that the shortcut's idea of where the rows end is tested
            // too.
            const std::string text = head + rows + "}}";
            boost::system::error_code ec, twinEc;
            const auto v = reused ? parseIncomingJson(text, ec, scratch.next()) : parseIncomingJson(text, ec);
            // Copying into the default memory resource keeps the result apart from the scratch
            // memory it may have been built in, before the twin is parsed.
            const json::value kept(v, json::storage_ptr());
            // Per the test's comment, the leading space sends the text through the parser alone,
            // so the twin is the reference result.
            const auto twin = parseIncomingJson(" " + text, twinEc);
            // Refusals must match as well: a text the parser rejects must not be accepted by the
            // shorter way, nor the other way round.
            EXPECT_EQ(static_cast<bool>(ec), static_cast<bool>(twinEc)) << text;
            EXPECT_TRUE(test::identicalJson(kept, twin)) << text;
        }
    }
    boost::system::error_code ec;
    // A plain value check that the compact path really yields the numbers, independent of the twin
    // comparison.
    const auto one = parseIncomingJson(head + "[[0.5,-2.0]]}}", ec);
    EXPECT_EQ(one, json::parse(R"({"type": "EVENT", "event": {"type": "LIVE_DATA_ROWS", "data": [[0.5, -2.0]]}})"));
}

TEST(LinkJsonText, EveryDoubleInShortestFormReadsBackBitForBit) {
    // The hand-picked values add the extremes and both denormal signs. They also add 1e23, which
    // is not exactly representable, and 9007199254740993.0, which as a literal already rounds to
    // 2^53.
    std::vector<double> values = randomDoubles(100000);
    values.insert(values.end(), {95815.71622249915, std::numeric_limits<double>::max(),
                                 std::numeric_limits<double>::min(), std::numeric_limits<double>::denorm_min(),
                                 -std::numeric_limits<double>::denorm_min(), 0.1, 1e22, 1e23, 9007199254740993.0});
    // Frames shaped like live rows: 100 rows of 10 values each.
    constexpr std::size_t perFrame = 1000;
    std::size_t mismatches = 0;
    // Frames of 1000 values each; the last frame takes the remainder, so 100009 values make 100
    // full frames and one of 9.
    for (std::size_t first = 0; first < values.size(); first += perFrame) {
        const std::size_t last = std::min(values.size(), first + perFrame);
        std::string text = R"({"type": "EVENT", "event": {"type": "LIVE_DATA_ROWS", "data": [[)";
        for (std::size_t i = first; i < last; ++i) {
            // Every tenth value after a frame's first opens a new row, so a full frame holds 100
            // rows of 10.
            if (i > first) text += (i - first) % 10 == 0 ? "], [" : ", ";
            text += shortest(values[i]);
        }
        text += "]]}}";
        boost::system::error_code ec;
        const json::value parsed = parseIncomingJson(text, ec);
        ASSERT_FALSE(ec) << ec.message();
        std::size_t i = first;
        for (const json::value& row : parsed.at("event").at("data").as_array()) {
            for (const json::value& cell : row.as_array()) {
                // Stops before values[i] could be read past the frame if the parsed data held more
                // cells than were written.
                ASSERT_LT(i, last);
                const double read = cell.to_number<double>();
                if (bits(read) != bits(values[i])) {
                    // Every mismatch is counted, but only the first five are printed, to keep the
                    // output short.
                    if (++mismatches <= 5) ADD_FAILURE() << shortest(values[i]) << " read as " << shortest(read);
                }
                ++i;
            }
        }
        // Catches the opposite case: fewer cells parsed than were written.
        EXPECT_EQ(i, last);
    }
    EXPECT_EQ(mismatches, 0u);
}

TEST(LinkJsonText, NumberTextsAtTheEdgesAndBesideTheLiterals) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    const struct {
        const char* text;
        double expected;
    } cases[] = {
        {"1e400", inf},
        {"-1e400", -inf},
        {"1.7976931348623159e308", inf},  // rounds beyond the largest double
        {"1e99999", inf},
        {"1e-400", 0.0},
        {"-1e-400", -0.0},
        {"2e-324", 0.0},
        {"3e-324", std::numeric_limits<double>::denorm_min()},
        {"0.1000000000000000055511151231257827021181583404541015625", 0.1},
        {"9007199254740993.0", 9007199254740992.0},  // a tie, rounded to even
        {"-95815.71622249915E0", -95815.71622249915},
        {"18446744073709551616", 18446744073709551616.0},  // beyond 64-bit integers
    };
    for (const auto& c : cases) {
        // Putting a NaN first sends the frame down the rewriting path, so each number text is
        // checked on both paths.
        for (const bool withLiteral : {false, true}) {
            // A NaN in the same frame takes the rewriting path.
            const std::string text = withLiteral ? std::string("[NaN, ") + c.text + "]" : std::string("[") + c.text + "]";
            boost::system::error_code ec;
            const json::value parsed = parseIncomingJson(text, ec);
            ASSERT_FALSE(ec) << text << ": " << ec.message();
            const auto& array = parsed.as_array();
            if (withLiteral) EXPECT_TRUE(std::isnan(array[0].as_double())) << text;
            // Comparing bits makes "-1e-400" really give -0.0 and not +0.0.
            EXPECT_EQ(bits(array.back().as_double()), bits(c.expected)) << text;
        }
    }
    // The depth limit holds on the rewriting path too.
    for (const std::size_t depth : {std::size_t{32}, std::size_t{33}}) {
        // As on the plain path, 32 levels are accepted and 33 refused, here with a NaN forcing the
        // rewrite.
        const std::string text = std::string(depth, '[') + "NaN, 0.30000000000000004" + std::string(depth, ']');
        boost::system::error_code ec;
        const json::value parsed = parseIncomingJson(text, ec);
        EXPECT_EQ(static_cast<bool>(ec), depth > 32) << depth;
    }
}

// Events and replies from a workstation carry their numbers unchanged to the session's callers.
TEST(LinkJsonText, FramesFromTheWorkstationKeepEveryBit) {
    const std::vector<double> values = randomDoubles(2000);
    json::array row;
    for (const double v : values) row.emplace_back(v);
    test::SimProcess sim;
    LinkJsonSession session("127.0.0.1", sim.wsPortText(), 0, "", "");
    session.setRequestTimeout(test::kPatientTimeoutMs);
    session.setConnectTimeout(test::kPatientTimeoutMs);
    // connect() returns a falsy error code on success, as the ASSERT_FALSE shows.
    ASSERT_FALSE(session.connect());
    std::mutex m;
    std::vector<json::object> events;
    // The callback may run on another thread than the test, so `events` is guarded by `m`.
    auto callback = std::make_shared<LinkJsonSession::EventCallback>([&](const json::object& e) {
        std::lock_guard lock(m);
        events.push_back(e);
    });
    ASSERT_FALSE(session.addEventCallback(EventTypeEnum::LIVE_DATA_ROWS, callback));
    // The simulator writes its frames with its own number formatting.
    sim.command({{"push", {{"type", "EVENT"}, {"event", {{"type", "LIVE_DATA_ROWS"}, {"data", json::array{row}}}}}}});
    // Programs the simulator's answer to /t/numbers. Its reply to the command holds "ok" when the
    // command was taken.
    ASSERT_TRUE(sim.command({{"replies", {{"/t/numbers", {{"status", "SUCCESS"}, {"numbers", row}}}}}})
                    .as_object()
                    .contains("ok"));
    const json::object reply = session.sendRequest({{"do", "/t/numbers"}}, static_cast<int>(test::kPatientTimeoutMs));
    ASSERT_TRUE(LinkJsonSession::wasSuccessful(reply));
    // The pushed event arrives on its own schedule, unrelated to the request's reply, so the test
    // polls for it.
    ASSERT_TRUE(test::eventually([&] {
        std::lock_guard lock(m);
        return !events.empty();
    }));
    // Both paths must return exactly the 2000 doubles, in order, with identical bits.
    const auto sameBits = [&](const json::array& read) {
        if (read.size() != values.size()) return false;
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (bits(read[i].to_number<double>()) != bits(values[i])) return false;
        }
        return true;
    };
    EXPECT_TRUE(sameBits(reply.at("numbers").as_array()));
    std::lock_guard lock(m);
    // The event's data is an array holding the single row that was pushed.
    EXPECT_TRUE(sameBits(events.front().at("data").as_array()[0].as_array()));
    session.disconnect();
}

TEST(LinkJsonText, ReusedMemoryHoldsMessagesOfAnySizeWithEveryBit) {
    // Small, larger than the kept block (the rest from the heap), small again: each message's
    // values are whole and exact while it is current.
    IncomingJsonScratch scratch;
    // Per the test's comment, 5000 and 3000 values outgrow the kept block, and 6 and 1 fit. The
    // sequence checks that a small message after a large one is still whole.
    for (const std::size_t count : {std::size_t{6}, std::size_t{5000}, std::size_t{1}, std::size_t{3000}, std::size_t{6}}) {
        const std::vector<double> values = randomDoubles(count);
        // The tag length count % 97 + 20 varies the string sizes too: 26, 73, 21, 110 and 26
        // characters.
        std::string text = R"({"type": "EVENT", "event": {"type": "LIVE_DATA_ROWS", "tag": ")" +
                           std::string(count % 97 + 20, 't') + R"(", "data": [[)";
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (i > 0) text += ',';
            text += shortest(values[i]);
        }
        text += "]]}}";
        boost::system::error_code ec;
        const json::value parsed = parseIncomingJson(text, ec, scratch.next());
        ASSERT_FALSE(ec) << count;
        const auto& event = parsed.at("event");
        EXPECT_EQ(event.at("tag").as_string().size(), count % 97 + 20);
        const auto& row = event.at("data").as_array()[0].as_array();
        ASSERT_EQ(row.size(), count);
        for (std::size_t i = 0; i < count; ++i) {
            ASSERT_EQ(bits(row[i].to_number<double>()), bits(values[i])) << count << " " << i;
        }
        // release is called only after the last use of `parsed`, whose values were built in the
        // scratch memory.
        scratch.release();
    }
}

TEST(LinkJsonText, WritesNonFiniteNumbersAsLiterals) {
    json::object o{{"n", std::numeric_limits<double>::quiet_NaN()},
                   {"i", std::numeric_limits<double>::infinity()},
                   {"m", -std::numeric_limits<double>::infinity()}};
    // Members come out in insertion order, with no spaces, each non-finite value written as its
    // literal.
    EXPECT_EQ(serializeOutgoingJson(o), R"({"n":NaN,"i":Infinity,"m":-Infinity})");
}

std::string repeat(const std::string& text, std::size_t times) {
    std::string result;
    for (std::size_t i = 0; i < times; ++i) result += text;
    return result;
}

TEST(LinkJsonText, NamesTheFirstTextThatIsNotUtf8) {
    // A lone 0xFF byte is never valid UTF-8. The shown text replaces it with EF BF BD, the UTF-8
    // encoding of U+FFFD.
    const std::string bad = "\xFF";
    const std::string shown = "\xEF\xBF\xBD";
    const struct {
        json::value request;
        std::string where;
        std::string shown;
    } cases[] = {
        {json::object{{"do", "/WAVE/delete"}, {"resource_id", bad}, {"request_id", "r"}}, "resource_id", shown},
        {json::object{{"do", "/job/start"}, {"job_meta", json::object{{"ok", "\"q\""}, {"note", "a" + bad}}}},
         "job_meta.note", "a" + shown},
        // A key that is itself invalid ends the path.
        {json::object{{"job_meta", json::object{{"k" + bad, "v"}}}}, "job_meta.k" + shown, "k" + shown},
        {json::object{{"stop", json::array{json::object{{"n", "x"}}, json::object{{"n", 1.0}, {"name", bad}}}}},
         "stop[1].name", shown},
        {json::object{{"list", json::array{"a", json::array{}, "b" + bad}}}, "list[2]", "b" + shown},
        // Escapes and numbers around it do not lead the scan astray.
        {json::object{{"a\"]}", "x\\"}, {"n", std::numeric_limits<double>::quiet_NaN()}, {"z", bad}}, "z", shown},
        // The text as given, not as escaped; an empty key still counts.
        {json::object{{"tab\there", "v\t\"" + bad}}, "tab\there", "v\t\"" + shown},
        {json::object{{"", json::object{{"x", bad}}}}, ".x", shown},
        // Of a long text, the part around the invalid sequence, cut between characters.
        {json::object{{"name", std::string(200, 'a') + bad}}, "name", "..." + std::string(60, 'a') + shown},
        {json::object{{"name", std::string(100, 'a') + bad + repeat("\xC3\xA9", 50)}}, "name",
         "..." + std::string(60, 'a') + shown + repeat("\xC3\xA9", 29) + "..."},
        {json::object{{"name", repeat("\xC3\xA9", 50) + "a" + bad + std::string(200, 'b')}}, "name",
         "..." + repeat("\xC3\xA9", 29) + "a" + shown + std::string(59, 'b') + "..."},
    };
    // Paths join object keys with dots and mark array elements as [i]. The cut cases show at most
    // 60 bytes kept before the bad byte and 59 after, never splitting a character. That is why
    // only 29 two-byte é fit before an "a", since 30 would make 61 bytes.
    for (const auto& c : cases) {
        // The scan runs on the serialized wire text, so escapes such as \t and \" in keys and
        // values must be undone when reporting.
        const std::string text = serializeOutgoingJson(c.request);
        SCOPED_TRACE(text);
        const auto found = findInvalidUtf8Text(text);
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(found->where, c.where);
        EXPECT_EQ(found->shown, c.shown);
    }
    // Text that is valid multi-byte UTF-8 throughout (the two-byte C2 B5 and the four-byte F0 9F
    // 98 80) must give no result at all.
    EXPECT_FALSE(findInvalidUtf8Text(serializeOutgoingJson(json::object{{"name", "\xC2\xB5" "A \xF0\x9F\x98\x80"}})));
}

}  // namespace
}  // namespace quavel
