/*
 * Checks the conversion of Boost.Describe structures and enumerations to and from JSON: the error
 * category and its codes, what each member type accepts, and how a whole structure is read.
 * Members are read in description order, base-class members first, and the read stops at the first
 * failure. tryReadJson returns that failure's code, and readJson throws it inside a system_error.
 * Boost's own value_to and try_value_to reach the same rules through tag_invoke hooks found by
 * argument-dependent lookup, and a failed read leaves the caller's object as it was. Writes also
 * follow description order, and the last tests feed very large and deeply nested input.
 */
#include "quavel_json_common/json_common/described_json.hpp"

#include <gtest/gtest.h>

#include <boost/describe.hpp>
#include <boost/json.hpp>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

// Test-only structures live in quavel itself: the conversion hooks are found by argument-dependent
// lookup, which searches only the innermost namespace of a type.
namespace quavel {

// BLUE is 7 rather than 2. Tests can then show that the number 7 is still refused, and that
// unnamed values such as 5 are written as numbers.
enum class DjColour : std::int32_t { RED = 0, GREEN = 1, BLUE = 7 };
BOOST_DESCRIBE_ENUM(DjColour, RED, GREEN, BLUE)

struct DjInner {
    // Two members of different types are enough to show a missing member, a wrong type and the
    // order in which members are checked.
    std::int32_t a = 0;
    std::string b;
    friend bool operator==(const DjInner&, const DjInner&) = default;
};
BOOST_DESCRIBE_STRUCT(DjInner, (), (a, b))

using DjValue = std::variant<bool, std::int32_t, double, std::string>;

// A member type with a reader of its own. Numbers are taken as they are, null means -1, and a
// few texts make the reader throw the different kinds of exception.
struct DjOwn {
    double v = 0.0;
    friend bool operator==(const DjOwn&, const DjOwn&) = default;
};

// Not derived from std::exception. It shows that any thrown type, not only standard ones, becomes
// the exception code 16.
struct DjNotAStdException {};

// Each special text throws a different kind of exception. The tests expect runtime_error and the
// non-standard type to become code 16, and a system_error to keep its own code whatever its
// category. bad_alloc is rethrown rather than turned into a code.
inline DjOwn tag_invoke(boost::json::value_to_tag<DjOwn>, const boost::json::value& jv) {
    if (jv.is_null()) {
        return DjOwn{-1.0};
    }
    if (const auto* text = jv.if_string()) {
        if (*text == "system") {
            throw boost::system::system_error(make_error_code(boost::system::errc::invalid_argument));
        }
        if (*text == "runtime") {
            throw std::runtime_error("runtime");
        }
        if (*text == "other") {
            throw DjNotAStdException{};
        }
        if (*text == "oom") {
            throw std::bad_alloc();
        }
        if (*text == "conversion") {
            throw boost::system::system_error(JsonConversionError::not_null);
        }
    }
    return DjOwn{jv.to_number<double>()};  // throws system_error for anything but a number
}

inline void tag_invoke(boost::json::value_from_tag, boost::json::value& jv, const DjOwn& own) {
    // Writes the member as a plain double, which the reader's number branch reads back as the same
    // value.
    jv = own.v;
}

// One member of every kind the conversion handles. Description order equals declaration order
// here, and the writing test lists the keys one by one.
struct DjAll {
    bool flag = false;
    double real = 0.0;
    std::int32_t i32 = 0;
    std::int64_t i64 = 0;
    // Holds the largest unsigned 64-bit value in the valid document, which is beyond the signed
    // 64-bit range.
    std::uint64_t u64 = 0;
    // Narrow unsigned member used to test the range check at 255 and 256.
    std::uint8_t u8 = 0;
    std::string text;
    std::vector<double> list;
    DjInner inner;
    DjColour colour = DjColour::RED;
    DjValue value;
    DjOwn own;
    friend bool operator==(const DjAll&, const DjAll&) = default;
};
BOOST_DESCRIBE_STRUCT(DjAll, (), (flag, real, i32, i64, u64, u8, text, list, inner, colour, value, own))

// Description order differs from declaration order: reads and writes follow the description.
struct DjReordered {
    std::int32_t first = 0;
    std::int32_t second = 0;
    std::string third;
    friend bool operator==(const DjReordered&, const DjReordered&) = default;
};
BOOST_DESCRIBE_STRUCT(DjReordered, (), (third, second, first))

struct DjLists {
    std::vector<DjInner> items;
    std::vector<DjValue> values;
    std::vector<DjColour> colours;
    std::vector<std::vector<std::int32_t>> grid;
    std::vector<DjOwn> owns;
    friend bool operator==(const DjLists&, const DjLists&) = default;
};
BOOST_DESCRIBE_STRUCT(DjLists, (), (items, values, colours, grid, owns))

struct DjBase {
    std::int32_t base = 0;
};
BOOST_DESCRIBE_STRUCT(DjBase, (), (base))

struct DjDerived : DjBase {
    std::string own_member;
};
// Naming DjBase as a base puts its member before own_member when reading and when writing.
BOOST_DESCRIBE_STRUCT(DjDerived, (DjBase), (own_member))

// A type in a nested namespace needs the hooks brought in: lookup does not climb to quavel.
namespace dj_nested {
using quavel::tag_invoke;
struct DjNested {
    std::int32_t a = 0;
};
BOOST_DESCRIBE_STRUCT(DjNested, (), (a))
}  // namespace dj_nested

namespace {

using boost::json::parse;
using boost::system::error_code;

// Every member of DjAll is valid here, and the document reads to validAll(). Tests change one key
// at a time, so any failure comes from that key.
constexpr const char* kValidAll = R"({
    "flag": true, "real": 1.5, "i32": -7, "i64": -9000000000, "u64": 18446744073709551615, "u8": 200,
    "text": "hello", "list": [1, 2.5, 3], "inner": {"a": 4, "b": "in"}, "colour": "BLUE",
    "value": "v", "own": 0.25
})";

