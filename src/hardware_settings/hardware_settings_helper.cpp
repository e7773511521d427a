/*
 * Builds ready-made UserHardwareSettings for a potentiostat that is either named by serial text
 * (MAIN_POT for the main one) or reached through a KRT card connection. Every variant starts from
 * baseConfiguration, which adds a voltage channel and a current channel, an impedance of voltage
 * over current with an empty name, and the potentiostat as output with default polynomials. The
 * sync variants then let UserHardwareSettings append VEX4 channels. The impedance variants append
 * VEX4 channels and one impedance per numerator/denominator pair through withChannelImpedances.
 * The serial and KRT forms differ only in the lambda that turns a letter and an analog locator
 * into a channel path.
 */
#include "hardware_settings/hardware_settings_helper.hpp"

#include <functional>
#include <set>

namespace quavel {

// MAIN_POT is the text that makePotentiostatPath recognises and returns unchanged.
const std::string HardwareSettingsHelper::MAIN_POT = "MAIN:1:POT";
const std::string HardwareSettingsHelper::VEX_U = "VEX:1:VEX_U";
const std::string HardwareSettingsHelper::VEX_I = "VEX:1:VEX_I";
const std::string HardwareSettingsHelper::SEPARATOR = "~";
// Equals the voltage channel that getConfigForMainPotentiostat builds: MAIN:1:POT, then ":U~",
// then VEX_U; the current constant below is built the same way.
const std::string HardwareSettingsHelper::MAIN_POT_U_VEX_U = "MAIN:1:POT:U~VEX:1:VEX_U";
const std::string HardwareSettingsHelper::MAIN_POT_I_VEX_I = "MAIN:1:POT:I~VEX:1:VEX_I";
// Key texts that match the three member lists of UserHardwareSettings.
const std::string HardwareSettingsHelper::CHANNELS = "channels";
const std::string HardwareSettingsHelper::IMPEDANCE_CONFIGURATIONS = "impedance_configurations";
const std::string HardwareSettingsHelper::OUTPUT_POTENTIOSTATS = "output_potentiostats";

namespace {

// Two channels (voltage, current), their impedance, and the potentiostat as output.
UserHardwareSettings baseConfiguration(const std::string& potentiostat,
                                       const std::function<std::string(const char*, const std::string&)>& channel) {
    UserHardwareSettings settings;
    const std::string voltage = channel("U", HardwareSettingsHelper::VEX_U);
    const std::string current = channel("I", HardwareSettingsHelper::VEX_I);
    settings.channels.push_back(Channel{voltage, "voltage", "V", UserPolynomial{}});
    settings.channels.push_back(Channel{current, "current", "A", UserPolynomial{}});
    // Built in the same field order that withChannelImpedances uses (numerator, denominator,
    // name), so this is voltage over current with an empty name.
    settings.impedance_configurations.push_back(ImpedanceConfiguration{voltage, current, ""});
    settings.output_potentiostats.push_back(PotentiostatConfiguration{potentiostat, UserPolynomial{}, UserPolynomial{}});
    return settings;
}

UserHardwareSettings withChannelImpedances(UserHardwareSettings settings,
                                           const std::vector<Vex4ImpedanceConfiguration>& connections) {
    // The set keeps each distinct connection once, in Vex4Connection order (card, connector,
    // polynomial, dimension, unit), not in list order.
    std::set<Vex4Connection> inputs;
    for (const auto& entry : connections) {
        inputs.insert(entry.numerator);
        inputs.insert(entry.denominator);
    }
    for (const auto& input : inputs) {
        // With no dimension of its own, a channel is named by its path; card 2, connector 3 gives
        // "VEX4-2-CH3".
        settings.channels.push_back(Channel{makeVex4ChannelPath(input),
                                            input.dimension.empty() ? input.getPath() : input.dimension, input.unit,
                                            input.polynomial});
    }
    // One impedance per entry, so repeated entries give repeated impedances.
    for (const auto& entry : connections) {
        settings.impedance_configurations.push_back(ImpedanceConfiguration{
            makeVex4ChannelPath(entry.numerator), makeVex4ChannelPath(entry.denominator), makeVex4ImpedanceName(entry)});
    }
    // Connections that differ only in polynomial, dimension or unit share one uri, so only the
    // first of them in set order keeps its channel.
    settings.removeDuplicatesFromChannels();
    return settings;
}

}  // namespace

UserHardwareSettings HardwareSettingsHelper::getConfigForMainPotentiostat() { return getConfigForPotentiostat(MAIN_POT); }

UserHardwareSettings HardwareSettingsHelper::getConfigForPotentiostat(const std::string& potSerialNumber) {
    // The lambda captures by reference, which holds because baseConfiguration calls it only before
    // returning.
    return baseConfiguration(makePotentiostatPath(potSerialNumber), [&](const char* letter, const std::string& analog) {
        return makePotentiostatChannelPath(potSerialNumber, letter, analog);
    });
}

UserHardwareSettings HardwareSettingsHelper::getConfigForPotentiostat(const PotConnection& potConnection) {
    return baseConfiguration(makeKrtPotentiostatPath(potConnection),
                             [&](const char* letter, const std::string& analog) {
                                 return makeKrtPotentiostatChannelPath(potConnection, letter, analog);
                             });
}

UserHardwareSettings HardwareSettingsHelper::getConfigForMainWithSyncVoltageChannel(
    const std::vector<Vex4Connection>& connections) {
    return getConfigForPotentiostatWithSyncVoltageChannel(MAIN_POT, connections);
}

UserHardwareSettings HardwareSettingsHelper::getConfigForPotentiostatWithSyncVoltageChannel(
    const std::string& potSerialNumber, const std::vector<Vex4Connection>& connections) {
    auto settings = getConfigForPotentiostat(potSerialNumber);
    settings.addSyncVoltageChannel(connections);
    // Removes a second copy of any channel whose uri was already present.
    settings.removeDuplicatesFromChannels();
    return settings;
}

UserHardwareSettings HardwareSettingsHelper::getConfigForPotentiostatWithSyncVoltageChannel(
    const PotConnection& potConnection, const std::vector<Vex4Connection>& connections) {
    auto settings = getConfigForPotentiostat(potConnection);
    settings.addSyncVoltageChannel(connections);
    // A VEX4 connection listed twice here yields two channels with the same uri and two
    // impedances.
    return settings;
}

UserHardwareSettings HardwareSettingsHelper::getConfigForMainWithSyncCurrentChannel(
    const std::vector<Vex4Connection>& connections) {
    return getConfigForPotentiostatWithSyncCurrentChannel(MAIN_POT, connections);
}

UserHardwareSettings HardwareSettingsHelper::getConfigForPotentiostatWithSyncCurrentChannel(
    const std::string& potSerialNumber, const std::vector<Vex4Connection>& connections) {
    auto settings = getConfigForPotentiostat(potSerialNumber);
    settings.addSyncCurrentChannel(connections);
    settings.removeDuplicatesFromChannels();
    return settings;
}

UserHardwareSettings HardwareSettingsHelper::getConfigForPotentiostatWithSyncCurrentChannel(
    const PotConnection& potConnection, const std::vector<Vex4Connection>& connections) {
    auto settings = getConfigForPotentiostat(potConnection);
    settings.addSyncCurrentChannel(connections);
    settings.removeDuplicatesFromChannels();
    return settings;
}

UserHardwareSettings HardwareSettingsHelper::getConfigForMainWithSyncChannelImpedance(
    const std::vector<Vex4ImpedanceConfiguration>& connections) {
    // MAIN_POT goes through the serial form, so its channel paths keep the MAIN:1:POT text without
    // another ":POT".
    return withChannelImpedances(getConfigForPotentiostat(MAIN_POT), connections);
}

UserHardwareSettings HardwareSettingsHelper::getConfigForPotentiostatWithSyncChannelImpedance(
    const std::string& potSerialNumber, const std::vector<Vex4ImpedanceConfiguration>& connections) {
    return withChannelImpedances(getConfigForPotentiostat(potSerialNumber), connections);
}

UserHardwareSettings HardwareSettingsHelper::getConfigForPotentiostatWithSyncChannelImpedance(
    const PotConnection& potConnection, const std::vector<Vex4ImpedanceConfiguration>& connections) {
    return withChannelImpedances(getConfigForPotentiostat(potConnection), connections);
}

}  // namespace quavel
