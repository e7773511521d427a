/*
 * Checks the error vocabulary and ErrorObject through their public functions: the number/name
 * table and its two lookups, building an ErrorObject from a code, a message and trailing
 * arguments, equality, message formatting, and conversion to and from boost::json values. The
 * formatting tests fix when formatErrorMessage substitutes and when it returns the format string
 * untouched. These cover the parameter count limit, width and precision limits, the total output
 * size limit and independence from the process locale. The reader tests split input into accepted
 * objects and everything else, which must become fallbackErrorObject() without throwing. The
 * writer tests fix key order, JSON kinds and the round trip through serialized text.
 */
#include "quavel_json_common/json_common/logging/error_object.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <clocale>
#include <cmath>
#include <cstdint>
#include <limits>
#include <locale>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quavel {
namespace {

using boost::json::parse;

// ---------------------------------------------------------------------------------------------
// Number/name table

struct CodeRow {
    // Raw code value, compared against kErrorCodeTable[i].number and also cast to ErrorCodeEnum to
    // exercise the enum overload of errorCodeToName.
    std::uint64_t number;
    // Views a string literal, so size() is the character count the table's length field must
    // equal, e.g. 4 for "NONE".
    std::string_view name;
};

// Written out independently of the implementation's table so a drift in either shows up.
constexpr CodeRow kExpectedCodes[] = {
    {0x0, "NONE"},
    {0x1000, "CONNECTION_NOT_ESTABLISHED"},
    {0x1001, "ALREADY_CONNECTED"},
    {0x1002, "CONNECTION_FAILED"},
    {0x1003, "CONNECTION_BROKEN"},
    {0x1004, "CONNECTION_WAS_CLOSED"},
    {0x1005, "FAILED_TO_WRITE_TO_SOCKET"},
    {0x1006, "FAILED_TO_READ_FROM_SOCKET"},
    {0x1007, "OPERATION_TIMED_OUT"},
    {0x1008, "CONNECTION_DNS_ERROR"},
    {0x1009, "CONNECTION_HTTP_ERROR"},
    {0x100A, "UNAUTHORIZED"},
    {0x100B, "FAILED_TO_ESTABLISH_WEBSOCKET_CONNECTION"},
    {0x100C, "PROTOCOL_VERSION_MISMATCH"},
    {0x2000, "JSON_MALFORMED"},
    {0x2001, "JSON_OBJECT_EXPECTED"},
    {0x2002, "ENDPOINT_NOT_FOUND"},
    {0x2003, "TYPE_NAME_UNKNOWN"},
    {0x4000, "PARAMETER_MISSING"},
    {0x4001, "PARAMETER_FORMAT_INVALID"},
    {0x4002, "PARAMETER_FORMAT_INVALID_HINT"},
    {0x4003, "PARAMETER_IS_NOT_A_NUMBER"},
    {0x4004, "PARAMETER_VALUE_TOO_HIGH"},
    {0x4005, "PARAMETER_VALUE_TOO_LOW"},
    {0x4006, "PARAMETER_RELATIVE_CONSTRAINT_VIOLATED"},
    {0x4007, "PARAMETER_CONSTRAINT_VIOLATED"},
    {0x4008, "RAMP_ODR_CONSTRAINT_VIOLATED"},
    {0x4009, "PARAMETER_COMBINATION_INVALID"},
    {0x400A, "PARAMETER_VALUES_TOO_CLOSE"},
    {0x400B, "PARAMETER_STRING_LENGTH_INVALID"},
    {0x400C, "PARAMETER_VECTOR_SIZE_INVALID"},
    {0x400D, "PARAMETER_SYMBOLIC_PATH_INVALID"},
    {0x400E, "PROPERTY_OBJECT_MISSING"},
    {0x400F, "INVALID_PARAMETER"},
    {0x4010, "ID_NOT_FOUND"},
    {0x8000, "SETTINGS_NOT_APPLIED"},
    {0x8001, "SETTING_OK_BUT_NOT_COMMITTED"},
    {0x8002, "TLS_NOT_SUPPORTED_BY_LIBRARY"},
    {0x8003, "TLS_SETUP_FAILED"},
    {0x8004, "TLS_HANDSHAKE_FAILED"},
    {0x8005, "TLS_CERTIFICATE_INVALID"},
    {0x8006, "TLS_PRIVATE_KEY_INVALID"},
    {0x8007, "TLS_KEY_CERTIFICATE_MISMATCH"},
    {0x8008, "TLS_CERTIFICATE_EXPIRED"},
    {0x10000, "STOP_CONDITION_MISCONFIGURED"},
    {0x10001, "STOP_CONDITION_TRIGGERED"},
    {0x10002, "STOPPED_MANUALLY_BEFORE_RUN"},
    {0x10003, "STOPPED_MANUALLY"},
    {0x20000, "RESOURCE_CREATION_FAILED"},
    {0x20001, "RESOURCE_TYPE_MISMATCH"},
    {0x20002, "RESOURCE_CONTENT_INVALID"},
    {0x20003, "RESOURCE_NOT_WRITABLE"},
    {0x40000, "QUEUE_BYPASS_NOT_ALLOWED"},
    {0x40001, "QUEUE_FULL"},
    {0x40002, "RESULT_DATA_DISCARDED"},
    {0x80000, "FILE_NOT_FOUND"},
    {0x80001, "FILE_COULD_NOT_BE_OPENED"},
    {0x80002, "FILE_COULD_NOT_BE_CLOSED"},
    {0x80003, "FILE_COULD_NOT_BE_READ"},
    {0x80004, "FILE_COULD_NOT_BE_WRITTEN"},
    {0x80005, "FILE_IS_EMPTY"},
    {0x80006, "FILE_VERSION_NOT_SUPPORTED"},
    {0x100000, "POT_STATUS_MISMATCH"},
    {0x100001, "PSEUDO_GAL_NEEDS_GAL"},
    {0x100002, "POTENTIOSTAT_COUPLING_MISMATCH"},
    {0x100003, "HARDWARE_CONFIGURATION_ISSUE"},
    {0x100004, "POTENTIOSTAT_SWITCH_ON_ISSUE"},
    {0x200000, "CALIBRATION_TYPE_UNKNOWN"},
    {0x200001, "CALIBRATION_GAIN_CALIB_ERROR"},
    {0x200002, "CALIBRATION_NO_SETTINGS"},
    {0x200003, "CALIBRATION_ERROR"},
    {0x200004, "PREMATURELY_STOPPED"},
    {0x400000, "OUT_OF_MEMORY"},
    {0x800000, "UNEXPECTED_EXCEPTION"},
    {0xBADF00D, "UNKNOWN_ERR"},
};

// The count is checked with ASSERT first so the loop can never index past the end of either array
// when the tables differ in size.
TEST(ErrorCodeTable, HoldsExactlyTheVocabularyInOrder) {
    ASSERT_EQ(kErrorCodeCount, std::size(kExpectedCodes));
    for (std::size_t i = 0; i < kErrorCodeCount; ++i) {
        SCOPED_TRACE(kExpectedCodes[i].name);
        EXPECT_EQ(kErrorCodeTable[i].number, kExpectedCodes[i].number);
        EXPECT_EQ(std::string_view(kErrorCodeTable[i].name), kExpectedCodes[i].name);
        // The table carries a precomputed length next to each name; it must match the name
        // exactly, e.g. 24 for "CONNECTION_NOT_ESTABLISHED".
        EXPECT_EQ(kErrorCodeTable[i].length, kExpectedCodes[i].name.size());
    }
    // The two ends are pinned separately from the loop: the first row is code 0 and the last row
    // is UNKNOWN_ERR.
    EXPECT_EQ(kErrorCodeTable[0].number, 0u);
    EXPECT_EQ(std::string_view(kErrorCodeTable[kErrorCodeCount - 1].name), "UNKNOWN_ERR");
    EXPECT_EQ(kErrorCodeTable[kErrorCodeCount - 1].number, 0xBADF00Du);
    // 0xBADF00D written in decimal is 195948557, the form the JSON reader tests below use for
    // UNKNOWN_ERR.
    EXPECT_EQ(static_cast<std::uint64_t>(ErrorCodeEnum::UNKNOWN_ERR), 195948557u);
}

// Every row must survive three lookups: the name from the raw uint64, the name from the enum, and
// the number back from the name.
TEST(ErrorCodeTable, BothLookupsAgreeForEveryRow) {
    for (const auto& row : kExpectedCodes) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(errorCodeToName(row.number), row.name);
        EXPECT_EQ(errorCodeToName(static_cast<ErrorCodeEnum>(row.number)), row.name);
        // errorCodeFromName yields the enum, so it is cast back to uint64 to compare with the raw
        // row number.
        EXPECT_EQ(static_cast<std::uint64_t>(errorCodeFromName(row.name)), row.number);
    }
}

