// A bounded mutation fuzzer of the reader of text from the workstation: real messages (live rows
// compact and spaced, a header, a job done, error replies) are mutated with a fixed random
// sequence for a few seconds, NaN, Infinity and -Infinity inserted everywhere. The reader never
// throws, and it accepts exactly what an independent reader of the same dialect accepts, with the
// same values (doubles bit for bit), so no text of its own ever reaches a caller.

#include "quavel_link_json/link_json_text.hpp"

#include "test_support/identical_json.hpp"

#include <boost/json.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace quavel {
namespace {

namespace json = boost::json;

// The dialect by recursive descent, written from its description rather than from the reader:
// JSON with comments, trailing commas, the literals NaN, Infinity and -Infinity as values,
// nesting depth at most 32, well-formed UTF-8 and UTF-16 escapes in strings, and numbers as
// Boost kinds them (integers as int64, then uint64, else double, correctly rounded).
class ReferenceReader {
public:
    // Holds only a view, so the text must outlive the reader; pos_ is never reset, so a second
    // read() would start where the first one stopped.
    explicit ReferenceReader(std::string_view text) : text_(text) {}

    // Accepts only when one value, with optional space and comments around it, covers the whole
    // text: in "1 2" pos_ stops after the 1 and the size check fails. An unclosed block comment
    // before or after the value fails through skipSpace.
    std::optional<json::value> read() {
        json::value v;
        if (!skipSpace() || !value(v, 0) || !skipSpace() || pos_ != text_.size()) return std::nullopt;
        return v;
    }

private:
    // The top-level value sits at depth 0 and each opened array or object adds one, so 32 nested
    // brackets are read and a 33rd is refused.
    static constexpr int kMaxDepth = 32;

    bool atEnd() const { return pos_ >= text_.size(); }
    // Yields NUL past the end, and no branch of the grammar accepts NUL, so running out of text
    // fails like any wrong character.
    char peek() const { return atEnd() ? '\0' : text_[pos_]; }
    bool startsWith(std::string_view s) const { return text_.substr(pos_).starts_with(s); }

    // Alternates runs of the four JSON space characters with comments until neither follows. A
    // line comment may end the text without a newline; only an unclosed block comment makes it
    // return false.
    bool skipSpace() {
        for (;;) {
            while (!atEnd() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) ++pos_;
            if (startsWith("//")) {
                const auto end = text_.find('\n', pos_ + 2);
                pos_ = end == std::string_view::npos ? text_.size() : end + 1;
            } else if (startsWith("/*")) {
                const auto end = text_.find("*/", pos_ + 2);
                if (end == std::string_view::npos) return false;
                pos_ = end + 2;
            } else {
                return true;
            }
        }
    }

    // Containers check the depth before descending, the literals are tried by prefix in the listed
    // order, and anything else must parse as a number. A prefix match does not end the value by
    // itself: "truex" takes "true" and leaves "x", which the caller then refuses.
    bool value(json::value& out, int depth) {
        const char c = peek();
        if (c == '{' || c == '[') {
            if (depth + 1 > kMaxDepth) return false;
            return c == '{' ? object(out, depth + 1) : array(out, depth + 1);
        }
        if (c == '"') {
            std::string s;
            if (!string(s)) return false;
            out = json::string(s);
            return true;
        }
        // "-Infinity" can only match when the text starts with '-', where "Infinity" cannot; a '-'
        // followed by anything else falls through to number().
        for (const auto& [word, v] : {std::pair<std::string_view, json::value>{"true", true},
                                      {"false", false},
                                      {"null", nullptr},
                                      {"NaN", std::numeric_limits<double>::quiet_NaN()},
                                      {"Infinity", std::numeric_limits<double>::infinity()},
                                      {"-Infinity", -std::numeric_limits<double>::infinity()}}) {
            if (startsWith(word)) {
                pos_ += word.size();
                out = v;
                return true;
            }
        }
        return number(out);
    }

    // Entered on '['. After each element it needs ']' or ','; after a comma, space and then ']'
    // end the array, so "[1,]" reads as [1], while "[,]" and "[1,,]" fail because a lone comma is
    // not a value.
    bool array(json::value& out, int depth) {
        ++pos_;
        json::array a;
        if (!skipSpace()) return false;
        if (peek() == ']') {
            ++pos_;
            out = std::move(a);
            return true;
        }
        for (;;) {
            json::value element;
            if (!value(element, depth) || !skipSpace()) return false;
            a.push_back(std::move(element));
            if (peek() == ']') break;
            if (peek() != ',') return false;
            ++pos_;
            if (!skipSpace()) return false;
            if (peek() == ']') break;  // a trailing comma
        }
        ++pos_;
        out = std::move(a);
        return true;
    }