// Must match kValidAll member by member; the integer elements of "list" read back as the doubles
// 1.0 and 3.0.
DjAll validAll() {
    DjAll all;
    all.flag = true;
    all.real = 1.5;
    all.i32 = -7;
    all.i64 = -9000000000;
    all.u64 = std::numeric_limits<std::uint64_t>::max();
    all.u8 = 200;
    all.text = "hello";
    all.list = {1.0, 2.5, 3.0};
    all.inner = DjInner{4, "in"};
    all.colour = DjColour::BLUE;
    all.value = std::string("v");
    all.own = DjOwn{0.25};
    return all;
}

// Returns 0 for success, the value error_code uses for no error. Cases can then list expected
// codes as plain numbers.
int codeOf(const boost::system::result<DjAll>& result) {
    return result.has_error() ? result.error().value() : 0;
}

// ---------------------------------------------------------------------------------------------
// Error codes

TEST(JsonConversionError, CategoryNameNumbersAndMessages) {
    struct Case {
        JsonConversionError error;
        int number;
        const char* message;
    };
    // The case tables elsewhere compare against these numbers directly, so each number here fixes
    // the meaning of a bare code in them.
    const Case cases[] = {
        {JsonConversionError::exception, 16, "got exception"},
        {JsonConversionError::not_number, 26, "not a number"},
        {JsonConversionError::not_exact, 27, "not exact"},
        {JsonConversionError::not_null, 28, "value is not null"},
        {JsonConversionError::not_bool, 29, "value is not boolean"},
        {JsonConversionError::not_array, 30, "value is not an array"},
        {JsonConversionError::not_object, 31, "value is not an object"},
        {JsonConversionError::not_string, 32, "value is not a string"},
        {JsonConversionError::size_mismatch, 37, "source composite size does not match target size"},
        {JsonConversionError::exhausted_variants, 38, "exhausted all variants"},
        {JsonConversionError::unknown_name, 39, "unknown name"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const error_code ec = c.error;  // implicit: registered as an error code enum
        EXPECT_EQ(ec.value(), c.number);
        EXPECT_STREQ(ec.category().name(), "boost.json");
        EXPECT_EQ(&ec.category(), &jsonConversionCategory());
        EXPECT_EQ(ec.message(), c.message);
        // The eight-byte buffer is shorter than each message here. The full-text comparison
        // therefore holds only if the category returns its stored text rather than a copy cut to
        // the buffer.
        char buffer[8];
        EXPECT_STREQ(ec.category().message(c.number, buffer, sizeof buffer), c.message);
        EXPECT_TRUE(ec.failed());
    }
    // A number outside the table still gets a non-empty message.
    EXPECT_FALSE(jsonConversionCategory().message(12345).empty());
}

// ---------------------------------------------------------------------------------------------
// Member type rules: one member of a valid document replaced at a time

struct MemberCase {
    const char* key;
    const char* json;
    int error;  // 0: the read succeeds and `check` holds
    // Needed only when error is 0; failing cases leave it empty.
    std::function<bool(const DjAll&)> check = {};
};

boost::system::result<DjAll> readWithMember(const char* key, const boost::json::value& member) {
    // Parses a fresh copy each time, so a change never leaks into the next case.
    auto document = parse(kValidAll).as_object();
    // The key already exists in kValidAll, so this replaces the member rather than adding one.
    document[key] = member;
    return tryReadJson<DjAll>(document);
}

void runMemberCases(const std::vector<MemberCase>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " = " + c.json);
        const auto result = readWithMember(c.key, parse(c.json));
        // ASSERT returns from this helper at the first mismatching case, so later cases go
        // unreported while it fails.
        ASSERT_EQ(codeOf(result), c.error) << (result.has_error() ? result.error().message() : "");
        if (c.error == 0) {
            ASSERT_TRUE(c.check) << "a succeeding case needs a check";
            EXPECT_TRUE(c.check(*result));
        } else {
            // Every failure, whatever its code, must come from the shared boost.json category.
            EXPECT_STREQ(result.error().category().name(), "boost.json");
        }
    }
}

TEST(DescribedJson, ReadsAValidDocument) {
    const auto result = tryReadJson<DjAll>(parse(kValidAll));
    ASSERT_TRUE(result.has_value()) << result.error().message();
    EXPECT_EQ(*result, validAll());
    // readJson on the same document gives the same value as the try form.
    EXPECT_EQ(readJson<DjAll>(parse(kValidAll)), validAll());
}

TEST(DescribedJson, Booleans) {
    // Only the JSON true and false are accepted. Numbers, strings, null and containers give
    // not_bool, including 1 and 0.
    runMemberCases({
        {"flag", "true", 0, [](const DjAll& a) { return a.flag; }},
        {"flag", "false", 0, [](const DjAll& a) { return !a.flag; }},
        {"flag", "1", 29},
        {"flag", "0", 29},
        {"flag", "1.0", 29},
        {"flag", "\"true\"", 29},
        {"flag", "null", 29},
        {"flag", "[true]", 29},
        {"flag", "{}", 29},
    });
}