// Values that fall between rows are mapped to the name "UNKNOWN_ERR" rather than rejected: 0x0FFF
// sits just below the first block, 0x100D is one past 0x100C, and 0xBADF00E is one past
// UNKNOWN_ERR's own number. uint64 max is also covered, and the enum overload receives the same
// values through static_cast.
TEST(ErrorCodeTable, UnlistedNumbersGiveUnknownErr) {
    for (std::uint64_t number : {std::uint64_t{1}, std::uint64_t{12345}, std::uint64_t{0x0FFF}, std::uint64_t{0x100D},
                                 std::uint64_t{0xBADF00E}, std::numeric_limits<std::uint64_t>::max()}) {
        SCOPED_TRACE(number);
        EXPECT_EQ(errorCodeToName(number), "UNKNOWN_ERR");
        EXPECT_EQ(errorCodeToName(static_cast<ErrorCodeEnum>(number)), "UNKNOWN_ERR");
    }
}

TEST(ErrorCodeTable, NameLookupIsExactAndCaseSensitive) {
    using namespace std::string_view_literals;
    // "NONE\0"sv has length 5 because it includes the NUL. A lookup that compared C strings and
    // stopped at the first NUL would wrongly match NONE.
    for (std::string_view name : {"none"sv, "None"sv, " NONE"sv, "NONE "sv, "NON"sv, "NONEE"sv, ""sv,
                                  "connection_broken"sv, "CONNECTION_BROKEN\n"sv, "UNKNOWN"sv, "NONE\0"sv}) {
        SCOPED_TRACE(std::string(name));
        EXPECT_EQ(errorCodeFromName(name), ErrorCodeEnum::UNKNOWN_ERR);
    }
    // A name that is a prefix of a longer one must not match the longer row, nor vice versa.
    EXPECT_EQ(errorCodeFromName("PARAMETER_FORMAT_INVALID"), ErrorCodeEnum::PARAMETER_FORMAT_INVALID);
    EXPECT_EQ(errorCodeFromName("PARAMETER_FORMAT_INVALID_HINT"), ErrorCodeEnum::PARAMETER_FORMAT_INVALID_HINT);
    // STOPPED_MANUALLY_BEFORE_RUN (0x10002) precedes STOPPED_MANUALLY (0x10003), so an in-order
    // prefix scan would hit the longer name first.
    EXPECT_EQ(errorCodeFromName("STOPPED_MANUALLY"), ErrorCodeEnum::STOPPED_MANUALLY);
}

// ---------------------------------------------------------------------------------------------
// Construction and equality

TEST(ErrorObject, DefaultIsNoError) {
    // A default ErrorObject is code NONE with the default message and no parameters.
    const ErrorObject error;
    EXPECT_EQ(error.number, ErrorCodeEnum::NONE);
    EXPECT_EQ(error.message, "no error occoured");
    EXPECT_TRUE(error.message_parameters.empty());
    EXPECT_TRUE(error.isNone());
    // The bool conversion is false for NONE and true for the fallback below, so testing the object
    // as a condition asks whether an error is present.
    EXPECT_FALSE(static_cast<bool>(error));
}

TEST(ErrorObject, FallbackIsUnknownErr) {
    // fallbackErrorObject() is also what every rejected JSON input turns into; the reader tests
    // compare against it.
    const ErrorObject fallback = fallbackErrorObject();
    EXPECT_EQ(fallback.number, ErrorCodeEnum::UNKNOWN_ERR);
    EXPECT_EQ(fallback.message, "an unknown error occured");
    EXPECT_TRUE(fallback.message_parameters.empty());
    EXPECT_TRUE(static_cast<bool>(fallback));
}

