/*
 * Checks ErrorFactory, which turns an ErrorCodeEnum and its arguments into an ErrorObject or its
 * JSON form. messageFormat gives each code's fixed format, and makeError stores that format
 * unformatted with every argument as a text parameter. ErrorFormatters::defaultFormatter fills the
 * {n} placeholders. makeJsonError writes number, code, message and message_parameters, which
 * value_to<ErrorObject> reads back. Arguments are passed as literals, references, and owned or
 * moved strings.
 */
#include "quavel_json_common/json_common/logging/error_factory.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <string>
#include <vector>

namespace quavel {
namespace {

using enum ErrorCodeEnum;

// Collects keys in iteration order, which for boost::json::object is insertion order, to check the
// order in which makeJsonError writes them.
std::vector<std::string> keysOf(const boost::json::object& object) {
    std::vector<std::string> keys;
    for (const auto& entry : object) {
        keys.emplace_back(entry.key());
    }
    return keys;
}

// Checks the parameter count and that every parameter holds variant alternative 4, the one
// std::get<4> reads as text; an ASSERT failure returns from this helper only, and the calling test
// goes on.
void expectAllText(const ErrorObject& error, std::size_t count) {
    ASSERT_EQ(error.message_parameters.size(), count);
    for (const auto& parameter : error.message_parameters) {
        EXPECT_EQ(parameter.index(), 4u);
    }
}

// Pins each enumerator's numeric value and its format string, where {n} marks the place of the nth
// parameter.
TEST(ErrorFactory, MessageFormatsPerCode) {
    struct Case {
        ErrorCodeEnum code;
        std::uint64_t number;
        std::string_view format;
    };
    const Case cases[] = {
        {PROTOCOL_VERSION_MISMATCH, 0x100C, ErrorFactory::messageFormat<PROTOCOL_VERSION_MISMATCH>()},
        {JSON_MALFORMED, 0x2000, ErrorFactory::messageFormat<JSON_MALFORMED>()},
        {JSON_OBJECT_EXPECTED, 0x2001, ErrorFactory::messageFormat<JSON_OBJECT_EXPECTED>()},
        {ID_NOT_FOUND, 0x4010, ErrorFactory::messageFormat<ID_NOT_FOUND>()},
        {RESOURCE_CONTENT_INVALID, 0x20002, ErrorFactory::messageFormat<RESOURCE_CONTENT_INVALID>()},
        {FILE_COULD_NOT_BE_OPENED, 0x80001, ErrorFactory::messageFormat<FILE_COULD_NOT_BE_OPENED>()},
        {FILE_COULD_NOT_BE_READ, 0x80003, ErrorFactory::messageFormat<FILE_COULD_NOT_BE_READ>()},
        {FILE_COULD_NOT_BE_WRITTEN, 0x80004, ErrorFactory::messageFormat<FILE_COULD_NOT_BE_WRITTEN>()},
        {OUT_OF_MEMORY, 0x400000, ErrorFactory::messageFormat<OUT_OF_MEMORY>()},
        {UNEXPECTED_EXCEPTION, 0x800000, ErrorFactory::messageFormat<UNEXPECTED_EXCEPTION>()},
        {CONNECTION_NOT_ESTABLISHED, 0x1000, ErrorFactory::messageFormat<CONNECTION_NOT_ESTABLISHED>()},
        {CONNECTION_BROKEN, 0x1003, ErrorFactory::messageFormat<CONNECTION_BROKEN>()},
        {CONNECTION_WAS_CLOSED, 0x1004, ErrorFactory::messageFormat<CONNECTION_WAS_CLOSED>()},
        {OPERATION_TIMED_OUT, 0x1007, ErrorFactory::messageFormat<OPERATION_TIMED_OUT>()},
        {STOPPED_MANUALLY, 0x10003, ErrorFactory::messageFormat<STOPPED_MANUALLY>()},
    };
    const std::string_view expected[] = {
        "protocol version mismatch",
        "json malformed: {0}",
        "json object expected",
        "could not find {0} with {1} '{2}'",
        "resource content invalid: {0}",
        "file '{0}' could not be opened: {1}",
        "file '{0}' could not be read: {1}",
        "file '{0}' could not be written: {1}",
        "out of memory",
        "an unexpected exception occured: {0}",
        "no network connection has been established yet",
        "network connection lost",
        "network connection closed by remote peer",
        "operation timed out",
        "manually stopped",
    };
    // Keeps the two arrays the same length, so a case added to one must also be added to the
    // other.
    static_assert(std::size(cases) == std::size(expected));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(expected[i]);
        // The cast compares the enumerator's underlying value with the listed number, e.g.
        // JSON_MALFORMED must be 0x2000.
        EXPECT_EQ(static_cast<std::uint64_t>(cases[i].code), cases[i].number);
        EXPECT_EQ(cases[i].format, expected[i]);
    }
}

// Codes without placeholders take no arguments: the parameter list stays empty and formatting
// returns the message unchanged.
TEST(ErrorFactory, MakeErrorWithoutParameters) {
    const ErrorObject errors[] = {
        ErrorFactory::makeError<PROTOCOL_VERSION_MISMATCH>(),
        ErrorFactory::makeError<JSON_OBJECT_EXPECTED>(),
        ErrorFactory::makeError<OUT_OF_MEMORY>(),
    };
    const ErrorObject expected[] = {
        ErrorObject(PROTOCOL_VERSION_MISMATCH, "protocol version mismatch"),
        ErrorObject(JSON_OBJECT_EXPECTED, "json object expected"),
        ErrorObject(OUT_OF_MEMORY, "out of memory"),
    };
    for (std::size_t i = 0; i < std::size(errors); ++i) {
        SCOPED_TRACE(expected[i].message);
        EXPECT_EQ(errors[i], expected[i]);
        EXPECT_TRUE(errors[i].message_parameters.empty());
        EXPECT_EQ(ErrorFormatters::defaultFormatter().format(errors[i]), expected[i].message);
    }
}

// The same code accepts a pointer, a reference to a const pointer and a moved std::string. Each
// ends up as one text parameter, the stored message keeps "{0}", and only formatting substitutes
// the reason.
TEST(ErrorFactory, JsonMalformedKeepsItsPlaceholderUntilFormatted) {
    const char* fixed = "incomplete json object received";
    // A reference to the pointer is a different argument type from the pointer itself, so it goes
    // through a separate template deduction.
    const char* const& fixedRef = fixed;
    std::string owned = "parser said no";
    const ErrorObject errors[] = {
        ErrorFactory::makeError<JSON_MALFORMED>(fixed),
        ErrorFactory::makeError<JSON_MALFORMED>(fixedRef),
        ErrorFactory::makeError<JSON_MALFORMED>(std::move(owned)),
    };
    // Holds, per index, the text each error above should carry.
    const char* reasons[] = {"incomplete json object received", "incomplete json object received", "parser said no"};
    for (std::size_t i = 0; i < std::size(errors); ++i) {
        SCOPED_TRACE(reasons[i]);
        EXPECT_EQ(errors[i].number, JSON_MALFORMED);
        EXPECT_EQ(errors[i].message, "json malformed: {0}");
        expectAllText(errors[i], 1);
        EXPECT_EQ(std::get<4>(errors[i].message_parameters[0]), reasons[i]);
        EXPECT_EQ(ErrorFormatters::defaultFormatter().format(errors[i]), std::string("json malformed: ") + reasons[i]);
    }
}

// Codes with one to three text parameters are built from a mix of literals, references and
// std::string temporaries, and each must format to the expected sentence.
TEST(ErrorFactory, TextParameterErrorsFormat) {
    const char* reason = "bad header";
    const char* const& reasonRef = reason;
    struct Case {
        ErrorObject error;
        ErrorCodeEnum code;
        std::size_t count;
        const char* formatted;
    };
    const Case cases[] = {
        {ErrorFactory::makeError<ID_NOT_FOUND>("job", "job_id", std::string("42")), ID_NOT_FOUND, 3,
         "could not find job with job_id '42'"},
        {ErrorFactory::makeError<RESOURCE_CONTENT_INVALID>(reason), RESOURCE_CONTENT_INVALID, 1,
         "resource content invalid: bad header"},
        {ErrorFactory::makeError<FILE_COULD_NOT_BE_OPENED>("/tmp/a b.json", "No such file or directory"),
         FILE_COULD_NOT_BE_OPENED, 2, "file '/tmp/a b.json' could not be opened: No such file or directory"},
        {ErrorFactory::makeError<FILE_COULD_NOT_BE_READ>(std::string("x.dat"), reasonRef), FILE_COULD_NOT_BE_READ, 2,
         "file 'x.dat' could not be read: bad header"},
        {ErrorFactory::makeError<FILE_COULD_NOT_BE_WRITTEN>("x.dat", std::string("disk full")), FILE_COULD_NOT_BE_WRITTEN,
         2, "file 'x.dat' could not be written: disk full"},
        {ErrorFactory::makeError<UNEXPECTED_EXCEPTION>(std::string("boom")), UNEXPECTED_EXCEPTION, 1,
         "an unexpected exception occured: boom"},
        {ErrorFactory::makeError<UNEXPECTED_EXCEPTION>(reasonRef), UNEXPECTED_EXCEPTION, 1,
         "an unexpected exception occured: bad header"},
        // Braces inside a parameter are not re-interpreted.
        {ErrorFactory::makeError<ID_NOT_FOUND>("job", "job_id", std::string("{0}{")), ID_NOT_FOUND, 3,
         "could not find job with job_id '{0}{'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.formatted);
        EXPECT_EQ(c.error.number, c.code);
        // Stored unformatted: the placeholders are still there.
        EXPECT_NE(c.error.message.find("{0}"), std::string::npos);
        // The parameter count equals the number of arguments passed, e.g. three for ID_NOT_FOUND.
        expectAllText(c.error, c.count);
        EXPECT_EQ(ErrorFormatters::defaultFormatter().format(c.error), c.formatted);
    }
}

// id is passed as a const lvalue: it still reads "3f2a" after the call, and the third parameter
// holds the same text, matching a list built with in_place_index<4>.
TEST(ErrorFactory, IdNotFoundCopiesTheIdentifier) {
    const std::string id = "3f2a";
    const ErrorObject error = ErrorFactory::makeError<ID_NOT_FOUND>("job", "job_id", id);
    EXPECT_EQ(id, "3f2a");
    EXPECT_EQ(error.message, "could not find {0} with {1} '{2}'");
    EXPECT_EQ(error.message_parameters,
              (std::vector<ErrorParameter>{ErrorParameter(std::in_place_index<4>, "job"),
                                           ErrorParameter(std::in_place_index<4>, "job_id"),
                                           ErrorParameter(std::in_place_index<4>, "3f2a")}));
    EXPECT_EQ(ErrorFormatters::defaultFormatter().format(error), "could not find job with job_id '3f2a'");
}

// makeJsonError writes keys in the order number, code, message, message_parameters. The number is
// an unsigned integer equal to the enumerator's value (4096 is 0x1000 for
// CONNECTION_NOT_ESTABLISHED), the code is the enumerator's name, and the object reads back into
// an equal ErrorObject.
TEST(ErrorFactory, MakeJsonError) {
    struct Case {
        boost::json::object json;
        std::uint64_t number;
        const char* code;
        const char* message;
        ErrorCodeEnum enumerator;
    };
    const Case cases[] = {
        {ErrorFactory::makeJsonError<CONNECTION_NOT_ESTABLISHED>(), 4096, "CONNECTION_NOT_ESTABLISHED",
         "no network connection has been established yet", CONNECTION_NOT_ESTABLISHED},
        {ErrorFactory::makeJsonError<CONNECTION_BROKEN>(), 4099, "CONNECTION_BROKEN", "network connection lost",
         CONNECTION_BROKEN},
        {ErrorFactory::makeJsonError<CONNECTION_WAS_CLOSED>(), 4100, "CONNECTION_WAS_CLOSED",
         "network connection closed by remote peer", CONNECTION_WAS_CLOSED},
        {ErrorFactory::makeJsonError<OPERATION_TIMED_OUT>(), 4103, "OPERATION_TIMED_OUT", "operation timed out",
         OPERATION_TIMED_OUT},
        {ErrorFactory::makeJsonError<STOPPED_MANUALLY>(), 65539, "STOPPED_MANUALLY", "manually stopped",
         STOPPED_MANUALLY},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(keysOf(c.json), (std::vector<std::string>{"number", "code", "message", "message_parameters"}));
        EXPECT_TRUE(c.json.at("number").is_uint64());
        EXPECT_EQ(c.json.at("number").as_uint64(), c.number);
        EXPECT_EQ(c.json.at("code").as_string(), c.code);
        EXPECT_EQ(c.json.at("message").as_string(), c.message);
        EXPECT_TRUE(c.json.at("message_parameters").as_array().empty());

        // value(c.json) wraps the object in a boost::json::value so that value_to can read it.
        const auto back = boost::json::value_to<ErrorObject>(boost::json::value(c.json));
        EXPECT_EQ(back, ErrorObject(c.enumerator, c.message));
        // Through text as well, as the link session sends it.
        const auto reparsed = boost::json::parse(boost::json::serialize(c.json));
        EXPECT_EQ(boost::json::value_to<ErrorObject>(reparsed), ErrorObject(c.enumerator, c.message));
    }
    // The exact text fixes the key order, the unsigned number and the empty parameter array.
    EXPECT_EQ(boost::json::serialize(ErrorFactory::makeJsonError<OPERATION_TIMED_OUT>()),
              R"({"number":4103,"code":"OPERATION_TIMED_OUT","message":"operation timed out","message_parameters":[]})");
}

// Parameters are written as a JSON array of strings in argument order, and the message stays
// unformatted. 16400 is ID_NOT_FOUND's 0x4010, and reading the object back gives the same
// ErrorObject that makeError builds.
TEST(ErrorFactory, MakeJsonErrorCarriesParameters) {
    const auto json = ErrorFactory::makeJsonError<ID_NOT_FOUND>("job", "job_id", std::string("7"));
    EXPECT_EQ(boost::json::serialize(json),
              R"({"number":16400,"code":"ID_NOT_FOUND","message":"could not find {0} with {1} '{2}'",)"
              R"("message_parameters":["job","job_id","7"]})");
    EXPECT_EQ(boost::json::value_to<ErrorObject>(boost::json::value(json)),
              ErrorFactory::makeError<ID_NOT_FOUND>("job", "job_id", std::string("7")));
}

}  // namespace
}  // namespace quavel
