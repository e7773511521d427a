/*
 * Builds the text locators for potentiostat and VEX4 channels, orders VEX4 connections and
 * polynomials, and edits a UserHardwareSettings in place. Both sync-channel methods go through
 * addSyncChannels. It appends one channel per connection, then pairs each with a partner found by
 * searching the existing channel uris, so it must run after the potentiostat's own channels are
 * present. removeDuplicatesFromChannels is the de-duplication step the helpers call after such
 * additions.
 */
#include "hardware_settings/user_hardware_settings.hpp"

#include <fmt/format.h>

#include <cmath>
#include <set>
#include <string_view>

namespace quavel {

namespace {

// Places NaN above every number and equal to other NaN, which the built-in < cannot do; (NaN, 1.0)
// gives greater, and (1.0, 2.0) gives less.
std::weak_ordering compareDoubles(double a, double b) {
    const bool nanA = std::isnan(a);
    const bool nanB = std::isnan(b);
    if (nanA || nanB) {
        if (nanA && nanB) return std::weak_ordering::equivalent;
        return nanA ? std::weak_ordering::greater : std::weak_ordering::less;
    }
    if (a < b) return std::weak_ordering::less;
    if (b < a) return std::weak_ordering::greater;
    return std::weak_ordering::equivalent;
}

bool contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

// The first channel whose uri holds both texts; empty when none does.
std::string partnerChannel(const std::vector<Channel>& channels, std::string_view first, std::string_view second) {
    for (const auto& channel : channels) {
        if (contains(channel.uri, first) && contains(channel.uri, second)) return channel.uri;
    }
    return {};
}

void addSyncChannels(UserHardwareSettings& settings, const std::vector<Vex4Connection>& connections,
                     std::string_view dimensionPrefix, const char* defaultUnit, std::string_view search1,
                     std::string_view search2) {
    for (const auto& connection : connections) {
        Channel channel;
        channel.uri = makeVex4ChannelPath(connection);
        // Default dimension, for example prefix "current" with card 1 and connector 2 gives
        // "current-VEX4-1-CH2".
        channel.dimension = connection.dimension.empty()
                                ? fmt::format("{}-VEX4-{}-CH{}", dimensionPrefix, connection.card_index,
                                              connection.connector_index)
                                : connection.dimension;
        channel.unit = connection.unit.empty() ? std::string(defaultUnit) : connection.unit;
        channel.polynomial = connection.polynomial;
        settings.channels.push_back(std::move(channel));
    }
    // The search covers all channels after appending, but VEX4 uris never hold "VEX_U" or "VEX_I",
    // so the match is a potentiostat channel such as "MAIN:1:POT:U~VEX:1:VEX_U"; with no match,
    // every impedance gets an empty partner.
    const std::string partner = partnerChannel(settings.channels, search1, search2);
    for (const auto& connection : connections) {
        settings.impedance_configurations.push_back(
            ImpedanceConfiguration{makeVex4ChannelPath(connection), partner, connection.getPath()});
    }
}

}  // namespace

std::weak_ordering compareCoefficients(const std::vector<double>& a, const std::vector<double>& b) {
    // Prefix comparison: {1,2} against {1,2,3} is less by length, while {1,3} against {1,2,3} is
    // greater at index 1.
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i) {
        if (const auto c = compareDoubles(a[i], b[i]); c != 0) return c;
    }
    // Size comparison mapped by hand so the function returns weak_ordering, not the
    // strong_ordering that size_t yields.
    return a.size() <=> b.size() == 0 ? std::weak_ordering::equivalent
           : a.size() < b.size()     ? std::weak_ordering::less
                                     : std::weak_ordering::greater;
}

std::string Vex4Connection::getPath() const { return fmt::format("VEX4-{}-CH{}", card_index, connector_index); }

std::weak_ordering operator<=>(const Vex4Connection& a, const Vex4Connection& b) {
    if (a.card_index != b.card_index) return a.card_index <=> b.card_index;
    if (a.connector_index != b.connector_index) return a.connector_index <=> b.connector_index;
    if (const auto c = compareCoefficients(a.polynomial.coefficients, b.polynomial.coefficients); c != 0) return c;
    // string::compare returns an int, so its sign is mapped to an ordering.
    if (const auto c = a.dimension.compare(b.dimension); c != 0) return c < 0 ? std::weak_ordering::less : std::weak_ordering::greater;
    if (const auto c = a.unit.compare(b.unit); c != 0) return c < 0 ? std::weak_ordering::less : std::weak_ordering::greater;
    return std::weak_ordering::equivalent;
}

std::string makePotentiostatPath(const std::string& potentiostat) {
    // A substring test, not equality, so any text that embeds MAIN:1:POT is also returned as is.
    if (contains(potentiostat, "MAIN:1:POT")) return potentiostat;
    return potentiostat + ":POT";
}

std::string makeKrtPotentiostatPath(const PotConnection& connection) {
    return fmt::format("KRT:{}:EXT{}:POT", connection.card_index, connection.connector_index);
}

std::string makePotentiostatChannelPath(const std::string& potentiostat, const std::string& letter,
                                        const std::string& analog) {
    return makePotentiostatPath(potentiostat) + ":" + letter + "~" + analog;
}

std::string makeKrtPotentiostatChannelPath(const PotConnection& connection, const std::string& letter,
                                           const std::string& analog) {
    return makeKrtPotentiostatPath(connection) + ":" + letter + "~" + analog;
}

std::string makeVex4ChannelPath(const Vex4Connection& connection) {
    // Positional arguments reuse card and connector: card 2, connector 3 gives
    // "VEX4:2:CH3~VEX4:2:ADC3".
    return fmt::format("VEX4:{0}:CH{1}~VEX4:{0}:ADC{1}", connection.card_index, connection.connector_index);
}

std::string makeVex4ImpedanceName(const Vex4ImpedanceConfiguration& configuration) {
    if (!configuration.impedance_name.empty()) return configuration.impedance_name;
    // With no name of its own, card 1 connector 0 over card 1 connector 1 gives
    // "VEX4-1-CH0/VEX4-1-CH1".
    return configuration.numerator.getPath() + "/" + configuration.denominator.getPath();
}

void UserHardwareSettings::addSyncCurrentChannel(const std::vector<Vex4Connection>& connections) {
    // Current channels pair with the potentiostat voltage channel, which must hold both "VEX_U"
    // and "POT:U".
    addSyncChannels(*this, connections, "current", "A", "VEX_U", "POT:U");
}

void UserHardwareSettings::addSyncVoltageChannel(const std::vector<Vex4Connection>& connections) {
    addSyncChannels(*this, connections, "voltage", "V", "VEX_I", "POT:I");
}

void UserHardwareSettings::removeDuplicatesFromChannels() {
    // The first channel of each uri is moved into kept; the rest are dropped when channels is
    // replaced.
    std::set<std::string, std::less<>> seen;
    std::vector<Channel> kept;
    kept.reserve(channels.size());
    for (auto& channel : channels) {
        if (seen.insert(channel.uri).second) kept.push_back(std::move(channel));
    }
    channels = std::move(kept);
}

}  // namespace quavel