// Each argument after the message becomes one ErrorParameter, with the variant alternative chosen
// by kind. Index 0 holds bool, 1 floating point, 2 signed integers, 3 unsigned integers and 4
// text. Text covers char pointers, references to them, std::string lvalues and temporaries,
// literals and string_view.
TEST(ErrorObject, ParametersTakeTheAlternativeOfTheirKind) {
    const char* pointer = "ptr";
    const char* const& pointerRef = pointer;
    std::string lvalue = "lvalue";
    const std::string constLvalue = "const";
    std::string_view view = "view";
    // The float 2.5f is exactly representable, so after widening it equals the double 2.5. The
    // uint8_t 7 lands in the unsigned alternative as the number 7, not as a character.
    const ErrorObject error(ErrorCodeEnum::INVALID_PARAMETER, "fmt", true, 1.5, 2.5f, -3, std::int64_t{-4},
                            std::uint64_t{5}, 6u, static_cast<std::uint8_t>(7), static_cast<std::int16_t>(-8),
                            pointer, pointerRef, lvalue, constLvalue, std::string("temp"), "literal", view);
    EXPECT_EQ(error.number, ErrorCodeEnum::INVALID_PARAMETER);
    EXPECT_EQ(error.message, "fmt");
    // in_place_index names the alternative explicitly, so the expected values do not depend on the
    // converting constructor under test.
    const std::vector<ErrorParameter> expected = {
        ErrorParameter(std::in_place_index<0>, true),
        ErrorParameter(std::in_place_index<1>, 1.5),
        ErrorParameter(std::in_place_index<1>, 2.5),
        ErrorParameter(std::in_place_index<2>, -3),
        ErrorParameter(std::in_place_index<2>, -4),
        ErrorParameter(std::in_place_index<3>, 5u),
        ErrorParameter(std::in_place_index<3>, 6u),
        ErrorParameter(std::in_place_index<3>, 7u),
        ErrorParameter(std::in_place_index<2>, -8),
        ErrorParameter(std::in_place_index<4>, "ptr"),
        ErrorParameter(std::in_place_index<4>, "ptr"),
        ErrorParameter(std::in_place_index<4>, "lvalue"),
        ErrorParameter(std::in_place_index<4>, "const"),
        ErrorParameter(std::in_place_index<4>, "temp"),
        ErrorParameter(std::in_place_index<4>, "literal"),
        ErrorParameter(std::in_place_index<4>, "view"),
    };
    ASSERT_EQ(error.message_parameters.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        // The index is compared before the values so a kind mismatch is reported as such; the
        // whole-parameter comparison would also fail but says less.
        EXPECT_EQ(error.message_parameters[i].index(), expected[i].index());
        EXPECT_EQ(error.message_parameters[i], expected[i]);
    }
    // Lvalue texts are copied, not moved from.
    EXPECT_EQ(lvalue, "lvalue");
    EXPECT_EQ(constLvalue, "const");
}

TEST(ErrorObject, NoTrailingArgumentsGiveNoParameters) {
    // Construction stores the message as given, placeholders included; substitution happens only
    // when formatting.
    const ErrorObject error(ErrorCodeEnum::QUEUE_FULL, "queue full {0}");
    EXPECT_EQ(error.number, ErrorCodeEnum::QUEUE_FULL);
    EXPECT_EQ(error.message, "queue full {0}");
    EXPECT_TRUE(error.message_parameters.empty());
}

