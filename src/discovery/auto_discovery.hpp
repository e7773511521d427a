#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace quavel {

// One workstation that answered a discovery request.
struct DiscoveredDevice {
    std::string ip_address{};
    std::string port{};
    bool recovery_mode = false;
};

// Finds workstations on the local IPv4 networks by a UDP broadcast from every local address.
class AutoDiscovery {
public:
    static constexpr std::uint16_t defaultDiscoveryPort = 1995;

    // discoveryPort is where the request goes; workstations listen on 1995.
    explicit AutoDiscovery(std::int64_t discovery_timeout, std::uint16_t discoveryPort = defaultDiscoveryPort);

    // The devices in the order of their first answer; never an error.
    std::vector<DiscoveredDevice> discover() const;

    std::int64_t discoveryTimeout() const noexcept { return discovery_timeout; }

private:
    std::vector<DiscoveredDevice> scan() const;

    std::int64_t discovery_timeout;
    std::uint16_t discoveryPort;
};

// The host's non-loopback IPv4 addresses in dotted-decimal text, without duplicates.
std::vector<std::string> getLocalIpv4Addresses();

}  // namespace quavel
