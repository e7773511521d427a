// NaN, Infinity and -Infinity in text from the workstation read as the doubles they name wherever
// a value may stand, the same whatever way the text takes (the compact live rows or the parser),
// and stay refused wherever else they stand.

#include "quavel_link_json/link_json_text.hpp"

#include "quavel_json_common/json_common/configuration/settings_set.hpp"
#include "quavel_json_common/json_common/logging/error_object.hpp"

#include "test_support/identical_json.hpp"

#include <boost/json.hpp>

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quavel {
namespace {

namespace json = boost::json;

// NaN never compares equal to itself, so the checks below compare through test::identicalJson or
// by bit pattern rather than with ==.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct Literal {
    const char* text;
    double value;
};
// -Infinity is one literal, sign included, and reads as negative infinity.
const Literal kLiterals[] = {{"NaN", kNaN}, {"Infinity", kInf}, {"-Infinity", -kInf}};

// Replaces every '@' with the literal, so "[@,@]" with "NaN" becomes "[NaN,NaN]". A pattern
// therefore cannot contain '@' as itself.
std::string substitute(std::string_view pattern, std::string_view literal) {
    std::string text;
    for (const char c : pattern) {
        if (c == '@') {
            text += literal;
        } else {
            text += c;
        }
    }
    return text;
}

// Reads text every way a message can be read: fresh memory, reused memory, and (with a space in
// front, which the compact rows never have) the parser alone.
void expectReadsAs(const std::string& text, const json::value& expected) {
    // The scratch outlives the loop, so the second reused read gets memory that the first one
    // already used.
    IncomingJsonScratch scratch;
    // Each text is read four ways: as given and with a leading space, each into fresh memory and
    // into reused memory.
    for (const std::string& variant : {text, " " + text}) {
        for (const bool reused : {false, true}) {
            boost::system::error_code ec;
            const json::value v = reused ? parseIncomingJson(variant, ec, scratch.next()) : parseIncomingJson(variant, ec);
            ASSERT_FALSE(ec) << variant << ": " << ec.message();
            EXPECT_TRUE(test::identicalJson(v, expected)) << variant;
        }
    }
}

// The prefix of a compact LIVE_DATA_ROWS event; tests append the rows array and "}}" to close the
// event and the message.
const std::string kRowsHead = R"({"type":"EVENT","event":{"type":"LIVE_DATA_ROWS","data":)";

json::value rowsEvent(json::array rows) {
    return json::object{{"type", "EVENT"}, {"event", json::object{{"type", "LIVE_DATA_ROWS"}, {"data", std::move(rows)}}}};
}

TEST(LinkJsonLiterals, EveryPlacementReadsAsTheDouble) {
    // '@' stands for the literal; the reference is built by hand with its double (and its text
    // where it stands inside a string or a key).
    using Make = std::function<json::value(double, const std::string&)>;
    // 31 nested arrays; the reference wraps once, then 30 more times in the loop, giving the same
    // 31 levels.
    std::string deepOpen(31, '[');
    std::string deepClose(31, ']');
    // Each entry pairs a pattern with a function that builds the expected value from the literal's
    // double and its text.
    const std::vector<std::pair<std::string, Make>> placements = {
        {"@", [](double x, const std::string&) { return json::value(x); }},
        {"[@]", [](double x, const std::string&) { return json::value(json::array{x}); }},
        {"[@, 1.5]", [](double x, const std::string&) { return json::value(json::array{x, 1.5}); }},
        {"[1.5, @, -2.5]", [](double x, const std::string&) { return json::value(json::array{1.5, x, -2.5}); }},
        {"[1.5, @]", [](double x, const std::string&) { return json::value(json::array{1.5, x}); }},
        {"[1,@]", [](double x, const std::string&) { return json::value(json::array{1, x}); }},
        {"[@,@,@]", [](double x, const std::string&) { return json::value(json::array{x, x, x}); }},
        {R"({"a": @})", [](double x, const std::string&) { return json::value(json::object{{"a", x}}); }},
        {R"({"a":@,"b":"x"})", [](double x, const std::string&) { return json::value(json::object{{"a", x}, {"b", "x"}}); }},
        {R"({"a": "x", "b": @})", [](double x, const std::string&) { return json::value(json::object{{"a", "x"}, {"b", x}}); }},
        {R"({"a": {"b": [{"c": [[@]]}, {"d": {"e": @}}]}})",
         [](double x, const std::string&) {
             return json::value(json::object{
                 {"a", json::object{{"b", json::array{json::object{{"c", json::array{json::array{x}}}},
                                                      json::object{{"d", json::object{{"e", x}}}}}}}}});
         }},
        {deepOpen + "@" + deepClose,
         [](double x, const std::string&) {
             json::value v = json::array{x};
             for (int i = 1; i < 31; ++i) v = json::array{std::move(v)};
             return v;
         }},
        // White space, comments and trailing commas around it.
        {"[ @ ]", [](double x, const std::string&) { return json::value(json::array{x}); }},
        {"[\r\n\t@\r\n]", [](double x, const std::string&) { return json::value(json::array{x}); }},
        {"[/* @ */@/**/,/*x*/@]", [](double x, const std::string&) { return json::value(json::array{x, x}); }},
        {"[@ // @ \"\n, 2.5]", [](double x, const std::string&) { return json::value(json::array{x, 2.5}); }},
        {"[@,]", [](double x, const std::string&) { return json::value(json::array{x}); }},
        {R"({"a":@,})", [](double x, const std::string&) { return json::value(json::object{{"a", x}}); }},
        {"@ // end", [](double x, const std::string&) { return json::value(x); }},
        // Beside the text in strings and keys, which stays text, and beside zeros written as
        // exponents, which stay zeros.
        {R"(["@", @, "\"@", "@\\"])",
         [](double x, const std::string& l) { return json::value(json::array{l, x, "\"" + l, l + "\\"}); }},
        {R"({"@": @})", [](double x, const std::string& l) { return json::value(json::object{{l, x}}); }},
        {"[0e0, @, 0e1, 0e2, 0e3, 0e00, -0e0, 10e0, 0.0e0]",
         [](double x, const std::string&) { return json::value(json::array{0.0, x, 0.0, 0.0, 0.0, 0.0, -0.0, 10.0, 0.0}); }},
        {R"(["\u0000\u0001quavel-NaN\u0001", @])",
         [](double x, const std::string&) {
             // The explicit length 13 keeps the leading NUL byte, which would otherwise end the
             // string at once. Text containing "NaN" inside a string stays text.
             return json::value(json::array{std::string_view("\0\1quavel-NaN\1", 13), x});
         }},
        {"[NaN, Infinity, -Infinity, @]",
         [](double x, const std::string&) { return json::value(json::array{kNaN, kInf, -kInf, x}); }},
        // Whole messages: live rows (compact and spaced) and an error reply.
        {kRowsHead + "[[0.0,0.1,@]]}}",
         [](double x, const std::string&) { return rowsEvent(json::array{json::array{0.0, 0.1, x}}); }},
        {kRowsHead + "[[0.5,0.25,1e-6],[0.04,0.2,@]]}}",
         [](double x, const std::string&) {
             return rowsEvent(json::array{json::array{0.5, 0.25, 1e-6}, json::array{0.04, 0.2, x}});
         }},
        {kRowsHead + "[[@,0.1,@],[@],[],[-1.5e3,@,2.5]]}}",
         [](double x, const std::string&) {
             return rowsEvent(json::array{json::array{x, 0.1, x}, json::array{x}, json::array{}, json::array{-1.5e3, x, 2.5}});
         }},
        {kRowsHead + "[[0.5,@,],]}}",  // trailing commas: the parser's
         [](double x, const std::string&) { return rowsEvent(json::array{json::array{0.5, x}}); }},
        {R"({"type": "EVENT", "event": {"type": "LIVE_DATA_ROWS", "data": [[0.0, 0.1, @]]}})",
         [](double x, const std::string&) { return rowsEvent(json::array{json::array{0.0, 0.1, x}}); }},
        {R"({"type":"REPLY","request_id":"r","status":"FAILED","error":{"number":1,"message":"v={0}","message_parameters":[@]}})",
         [](double x, const std::string&) {
             return json::value(json::object{
                 {"type", "REPLY"},
                 {"request_id", "r"},
                 {"status", "FAILED"},
                 {"error", json::object{{"number", 1}, {"message", "v={0}"}, {"message_parameters", json::array{x}}}}});
         }},
    };
    // Every pattern is tried with every literal, each in the four readings of expectReadsAs.
    for (const auto& [pattern, make] : placements) {
        for (const auto& literal : kLiterals) {
            const std::string text = substitute(pattern, literal.text);
            expectReadsAs(text, make(literal.value, literal.text));
        }
    }
}

