/*
 * Checks reading and writing of the hardware settings document: a full document with four lists,
 * the default values, the error code for each kind of bad document, the lenient reading of
 * polynomials and impedance entries, the key order of written objects, and that mutated input does
 * not crash. Reads go through readJson, which throws on failure, and through Boost's try_value_to
 * and value_to. The error cases show that the Boost entry points report the same codes.
 */
#include "quavel_json_common/json_common/configuration/hardware_settings.hpp"

#include "test_support/hostile_json.hpp"

#include <boost/json.hpp>
#include <gtest/gtest.h>

namespace quavel {
namespace {

using boost::json::parse;

// Builds one valid document with an entry in three of the lists and an empty async list. It is the
// base for the complete-read test and for the hostile-input mutations.
boost::json::value validSettings() {
    return parse(R"({
        "sync_channels": [{"uri": "MAIN:1:POT:U", "dimension": "voltage", "unit": "V", "polynomial": [1, 2.5]}],
        "impedance_configurations": [{"numerator": "a", "denominator": "b", "impedance_name": "z"}],
        "async_channels": [],
        "output_potentiostats": [{"uri": "MAIN:1:POT", "potentiostatic_polynomial": [0, 1],
                                  "galvanostatic_polynomial": [3]}]
    })");
}

TEST(HardwareSettingsJson, ReadsCompleteDocument) {
    const auto settings = readJson<HardwareSettings>(validSettings());
    ASSERT_EQ(settings.sync_channels.size(), 1u);
    EXPECT_EQ(settings.sync_channels[0].uri, "MAIN:1:POT:U");
    EXPECT_EQ(settings.sync_channels[0].polynomial.coefficients, (std::vector<double>{1.0, 2.5}));
    ASSERT_EQ(settings.impedance_configurations.size(), 1u);
    EXPECT_EQ(settings.impedance_configurations[0].impedance_name, "z");
    EXPECT_TRUE(settings.async_channels.empty());
    ASSERT_EQ(settings.output_potentiostats.size(), 1u);
    EXPECT_EQ(settings.output_potentiostats[0].galvanostatic_polynomial.coefficients, std::vector<double>{3.0});
}

TEST(HardwareSettingsJson, DefaultsAreValueInitialised) {
    const HardwareSettings settings;
    EXPECT_TRUE(settings.sync_channels.empty() && settings.impedance_configurations.empty() &&
                settings.async_channels.empty() && settings.output_potentiostats.empty());
    // A default Channel polynomial holds the two coefficients 0 and 1. A non-array or empty
    // polynomial also reads as this pair in the tests below.
    EXPECT_EQ(Channel().polynomial.coefficients, (std::vector<double>{0.0, 1.0}));
    EXPECT_EQ(PotentiostatConfiguration().galvanostatic_polynomial.coefficients, (std::vector<double>{0.0, 1.0}));
}

// One bad document with the code expected from it. The name becomes the test-case suffix through
// the lambda that ends the instantiation.
struct ErrorCase {
    const char* name;
    const char* json;
    JsonConversionError expected;
};

class HardwareSettingsErrors : public ::testing::TestWithParam<ErrorCase> {};

// Both entry points must agree: try_value_to returns the code, and value_to throws system_error
// for the same document.
TEST_P(HardwareSettingsErrors, ReportsFirstFailure) {
    const auto result = boost::json::try_value_to<HardwareSettings>(parse(GetParam().json));
    ASSERT_TRUE(result.has_error());
    EXPECT_EQ(result.error(), make_error_code(GetParam().expected));
    EXPECT_THROW(boost::json::value_to<HardwareSettings>(parse(GetParam().json)), boost::system::system_error);
}

// "{}" fails with size_mismatch because the required lists are missing; it does not give an empty
// result. A missing polynomial key also fails, even though a present non-array polynomial reads as
// the default. In numeric_unit the empty polynomial reads fine, so the unit's not_string is what
// gets reported. In earlier_member_wins, sync_channels is checked first, and its element 5 is not
// an object.
INSTANTIATE_TEST_SUITE_P(
    Cases, HardwareSettingsErrors,
    ::testing::Values(
        ErrorCase{"empty_object", "{}", JsonConversionError::size_mismatch},
        ErrorCase{"not_object", "[]", JsonConversionError::not_object},
        ErrorCase{"channel_without_polynomial",
                  R"({"sync_channels": [{"uri": "u", "dimension": "d", "unit": "V"}], "impedance_configurations": [],
                      "async_channels": [], "output_potentiostats": []})",
                  JsonConversionError::size_mismatch},
        ErrorCase{"string_coefficient",
                  R"({"sync_channels": [{"uri": "u", "dimension": "d", "unit": "V", "polynomial": [1, "x"]}],
                      "impedance_configurations": [], "async_channels": [], "output_potentiostats": []})",
                  JsonConversionError::not_number},
        ErrorCase{"numeric_unit",
                  R"({"sync_channels": [{"uri": "u", "dimension": "d", "unit": 5, "polynomial": []}],
                      "impedance_configurations": [], "async_channels": [], "output_potentiostats": []})",
                  JsonConversionError::not_string},
        ErrorCase{"potentiostat_without_galvanostatic",
                  R"({"sync_channels": [], "impedance_configurations": [], "async_channels": [],
                      "output_potentiostats": [{"uri": "p", "potentiostatic_polynomial": [1]}]})",
                  JsonConversionError::size_mismatch},
        ErrorCase{"list_not_array",
                  R"({"sync_channels": {}, "impedance_configurations": [], "async_channels": [],
                      "output_potentiostats": []})",
                  JsonConversionError::not_array},
        ErrorCase{"earlier_member_wins",
                  R"({"sync_channels": [5], "impedance_configurations": 3, "async_channels": [],
                      "output_potentiostats": null})",
                  JsonConversionError::not_object}),
    [](const auto& info) { return std::string(info.param.name); });