TEST(DescribedJson, Doubles) {
    // Any number kind is accepted, including the largest unsigned 64-bit integer. -0.0 keeps its
    // sign and the subnormal 1e-320 stays non-zero. Every non-number gives not_number.
    runMemberCases({
        {"real", "2", 0, [](const DjAll& a) { return a.real == 2.0; }},
        {"real", "-3", 0, [](const DjAll& a) { return a.real == -3.0; }},
        {"real", "18446744073709551615", 0, [](const DjAll& a) { return a.real == 18446744073709551615.0; }},
        {"real", "-0.0", 0, [](const DjAll& a) { return a.real == 0.0 && std::signbit(a.real); }},
        {"real", "1e-320", 0, [](const DjAll& a) { return a.real > 0.0 && a.real < 1e-300; }},
        {"real", "\"2\"", 26},
        {"real", "true", 26},
        {"real", "null", 26},
        {"real", "[]", 26},
        {"real", "{}", 26},
    });
}

TEST(DescribedJson, SignedThirtyTwoBit) {
    // A double is accepted when its value is a whole number in range, so 3.0, 1e3 and -0.0 read.
    // Out-of-range or fractional numbers give not_exact (27). Non-numbers give not_number (26),
    // even the string "1".
    runMemberCases({
        {"i32", "-1", 0, [](const DjAll& a) { return a.i32 == -1; }},
        {"i32", "2147483647", 0, [](const DjAll& a) { return a.i32 == 2147483647; }},
        {"i32", "-2147483648", 0, [](const DjAll& a) { return a.i32 == std::numeric_limits<std::int32_t>::min(); }},
        {"i32", "3.0", 0, [](const DjAll& a) { return a.i32 == 3; }},
        {"i32", "-2147483648.0", 0, [](const DjAll& a) { return a.i32 == std::numeric_limits<std::int32_t>::min(); }},
        {"i32", "2147483647.0", 0, [](const DjAll& a) { return a.i32 == 2147483647; }},
        {"i32", "1e3", 0, [](const DjAll& a) { return a.i32 == 1000; }},
        {"i32", "-0.0", 0, [](const DjAll& a) { return a.i32 == 0; }},
        {"i32", "2147483648", 27},
        {"i32", "-2147483649", 27},
        {"i32", "2147483648.0", 27},
        {"i32", "-2147483649.0", 27},
        {"i32", "2.5", 27},
        {"i32", "18446744073709551615", 27},
        {"i32", "1e300", 27},
        {"i32", "1e400", 27},
        {"i32", "\"1\"", 26},
        {"i32", "true", 26},
        {"i32", "null", 26},
        {"i32", "[1]", 26},
    });
}

TEST(DescribedJson, SignedSixtyFourBit) {
    // The double edges show that the range check works on the double's exact value. -2^63 is
    // representable and in range, while 9223372036854775807.0 rounds up to 2^63, one past the
    // maximum.
    runMemberCases({
        {"i64", "9223372036854775807", 0, [](const DjAll& a) { return a.i64 == std::numeric_limits<std::int64_t>::max(); }},
        {"i64", "-9223372036854775808", 0, [](const DjAll& a) { return a.i64 == std::numeric_limits<std::int64_t>::min(); }},
        {"i64", "-9223372036854775808.0", 0,
         [](const DjAll& a) { return a.i64 == std::numeric_limits<std::int64_t>::min(); }},
        {"i64", "1e18", 0, [](const DjAll& a) { return a.i64 == 1000000000000000000; }},
        {"i64", "9223372036854775808", 27},
        {"i64", "18446744073709551615", 27},
        {"i64", "9223372036854775807.0", 27},  // that double is 2^63
        {"i64", "-9223372036854777856.0", 27},  // the next double below -2^63
        {"i64", "0.5", 27},
        {"i64", "\"x\"", 26},
        {"i64", "null", 26},
    });
}

TEST(DescribedJson, UnsignedSixtyFourBit) {
    // 18446744073709549568 is 2^64 minus 2048, the largest double below 2^64, so it reads exactly.
    // Negative integers and -1.0 give not_exact, while -0.0 reads as 0.
    runMemberCases({
        {"u64", "2.0", 0, [](const DjAll& a) { return a.u64 == 2; }},
        {"u64", "0", 0, [](const DjAll& a) { return a.u64 == 0; }},
        {"u64", "-0.0", 0, [](const DjAll& a) { return a.u64 == 0; }},
        {"u64", "9223372036854775807", 0, [](const DjAll& a) { return a.u64 == 9223372036854775807u; }},
        {"u64", "18446744073709549568.0", 0, [](const DjAll& a) { return a.u64 == 18446744073709549568u; }},
        {"u64", "2.5", 27},
        {"u64", "-1", 27},
        {"u64", "-1.0", 27},
        {"u64", "-9223372036854775808", 27},
        {"u64", "18446744073709551616", 27},  // parsed as the double 2^64
        {"u64", "1e20", 27},
        {"u64", "\"2\"", 26},
        {"u64", "false", 26},
        {"u64", "null", 26},
        {"u64", "{}", 26},
    });
}

TEST(DescribedJson, UnsignedEightBit) {
    // The range check uses the target width, not 64 bits. 255 and 255.0 read, while 256 and any
    // negative value give not_exact.
    runMemberCases({
        {"u8", "0", 0, [](const DjAll& a) { return a.u8 == 0; }},
        {"u8", "255", 0, [](const DjAll& a) { return a.u8 == 255; }},
        {"u8", "255.0", 0, [](const DjAll& a) { return a.u8 == 255; }},
        {"u8", "256", 27},
        {"u8", "256.0", 27},
        {"u8", "255.5", 27},
        {"u8", "-1", 27},
        {"u8", "-0.5", 27},
        {"u8", "18446744073709551615", 27},
        {"u8", "\"1\"", 26},
        {"u8", "null", 26},
    });
}