    // Same shape as array(): every member starts with a quoted key, then ':' and a value, and one
    // trailing comma is allowed before '}'.
    bool object(json::value& out, int depth) {
        ++pos_;
        json::object o;
        if (!skipSpace()) return false;
        if (peek() == '}') {
            ++pos_;
            out = std::move(o);
            return true;
        }
        for (;;) {
            std::string key;
            json::value member;
            if (peek() != '"' || !string(key) || !skipSpace() || peek() != ':') return false;
            ++pos_;
            if (!skipSpace() || !value(member, depth) || !skipSpace()) return false;
            o[key] = std::move(member);  // a repeated key keeps its place and takes the last value
            if (peek() == '}') break;
            if (peek() != ',') return false;
            ++pos_;
            if (!skipSpace()) return false;
            if (peek() == '}') break;
        }
        ++pos_;
        out = std::move(o);
        return true;
    }

    // Encodes a code point as 1 to 4 UTF-8 bytes, chosen by range; U+00E9 gives 0xC0|0x03 = C3 and
    // 0x80|0x29 = A9. Surrogates never arrive here, since string() refuses lone ones and combines
    // pairs first.
    static void appendUtf8(std::string& s, std::uint32_t cp) {
        if (cp < 0x80) {
            s += static_cast<char>(cp);
        } else if (cp < 0x800) {
            s += static_cast<char>(0xC0 | (cp >> 6));
            s += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            s += static_cast<char>(0xE0 | (cp >> 12));
            s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            s += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            s += static_cast<char>(0xF0 | (cp >> 18));
            s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            s += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }

    // Reads exactly four hex digits of either case, advancing pos_ as it goes; fewer than four
    // characters left, or any non-hex character, fails.
    bool hex4(std::uint32_t& cp) {
        if (text_.size() - pos_ < 4) return false;
        cp = 0;
        for (int i = 0; i < 4; ++i) {
            const char h = text_[pos_++];
            cp <<= 4;
            if (h >= '0' && h <= '9') {
                cp |= static_cast<std::uint32_t>(h - '0');
            } else if (h >= 'a' && h <= 'f') {
                cp |= static_cast<std::uint32_t>(h - 'a' + 10);
            } else if (h >= 'A' && h <= 'F') {
                cp |= static_cast<std::uint32_t>(h - 'A' + 10);
            } else {
                return false;
            }
        }
        return true;
    }

    // One well-formed UTF-8 sequence (the table of the Unicode standard), copied to s.
    bool utf8(std::string& s) {
        // b(i) reads without a bounds check; b(0) is in range because string() saw a byte there,
        // and the other bytes are read only after the length check.
        const auto b = [&](std::size_t i) { return static_cast<unsigned char>(text_[pos_ + i]); };
        const unsigned char lead = b(0);
        std::size_t length = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        // C0, C1, F5 to FF and the continuation bytes 80 to BF never start a sequence. The
        // narrowed second-byte ranges refuse overlong forms after E0 and F0, UTF-16 surrogates
        // after ED, and code points above U+10FFFF after F4.
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        } else {
            return false;
        }
        if (text_.size() - pos_ < length) return false;
        if (b(1) < low || b(1) > high) return false;
        for (std::size_t i = 2; i < length; ++i) {
            if (b(i) < 0x80 || b(i) > 0xBF) return false;
        }
        s.append(text_.substr(pos_, length));
        pos_ += length;
        return true;
    }

    bool string(std::string& s) {
        ++pos_;
        for (;;) {
            if (atEnd()) return false;
            const auto c = static_cast<unsigned char>(text_[pos_]);
            if (c == '"') {
                ++pos_;
                return true;
            }
            if (c < 0x20) return false;
            if (c >= 0x80) {
                if (!utf8(s)) return false;
                continue;
            }
            ++pos_;
            if (c != '\\') {
                s += static_cast<char>(c);
                continue;
            }
            if (atEnd()) return false;
            const char e = text_[pos_++];
            switch (e) {
                case '"': s += '"'; break;
                case '\\': s += '\\'; break;
                case '/': s += '/'; break;
                case 'b': s += '\b'; break;
                case 'f': s += '\f'; break;
                case 'n': s += '\n'; break;
                case 'r': s += '\r'; break;
                case 't': s += '\t'; break;
                case 'u': {
                    std::uint32_t cp = 0;
                    if (!hex4(cp)) return false;
                    if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
                    if (cp >= 0xD800 && cp <= 0xDBFF) {
                        std::uint32_t low = 0;
                        if (!startsWith("\\u")) return false;
                        pos_ += 2;
                        if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    }
                    appendUtf8(s, cp);
                    break;
                }
                default: return false;
            }
        }
    }