// The extreme values must not pass through a narrower type or through double, which would lose
// precision at these magnitudes.
TEST(ErrorObject, ExtremeIntegersKeepTheirValues) {
    const ErrorObject error(ErrorCodeEnum::NONE, "", std::numeric_limits<std::int64_t>::min(),
                            std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(std::get<2>(error.message_parameters[0]), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(std::get<3>(error.message_parameters[1]), std::numeric_limits<std::uint64_t>::max());
}

// A copy is deep: changing the copy's message and its text parameter leaves the original
// untouched.
TEST(ErrorObject, CopiesAreIndependent) {
    ErrorObject original(ErrorCodeEnum::FILE_IS_EMPTY, "file {0}", std::string("a"));
    ErrorObject copy = original;
    copy.message = "changed";
    std::get<4>(copy.message_parameters[0]) = "b";
    EXPECT_EQ(original.message, "file {0}");
    EXPECT_EQ(std::get<4>(original.message_parameters[0]), "a");

    ErrorObject assigned;
    // Copy assignment and move construction must both yield objects equal to the source; the
    // moved-from object is not inspected.
    assigned = original;
    EXPECT_EQ(assigned, original);
    ErrorObject moved = std::move(assigned);
    EXPECT_EQ(moved, original);
}

// Equality compares the number, the message and every parameter in order, including the variant
// alternative. The same value held as int64 and uint64, int and double, bool and int, or text and
// number is therefore unequal. Doubles compare with ==, so NaN never matches and 0.0 equals -0.0.
TEST(ErrorObject, Equality) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        ErrorObject a;
        ErrorObject b;
        bool equal;
    };
    const Case cases[] = {
        {"defaults", ErrorObject(), ErrorObject(), true},
        {"same", ErrorObject(ErrorCodeEnum::QUEUE_FULL, "m", 1, "x"), ErrorObject(ErrorCodeEnum::QUEUE_FULL, "m", 1, "x"),
         true},
        {"number differs", ErrorObject(ErrorCodeEnum::QUEUE_FULL, "m"), ErrorObject(ErrorCodeEnum::FILE_NOT_FOUND, "m"),
         false},
        {"message differs", ErrorObject(ErrorCodeEnum::QUEUE_FULL, "m"), ErrorObject(ErrorCodeEnum::QUEUE_FULL, "n"),
         false},
        {"length differs", ErrorObject(ErrorCodeEnum::QUEUE_FULL, "m", 1), ErrorObject(ErrorCodeEnum::QUEUE_FULL, "m"),
         false},
        {"order differs", ErrorObject(ErrorCodeEnum::QUEUE_FULL, "m", 1, 2),
         ErrorObject(ErrorCodeEnum::QUEUE_FULL, "m", 2, 1), false},
        {"signed vs unsigned", ErrorObject(ErrorCodeEnum::QUEUE_FULL, "m", std::int64_t{5}),
         ErrorObject(ErrorCodeEnum::QUEUE_FULL, "m", std::uint64_t{5}), false},
        {"int vs double", ErrorObject(ErrorCodeEnum::QUEUE_FULL, "m", 5), ErrorObject(ErrorCodeEnum::QUEUE_FULL, "m", 5.0),
         false},
        {"bool vs int", ErrorObject(ErrorCodeEnum::QUEUE_FULL, "m", true), ErrorObject(ErrorCodeEnum::QUEUE_FULL, "m", 1),
         false},
        {"text vs number", ErrorObject(ErrorCodeEnum::QUEUE_FULL, "m", "1"), ErrorObject(ErrorCodeEnum::QUEUE_FULL, "m", 1),
         false},
        {"NaN", ErrorObject(ErrorCodeEnum::QUEUE_FULL, "m", nan), ErrorObject(ErrorCodeEnum::QUEUE_FULL, "m", nan), false},
        {"zero signs", ErrorObject(ErrorCodeEnum::QUEUE_FULL, "m", 0.0), ErrorObject(ErrorCodeEnum::QUEUE_FULL, "m", -0.0),
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case is checked in both directions, and != must be the exact negation of ==.
        EXPECT_EQ(c.a == c.b, c.equal);
        EXPECT_EQ(c.b == c.a, c.equal);
        EXPECT_EQ(c.a != c.b, !c.equal);
    }
    // Even the very same object holding NaN is not equal to itself.
    const ErrorObject withNan(ErrorCodeEnum::QUEUE_FULL, "m", nan);
    // Equality is therefore not reflexive here; a lookup that relies on == will never find an
    // ErrorObject that holds NaN.
    EXPECT_FALSE(withNan == withNan);
}

// ---------------------------------------------------------------------------------------------
// Formatter

std::string formatted(std::string_view format, const std::vector<ErrorParameter>& parameters) {
    // Formats a bare format string with a parameter list, independent of any ErrorObject.
    return formatErrorMessage(format, parameters);
}

// Builds parameters that all hold the text alternative (index 4), one per C string in the same
// order.
std::vector<ErrorParameter> texts(std::initializer_list<const char*> values) {
    std::vector<ErrorParameter> out;
    for (const char* v : values) {
        out.emplace_back(std::in_place_index<4>, v);
    }
    return out;
}

// Covers positional fields, automatic {} fields, reuse of a field, parameters that are never used,
// escaped braces, and indices up to 5, which is six parameters. Booleans print as true/false and
// doubles in shortest form, e.g. 2.0 as "2" and -0.0 as "-0". Standard specs such as .2f, >5 and x
// apply. Braces inside a parameter's text are not reformatted.
TEST(FormatErrorMessage, Substitution) {
    struct Case {
        const char* format;
        std::vector<ErrorParameter> parameters;
        const char* expected;
    };
    // Trace of "{{{0}}} {{0}}" with x: "{{" gives "{", "{0}" gives "x", "}}" gives "}", and the
    // escaped "{{0}}" gives "{0}", so the result is "{x} {0}".
    const Case cases[] = {
        {"file '{0}' could not be read: {1}", texts({"a", "b"}), "file 'a' could not be read: b"},
        {"{1}-{0}", texts({"a", "b"}), "b-a"},
        {"{0}{0}", texts({"x"}), "xx"},
        {"{}+{}", texts({"a", "b"}), "a+b"},
        {"only {1}", texts({"unused", "used"}), "only used"},
        {"no fields", texts({"a"}), "no fields"},
        {"{{{0}}} {{0}}", texts({"x"}), "{x} {0}"},
        {"{0} {1} {2} {3} {4} {5}", texts({"a", "b", "c", "d", "e", "f"}), "a b c d e f"},
        {"{5}", texts({"a", "b", "c", "d", "e", "f"}), "f"},
        {"{0} {1}", {ErrorParameter(true), ErrorParameter(false)}, "true false"},
        {"{0}", {ErrorParameter(0.1)}, "0.1"},
        {"{0}", {ErrorParameter(1e300)}, "1e+300"},
        {"{0}", {ErrorParameter(2.0)}, "2"},
        {"{0}", {ErrorParameter(-0.0)}, "-0"},
        {"{0:.2f}", {ErrorParameter(3.14159)}, "3.14"},
        {"{0:>5}", {ErrorParameter(std::in_place_index<2>, 42)}, "   42"},
        {"{0:x}", {ErrorParameter(std::in_place_index<3>, 255u)}, "ff"},
        {"{0} {1}", {ErrorParameter(std::in_place_index<2>, -7), ErrorParameter(std::in_place_index<3>, 18446744073709551615u)},
         "-7 18446744073709551615"},
        {"{0}", texts({"{1} stays literal"}), "{1} stays literal"},
        {"{0}", texts({""}), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        EXPECT_EQ(formatted(c.format, c.parameters), c.expected);
    }
}

// With an empty parameter list the text is returned verbatim, even strings like "{" or "{0:{1}}"
// that would fail to parse as a format.
TEST(FormatErrorMessage, NoParametersReturnsTextUnchanged) {
    for (const char* text : {"", "plain", "{0} and {{braces}}", "{", "}", "{:.2f}", "{0:{1}}"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(formatted(text, {}), text);
    }
}

// The same message reads differently depending on whether parameters exist: "{{x}}" stays doubled
// with none and collapses to "{x}" once any parameter triggers formatting.
TEST(FormatErrorMessage, DoubledBracesCollapseOnlyWhenFormatting) {
    EXPECT_EQ(formatted("{0} {{x}}", {}), "{0} {{x}}");
    EXPECT_EQ(formatted("{0} {{x}}", texts({"v"})), "v {x}");
}

// More than six parameters never format. Instead, a fixed text naming the count and the format
// string is returned, e.g. "(7 > 6)", even though "{0} {6}" would be a valid field list for seven.
TEST(FormatErrorMessage, MoreThanSixParametersGiveTheTooManyText) {
    const auto seven = texts({"a", "b", "c", "d", "e", "f", "g"});
    EXPECT_EQ(formatted("{0} {6}", seven), "Error: Too many parameters (7 > 6). Format string: '{0} {6}'");
    const auto ten = texts({"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"});
    EXPECT_EQ(formatted("x", ten), "Error: Too many parameters (10 > 6). Format string: 'x'");
}

// Format strings come from the device and from files: a mismatch with the parameters must not
// throw, it gives the format string back unformatted.
TEST(FormatErrorMessage, UnfittingFormatStringsComeBackUnformatted) {
    struct Case {
        const char* format;
        std::vector<ErrorParameter> parameters;
    };
    // Failing cases include an index past the parameter count, unbalanced braces, mixed automatic
    // and manual indexing, and a spec that does not fit the kind (.2f on text, d on a double, s on
    // an int). Also failing are a dynamic width taken from text, an overflowing width, named
    // fields, a negative index and a chrono spec. Each must come back as the exact input.
    const Case cases[] = {
        {"{1}", texts({"a"})},
        {"{0} {6}", texts({"a", "b", "c", "d", "e", "f"})},
        {"{0", texts({"a"})},
        {"{0}}", texts({"a"})},
        {"} {0}", texts({"a"})},
        {"{", texts({"a"})},
        {"{0} {}", texts({"a", "b"})},
        {"{} {1}", texts({"a", "b"})},
        {"{0:.2f}", texts({"text"})},
        {"{0:d}", {ErrorParameter(1.5)}},
        {"{0:s}", {ErrorParameter(std::in_place_index<2>, 1)}},
        {"{0:{1}}", texts({"a", "b"})},
        {"{0:99999999999}", texts({"a"})},
        {"{name}", texts({"a"})},
        {"{-1}", texts({"a"})},
        {"{0:%Y}", texts({"a"})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        std::string result;
        // The assignment sits inside EXPECT_NO_THROW so the result is still compared when nothing
        // was thrown.
        EXPECT_NO_THROW(result = formatted(c.format, c.parameters));
        EXPECT_EQ(result, c.format);
    }
}

// fmt would pad to any width up to INT_MAX; a device message must not make us allocate gigabytes.
TEST(FormatErrorMessage, OversizedWidthsAndPrecisionsComeBackUnformatted) {
    struct Case {
        const char* format;
        std::vector<ErrorParameter> parameters;
    };
    // Width and precision are both limited, whether written literally or taken from a parameter
    // ({1}, {}, .{1}), and with fill, alignment or zero padding. A single oversized later field
    // makes the whole message come back unformatted, not half substituted. The width cutoff lies
    // between 4096, accepted below, and 4097.
    const Case cases[] = {
        {"{0:>2147483647}", texts({"a"})},
        {"{0:2000000000}", texts({"a"})},
        {"{:4097}", texts({"a"})},
        {"{0:*^1000000}", texts({"a"})},
        {"{0:01000000}", {ErrorParameter(std::in_place_index<2>, 1)}},
        {"{0:1000000.2f}", {ErrorParameter(0.5)}},
        {"{0:.1000000f}", {ErrorParameter(0.5)}},
        {"ok {0} then {1:>999999999}", texts({"a", "b"})},
        {"{0:{1}}", {ErrorParameter(std::in_place_index<4>, "a"), ErrorParameter(std::in_place_index<2>, 2147483647)}},
        {"{:>{}}", {ErrorParameter(std::in_place_index<4>, "a"), ErrorParameter(std::in_place_index<3>, 1000000000u)}},
        {"{0:.{1}f}", {ErrorParameter(0.5), ErrorParameter(std::in_place_index<2>, 100000000)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        EXPECT_EQ(formatted(c.format, c.parameters), c.format);
    }
}

TEST(FormatErrorMessage, ModerateWidthsStillApply) {
    // Width 4096 is still honoured: right-aligned "a" becomes 4095 spaces followed by "a".
    EXPECT_EQ(formatted("{0:>4096}", texts({"a"})), std::string(4095, ' ') + "a");
    // A dynamic width of 3 from a signed parameter pads the text "a" on the right, since text is
    // left-aligned by default.
    EXPECT_EQ(formatted("{0:{1}}|", {ErrorParameter(std::in_place_index<4>, "a"), ErrorParameter(std::in_place_index<2>, 3)}),
              "a  |");
    // Precision 2 taken from an unsigned parameter; the exact binary value 0.125 is expected to
    // print as "0.12".
    EXPECT_EQ(formatted("{0:.{1}f}", {ErrorParameter(0.125), ErrorParameter(std::in_place_index<3>, 2u)}), "0.12");
    // "0004" is the zero flag plus width 4, so 7 becomes "0007".
    EXPECT_EQ(formatted("{0:0004}", {ErrorParameter(std::in_place_index<2>, 7)}), "0007");
    // Digits outside a replacement field are not widths.
    EXPECT_EQ(formatted("code 99999999: {0}", texts({"x"})), "code 99999999: x");
    // The digits sit inside an escaped "{{...}}", so they are literal text and no width check
    // applies.
    EXPECT_EQ(formatted("{{0:99999999}} {0}", texts({"x"})), "{0:99999999} x");
}

// Many fields repeating a wide number or a long text amplify a message as much as one huge width.
TEST(FormatErrorMessage, MessagesThatWouldGrowBeyondALimitComeBackUnformatted) {
    // Each "{0:4096}" is within the width limit alone, but 20000 of them would produce 20000 ×
    // 4096 = 81,920,000 characters, so the message must come back unformatted.
    std::string manyWideFields;
    for (int i = 0; i < 20000; ++i) manyWideFields += "{0:4096}";
    EXPECT_EQ(formatted(manyWideFields, texts({"a"})), manyWideFields);

    // 2000 uses of a 100000-character text would yield 200,000,000 characters; no width is
    // involved, only repetition.
    std::string repeatedText;
    for (int i = 0; i < 2000; ++i) repeatedText += "{0}";
    const std::string longText(100000, 'x');
    EXPECT_EQ(formatted(repeatedText, texts({longText.c_str()})), repeatedText);

    // Ordinary messages, long texts among them, are still formatted.
    EXPECT_EQ(formatted("{0} and {0}", texts({longText.c_str()})), longText + " and " + longText);
    // Ten fields of width 8 give 10 × 8 = 80 characters, well under the growth limit.
    std::string tenFields;
    for (int i = 0; i < 10; ++i) tenFields += "{0:8}";
    EXPECT_EQ(formatted(tenFields, texts({"a"})).size(), 80u);
}

// The default formatter applies formatErrorMessage to an ErrorObject's message and parameters and
// returns a new string. It is callable through an AbstractFormatter reference.
TEST(FormatErrorMessage, DefaultFormatterFormatsTheErrorObject) {
    const ErrorObject error(ErrorCodeEnum::FILE_COULD_NOT_BE_READ, "file '{0}' could not be read: {1}", "p", "why");
    const auto& formatter = ErrorFormatters::defaultFormatter();
    EXPECT_EQ(formatter.format(error), "file 'p' could not be read: why");
    // Each call to defaultFormatter() returns the same instance, shown by comparing addresses.
    EXPECT_EQ(&formatter, &ErrorFormatters::defaultFormatter());
    const ErrorFormatters::AbstractFormatter& abstract = formatter;
    // The default object has no parameters, so its message comes back unchanged.
    EXPECT_EQ(abstract.format(ErrorObject()), "no error occoured");
    // The stored message stays unformatted.
    EXPECT_EQ(error.message, "file '{0}' could not be read: {1}");
}

// A numpunct that would turn "0.1" into "0,1" and group thousands if anything consulted it.
struct CommaNumpunct : std::numpunct<char> {
    // With this decimal point 0.1 would print as "0,1".
    char do_decimal_point() const override { return ','; }
    // Together with the grouping below, 1234567 would print as "1.234.567" if the formatter used
    // the locale.
    char do_thousands_sep() const override { return '.'; }
    // "\3" means groups of three digits, repeated for all higher groups.
    std::string do_grouping() const override { return "\3"; }
};

// Saves both the global C++ locale and the C locale on construction and restores both on
// destruction. Tests that change them, or that end early through GTEST_SKIP or a failed ASSERT,
// thus leave the process as they found it.
class LocaleGuard {
public:
    // setlocale with nullptr only queries the current name; it is copied into a string because
    // later setlocale calls may overwrite the returned buffer.
    LocaleGuard() : saved_(std::locale()), savedC_(std::setlocale(LC_ALL, nullptr)) {}
    ~LocaleGuard() {
        // std::locale::global also sets the C locale when the locale has a name, so the saved C
        // locale name is restored afterwards to have the last word.
        std::locale::global(saved_);
        std::setlocale(LC_ALL, savedC_.c_str());
    }

private:
    std::locale saved_;
    std::string savedC_;
};

void expectLocaleIndependentNumbers() {
    const std::vector<ErrorParameter> parameters = {ErrorParameter(0.1), ErrorParameter(std::in_place_index<2>, 1234567),
                                                    ErrorParameter(1234.5)};
    EXPECT_EQ(formatted("{0} {1} {2}", parameters), "0.1 1234567 1234.5");
    EXPECT_EQ(formatted("{0:.3f}", {ErrorParameter(0.1)}), "0.100");
}

TEST(FormatErrorMessage, IgnoresTheGlobalCppLocale) {
    LocaleGuard guard;
    // Only the global C++ locale changes here; the C locale stays "C". The locale takes ownership
    // of the facet allocated with new.
    std::locale::global(std::locale(std::locale::classic(), new CommaNumpunct));
    expectLocaleIndependentNumbers();
}

TEST(FormatErrorMessage, IgnoresAGermanLocale) {
    LocaleGuard guard;
    // setlocale returns nullptr when the locale is not installed, in which case the test is
    // skipped instead of failing.
    if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) {
        GTEST_SKIP() << "de_DE.UTF-8 is not installed";
    }
    try {
        // The std::locale constructor throws std::runtime_error for a name the C++ library cannot
        // load, which is handled below as a skip.
        std::locale::global(std::locale("de_DE.UTF-8"));
    } catch (const std::runtime_error&) {
        GTEST_SKIP() << "de_DE.UTF-8 is not available to the C++ library";
    }
    expectLocaleIndependentNumbers();
}

// ---------------------------------------------------------------------------------------------
// JSON reader

ErrorObject readError(const boost::json::value& v) {
    // Goes through the ErrorObject conversion that boost::json's value_to finds for this type; all
    // reader tests use this path.
    return boost::json::value_to<ErrorObject>(v);
}

// The number may be a JSON integer or a double that is exactly integral, so 4096.0, 4.096e3 and
// -0.0 are accepted. Keys may come in any order and extra keys are ignored. With number 195948557
// (UNKNOWN_ERR), any code string is accepted, even an unknown or empty one.
TEST(ErrorObjectJson, ReadsValidObjects) {
    struct Case {
        const char* json;
        ErrorObject expected;
    };
    // message_parameters is optional. A null, an object, a string or an empty array gives no
    // parameters. Array elements map as follows: bool goes to index 0, integers within int64 go to
    // signed index 2 (even a positive 5), integers above int64 max go to unsigned, and doubles go
    // to index 1 (5.0 stays a double). The literal 1e400 overflows to infinity, and
    // 99999999999999999999999 exceeds every integer type, so it becomes the double 1e23.
    const Case cases[] = {
        {R"({"number": 4096, "code": "CONNECTION_NOT_ESTABLISHED", "message": "m"})",
         ErrorObject(ErrorCodeEnum::CONNECTION_NOT_ESTABLISHED, "m")},
        {R"({"number": 4096.0, "code": "CONNECTION_NOT_ESTABLISHED", "message": "m"})",
         ErrorObject(ErrorCodeEnum::CONNECTION_NOT_ESTABLISHED, "m")},
        {R"({"number": 4.096e3, "code": "CONNECTION_NOT_ESTABLISHED", "message": "m"})",
         ErrorObject(ErrorCodeEnum::CONNECTION_NOT_ESTABLISHED, "m")},
        {R"({"number": 0, "code": "NONE", "message": ""})", ErrorObject(ErrorCodeEnum::NONE, "")},
        {R"({"number": -0.0, "code": "NONE", "message": "z"})", ErrorObject(ErrorCodeEnum::NONE, "z")},
        {R"({"message": "m", "code": "QUEUE_FULL", "number": 262145, "extra": [null]})",
         ErrorObject(ErrorCodeEnum::QUEUE_FULL, "m")},
        {R"({"number": 195948557, "code": "UNKNOWN_ERR", "message": "u"})", ErrorObject(ErrorCodeEnum::UNKNOWN_ERR, "u")},
        {R"({"number": 195948557, "code": "NOT_A_CODE", "message": "u"})", ErrorObject(ErrorCodeEnum::UNKNOWN_ERR, "u")},
        {R"({"number": 195948557, "code": "none", "message": "u"})", ErrorObject(ErrorCodeEnum::UNKNOWN_ERR, "u")},
        {R"({"number": 195948557, "code": "", "message": "u"})", ErrorObject(ErrorCodeEnum::UNKNOWN_ERR, "u")},
        {R"({"number": 4103, "code": "OPERATION_TIMED_OUT", "message": "t", "message_parameters": null})",
         ErrorObject(ErrorCodeEnum::OPERATION_TIMED_OUT, "t")},
        {R"({"number": 4103, "code": "OPERATION_TIMED_OUT", "message": "t", "message_parameters": {"a": 1}})",
         ErrorObject(ErrorCodeEnum::OPERATION_TIMED_OUT, "t")},
        {R"({"number": 4103, "code": "OPERATION_TIMED_OUT", "message": "t", "message_parameters": "x"})",
         ErrorObject(ErrorCodeEnum::OPERATION_TIMED_OUT, "t")},
        {R"({"number": 4103, "code": "OPERATION_TIMED_OUT", "message": "t", "message_parameters": []})",
         ErrorObject(ErrorCodeEnum::OPERATION_TIMED_OUT, "t")},
        {R"({"number": 4103, "code": "OPERATION_TIMED_OUT", "message": "t {0}",
             "message_parameters": [true, 5, 18446744073709551615, 5.0, "s", -9223372036854775808, 1e400]})",
         ErrorObject(ErrorCodeEnum::OPERATION_TIMED_OUT, "t {0}", true, std::int64_t{5},
                     std::numeric_limits<std::uint64_t>::max(), 5.0, "s", std::numeric_limits<std::int64_t>::min(),
                     std::numeric_limits<double>::infinity())},
        {R"({"number": 8192, "code": "JSON_MALFORMED", "message": "json malformed: {0}",
             "message_parameters": [99999999999999999999999]})",
         ErrorObject(ErrorCodeEnum::JSON_MALFORMED, "json malformed: {0}", 1e23)},
        {R"({"number": 8192, "code": "JSON_MALFORMED", "message": "\u00e9\u0000x"})",
         ErrorObject(ErrorCodeEnum::JSON_MALFORMED, std::string("\xc3\xa9\0x", 4))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        // parse throws on invalid JSON, so every case here is valid JSON text.
        const ErrorObject read = readError(parse(c.json));
        EXPECT_EQ(read, c.expected);
        ASSERT_EQ(read.message_parameters.size(), c.expected.message_parameters.size());
        for (std::size_t i = 0; i < read.message_parameters.size(); ++i) {
            // The kind of each element is compared as well, for a clearer message when a number
            // landed in the wrong alternative.
            EXPECT_EQ(read.message_parameters[i].index(), c.expected.message_parameters[i].index()) << i;
        }
    }
}

TEST(ErrorObjectJson, HostileInputsGiveExactlyTheFallback) {
    // An unknown number such as 12345 is rejected even with an unknown code, and a known number is
    // rejected when its code names another row or UNKNOWN_ERR. The name lookup is case sensitive
    // here too. Numbers must be exactly a non-negative integral uint64: 2^64, written as an
    // integer or as the double 1.8446744073709552e19, is refused, and so is 195948557.000001. A
    // single null, array or object among the parameters, a nested error object included, rejects
    // the whole error.
    const char* cases[] = {
        // not an object
        "null", "true", "0", "4096", "\"CONNECTION_NOT_ESTABLISHED\"", "[]",
        R"([{"number": 4096, "code": "CONNECTION_NOT_ESTABLISHED", "message": "m"}])", "{}",
        // missing keys
        R"({"code": "CONNECTION_NOT_ESTABLISHED", "message": "m"})",
        R"({"number": 4096, "message": "m"})",
        R"({"number": 4096, "code": "CONNECTION_NOT_ESTABLISHED"})",
        R"({"Number": 4096, "code": "CONNECTION_NOT_ESTABLISHED", "message": "m"})",
        // wrong kinds
        R"({"number": "4096", "code": "CONNECTION_NOT_ESTABLISHED", "message": "m"})",
        R"({"number": null, "code": "CONNECTION_NOT_ESTABLISHED", "message": "m"})",
        R"({"number": true, "code": "CONNECTION_NOT_ESTABLISHED", "message": "m"})",
        R"({"number": [4096], "code": "CONNECTION_NOT_ESTABLISHED", "message": "m"})",
        R"({"number": {"v": 4096}, "code": "CONNECTION_NOT_ESTABLISHED", "message": "m"})",
        R"({"number": 4096, "code": 4096, "message": "m"})",
        R"({"number": 4096, "code": null, "message": "m"})",
        R"({"number": 4096, "code": ["CONNECTION_NOT_ESTABLISHED"], "message": "m"})",
        R"({"number": 4096, "code": "CONNECTION_NOT_ESTABLISHED", "message": 1})",
        R"({"number": 4096, "code": "CONNECTION_NOT_ESTABLISHED", "message": null})",
        R"({"number": 4096, "code": "CONNECTION_NOT_ESTABLISHED", "message": ["m"]})",
        // number/code mismatch
        R"({"number": 4096, "code": "ALREADY_CONNECTED", "message": "m"})",
        R"({"number": 4096, "code": "connection_not_established", "message": "m"})",
        R"({"number": 4096, "code": "UNKNOWN_ERR", "message": "m"})",
        R"({"number": 12345, "code": "NOT_A_CODE", "message": "m"})",
        R"({"number": 0, "code": "UNKNOWN_ERR", "message": "m"})",
        // inexact or out-of-range numbers
        R"({"number": 4096.5, "code": "CONNECTION_NOT_ESTABLISHED", "message": "m"})",
        R"({"number": -1, "code": "CONNECTION_NOT_ESTABLISHED", "message": "m"})",
        R"({"number": -4096, "code": "CONNECTION_NOT_ESTABLISHED", "message": "m"})",
        R"({"number": 1e30, "code": "UNKNOWN_ERR", "message": "m"})",
        R"({"number": 18446744073709551616, "code": "UNKNOWN_ERR", "message": "m"})",
        R"({"number": 1.8446744073709552e19, "code": "UNKNOWN_ERR", "message": "m"})",
        R"({"number": 1e400, "code": "UNKNOWN_ERR", "message": "m"})",
        R"({"number": -1e400, "code": "UNKNOWN_ERR", "message": "m"})",
        R"({"number": 18446744073709551615, "code": "UNKNOWN_ERR", "message": "m"})",
        R"({"number": 195948557.000001, "code": "UNKNOWN_ERR", "message": "m"})",
        // parameter elements of unsupported kinds
        R"({"number": 4096, "code": "CONNECTION_NOT_ESTABLISHED", "message": "m", "message_parameters": [1, null]})",
        R"({"number": 4096, "code": "CONNECTION_NOT_ESTABLISHED", "message": "m", "message_parameters": [null]})",
        R"({"number": 4096, "code": "CONNECTION_NOT_ESTABLISHED", "message": "m", "message_parameters": ["a", []]})",
        R"({"number": 4096, "code": "CONNECTION_NOT_ESTABLISHED", "message": "m", "message_parameters": [[1, 2]]})",
        R"({"number": 4096, "code": "CONNECTION_NOT_ESTABLISHED", "message": "m", "message_parameters": [{}]})",
        R"({"number": 4096, "code": "CONNECTION_NOT_ESTABLISHED", "message": "m",
            "message_parameters": [true, {"number": 4096, "code": "CONNECTION_NOT_ESTABLISHED", "message": "m"}]})",
    };
    const ErrorObject fallback = fallbackErrorObject();
    for (const char* json : cases) {
        SCOPED_TRACE(json);
        ErrorObject read;
        // The reader must not throw for any of these; failure is reported only by returning the
        // fallback.
        ASSERT_NO_THROW(read = readError(parse(json)));
        EXPECT_EQ(read.number, ErrorCodeEnum::UNKNOWN_ERR);
        EXPECT_EQ(read.message, "an unknown error occured");
        EXPECT_TRUE(read.message_parameters.empty());
        // Besides the three fields, the whole object must equal the fallback, so nothing else may
        // differ.
        EXPECT_EQ(read, fallback);
    }
}