TEST(DescribedJson, Strings) {
    // The explicit length 5 keeps the embedded NUL, where a constructor taking only a C string
    // would stop. The escapes must be decoded without cutting the text short.
    runMemberCases({
        {"text", "\"\"", 0, [](const DjAll& a) { return a.text.empty(); }},
        {"text", R"("a\u0000b\u00e9")", 0, [](const DjAll& a) { return a.text == std::string("a\0b\xc3\xa9", 5); }},
        {"text", "1", 32},
        {"text", "null", 32},
        {"text", "[\"a\"]", 32},
        {"text", "{}", 32},
        {"text", "true", 32},
    });
}

TEST(DescribedJson, Lists) {
    // A wrong element reports its own code, not_number; not_array is kept for a non-array. An
    // object whose key is "0" is still not an array.
    runMemberCases({
        {"list", "[]", 0, [](const DjAll& a) { return a.list.empty(); }},
        {"list", "[1, 2.5, -3, 18446744073709551615]", 0,
         [](const DjAll& a) { return a.list == std::vector<double>{1.0, 2.5, -3.0, 18446744073709551615.0}; }},
        {"list", "[1, 2, \"x\"]", 26},
        {"list", "[null]", 26},
        {"list", "[[1]]", 26},
        {"list", "\"x\"", 30},
        {"list", "{}", 30},
        {"list", "{\"0\": 1}", 30},
        {"list", "null", 30},
        {"list", "1", 30},
    });
}

TEST(DescribedJson, NestedStructures) {
    // Extra keys such as "c" are ignored. A missing member gives size_mismatch, and a wrong type
    // gives that member type's code. In the "b": 1 case, the missing "a" is found before "b" is
    // checked.
    runMemberCases({
        {"inner", R"({"a": 1, "b": "x"})", 0, [](const DjAll& a) { return a.inner == DjInner{1, "x"}; }},
        {"inner", R"({"b": "x", "a": 1, "c": null})", 0, [](const DjAll& a) { return a.inner == DjInner{1, "x"}; }},
        {"inner", "{}", 37},
        {"inner", R"({"a": 1})", 37},
        {"inner", R"({"b": 1})", 37},  // "a" is missing: the first member decides
        {"inner", R"({"a": "1", "b": 1})", 26},
        {"inner", R"({"a": 1, "b": 1})", 32},
        {"inner", R"({"A": 1, "b": "x"})", 37},
        {"inner", "[]", 31},
        {"inner", "[1, \"x\"]", 31},
        {"inner", "null", 31},
        {"inner", "\"x\"", 31},
    });
}

TEST(DescribedJson, Enumerations) {
    // Only exact, case-sensitive names match, so a trailing space, empty text or embedded NUL
    // gives unknown_name. Numbers give not_string, even 7, which is BLUE's value.
    runMemberCases({
        {"colour", "\"RED\"", 0, [](const DjAll& a) { return a.colour == DjColour::RED; }},
        {"colour", "\"GREEN\"", 0, [](const DjAll& a) { return a.colour == DjColour::GREEN; }},
        {"colour", "\"BLUE\"", 0, [](const DjAll& a) { return a.colour == DjColour::BLUE; }},
        {"colour", "\"green\"", 39},
        {"colour", "\"Green\"", 39},
        {"colour", "\"GREEN \"", 39},
        {"colour", "\"\"", 39},
        {"colour", "\"GREEN\\u0000\"", 39},
        {"colour", "1", 32},
        {"colour", "7", 32},
        {"colour", "null", 32},
        {"colour", "[\"GREEN\"]", 32},
    });
}

// Checks the alternative index as well as the value, so an int32 3 and a double 3.0 are told
// apart.
template <std::size_t I, class T>
std::function<bool(const DjAll&)> holds(T expected) {
    return [expected](const DjAll& a) { return a.value.index() == I && std::get<I>(a.value) == expected; };
}

TEST(DescribedJson, Variants) {
    // Alternatives are tried in declaration order (bool, int32, double, string), and the first
    // that reads wins. 3.0 is exact, so it lands in int32, and 2147483648 is one past int32, so it
    // falls to double. Null and containers match none and give exhausted_variants.
    runMemberCases({
        {"value", "true", 0, holds<0>(true)},
        {"value", "false", 0, holds<0>(false)},
        {"value", "3", 0, holds<1>(std::int32_t{3})},
        {"value", "3.0", 0, holds<1>(std::int32_t{3})},
        {"value", "-2147483648", 0, holds<1>(std::numeric_limits<std::int32_t>::min())},
        {"value", "2147483648", 0, holds<2>(2147483648.0)},
        {"value", "3.5", 0, holds<2>(3.5)},
        {"value", "5000000000", 0, holds<2>(5e9)},
        {"value", "18446744073709551615", 0, holds<2>(18446744073709551615.0)},
        {"value", "\"3\"", 0, holds<3>(std::string("3"))},
        {"value", "\"\"", 0, holds<3>(std::string())},
        {"value", "null", 38},
        {"value", "[]", 38},
        {"value", "[3]", 38},
        {"value", "{}", 38},
    });
}