    static bool isDigit(char c) { return c >= '0' && c <= '9'; }

    // Scans the JSON number grammar first (no leading '+', no leading zeros, digits required after
    // '.' and after 'e') and only then converts the scanned slice. A '0' followed by digits stops
    // after the 0, so "01" leaves "1" for the caller to refuse.
    bool number(json::value& out) {
        const std::size_t start = pos_;
        if (peek() == '-') ++pos_;
        if (!isDigit(peek())) return false;
        if (peek() == '0') {
            ++pos_;
        } else {
            while (isDigit(peek())) ++pos_;
        }
        bool whole = true;
        if (peek() == '.') {
            whole = false;
            ++pos_;
            if (!isDigit(peek())) return false;
            while (isDigit(peek())) ++pos_;
        }
        if (peek() == 'e' || peek() == 'E') {
            whole = false;
            ++pos_;
            if (peek() == '+' || peek() == '-') ++pos_;
            if (!isDigit(peek())) return false;
            // Boost refuses an exponent written beyond INT_MAX.
            long long exponent = 0;
            while (isDigit(peek())) {
                exponent = exponent * 10 + (text_[pos_++] - '0');
                if (exponent > std::numeric_limits<int>::max()) return false;
            }
        }
        const std::string_view t = text_.substr(start, pos_ - start);
        const char* first = t.data();
        const char* last = t.data() + t.size();
        // Text without a fraction or exponent becomes int64 if it fits, else uint64, else a
        // double: -9223372036854775808 is int64, 18446744073709551615 is uint64, and -0 is the
        // integer 0.
        if (whole) {
            std::int64_t i = 0;
            if (auto [p, ec] = std::from_chars(first, last, i); ec == std::errc() && p == last) {
                out = i;
                return true;
            }
            std::uint64_t u = 0;
            if (auto [p, ec] = std::from_chars(first, last, u); ec == std::errc() && p == last) {
                out = u;
                return true;
            }
        }
        double d = 0.0;
        const auto [p, ec] = std::from_chars(first, last, d);
        // from_chars leaves d unchanged when the value is out of range, so the result is set here,
        // with the sign taken from the text: 1E400 becomes +infinity and -1e-400 becomes -0.0.
        if (ec == std::errc::result_out_of_range) {
            d = std::copysign(overflows(t) ? std::numeric_limits<double>::infinity() : 0.0, t[0] == '-' ? -1.0 : 1.0);
        } else if (ec != std::errc() || p != last) {
            return false;
        }
        out = d;
        return true;
    }

