#include "quavel_link_json/link_json_text.hpp"

#include <boost/json.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace quavel {
namespace {

namespace json = boost::json;

TEST(LinkJsonText, AcceptsCommentsTrailingCommasAndNonFiniteLiterals) {
    boost::system::error_code ec;
    auto v = parseIncomingJson("{\"a\": [NaN, Infinity, -Infinity,], // x\n \"s\": \"NaN -Infinity\", /* NaN */ }", ec);
    ASSERT_FALSE(ec) << ec.message();
    const auto& a = v.at("a").as_array();
    EXPECT_TRUE(std::isnan(a[0].as_double()));
    EXPECT_EQ(a[1].as_double(), std::numeric_limits<double>::infinity());
    EXPECT_EQ(a[2].as_double(), -std::numeric_limits<double>::infinity());
    EXPECT_EQ(v.at("s"), "NaN -Infinity");
}

TEST(LinkJsonText, HostileInputFailsCleanly) {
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
    for (const auto& text : hostile) {
        boost::system::error_code ec;
        const auto v = parseIncomingJson(text, ec);
        EXPECT_TRUE(ec) << text;
        EXPECT_TRUE(v.is_null()) << text;
    }
    boost::system::error_code ec;
    parseIncomingJson(ok, ec);
    EXPECT_FALSE(ec);
}

TEST(LinkJsonText, WritesNonFiniteNumbersAsLiterals) {
    json::object o{{"n", std::numeric_limits<double>::quiet_NaN()},
                   {"i", std::numeric_limits<double>::infinity()},
                   {"m", -std::numeric_limits<double>::infinity()}};
    EXPECT_EQ(serializeOutgoingJson(o), R"({"n":NaN,"i":Infinity,"m":-Infinity})");
}

}  // namespace
}  // namespace quavel
