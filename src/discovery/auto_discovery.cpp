/*
 * Finds workstations by broadcasting a fixed UDP request from each local IPv4 address and
 * collecting two- or three-byte replies until a deadline. scan gets the addresses from
 * getLocalIpv4Addresses, then spawns one discoverOnInterface coroutine per address on a single
 * io_context. All coroutines share one SeenSet and one result vector, and they run one step at a
 * time on the thread that calls run. Each coroutine binds to its address, sends the request to the
 * limited broadcast address on the discovery port, and races receives against a timer. In a reply,
 * the first two bytes give the device port in little-endian order, and the low bit of an optional
 * third byte marks recovery mode.
 */
#include "discovery/auto_discovery.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/host_name.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <array>
#include <charconv>
#include <limits>
#include <set>
#include <utility>
#include <variant>

namespace quavel {

namespace {

namespace asio = boost::asio;
using udp = asio::ip::udp;

// Completion token that yields (error_code, result) tuples instead of throwing, so a failed send
// or receive becomes a value the loop checks.
constexpr auto useTuple = asio::as_tuple(asio::use_awaitable);
constexpr std::array<unsigned char, 3> discoveryRequest = {0xCA, 0xFF, 0xEE};

bool isLoopback(const asio::ip::address& address) {
    return address.is_v4() && address.to_v4().is_loopback();
}

// Turns a relative timeout into an absolute deadline without overflowing the clock. Zero or a
// negative value means now, so the first wait expires at once. A value larger than the clock can
// still add saturates at time_point::max, so the maximum int64 timeout waits with no end.
asio::steady_timer::time_point deadlineAfter(std::int64_t milliseconds) {
    using Clock = asio::steady_timer::clock_type;
    const auto now = Clock::now();
    if (milliseconds <= 0) return now;
    const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - now);
    if (milliseconds >= remaining.count()) return Clock::time_point::max();
    return now + std::chrono::milliseconds(milliseconds);
}

}  // namespace

std::vector<std::string> getLocalIpv4Addresses() {
    std::vector<std::string> addresses;
    boost::system::error_code ec;
    // A failed or empty host name is not fatal; the fallback below still runs.
    const std::string name = asio::ip::host_name(ec);
    if (!ec && !name.empty()) {
        asio::io_context context(1);
        udp::resolver resolver(context);
        const auto results = resolver.resolve(udp::v4(), name, "", udp::resolver::flags(), ec);
        if (!ec) {
            for (const auto& entry : results) {
                const auto address = entry.endpoint().address();
                if (!address.is_v4() || isLoopback(address)) continue;
                std::string text = address.to_string();
                bool known = false;
                // The linear check keeps the resolver's order and lists each address once.
                for (const auto& a : addresses) known = known || a == text;
                if (!known) addresses.push_back(std::move(text));
            }
        }
    }
    // Fallback when resolution fails or yields only loopback or non-IPv4 entries.
    if (addresses.empty()) {
        // The local address of the default route; connecting a UDP socket sends nothing.
        asio::io_context context(1);
        udp::socket socket(context);
        socket.open(udp::v4(), ec);
        if (!ec) socket.connect(udp::endpoint(asio::ip::make_address_v4("8.8.8.8", ec), 53), ec);
        if (!ec) {
            const auto local = socket.local_endpoint(ec);
            // Only an IPv4 address that is neither loopback nor unspecified is accepted.
            if (!ec && local.address().is_v4() && !isLoopback(local.address()) && !local.address().is_unspecified()) {
                addresses.push_back(local.address().to_string());
            }
        }
    }
    return addresses;
}