    // Whether a number text beyond a double's range is too large rather than too small: the
    // decimal exponent of its first significant digit is positive.
    static bool overflows(std::string_view t) {
        // Finds the decimal place of the first nonzero mantissa digit, counting the units digit as
        // place 0, and adds the written exponent to it. For "0.001e400" that digit is at place -3,
        // and -3 + 400 > 0 gives true; for "-1e-400" the sum is -400, giving false.
        std::size_t i = t[0] == '-' ? 1 : 0;
        long long integerDigits = 0;
        long long place = 0;  // the decimal exponent of the digit at i
        std::optional<long long> lead;
        const std::size_t mantissaEnd = std::min(t.find_first_of("eE"), t.size());
        const std::size_t point = std::min(t.find('.'), mantissaEnd);
        for (std::size_t k = i; k < point; ++k) ++integerDigits;
        place = integerDigits - 1;
        for (; i < mantissaEnd; ++i) {
            if (t[i] == '.') continue;
            if (t[i] != '0' && !lead) lead = place;
            --place;
        }
        // A mantissa of nothing but zeros has no leading digit and counts as too small.
        if (!lead) return false;
        long long exponent = 0;
        if (mantissaEnd < t.size()) {
            std::string_view e = t.substr(mantissaEnd + 1);
            const bool negative = e[0] == '-';
            if (e[0] == '-' || e[0] == '+') e.remove_prefix(1);
            // Saturates: an exponent this large decides alone.
            for (const char c : e) exponent = std::min<long long>(exponent * 10 + (c - '0'), 1'000'000'000LL);
            if (negative) exponent = -exponent;
        }
        return *lead + exponent > 0;
    }

    // pos_ is the next unread index into text_ and equals its size once everything has been read.
    std::string_view text_;
    std::size_t pos_ = 0;
};


// Nine seeds: compact and spaced live rows, a header, a job done holding the uint64 maximum, error
// replies, and a bare array with a comment, a trailing comma, escapes, -0 and numbers out of
// double range. The test asserts that each one is valid for both readers before fuzzing.
std::vector<std::string> corpus() {
    const std::string head = R"({"type":"EVENT","event":{"type":"LIVE_DATA_ROWS","data":)";
    return {
        head + "[[0.0,0.1,NaN]]}}",
        head + "[[0.5,0.25,1e-6],[0.04,0.2,NaN]]}}",
        head + "[[1.5e-3,-2.25,Infinity,0.125],[-Infinity,3.0E2,7.5,NaN]]}}",
        R"({"type": "EVENT", "event": {"type": "LIVE_DATA_ROWS", "data": [[0.0, 0.1, NaN], [1, -0.5, 2e-9]],
            "job_info": {"job_id": "7f0c", "status": "RUNNING"}}})",
        R"({"type": "EVENT", "event": {"type": "LIVE_DATA_HEADER", "header": {"measurement_type": "Cyclic Voltammetry",
            "measurement_type_short": "CV", "columns": {"dimensions": ["time", "potential", "current"],
            "units": ["s", "V", "A"], "urns": ["MAIN:1:POT:T", "MAIN:1:POT:U", "MAIN:1:POT:I"]}},
            "job_info": {"job_id": "7f0c", "status": "RUNNING", "status_detail": "NOT_FINISHED"}}})",
        R"({"type": "JOB_DONE", "request_id": "00000000-0000-4000-8000-000000000001",
            "job_info": {"job_id": "7f0c", "status": "FINISHED", "status_detail": "RUN_TO_COMPLETION",
            "error": {"number": 0, "code": "NONE", "message": "no error occoured", "message_parameters": []}},
            "result": {"values": [1.5, NaN, -Infinity], "count": 18446744073709551615}})",
        R"({"type":"REPLY","request_id":"r1","status":"FAILED","error":{"number":16384,"code":"PARAMETER_MISSING",
            "message":"v={0}","message_parameters":[NaN]}})",
        R"({"type": "REPLY", "request_id": "r2", "status": "FAILED", "error": {"number": 16384,
            "message": "{0} {1} {2}", "message_parameters": [1.5, NaN, "NaN", Infinity, -9223372036854775808, true]}} // done)",
        "[NaN, /* Infinity */ 0e0, \"\\u00e9\\ud83d\\ude00\u00e9\", -0, 1E400, -1e-400, 0.30000000000000004,]",
    };
}

// Produces inputs by picking a seed and applying 1 to 4 random edits. The generator has a fixed
// seed, so the sequence of inputs is the same on every run; only how many are drawn depends on the
// deadline.
class Mutator {
public:
    explicit Mutator(const std::vector<std::string>& seeds) : seeds_(seeds) {}

    std::string next() {
        std::string input = seeds_[pick(seeds_.size())];
        const std::size_t rounds = 1 + pick(4);
        for (std::size_t i = 0; i < rounds; ++i) mutate(input);
        return input;
    }

private:
    // Uniform index in [0, n-1]; n of 0 yields 0 instead of building a distribution with an
    // inverted range.
    std::size_t pick(std::size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }

    void mutate(std::string& s) {
        static const char* const kLiterals[] = {"NaN", "Infinity", "-Infinity"};
        static const char* const kTokens[] = {
            "NaN", "Infinity", "-Infinity", ",", ", ", "[", "]", "{", "}", ":", "\"", "\\", "\\\"", "/*", "*/", "//",
            "\n", " ", "-", "+", ".", "e", "0e0", "0e1", "0e00", "1e99999", "0", "1", "nan", "inf", "Na", "Inf",
            "\"NaN\"", "\"k\": ", "null", "true", "\\u0000", "\\ud800", "\xc3\xa9", "\xff", "\x00",
        };
        // Positions run from 0 to the size inclusive, so an insert can append at the end; an empty
        // string always uses 0.
        const std::size_t at = s.empty() ? 0 : pick(s.size() + 1);
        switch (pick(8)) {
            case 0:  // a literal where a number stands
            {
                // Replaces the run of number characters that starts at the first '-' or digit at
                // or after the position; that run may lie inside a string or key, and both readers
                // then judge the result.
                const std::size_t start = s.find_first_of("-0123456789", at);
                if (start == std::string::npos) break;
                const std::size_t end = s.find_first_not_of("-+.eE0123456789", start + 1);
                s.replace(start, (end == std::string::npos ? s.size() : end) - start, kLiterals[pick(3)]);
                break;
            }
            case 1: s.insert(at, kLiterals[pick(3)]); break;
            case 2: {
                const char* token = kTokens[pick(std::size(kTokens))];
                // char_traits would give length 0 for the "\x00" token, so a leading NUL inserts
                // one byte, putting a raw NUL into the text.
                s.insert(at, token, token[0] == '\0' ? 1 : std::char_traits<char>::length(token));
                break;
            }
            case 3:
                // erase clamps the count to what is left, and a position equal to the size erases
                // nothing.
                if (!s.empty()) s.erase(at, 1 + pick(8));
                break;
            case 4:
                // Overwrites one byte with any of 256 values, including NUL and bytes that are not
                // valid UTF-8.
                if (!s.empty() && at < s.size()) s[at] = static_cast<char>(pick(256));
                break;
            case 5:
                // Copies up to 23 characters from a random position of the same string; substr
                // clamps at the end.
                if (!s.empty()) s.insert(at, s.substr(pick(s.size()), pick(24)));
                break;
            // Truncates at the chosen position, often cutting a message mid-token.
            case 6: s.resize(std::min(s.size(), at)); break;
            default: {  // splice another seed in
                const std::string& other = seeds_[pick(seeds_.size())];
                // Every seed is non-empty, so the start index is in range; up to 63 characters are
                // spliced in.
                s.insert(at, other.substr(pick(other.size()), pick(64)));
                break;
            }
        }
    }

    // A reference, so the seed vector must outlive the mutator.
    const std::vector<std::string>& seeds_;
    std::mt19937_64 rng_{20261213};
};

TEST(IncomingJsonFuzz, MutatedMessagesReadAsAnIndependentReaderReadsThem) {
    const std::vector<std::string> seeds = corpus();
    // The seeds themselves first: each is valid and reads the same both ways.
    for (const auto& seed : seeds) {
        boost::system::error_code ec;
        const json::value v = parseIncomingJson(seed, ec);
        // Stops at the first bad seed, since the fuzzing below would otherwise compare against a
        // broken baseline.
        ASSERT_FALSE(ec) << seed << ": " << ec.message();
        const auto reference = ReferenceReader(seed).read();
        ASSERT_TRUE(reference.has_value()) << seed;
        ASSERT_TRUE(test::identicalJson(v, *reference, false)) << seed;
    }
    Mutator mutator(seeds);
    IncomingJsonScratch scratch;
    // Runs stop after 100000 inputs or two seconds, whichever comes first.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    std::size_t runs = 0;
    std::size_t accepted = 0;
    std::size_t disagreements = 0;
    while (runs < 100000 && std::chrono::steady_clock::now() < deadline) {
        const std::string input = mutator.next();
        // Odd runs read through scratch.next() and even runs through the plain overload, so both
        // entry points see the same stream of inputs.
        const bool reused = runs % 2 == 1;
        ++runs;
        boost::system::error_code ec;
        json::value v;
        try {
            // Any exception counts as a failure by itself, and the input is then skipped without a
            // reference comparison.
            v = reused ? parseIncomingJson(input, ec, scratch.next()) : parseIncomingJson(input, ec);
        } catch (const std::exception& e) {
            ADD_FAILURE() << "threw " << e.what() << " on " << input;
            continue;
        } catch (...) {
            ADD_FAILURE() << "threw on " << input;
            continue;
        }
        const auto reference = ReferenceReader(input).read();
        if (ec) {
            // A refused input must leave a null value, so no partly read document reaches the
            // caller.
            EXPECT_TRUE(v.is_null()) << input;
            // Every disagreement is counted for the final check, but only the first ten are
            // reported, to keep the output short.
            if (reference && ++disagreements <= 10) ADD_FAILURE() << "refused, though valid: " << input;
            continue;
        }
        ++accepted;
        if (!reference) {
            if (++disagreements <= 10) ADD_FAILURE() << "accepted, though invalid: " << input << " as " << json::serialize(v);
            continue;
        }
        if (auto same = test::identicalJson(v, *reference, false); !same && ++disagreements <= 10) {
            ADD_FAILURE() << input << ": " << same.message();
        }
    }
    EXPECT_EQ(disagreements, 0u);
    // At least one input in twenty must be accepted (with 20000 runs, more than 1000), so refusing
    // everything cannot pass.
    EXPECT_GT(accepted, runs / 20) << runs;  // the mutations leave enough valid messages to compare
    // The casts keep the values, because runs never exceeds 100000.
    RecordProperty("runs", static_cast<int>(runs));
    RecordProperty("accepted", static_cast<int>(accepted));
}

}  // namespace
}  // namespace quavel