TEST(DescribedJson, MembersWithTheirOwnReader) {
    const error_code invalidArgument = make_error_code(boost::system::errc::invalid_argument);
    runMemberCases({
        {"own", "2", 0, [](const DjAll& a) { return a.own.v == 2.0; }},
        {"own", "null", 0, [](const DjAll& a) { return a.own.v == -1.0; }},  // the reader's own rule
        {"own", "\"runtime\"", 16},
        {"own", "\"other\"", 16},
        {"own", "\"conversion\"", 28},
    });
    // A system_error's own code passes through, whatever its category.
    const auto system = readWithMember("own", "system");
    ASSERT_TRUE(system.has_error());
    EXPECT_EQ(system.error(), invalidArgument);
    const auto wrongType = readWithMember("own", boost::json::array{});
    ASSERT_TRUE(wrongType.has_error());
    // An array reaches to_number. Boost's error code from there passes through unchanged and is
    // not mapped to the local not_number.
    EXPECT_EQ(wrongType.error(), boost::json::error::not_number);
}

TEST(DescribedJson, OutOfMemoryInAnOwnReaderPassesThrough) {
    auto document = parse(kValidAll);
    document.as_object()["own"] = "oom";
    // bad_alloc escapes every entry point, throwing or not, instead of becoming the exception
    // code.
    EXPECT_THROW((void)tryReadJson<DjAll>(document), std::bad_alloc);
    EXPECT_THROW((void)readJson<DjAll>(document), std::bad_alloc);
    EXPECT_THROW((void)boost::json::try_value_to<DjAll>(document), std::bad_alloc);
    EXPECT_THROW((void)boost::json::value_to<DjAll>(document), std::bad_alloc);

    // Also from inside a list.
    const auto lists = parse(R"({"items": [], "values": [], "colours": [], "grid": [], "owns": [1, "oom"]})");
    EXPECT_THROW((void)tryReadJson<DjLists>(lists), std::bad_alloc);
}

// ---------------------------------------------------------------------------------------------
// Whole-structure rules

TEST(DescribedJson, NonObjectsFailWithNotObject) {
    // Any top-level value that is not an object gives not_object before any member is looked at.
    for (const char* json : {"null", "[]", "[true, 1.5]", "\"x\"", "1", "true"}) {
        SCOPED_TRACE(json);
        const auto result = tryReadJson<DjAll>(parse(json));
        ASSERT_TRUE(result.has_error());
        EXPECT_EQ(result.error(), JsonConversionError::not_object);
    }
}

TEST(DescribedJson, FirstFailingMemberInDescriptionOrderWins) {
    struct Case {
        const char* json;
        int error;
    };
    // "flag" comes first in the description. Its absence gives size_mismatch even though "real"
    // and "i32" are present with bad values.
    const Case all[] = {
        {"{}", 37},
        {R"({"real": "bad", "i32": "bad"})", 37},  // "flag" is missing
        {R"({"flag": 1, "real": "bad"})", 29},
    };
    for (const auto& c : all) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(codeOf(tryReadJson<DjAll>(parse(c.json))), c.error);
    }
    // Every key present, several of them bad: only the earliest one counts.
    auto document = parse(kValidAll).as_object();
    // colour would give not_string (32), u8 not_exact (27) and value exhausted_variants (38). u8
    // comes first in the description, so 27 is reported; once u8 is set to 3, colour's 32 comes
    // next.
    document["colour"] = 1;
    document["u8"] = 300;
    document["value"] = nullptr;
    EXPECT_EQ(codeOf(tryReadJson<DjAll>(document)), 27);
    document["u8"] = 3;
    EXPECT_EQ(codeOf(tryReadJson<DjAll>(document)), 32);

    // DjReordered is described as third, second, first, so each code belongs to the earliest
    // failing member in that order. A numeric "third" gives not_string even though the other two
    // are also bad. A fractional "second" gives not_exact before the missing "first" is noticed.
    const Case reordered[] = {
        {"{}", 37},
        {R"({"first": "x", "second": "y", "third": 1})", 32},
        {R"({"first": "x", "second": "y", "third": "t"})", 26},
        {R"({"first": "x", "second": 1, "third": "t"})", 26},
        {R"({"first": "x", "second": 2})", 37},
        {R"({"third": "t", "first": 1})", 37},
        {R"({"third": "t", "second": 2.5})", 27},
    };
    for (const auto& c : reordered) {
        SCOPED_TRACE(c.json);
        const auto result = tryReadJson<DjReordered>(parse(c.json));
        EXPECT_EQ(result.has_error() ? result.error().value() : 0, c.error);
    }
}

TEST(DescribedJson, ExtraKeysAndKeyOrderDoNotMatter) {
    const DjReordered expected{1, 2, "t"};
    // Near-miss keys such as "First", "firs" and "first_" are ignored; only the exact "first" is
    // read.
    for (const char* json : {R"({"first": 1, "second": 2, "third": "t"})", R"({"third": "t", "second": 2, "first": 1})",
                             R"({"second": 2, "comment": "ignored", "first": 1, "third": "t", "fourth": [null]})",
                             R"({"First": "x", "first": 1, "second": 2, "third": "t", "firs": {}, "first_": []})"}) {
        SCOPED_TRACE(json);
        const auto result = tryReadJson<DjReordered>(parse(json));
        ASSERT_TRUE(result.has_value()) << result.error().message();
        EXPECT_EQ(*result, expected);
    }
    auto document = parse(kValidAll).as_object();
    document["comment"] = "x";
    EXPECT_EQ(readJson<DjAll>(document), validAll());
}

TEST(DescribedJson, KeysAreCaseSensitive) {
    for (const char* key : {"Flag", "FLAG", "flag ", " flag", "fla"}) {
        SCOPED_TRACE(key);
        auto document = parse(kValidAll).as_object();
        // auto makes a copy, which is needed because erasing the key destroys the stored value.
        const auto value = document["flag"];
        document.erase("flag");
        document[key] = value;
        // Every renamed key leaves "flag" missing, so each case gives size_mismatch.
        EXPECT_EQ(codeOf(tryReadJson<DjAll>(document)), 37);
    }
}