TEST(ErrorObjectJson, TryValueToNeverFails) {
    // The reader turns a non-object into the fallback value instead of an error, so try_value_to
    // still holds a value.
    const auto result = boost::json::try_value_to<ErrorObject>(parse("[1, 2]"));
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, fallbackErrorObject());
}

// 100000 integer parameters are all read, each as the signed alternative; the last one is 99999.
TEST(ErrorObjectJson, HugeParameterListsAreRead) {
    boost::json::array parameters;
    for (int i = 0; i < 100000; ++i) {
        parameters.emplace_back(i);
    }
    boost::json::object object{{"number", 4096}, {"code", "CONNECTION_NOT_ESTABLISHED"}, {"message", "m"}};
    object["message_parameters"] = parameters;
    const ErrorObject read = readError(object);
    EXPECT_EQ(read.number, ErrorCodeEnum::CONNECTION_NOT_ESTABLISHED);
    ASSERT_EQ(read.message_parameters.size(), 100000u);
    EXPECT_EQ(std::get<2>(read.message_parameters.back()), 99999);
    // Many parameters are read fine but formatting refuses them.
    EXPECT_EQ(ErrorFormatters::defaultFormatter().format(read), "Error: Too many parameters (100000 > 6). Format string: 'm'");

    // One bad element at the very end throws the whole list away.
    object["message_parameters"].as_array().emplace_back(nullptr);
    // Appending a single null after 100000 good elements makes the whole error the fallback, not a
    // shortened list.
    EXPECT_EQ(readError(object), fallbackErrorObject());
}