// Where no value may stand, or joined to other text, a literal is refused, on either way.
TEST(LinkJsonLiterals, LiteralsElsewhereAreRefused) {
    // These put the literal where no value may stand (as a key, or after a value without a comma)
    // or join it to other characters, signs, digits, comments or brackets.
    const char* patterns[] = {
        "{@: 1}", "{\"a\": 1, @: 2}", "{\"a\": 1,@: 2}", "[{\"a\": 1}, {@: 2}]", "{\"a\" @}", "{\"a\": 1 @}",
        "[1@]", "[@1]", "[1.@]", "[0.5@]", "[1e@]", "[1e-@]", "[+@]", "[--@]", "[@.5]", "[@e5]",
        "[@x]", "[x@]", "[\"a\"@]", "[@\"a\"]", "[@ @]", "[@]]", "[[@]", "[true@]", "[@null]", "[@-1]", "[@+1]",
        "[@/]", "[@/x]", "[1/@]", "@@", "@,", "[@,,]", "[,@]",
    };
    // These are near-literals and must be refused even in a value position: other case, partial
    // words, signed NaN, a doubled sign, a space after the minus, and extra suffixes.
    const char* others[] = {
        "[nan]", "[NAN]", "[nAn]", "[Nan]", "[inf]", "[Inf]", "[-inf]", "[infinity]", "[INFINITY]", "[Infinit]",
        "[-NaN]", "[+NaN]", "[--Infinity]", "[- Infinity]", "[-Infinity-]", "[NaN()]", "[NaN(1)]", "[Infinityy]", "[-Infinityy]", "[_NaN]", "[NaN_]",
    };
    std::vector<std::string> texts(std::begin(others), std::end(others));
    for (const char* pattern : patterns) {
        for (const auto& literal : kLiterals) texts.push_back(substitute(pattern, literal.text));
    }
    // The same in compact live rows.
    for (const char* rows : {"[[0.5,@x]]", "[[1.5@]]", "[[@1]]", "[[+@]]", "[[--@]]", "[[@.5]]", "[[@]", "[[@,,]]",
                             "[[,@]]", "[[0.5 @]]"}) {
        for (const auto& literal : kLiterals) texts.push_back(kRowsHead + substitute(rows, literal.text) + "}}");
    }
    for (const char* rows : {"[[nan]]", "[[inf]]", "[[-inf]]", "[[-NaN]]", "[[NaN(1)]]", "[[Inf]]", "[[infinity]]"}) {
        texts.push_back(kRowsHead + rows + "}}");
    }
    IncomingJsonScratch scratch;
    for (const auto& text : texts) {
        for (const bool reused : {false, true}) {
            boost::system::error_code ec;
            const json::value v = reused ? parseIncomingJson(text, ec, scratch.next()) : parseIncomingJson(text, ec);
            // Every refused text must set an error code and leave the value null, on both memory
            // paths.
            EXPECT_TRUE(ec) << text << " read as " << json::serialize(v);
            EXPECT_TRUE(v.is_null()) << text;
        }
    }
}

