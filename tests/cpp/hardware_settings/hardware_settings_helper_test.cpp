/*
 * Tests the HardwareSettingsHelper factories, which build UserHardwareSettings for the main
 * potentiostat, a serial-numbered one or a KRT connection, optionally with VEX4 sync current,
 * voltage or impedance channels. shapeOf flattens the settings into pipe-joined strings, so whole
 * lists compare in one step with their order, and polynomials are checked separately. Further
 * tests cover adding and deduplicating channels in UserHardwareSettings, and the path names and
 * strict ordering of Vex4Connection, with NaN coefficients included.
 */
#include "hardware_settings/hardware_settings_helper.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <vector>

namespace quavel {
namespace {

// Each vector holds one string per settings entry, in the settings' own order.
struct Shape {
    std::vector<std::string> channels;  // uri|dimension|unit
    std::vector<std::string> impedances;  // numerator|denominator|name
    std::vector<std::string> outputs;
};

// Joins the fields with "|". Polynomials are left out, so the case loop checks them on their own.
Shape shapeOf(const UserHardwareSettings& s) {
    Shape shape;
    for (const auto& c : s.channels) shape.channels.push_back(c.uri + "|" + c.dimension + "|" + c.unit);
    for (const auto& i : s.impedance_configurations)
        shape.impedances.push_back(i.numerator + "|" + i.denominator + "|" + i.impedance_name);
    for (const auto& o : s.output_potentiostats) shape.outputs.push_back(o.uri);
    return shape;
}

// Dimension and unit default to empty, which makes the factories derive them; the polynomial keeps
// its default.
Vex4Connection vex4(std::uint64_t card, std::uint64_t connector, std::string dimension = "", std::string unit = "") {
    Vex4Connection c;
    c.card_index = card;
    c.connector_index = connector;
    c.dimension = std::move(dimension);
    c.unit = std::move(unit);
    return c;
}

const char* kMainU = "MAIN:1:POT:U~VEX:1:VEX_U|voltage|V";
const char* kMainI = "MAIN:1:POT:I~VEX:1:VEX_I|current|A";
// Ends with "|" because the main impedance has an empty name.
const char* kMainZ = "MAIN:1:POT:U~VEX:1:VEX_U|MAIN:1:POT:I~VEX:1:VEX_I|";

TEST(HardwareSettingsHelper, Configurations) {
    using H = HardwareSettingsHelper;
    // The same connection twice: the expected shapes keep one channel for it but two impedance
    // entries.
    const std::vector<Vex4Connection> current{vex4(1, 3), vex4(1, 3)};
    // A connection with its own dimension and unit keeps them ("ch_a|mA"); without them, voltage
    // channels get "voltage-<path>" and "V", and current channels get "current-<path>" and "A".
    const std::vector<Vex4Connection> voltage{vex4(2, 1, "ch_a", "mA")};
    const std::vector<Vex4ImpedanceConfiguration> pairs{
        {vex4(2, 1), vex4(1, 10), ""}, {vex4(1, 10), vex4(2, 1, "", "V"), "Z"}, {vex4(2, 1), vex4(1, 10), ""}};
    // Card 1, connector 2 gives paths starting with "KRT:1:EXT2:POT".
    const PotConnection krt{1, 2};
    struct Case {
        const char* what;
        std::function<UserHardwareSettings()> make;
        Shape expected;
    };
    const Case cases[] = {
        {"main", [] { return H::getConfigForMainPotentiostat(); }, {{kMainU, kMainI}, {kMainZ}, {"MAIN:1:POT"}}},
        {"serial",
         [] { return H::getConfigForPotentiostat("12345"); },
         {{"12345:POT:U~VEX:1:VEX_U|voltage|V", "12345:POT:I~VEX:1:VEX_I|current|A"},
          {"12345:POT:U~VEX:1:VEX_U|12345:POT:I~VEX:1:VEX_I|"},
          {"12345:POT"}}},
        {"empty serial",
         [] { return H::getConfigForPotentiostat(""); },
         {{":POT:U~VEX:1:VEX_U|voltage|V", ":POT:I~VEX:1:VEX_I|current|A"},
          {":POT:U~VEX:1:VEX_U|:POT:I~VEX:1:VEX_I|"},
          {":POT"}}},
        {"containing main",
         [] { return H::getConfigForPotentiostat("XMAIN:1:POT"); },
         {{"XMAIN:1:POT:U~VEX:1:VEX_U|voltage|V", "XMAIN:1:POT:I~VEX:1:VEX_I|current|A"},
          {"XMAIN:1:POT:U~VEX:1:VEX_U|XMAIN:1:POT:I~VEX:1:VEX_I|"},
          {"XMAIN:1:POT"}}},
        {"krt",
         [&] { return H::getConfigForPotentiostat(krt); },
         {{"KRT:1:EXT2:POT:U~VEX:1:VEX_U|voltage|V", "KRT:1:EXT2:POT:I~VEX:1:VEX_I|current|A"},
          {"KRT:1:EXT2:POT:U~VEX:1:VEX_U|KRT:1:EXT2:POT:I~VEX:1:VEX_I|"},
          {"KRT:1:EXT2:POT"}}},
        {"main current",
         [&] { return H::getConfigForMainWithSyncCurrentChannel(current); },
         {{kMainU, kMainI, "VEX4:1:CH3~VEX4:1:ADC3|current-VEX4-1-CH3|A"},
          {kMainZ, "VEX4:1:CH3~VEX4:1:ADC3|MAIN:1:POT:U~VEX:1:VEX_U|VEX4-1-CH3",
           "VEX4:1:CH3~VEX4:1:ADC3|MAIN:1:POT:U~VEX:1:VEX_U|VEX4-1-CH3"},
          {"MAIN:1:POT"}}},
        {"serial current",
         [&] { return H::getConfigForPotentiostatWithSyncCurrentChannel("7", {vex4(1, 3)}); },
         {{"7:POT:U~VEX:1:VEX_U|voltage|V", "7:POT:I~VEX:1:VEX_I|current|A",
           "VEX4:1:CH3~VEX4:1:ADC3|current-VEX4-1-CH3|A"},
          {"7:POT:U~VEX:1:VEX_U|7:POT:I~VEX:1:VEX_I|", "VEX4:1:CH3~VEX4:1:ADC3|7:POT:U~VEX:1:VEX_U|VEX4-1-CH3"},
          {"7:POT"}}},
        {"krt current",
         [&] { return H::getConfigForPotentiostatWithSyncCurrentChannel(krt, current); },
         {{"KRT:1:EXT2:POT:U~VEX:1:VEX_U|voltage|V", "KRT:1:EXT2:POT:I~VEX:1:VEX_I|current|A",
           "VEX4:1:CH3~VEX4:1:ADC3|current-VEX4-1-CH3|A"},
          {"KRT:1:EXT2:POT:U~VEX:1:VEX_U|KRT:1:EXT2:POT:I~VEX:1:VEX_I|",
           "VEX4:1:CH3~VEX4:1:ADC3|KRT:1:EXT2:POT:U~VEX:1:VEX_U|VEX4-1-CH3",
           "VEX4:1:CH3~VEX4:1:ADC3|KRT:1:EXT2:POT:U~VEX:1:VEX_U|VEX4-1-CH3"},
          {"KRT:1:EXT2:POT"}}},
        {"main voltage",
         [&] { return H::getConfigForMainWithSyncVoltageChannel(voltage); },
         {{kMainU, kMainI, "VEX4:2:CH1~VEX4:2:ADC1|ch_a|mA"},
          {kMainZ, "VEX4:2:CH1~VEX4:2:ADC1|MAIN:1:POT:I~VEX:1:VEX_I|VEX4-2-CH1"},
          {"MAIN:1:POT"}}},
        {"serial voltage",
         [&] { return H::getConfigForPotentiostatWithSyncVoltageChannel("MAIN:1:POT", {vex4(1, 1), vex4(1, 1)}); },
         {{kMainU, kMainI, "VEX4:1:CH1~VEX4:1:ADC1|voltage-VEX4-1-CH1|V"},
          {kMainZ, "VEX4:1:CH1~VEX4:1:ADC1|MAIN:1:POT:I~VEX:1:VEX_I|VEX4-1-CH1",
           "VEX4:1:CH1~VEX4:1:ADC1|MAIN:1:POT:I~VEX:1:VEX_I|VEX4-1-CH1"},
          {"MAIN:1:POT"}}},
        {"krt voltage keeps duplicates",
         [&] { return H::getConfigForPotentiostatWithSyncVoltageChannel(krt, {vex4(1, 1), vex4(1, 1)}); },
         {{"KRT:1:EXT2:POT:U~VEX:1:VEX_U|voltage|V", "KRT:1:EXT2:POT:I~VEX:1:VEX_I|current|A",
           "VEX4:1:CH1~VEX4:1:ADC1|voltage-VEX4-1-CH1|V", "VEX4:1:CH1~VEX4:1:ADC1|voltage-VEX4-1-CH1|V"},
          {"KRT:1:EXT2:POT:U~VEX:1:VEX_U|KRT:1:EXT2:POT:I~VEX:1:VEX_I|",
           "VEX4:1:CH1~VEX4:1:ADC1|KRT:1:EXT2:POT:I~VEX:1:VEX_I|VEX4-1-CH1",
           "VEX4:1:CH1~VEX4:1:ADC1|KRT:1:EXT2:POT:I~VEX:1:VEX_I|VEX4-1-CH1"},
          {"KRT:1:EXT2:POT"}}},
        {"main impedance",
         [&] { return H::getConfigForMainWithSyncChannelImpedance(pairs); },
         {{kMainU, kMainI, "VEX4:1:CH10~VEX4:1:ADC10|VEX4-1-CH10|", "VEX4:2:CH1~VEX4:2:ADC1|VEX4-2-CH1|"},
          {kMainZ, "VEX4:2:CH1~VEX4:2:ADC1|VEX4:1:CH10~VEX4:1:ADC10|VEX4-2-CH1/VEX4-1-CH10",
           "VEX4:1:CH10~VEX4:1:ADC10|VEX4:2:CH1~VEX4:2:ADC1|Z",
           "VEX4:2:CH1~VEX4:2:ADC1|VEX4:1:CH10~VEX4:1:ADC10|VEX4-2-CH1/VEX4-1-CH10"},
          {"MAIN:1:POT"}}},
        {"serial impedance",
         [&] { return H::getConfigForPotentiostatWithSyncChannelImpedance("9", {pairs[1]}); },
         {{"9:POT:U~VEX:1:VEX_U|voltage|V", "9:POT:I~VEX:1:VEX_I|current|A", "VEX4:1:CH10~VEX4:1:ADC10|VEX4-1-CH10|",
           "VEX4:2:CH1~VEX4:2:ADC1|VEX4-2-CH1|V"},
          {"9:POT:U~VEX:1:VEX_U|9:POT:I~VEX:1:VEX_I|", "VEX4:1:CH10~VEX4:1:ADC10|VEX4:2:CH1~VEX4:2:ADC1|Z"},
          {"9:POT"}}},
        {"krt impedance, none",
         [&] { return H::getConfigForPotentiostatWithSyncChannelImpedance(krt, {}); },
         {{"KRT:1:EXT2:POT:U~VEX:1:VEX_U|voltage|V", "KRT:1:EXT2:POT:I~VEX:1:VEX_I|current|A"},
          {"KRT:1:EXT2:POT:U~VEX:1:VEX_U|KRT:1:EXT2:POT:I~VEX:1:VEX_I|"},
          {"KRT:1:EXT2:POT"}}},
    };
    // SCOPED_TRACE tags every failure in this pass with the case name.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto settings = c.make();
        const auto shape = shapeOf(settings);
        EXPECT_EQ(shape.channels, c.expected.channels);
        EXPECT_EQ(shape.impedances, c.expected.impedances);
        EXPECT_EQ(shape.outputs, c.expected.outputs);
        // Each output potentiostat must carry default potentiostatic and galvanostatic
        // polynomials.
        for (const auto& o : settings.output_potentiostats) {
            EXPECT_EQ(o.potentiostatic_polynomial, UserPolynomial{});
            EXPECT_EQ(o.galvanostatic_polynomial, UserPolynomial{});
        }
    }
    // A serial equal to "MAIN:1:POT" must give exactly the main potentiostat's settings.
    EXPECT_EQ(H::getConfigForPotentiostat("MAIN:1:POT"), H::getConfigForMainPotentiostat());
    EXPECT_EQ(H::MAIN_POT_U_VEX_U, H::MAIN_POT + ":U" + H::SEPARATOR + H::VEX_U);
    EXPECT_EQ(H::MAIN_POT_I_VEX_I, "MAIN:1:POT:I~VEX:1:VEX_I");
    EXPECT_EQ(H::CHANNELS, "channels");
    EXPECT_EQ(H::IMPEDANCE_CONFIGURATIONS, "impedance_configurations");
    EXPECT_EQ(H::OUTPUT_POTENTIOSTATS, "output_potentiostats");
}

// On empty settings, addSyncCurrentChannel keeps the connection's polynomial on the channel. It
// gives the impedance an empty denominator because there is no potentiostat U path, and it adds no
// output potentiostat.
TEST(UserHardwareSettings, AddAndRemoveDuplicates) {
    UserHardwareSettings empty;
    Vex4Connection withPolynomial = vex4(3, 4);
    withPolynomial.polynomial = UserPolynomial{{0.1, 2.0, 3.0}};
    empty.addSyncCurrentChannel({withPolynomial});
    ASSERT_EQ(empty.channels.size(), 1u);
    EXPECT_EQ(empty.channels[0].polynomial, withPolynomial.polynomial);
    ASSERT_EQ(empty.impedance_configurations.size(), 1u);
    EXPECT_EQ(empty.impedance_configurations[0].denominator, "");
    EXPECT_TRUE(empty.output_potentiostats.empty());

    UserHardwareSettings s;
    // Channels u1, u2, u1, u3, with the second u1 given another dimension: deduplication goes by
    // uri and keeps the first, leaving u1 (dimension "u1"), u2 and u3 in order.
    for (const char* uri : {"u1", "u2", "u1", "u3"}) s.channels.push_back(Channel{uri, uri, "x", {}});
    s.channels[2].dimension = "other";
    s.removeDuplicatesFromChannels();
    ASSERT_EQ(s.channels.size(), 3u);
    EXPECT_EQ(s.channels[0].uri, "u1");
    EXPECT_EQ(s.channels[0].dimension, "u1");
    EXPECT_EQ(s.channels[2].uri, "u3");
}

// getPath gives the dash form; makeVex4ChannelPath gives the channel~ADC form used in the
// settings; makeVex4ImpedanceName uses a non-empty name, else joins both paths with "/".
TEST(Vex4Connection, PathsAndTotalOrder) {
    EXPECT_EQ(vex4(1, 3).getPath(), "VEX4-1-CH3");
    EXPECT_EQ(makeVex4ChannelPath(vex4(1, 3)), "VEX4:1:CH3~VEX4:1:ADC3");
    EXPECT_EQ(makeKrtPotentiostatChannelPath(PotConnection{1, 2}, "U", "VEX:1:VEX_U"), "KRT:1:EXT2:POT:U~VEX:1:VEX_U");
    EXPECT_EQ(makePotentiostatChannelPath("354531", "I", "VEX:1:VEX_I"), "354531:POT:I~VEX:1:VEX_I");
    EXPECT_EQ(makeVex4ImpedanceName({vex4(1, 1), vex4(1, 2), ""}), "VEX4-1-CH1/VEX4-1-CH2");
    EXPECT_EQ(makeVex4ImpedanceName({vex4(1, 1), vex4(1, 2), "mine"}), "mine");

    // The order compares card, then connector, then dimension, then unit, then polynomial.
    EXPECT_LT(vex4(1, 10), vex4(2, 1));
    EXPECT_LT(vex4(1, 1, "a"), vex4(1, 1, "b"));
    EXPECT_LT(vex4(1, 1, "a", "A"), vex4(1, 1, "a", "B"));
    // Among the polynomials, a prefix sorts first (c < b) and a NaN coefficient sorts after even
    // 1e300 (b < a). Two NaN polynomials are neither less than the other, so they count as
    // equivalent.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    Vex4Connection a = vex4(1, 1), b = vex4(1, 1), c = vex4(1, 1), d = vex4(1, 1);
    a.polynomial = UserPolynomial{{0.0, nan}};
    b.polynomial = UserPolynomial{{0.0, 1e300}};
    c.polynomial = UserPolynomial{{0.0}};
    d.polynomial = UserPolynomial{{0.0, nan}};
    EXPECT_LT(b, a);
    EXPECT_LT(c, b);
    EXPECT_FALSE(a < d);
    EXPECT_FALSE(d < a);
    // NaN coefficients keep a set consistent: equal connections appear once, all others in order.
    const std::set<Vex4Connection> set{a, b, c, d, a};
    EXPECT_EQ(set.size(), 3u);
    EXPECT_EQ(set.begin()->polynomial, c.polynomial);

    // UserPolynomial alone must follow the same order, so the equivalent a and d collapse into one
    // element.
    const std::set<UserPolynomial> polynomials{a.polynomial, b.polynomial, c.polynomial, d.polynomial};
    EXPECT_EQ(polynomials.size(), 3u);
    EXPECT_TRUE(c.polynomial < b.polynomial && b.polynomial < a.polynomial);
}

}  // namespace
}  // namespace quavel