TEST(DescribedJson, InheritedMembersComeFirst) {
    // Key order in the document does not matter; "base" is still read as the inherited member.
    const auto result = tryReadJson<DjDerived>(parse(R"({"own_member": "o", "base": 3})"));
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->base, 3);
    EXPECT_EQ(result->own_member, "o");
    EXPECT_EQ(codeOf(tryReadJson<DjAll>(parse("{}"))), 37);
    const auto missingBase = tryReadJson<DjDerived>(parse(R"({"own_member": 1})"));
    // The numeric "own_member" would give not_string, but the inherited "base" is checked first.
    // It is missing, so the result is size_mismatch.
    EXPECT_EQ(missingBase.error(), JsonConversionError::size_mismatch);
    // Written output also puts the inherited member first.
    EXPECT_EQ(boost::json::serialize(writeJson(*result)), R"({"base":3,"own_member":"o"})");
}

TEST(DescribedJson, ListsOfStructuresVariantsAndEnumerations) {
    const auto good = parse(R"({"items": [{"a": 1, "b": "x"}, {"b": "y", "a": 2}], "values": [true, 3, 3.5, "s"],
        "colours": ["RED", "BLUE"], "grid": [[1, 2], [], [3]], "owns": [1, null]})");
    const auto result = tryReadJson<DjLists>(good);
    ASSERT_TRUE(result.has_value()) << result.error().message();
    EXPECT_EQ(result->items, (std::vector<DjInner>{{1, "x"}, {2, "y"}}));
    EXPECT_EQ(result->values, (std::vector<DjValue>{true, std::int32_t{3}, 3.5, std::string("s")}));
    EXPECT_EQ(result->colours, (std::vector<DjColour>{DjColour::RED, DjColour::BLUE}));
    EXPECT_EQ(result->grid, (std::vector<std::vector<std::int32_t>>{{1, 2}, {}, {3}}));
    EXPECT_EQ(result->owns, (std::vector<DjOwn>{{1.0}, {-1.0}}));

    struct Case {
        const char* key;
        const char* json;
        int error;
    };
    // Each case spoils a later element, so the code must come from inside the list. A list of
    // lists reports the inner element's not_exact, and a non-array row gives not_array.
    const Case cases[] = {
        {"items", R"([{"a": 1, "b": "x"}, {"a": 2, "b": "y"}, {"a": 3}])", 37},
        {"items", R"([{"a": 1, "b": "x"}, {"a": 2, "b": "y"}, []])", 31},
        {"values", "[1, 2, null]", 38},
        {"colours", R"(["RED", "BLUE", "blue"])", 39},
        {"colours", R"(["RED", "BLUE", 7])", 32},
        {"grid", "[[1], [2], [3, 4.5]]", 27},
        {"grid", "[[1], [2], 3]", 30},
        {"owns", R"([1, 2, "runtime"])", 16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        // Copies the good object, so each case changes one key only.
        auto document = good.as_object();
        document[c.key] = parse(c.json);
        const auto read = tryReadJson<DjLists>(document);
        EXPECT_EQ(read.has_error() ? read.error().value() : 0, c.error);
    }
}

// The caller's object is left as it was when a read fails.
TEST(DescribedJson, NoPartialResults) {
    DjAll target = validAll();
    auto document = parse(kValidAll).as_object();
    // "flag" and "real" come before "list" in the description and now carry new valid values. An
    // unchanged target shows that neither was stored before the failure.
    document["flag"] = false;
    document["real"] = 9.0;
    document["list"] = parse("[7, 8, \"bad\"]");
    EXPECT_EQ(json_detail::readInto(document, target), JsonConversionError::not_number);
    EXPECT_EQ(target, validAll());

    std::vector<double> list = {42.0};
    // A failing element leaves the original list in place, not a shortened or partly filled one.
    EXPECT_EQ(json_detail::readInto(parse("[1, 2, null]"), list), JsonConversionError::not_number);
    EXPECT_EQ(list, std::vector<double>{42.0});

    DjValue value = std::string("kept");
    EXPECT_EQ(json_detail::readInto(parse("null"), value), JsonConversionError::exhausted_variants);
    EXPECT_EQ(value, DjValue(std::string("kept")));

    DjColour colour = DjColour::GREEN;
    // An unknown name leaves GREEN in place.
    EXPECT_EQ(json_detail::readInto(parse("\"PURPLE\""), colour), JsonConversionError::unknown_name);
    EXPECT_EQ(colour, DjColour::GREEN);
}

TEST(DescribedJson, ReadJsonThrowsSystemErrorWithTheCode) {
    struct Case {
        const char* json;
        JsonConversionError error;
    };
    const Case cases[] = {
        {"[]", JsonConversionError::not_object},
        {"{}", JsonConversionError::size_mismatch},
        {R"({"third": "t", "second": "2", "first": 1})", JsonConversionError::not_number},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        try {
            (void)readJson<DjReordered>(parse(c.json));
            ADD_FAILURE() << "no exception";
        } catch (const boost::system::system_error& e) {
            EXPECT_EQ(e.code(), c.error);
            EXPECT_STREQ(e.code().category().name(), "boost.json");
            // The exception text includes the code's message.
            EXPECT_NE(std::string(e.what()).find(e.code().message()), std::string::npos) << e.what();
        }
    }
}