// The readers behind the session see doubles: a setting the device reports as NaN is a double
// setting, an error parameter a double, in the last place as in the first.
TEST(LinkJsonLiterals, SettingsAndErrorParametersFromTheDevice) {
    boost::system::error_code ec;
    // NaN in the first and the last member position, with Infinity between them.
    const json::value settings = parseIncomingJson(R"({"first": NaN, "limit": Infinity, "last": NaN})", ec);
    ASSERT_FALSE(ec);
    SettingsSet set = settingsFromJson(settings.as_object());
    for (const auto& [name, value] : {std::pair<const char*, double>{"first", kNaN}, {"limit", kInf}, {"last", kNaN}}) {
        // Each literal becomes a DOUBLE setting, not another setting type.
        ASSERT_EQ(set[name].getType(), Setting::Type::DOUBLE) << name;
        // Bit patterns are compared because NaN != NaN; this requires exactly the quiet NaN that
        // the literal names.
        EXPECT_EQ(std::bit_cast<std::uint64_t>(set[name].getDoubleValue()), std::bit_cast<std::uint64_t>(value)) << name;
    }

    // A literal as the only, the last and the first message parameter, plus negative infinity.
    for (const char* parameters : {"[NaN]", "[1.5,NaN]", "[NaN,1.5]", "[-Infinity]"}) {
        const json::value error = parseIncomingJson(
            std::string(R"({"number":16384,"code":"PARAMETER_MISSING","message":"v={0}","message_parameters":)") +
                parameters + "}",
            ec);
        ASSERT_FALSE(ec) << parameters;
        const ErrorObject object = json::value_to<ErrorObject>(error);
        ASSERT_EQ(object.number, ErrorCodeEnum::PARAMETER_MISSING) << parameters;
        for (const auto& parameter : object.message_parameters) {
            // Each converted parameter must hold the double alternative of the variant.
            EXPECT_TRUE(std::holds_alternative<double>(parameter)) << parameters;
        }
        // The default formatter substitutes the parameters into "v={0}", and the resulting text
        // must not contain "quavel".
        EXPECT_EQ(ErrorFormatters::defaultFormatter().format(object).find("quavel"), std::string::npos) << parameters;
    }
}

}  // namespace
}  // namespace quavel
