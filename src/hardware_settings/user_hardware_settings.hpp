#pragma once

// The signal-path configuration a user sends before a sampling measurement, and the records that
// describe VEX4 inputs and external potentiostats for building it.

#include "quavel_json_common/json_common/configuration/hardware_settings.hpp"

#include <compare>
#include <cstdint>
#include <string>
#include <vector>

namespace quavel {

// An external potentiostat on a KRT card: the card and the connector (slot) on it.
struct PotConnection {
    std::uint64_t card_index = 0;
    std::uint64_t connector_index = 0;

    friend bool operator==(const PotConnection&, const PotConnection&) = default;
};

// One input of a VEX4 card; dimension and unit may be empty, the helpers then choose defaults.
struct Vex4Connection {
    std::uint64_t card_index = 0;
    std::uint64_t connector_index = 0;
    UserPolynomial polynomial;
    std::string dimension;
    std::string unit;

    // "VEX4-{card}-CH{connector}".
    std::string getPath() const;

    // Card, connector, polynomial coefficients (lexicographic; NaN after every number, so the
    // order stays total), dimension, unit.
    friend std::weak_ordering operator<=>(const Vex4Connection& a, const Vex4Connection& b);
    friend bool operator==(const Vex4Connection& a, const Vex4Connection& b) { return (a <=> b) == 0; }
};

struct Vex4ImpedanceConfiguration {
    Vex4Connection numerator;
    Vex4Connection denominator;
    std::string impedance_name;  // empty: "numerator path/denominator path"

    friend bool operator==(const Vex4ImpedanceConfiguration&, const Vex4ImpedanceConfiguration&) = default;
};

// Coefficient lists compared lexicographically with NaN after every number and equal to NaN.
std::weak_ordering compareCoefficients(const std::vector<double>& a, const std::vector<double>& b);

// Polynomials ordered by their coefficients as above: a total order, so sets of them stay valid.
inline std::weak_ordering operator<=>(const UserPolynomial& a, const UserPolynomial& b) {
    return compareCoefficients(a.coefficients, b.coefficients);
}

// Locators.
// The text unchanged when it contains "MAIN:1:POT", else the text followed by ":POT".
std::string makePotentiostatPath(const std::string& potentiostat);
// "KRT:{card}:EXT{connector}:POT".
std::string makeKrtPotentiostatPath(const PotConnection& connection);
// makePotentiostatPath(potentiostat) + ":" + letter + "~" + analog.
std::string makePotentiostatChannelPath(const std::string& potentiostat, const std::string& letter,
                                        const std::string& analog);
std::string makeKrtPotentiostatChannelPath(const PotConnection& connection, const std::string& letter,
                                           const std::string& analog);
// "VEX4:{card}:CH{connector}~VEX4:{card}:ADC{connector}".
std::string makeVex4ChannelPath(const Vex4Connection& connection);
// The configuration's own name, else "numerator path/denominator path".
std::string makeVex4ImpedanceName(const Vex4ImpedanceConfiguration& configuration);

class UserHardwareSettings {
public:
    std::vector<Channel> channels;
    std::vector<ImpedanceConfiguration> impedance_configurations;
    std::vector<PotentiostatConfiguration> output_potentiostats;

    // Appends one channel per connection (dimension "current-VEX4-a-CHb" and unit "A" unless the
    // connection has its own) and one impedance of it over the first potentiostat voltage channel.
    void addSyncCurrentChannel(const std::vector<Vex4Connection>& connections);
    // The same with "voltage-VEX4-a-CHb", "V", over the first potentiostat current channel.
    void addSyncVoltageChannel(const std::vector<Vex4Connection>& connections);
    // Keeps the first channel of each uri, in order.
    void removeDuplicatesFromChannels();

    friend bool operator==(const UserHardwareSettings&, const UserHardwareSettings&) = default;
};

}  // namespace quavel