TEST(DescribedJson, BoostConversionsRouteThroughOurRules) {
    // Boost's own described-structure conversion would report its own codes; ours must win.
    const auto empty = parse("{}");
    // An empty object gives the local size_mismatch, number 37 in the local category, not a Boost
    // code.
    const auto tried = boost::json::try_value_to<DjReordered>(empty);
    ASSERT_TRUE(tried.has_error());
    EXPECT_EQ(tried.error(), JsonConversionError::size_mismatch);
    EXPECT_EQ(tried.error().value(), 37);
    EXPECT_EQ(&tried.error().category(), &jsonConversionCategory());
    try {
        (void)boost::json::value_to<DjReordered>(empty);
        ADD_FAILURE() << "no exception";
    } catch (const boost::system::system_error& e) {
        EXPECT_EQ(e.code(), JsonConversionError::size_mismatch);
    }

    EXPECT_EQ(boost::json::value_to<DjAll>(parse(kValidAll)), validAll());
    // Boost's vector conversion calls the element hook, so the second element's size_mismatch
    // comes back with the local code.
    const auto list = boost::json::try_value_to<std::vector<DjInner>>(parse(R"([{"a": 1, "b": "x"}, {"a": 1}])"));
    ASSERT_TRUE(list.has_error());
    EXPECT_EQ(list.error(), JsonConversionError::size_mismatch);

    // Enumerations too: case-sensitive names, our codes.
    EXPECT_EQ(boost::json::value_to<DjColour>(boost::json::value("GREEN")), DjColour::GREEN);
    EXPECT_EQ(boost::json::try_value_to<DjColour>(boost::json::value("green")).error(), JsonConversionError::unknown_name);
    EXPECT_EQ(boost::json::try_value_to<DjColour>(boost::json::value(1)).error(), JsonConversionError::not_string);

    // And writing.
    EXPECT_EQ(boost::json::serialize(boost::json::value_from(DjReordered{1, 2, "t"})), R"({"third":"t","second":2,"first":1})");
    EXPECT_EQ(boost::json::value_from(DjColour::BLUE), boost::json::value("BLUE"));
}

TEST(DescribedJson, NestedNamespaceTypesRouteThroughOurRulesWithTheUsingDeclaration) {
    const auto tried = boost::json::try_value_to<dj_nested::DjNested>(parse("{}"));
    ASSERT_TRUE(tried.has_error());
    EXPECT_EQ(tried.error(), JsonConversionError::size_mismatch);
    // A 2.5 for an int32 member gives the local not_exact, so the nested type reaches these rules
    // through the using-declaration.
    EXPECT_EQ(boost::json::try_value_to<dj_nested::DjNested>(parse(R"({"a": 2.5})")).error(),
              JsonConversionError::not_exact);
    EXPECT_EQ(boost::json::value_to<dj_nested::DjNested>(parse(R"({"a": 2.0})")).a, 2);
}

// ---------------------------------------------------------------------------------------------
// Writing

std::vector<std::string> keysOf(const boost::json::value& v) {
    std::vector<std::string> keys;
    // boost::json::object keeps insertion order, so the keys come out in the order they were
    // written.
    for (const auto& entry : v.as_object()) {
        keys.emplace_back(entry.key());
    }
    return keys;
}