asio::awaitable<void> AutoDiscovery::discoverOnInterface(std::int64_t timeout, std::string localAddress,
                                                         std::uint16_t port, SeenSet& seen,
                                                         std::vector<DiscoveredDevice>& devices) {
    using namespace asio::experimental::awaitable_operators;
    auto executor = co_await asio::this_coro::executor;

    boost::system::error_code ec;
    const auto address = asio::ip::make_address_v4(localAddress, ec);
    // Any setup failure ends only this interface's task, without a result; tasks on other
    // addresses go on.
    if (ec) co_return;
    udp::socket socket(executor);
    socket.open(udp::v4(), ec);
    if (ec) co_return;
    // Errors from these two options go unchecked, because bind reassigns ec and only its result
    // decides.
    socket.set_option(udp::socket::reuse_address(true), ec);
    socket.set_option(asio::socket_base::broadcast(true), ec);
    // Port 0 lets the system pick the source port; the address pins the socket to this local
    // interface.
    socket.bind(udp::endpoint(address, 0), ec);
    if (ec) co_return;

    auto [sendError, sent] = co_await socket.async_send_to(
        asio::buffer(discoveryRequest), udp::endpoint(asio::ip::address_v4::broadcast(), port), useTuple);
    (void)sent;
    if (sendError) co_return;

    asio::steady_timer timer(executor);
    // The deadline is set after the send, so the timeout counts from when the request went out.
    timer.expires_at(deadlineAfter(timeout));

    std::array<unsigned char, 1024> buffer{};
    for (;;) {
        udp::endpoint sender;
        // The || operator completes with whichever finishes first and cancels the other; index 0
        // is the receive and index 1 the timer.
        auto outcome = co_await (socket.async_receive_from(asio::buffer(buffer), sender, useTuple) ||
                                 timer.async_wait(useTuple));
        if (outcome.index() == 1) {
            socket.close(ec);
            co_return;
        }
        auto [receiveError, size] = std::get<0>(outcome);
        // A receive error ends this task; the devices it already found stay listed.
        if (receiveError) co_return;
        // Replies of other lengths are ignored, and the wait continues until the deadline.
        if (size != 2 && size != 3) continue;
        // Low byte first: bytes 0x39, 0x05 give port 0x0539, which is 1337.
        const auto devicePort = static_cast<std::uint16_t>(buffer[0] | (buffer[1] << 8));
        const bool recovery = size == 3 && (buffer[2] & 0x01) != 0;
        std::string senderText = sender.address().to_string();
        // Keyed by sender and port, so a device that answers on two interfaces is listed once, at
        // its first answer.
        if (seen.emplace(senderText, devicePort).second) {
            // Decimal text of the port, locale-independent.
            char digits[8] = {};
            // Eight characters hold the at most five digits of a uint16_t.
            const auto converted = std::to_chars(std::begin(digits), std::end(digits), devicePort);
            devices.push_back(DiscoveredDevice{std::move(senderText), std::string(digits, converted.ptr), recovery});
        }
    }
}

AutoDiscovery::AutoDiscovery(std::int64_t discovery_timeout_, std::uint16_t discoveryPort_)
    : discovery_timeout(discovery_timeout_), discoveryPort(discoveryPort_) {}

std::vector<DiscoveredDevice> AutoDiscovery::discover() const {
    return scan();
}

std::vector<DiscoveredDevice> AutoDiscovery::scan() const {
    std::vector<DiscoveredDevice> devices;
    const auto addresses = getLocalIpv4Addresses();
    if (addresses.empty()) return devices;
    asio::io_context context(1);
    SeenSet seen;
    for (const auto& address : addresses) {
        // The empty completion handler discards each task's exception, so one failing interface
        // does not stop the others.
        asio::co_spawn(context, discoverOnInterface(discovery_timeout, address, discoveryPort, seen, devices),
                       [](std::exception_ptr) {});
    }
    // One scan never reports an error: a task that fails only loses its own answers.
    for (;;) {
        // run rethrows anything that escapes a handler; calling it again resumes the remaining
        // work until the context has none.
        try {
            context.run();
            break;
        } catch (...) {
        }
    }
    return devices;
}

}  // namespace quavel