std::string deeplyNested(std::size_t depth) {
    // For depth 2 this gives "[[]]"; the nesting is only arrays, with nothing inside.
    return std::string(depth, '[') + std::string(depth, ']');
}

TEST(ErrorObjectJson, DeepNestingInParametersGivesTheFallback) {
    // The parser's default depth limit refuses such documents before they reach the reader.
    const std::string deep =
        R"({"number": 4096, "code": "CONNECTION_NOT_ESTABLISHED", "message": "m", "message_parameters": )" +
        deeplyNested(5000) + "}";
    boost::system::error_code ec;
    const auto refused = parse(deep, ec);
    EXPECT_EQ(ec, boost::json::error::too_deep);

    boost::json::parse_options options;
    // Raising max_depth to 10000 lets the parser build the 5000-deep value, so the reader itself
    // must reject the nested array parameter and return the fallback.
    options.max_depth = 10000;
    const auto accepted = parse(deep, {}, options);
    EXPECT_EQ(readError(accepted), fallbackErrorObject());

    // The first parameter, 1, is fine; the second is 3000 nested arrays wrapping an empty object,
    // which rejects the error as a whole.
    const std::string deepObject = R"({"number": 4096, "code": "CONNECTION_NOT_ESTABLISHED", "message": "m",
        "message_parameters": [1, )" + std::string(3000, '[') + "{}" + std::string(3000, ']') + "]}";
    EXPECT_EQ(readError(parse(deepObject, {}, options)), fallbackErrorObject());
}