// Four empty lists read to an object equal to a default HardwareSettings, so nothing beyond the
// four lists is required.
TEST(HardwareSettingsJson, FourEmptyListsRead) {
    const auto settings = readJson<HardwareSettings>(parse(
        R"({"sync_channels": [], "impedance_configurations": [], "async_channels": [], "output_potentiostats": []})"));
    EXPECT_EQ(settings, HardwareSettings());
}

TEST(UserPolynomialJson, NonArrayOrEmptyGivesDefault) {
    // Each text is either not an array or an empty array. Each one reads as the default pair 0, 1
    // instead of failing.
    for (const char* text : {"null", "5", "\"x\"", "{}", "[]"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(boost::json::value_to<UserPolynomial>(parse(text)).coefficients, (std::vector<double>{0.0, 1.0}));
    }
    // Integer elements, even the largest unsigned 64-bit value, are converted to double rather
    // than rejected.
    EXPECT_EQ(boost::json::value_to<UserPolynomial>(parse("[1, 2.5, 18446744073709551615]")).coefficients,
              (std::vector<double>{1.0, 2.5, 18446744073709551615.0}));
}

TEST(UserPolynomialJson, WritesDoubles) {
    const auto jv = boost::json::value_from(UserPolynomial());
    ASSERT_TRUE(jv.is_array());
    ASSERT_EQ(jv.as_array().size(), 2u);
    EXPECT_TRUE(jv.as_array()[0].is_double());
    // Boost serialises doubles in exponent form, so 0.0 and 1.0 appear as 0E0 and 1E0;
    // integer-kind elements would print as 0 and 1.
    EXPECT_EQ(boost::json::serialize(jv), "[0E0,1E0]");
}

TEST(ImpedanceConfigurationJson, NeverFails) {
    // A non-object gives a default configuration instead of an error.
    EXPECT_EQ(boost::json::value_to<ImpedanceConfiguration>(parse("5")), ImpedanceConfiguration());
    const auto c = boost::json::value_to<ImpedanceConfiguration>(
        parse(R"({"numerator": 1, "denominator": "d", "impedance_name": "n"})"));
    // The numeric numerator becomes an empty string, while the other two members still read.
    EXPECT_EQ(c, (ImpedanceConfiguration{"", "d", "n"}));
    // Inside a list, the non-object element becomes a default entry, so the list keeps its length.
    const auto list = boost::json::value_to<std::vector<ImpedanceConfiguration>>(parse("[3]"));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0], ImpedanceConfiguration());
}

TEST(HardwareSettingsJson, WritersKeepKeyOrder) {
    Channel channel{"u", "voltage", "V", UserPolynomial{{2.0}}};
    EXPECT_EQ(boost::json::serialize(boost::json::value_from(channel)),
              R"({"uri":"u","dimension":"voltage","unit":"V","polynomial":[2E0]})");
    // The empty braces value-initialise both polynomials, which then write as the default pair in
    // the expected text.
    PotentiostatConfiguration pot{"p", {}, {}};
    EXPECT_EQ(boost::json::serialize(boost::json::value_from(pot)),
              R"({"uri":"p","potentiostatic_polynomial":[0E0,1E0],"galvanostatic_polynomial":[0E0,1E0]})");
    EXPECT_EQ(boost::json::serialize(boost::json::value_from(ImpedanceConfiguration{"n", "d", ""})),
              R"({"numerator":"n","denominator":"d","impedance_name":""})");
}

TEST(HardwareSettingsJson, WrittenChannelReadsBack) {
    const Channel channel{"MAIN:1", "current", "A", UserPolynomial{{0.5, -1.0, 3.0}}};
    // Three coefficients, one of them negative, survive a write and read back unchanged.
    EXPECT_EQ(readJson<Channel>(boost::json::value_from(channel)), channel);
}

TEST(HardwareSettingsJson, SurvivesHostileInput) {
    test::forEachMutation(validSettings(), [](const std::string& what, const boost::json::value& doc) {
        SCOPED_TRACE(what);
        // readJson reports failures by throwing, so it is held only to test::survives, while
        // try_value_to must not throw at all.
        EXPECT_TRUE(test::survives([&] { (void)readJson<HardwareSettings>(doc); }));
        EXPECT_NO_THROW((void)boost::json::try_value_to<HardwareSettings>(doc));
    });
}

}  // namespace
}  // namespace quavel