TEST(DescribedJson, WritesInDescriptionOrder) {
    const auto written = writeJson(validAll());
    EXPECT_EQ(keysOf(written), (std::vector<std::string>{"flag", "real", "i32", "i64", "u64", "u8", "text", "list",
                                                         "inner", "colour", "value", "own"}));
    const auto& o = written.as_object();
    EXPECT_EQ(o.at("flag").kind(), boost::json::kind::bool_);
    EXPECT_EQ(o.at("real").kind(), boost::json::kind::double_);
    // Signed members of any width write as int64 and unsigned ones as uint64, so i32 and u8 are
    // widened.
    EXPECT_EQ(o.at("i32").kind(), boost::json::kind::int64);
    EXPECT_EQ(o.at("i64").kind(), boost::json::kind::int64);
    EXPECT_EQ(o.at("u64").kind(), boost::json::kind::uint64);
    EXPECT_EQ(o.at("u8").kind(), boost::json::kind::uint64);
    EXPECT_EQ(o.at("list").as_array().size(), 3u);
    // Whole-valued doubles stay doubles, serialised as 1E0, and are not turned into integers.
    EXPECT_EQ(o.at("list").as_array()[0].kind(), boost::json::kind::double_);
    EXPECT_EQ(keysOf(o.at("inner")), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(o.at("colour"), boost::json::value("BLUE"));
    EXPECT_EQ(boost::json::serialize(written),
              R"({"flag":true,"real":1.5E0,"i32":-7,"i64":-9000000000,"u64":18446744073709551615,"u8":200,)"
              R"("text":"hello","list":[1E0,2.5E0,3E0],"inner":{"a":4,"b":"in"},"colour":"BLUE","value":"v",)"
              R"("own":2.5E-1})");

    // Even with default values, the keys follow the description and not the declaration.
    EXPECT_EQ(keysOf(writeJson(DjReordered{})), (std::vector<std::string>{"third", "second", "first"}));
}

TEST(DescribedJson, WritesEnumerationsByNameOrNumber) {
    struct Case {
        DjColour colour;
        boost::json::value expected;
    };
    const Case cases[] = {
        {DjColour::RED, "RED"},
        {DjColour::GREEN, "GREEN"},
        {DjColour::BLUE, "BLUE"},
        {static_cast<DjColour>(5), std::int64_t{5}},
        {static_cast<DjColour>(-3), std::int64_t{-3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.colour));
        EXPECT_EQ(writeJson(c.colour), c.expected);
        EXPECT_EQ(writeJson(c.colour).kind(), c.expected.kind());
    }
    // An unnamed value written as a number does not read back.
    EXPECT_EQ(tryReadJson<DjColour>(writeJson(static_cast<DjColour>(5))).error(), JsonConversionError::not_string);
}

TEST(DescribedJson, WritesVariantsByAlternative) {
    struct Case {
        DjValue value;
        const char* text;
    };
    const Case cases[] = {
        {true, "true"}, {std::int32_t{3}, "3"}, {3.5, "3.5E0"}, {std::string("3"), "\"3\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(boost::json::serialize(writeJson(c.value)), c.text);
    }
}

TEST(DescribedJson, RoundTrips) {
    DjAll all = validAll();
    EXPECT_EQ(readJson<DjAll>(parse(boost::json::serialize(writeJson(all)))), all);
    // Each alternative comes back as the same alternative, including a negative int32 and a
    // fractional double.
    for (DjValue value : {DjValue(false), DjValue(std::int32_t{-5}), DjValue(0.5), DjValue(std::string("x"))}) {
        all.value = value;
        EXPECT_EQ(readJson<DjAll>(writeJson(all)), all);
    }
    // A double with a whole value comes back as the integer alternative: that is the variant rule.
    all.value = 3.0;
    EXPECT_EQ(readJson<DjAll>(writeJson(all)).value, DjValue(std::int32_t{3}));

    DjLists lists;
    lists.items = {{1, "x"}, {2, "y"}};
    lists.values = {true, std::int32_t{3}, 3.5, std::string("s")};
    lists.colours = {DjColour::GREEN};
    lists.grid = {{}, {1, 2}};
    lists.owns = {{0.5}};
    // Lists of lists, including an empty row, and own-reader elements survive a serialise and
    // parse.
    EXPECT_EQ(readJson<DjLists>(parse(boost::json::serialize(writeJson(lists)))), lists);
    EXPECT_EQ(boost::json::serialize(writeJson(lists)),
              R"({"items":[{"a":1,"b":"x"},{"a":2,"b":"y"}],"values":[true,3,3.5E0,"s"],"colours":["GREEN"],)"
              R"("grid":[[],[1,2]],"owns":[5E-1]})");
}

// ---------------------------------------------------------------------------------------------
// Hostile input

TEST(DescribedJson, HugeArraysOfWrongElementsFailOnTheFirst) {
    boost::json::array strings(1000000, boost::json::value("x"));
    // With a million non-numbers, the read must stop at the first one with not_number.
    EXPECT_EQ(readWithMember("list", strings).error(), JsonConversionError::not_number);

    boost::json::array numbers(1000000, boost::json::value(1.0));
    // Only the final element is bad, so the whole array is walked before the failure.
    numbers.back() = "x";
    EXPECT_EQ(readWithMember("list", numbers).error(), JsonConversionError::not_number);
    numbers.back() = 2.0;
    const auto result = readWithMember("list", numbers);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->list.size(), 1000000u);

    // Each object lacks "b", so the first element already fails with size_mismatch.
    boost::json::array objects(100000, boost::json::object{{"a", 1}});
    auto lists = parse(R"({"values": [], "colours": [], "grid": [], "owns": []})").as_object();
    lists["items"] = objects;
    EXPECT_EQ(tryReadJson<DjLists>(lists).error(), JsonConversionError::size_mismatch);
}

TEST(DescribedJson, DeepNestingFailsCleanly) {
    constexpr std::size_t kDepth = 20000;
    // kDepth opening brackets followed by kDepth closing ones form a single array nested 20000
    // deep.
    const std::string arrays = std::string(kDepth, '[') + std::string(kDepth, ']');
    std::string objects;
    for (std::size_t i = 0; i < kDepth; ++i) {
        // Each step opens an object whose "a" holds the next level; the innermost value is the
        // number 1.
        objects += R"({"a":)";
    }
    objects += "1";
    objects += std::string(kDepth, '}');

    // Boost's default depth limit already refuses these.
    boost::system::error_code ec;
    (void)parse(arrays, ec);
    // Without a raised limit, parse reports too_deep at this depth.
    EXPECT_EQ(ec, boost::json::error::too_deep);

    boost::json::parse_options options;
    // Raises the parser's limit just above the depth so the deep documents can be built and handed
    // to the reader.
    options.max_depth = kDepth + 10;
    const auto deepArray = parse(arrays, {}, options);
    const auto deepObject = parse(objects, {}, options);

    EXPECT_EQ(tryReadJson<DjAll>(deepArray).error(), JsonConversionError::not_object);
    // The outer "a" holds an object, not a number, so the read fails at the first level without
    // descending.
    EXPECT_EQ(tryReadJson<DjInner>(deepObject).error(), JsonConversionError::not_number);
    EXPECT_EQ(readWithMember("list", deepArray).error(), JsonConversionError::not_number);
    // A nested array matches no variant alternative.
    EXPECT_EQ(readWithMember("value", deepArray).error(), JsonConversionError::exhausted_variants);
    EXPECT_EQ(readWithMember("inner", deepObject).error(), JsonConversionError::not_number);
    EXPECT_EQ(readWithMember("inner", deepArray).error(), JsonConversionError::not_object);
    auto lists = parse(R"({"items": [], "values": [], "colours": [], "owns": []})").as_object();
    lists["grid"] = deepArray;
    // The grid's first row is an array whose first element is itself an array, not an int32, so
    // not_number comes after two levels.
    EXPECT_EQ(tryReadJson<DjLists>(lists).error(), JsonConversionError::not_number);
}

}  // namespace
}  // namespace quavel