// ---------------------------------------------------------------------------------------------
// JSON writer

std::vector<std::string> keysOf(const boost::json::object& object) {
    // boost::json::object keeps keys in insertion order, so this list shows the order in which the
    // writer emitted them.
    std::vector<std::string> keys;
    for (const auto& entry : object) {
        keys.emplace_back(entry.key());
    }
    return keys;
}

TEST(ErrorObjectJson, WriterKeyOrderAndValues) {
    // The writer emits number, code, message and message_parameters in that order. The number is a
    // uint64 (0x80003 = 524291), the code comes from the table, the message is stored unformatted,
    // and each parameter gets the JSON kind of its alternative.
    const ErrorObject error(ErrorCodeEnum::FILE_COULD_NOT_BE_READ, "file '{0}' could not be read: {1}", true, 0.5,
                            std::int64_t{-2}, std::uint64_t{3}, "s");
    const boost::json::value jv = boost::json::value_from(error);
    ASSERT_TRUE(jv.is_object());
    const auto& object = jv.as_object();
    EXPECT_EQ(keysOf(object), (std::vector<std::string>{"number", "code", "message", "message_parameters"}));
    // The number is a uint64 even though 524291 would also fit in int64.
    EXPECT_TRUE(object.at("number").is_uint64());
    EXPECT_EQ(object.at("number").as_uint64(), 0x80003u);
    EXPECT_EQ(object.at("code").as_string(), "FILE_COULD_NOT_BE_READ");
    EXPECT_EQ(object.at("message").as_string(), "file '{0}' could not be read: {1}");
    const auto& parameters = object.at("message_parameters").as_array();
    ASSERT_EQ(parameters.size(), 5u);
    EXPECT_EQ(parameters[0].kind(), boost::json::kind::bool_);
    EXPECT_EQ(parameters[1].kind(), boost::json::kind::double_);
    EXPECT_EQ(parameters[2].kind(), boost::json::kind::int64);
    EXPECT_EQ(parameters[3].kind(), boost::json::kind::uint64);
    EXPECT_EQ(parameters[4].kind(), boost::json::kind::string);
    // The exact serialized text: boost::json's serializer writes the double 0.5 as "5E-1".
    EXPECT_EQ(boost::json::serialize(jv),
              R"({"number":524291,"code":"FILE_COULD_NOT_BE_READ","message":"file '{0}' could not be read: {1}",)"
              R"("message_parameters":[true,5E-1,-2,3,"s"]})");
}

