#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <set>
#include <string>
#include <utility>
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
    // (sender address, port) pairs already listed, shared by all tasks of one scan.
    using SeenSet = std::set<std::pair<std::string, std::uint16_t>>;

    std::vector<DiscoveredDevice> scan() const;
    static boost::asio::awaitable<void> discoverOnInterface(std::int64_t timeout, std::string localAddress,
                                                            std::uint16_t port, SeenSet& seen,
                                                            std::vector<DiscoveredDevice>& devices);

    std::int64_t discovery_timeout;
    std::uint16_t discoveryPort;
};

// The host's non-loopback IPv4 addresses in dotted-decimal text, without duplicates.
std::vector<std::string> getLocalIpv4Addresses();

}  // namespace quavel