TEST(ErrorObjectJson, WriterCodeNames) {
    struct Case {
        std::uint64_t number;
        const char* code;
    };
    // Number 12345 is outside the table; it is still written as 12345, with code "UNKNOWN_ERR".
    const Case cases[] = {{0, "NONE"}, {0xBADF00D, "UNKNOWN_ERR"}, {12345, "UNKNOWN_ERR"}, {0x4010, "ID_NOT_FOUND"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.number);
        const auto jv = boost::json::value_from(ErrorObject(static_cast<ErrorCodeEnum>(c.number), "m"));
        EXPECT_EQ(jv.at("number").as_uint64(), c.number);
        EXPECT_EQ(jv.at("code").as_string(), c.code);
        // message_parameters is written as an array even when there are no parameters.
        EXPECT_TRUE(jv.at("message_parameters").as_array().empty());
    }
}

TEST(ErrorObjectJson, RoundTrip) {
    // These cases survive serialize then read unchanged, int64 min and uint64 max included,
    // because the reader picks signed or unsigned by range.
    const ErrorObject cases[] = {
        ErrorObject(),
        fallbackErrorObject(),
        ErrorObject(ErrorCodeEnum::ID_NOT_FOUND, "could not find {0} with {1} '{2}'", "job", "job_id", "7"),
        ErrorObject(ErrorCodeEnum::PARAMETER_VALUE_TOO_HIGH, "{0} {1} {2} {3}", false, -1.25,
                    std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::uint64_t>::max()),
    };
    for (const auto& error : cases) {
        SCOPED_TRACE(error.message);
        // Through text, as on the wire.
        const auto text = boost::json::serialize(boost::json::value_from(error));
        EXPECT_EQ(readError(parse(text)), error);
    }
}

TEST(ErrorObjectJson, RoundTripTurnsSmallUnsignedIntoSigned) {
    // The writer emits an unsigned 5 as plain "5". The reader places every integer that fits in
    // int64 in the signed alternative, so this parameter comes back as a different kind.
    const ErrorObject error(ErrorCodeEnum::QUEUE_FULL, "{0} {1}", std::uint64_t{5},
                            std::uint64_t{9223372036854775808u});
    const ErrorObject back = readError(parse(boost::json::serialize(boost::json::value_from(error))));
    ASSERT_EQ(back.message_parameters.size(), 2u);
    EXPECT_EQ(back.message_parameters[0], ErrorParameter(std::in_place_index<2>, 5));
    // 9223372036854775808 is int64 max plus one, so it cannot be signed and stays unsigned.
    EXPECT_EQ(back.message_parameters[1], ErrorParameter(std::in_place_index<3>, 9223372036854775808u));
    // Because the alternatives differ, the read-back object is unequal to the one written, even
    // though the numbers match.
    EXPECT_NE(back, error);
}

}  // namespace
}  // namespace quavel
