/*
 * Tests UDP auto-discovery against DiscoveryResponder, a thread that records every request
 * datagram and answers each with fixed datagrams, and against a simulator process. The cases
 * expect the first request to be the bytes CA FF EE. Answers of two or three bytes read as a
 * little-endian port, for example CA 07 gives 202 + 7 * 256 = 1994. Bit 0 of a third byte marks
 * recovery mode, answers of any other length are dropped, a repeated port keeps its first entry,
 * and devices come in arrival order. Each scan test is skipped on hosts whose only IPv4 addresses
 * are loopback.
 */
#include "discovery/auto_discovery.hpp"

#include "support/sim_process.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quavel {
namespace {

using namespace std::chrono_literals;

// Listens for discovery requests on a free UDP port and answers each with fixed datagrams.
class DiscoveryResponder {
public:
    // Binding to port 0 on any address lets the kernel choose a free port, and getsockname reads
    // it back. The thread starts last, after fd_ and port_ are set.
    explicit DiscoveryResponder(std::vector<std::string> answers) : answers_(std::move(answers)) {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_ANY);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    // The thread's poll times out every 50 ms, so it sees running_ cleared soon after. The socket
    // is closed only after the join, so the thread never uses a closed descriptor.
    ~DiscoveryResponder() {
        running_ = false;
        thread_.join();
        ::close(fd_);
    }
    std::uint16_t port() const { return port_; }
    // Returns a copy under the lock because the responder thread appends while the test reads.
    std::vector<std::string> requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    // Each received datagram is recorded, then every answer is sent back to its sender in list
    // order; with an empty list the responder stays silent.
    void run() {
        char buf[2048];
        while (running_) {
            pollfd p{fd_, POLLIN, 0};
            // A timeout or an error skips to the next pass, so running_ is rechecked at least
            // every 50 ms.
            if (::poll(&p, 1, 50) <= 0) continue;
            sockaddr_in from{};
            socklen_t len = sizeof from;
            const ssize_t n = ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
            if (n < 0) continue;
            {
                std::lock_guard lock(mutex_);
                // Datagrams longer than the 2048-byte buffer are recorded truncated.
                requests_.emplace_back(buf, static_cast<std::size_t>(n));
            }
            for (const auto& answer : answers_) {
                ::sendto(fd_, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
            }
        }
    }

    std::vector<std::string> answers_;
    int fd_ = -1;
    std::uint16_t port_ = 0;
    // Atomic because the destructor writes it on the test thread while run reads it on the
    // responder thread.
    std::atomic<bool> running_{true};
    std::mutex mutex_;
    std::vector<std::string> requests_;
    std::thread thread_;
};

// How long a scan listens where answers are expected: a scan always takes all of it, and the
// responder (a thread, or the simulator process) of a loaded machine may answer late.
constexpr std::int64_t kAnswerTime = 2000;

// Builds a string from raw byte values, keeping zero bytes that a C string literal would end at.
std::string bytes(std::initializer_list<unsigned char> list) {
    return std::string(list.begin(), list.end());
}

// Each address must parse as dotted IPv4, none may start with "127." and none may appear twice.
TEST(LocalIpv4Addresses, AreIpv4WithoutLoopbackOrDuplicates) {
    const auto addresses = getLocalIpv4Addresses();
    std::set<std::string> seen;
    for (const auto& a : addresses) {
        in_addr parsed{};
        EXPECT_EQ(::inet_pton(AF_INET, a.c_str(), &parsed), 1) << a;
        EXPECT_NE(a.rfind("127.", 0), 0u) << a;
        EXPECT_TRUE(seen.insert(a).second) << a;
    }
}

// One scan scenario: the datagrams the responder sends back, and the devices the scan must report,
// in order.
struct AnswerCase {
    const char* name;
    std::vector<std::string> answers;
    std::vector<std::pair<std::string, bool>> expected;  // port text, recovery mode
};

// Each case gets its own responder and port, so answers from one case cannot reach the next.
TEST(AutoDiscovery, AnswersBecomeDevicesInArrivalOrder) {
    if (getLocalIpv4Addresses().empty()) GTEST_SKIP() << "host has no IPv4 address besides loopback";
    const AnswerCase cases[] = {
        {"two bytes", {bytes({0xCA, 0x07})}, {{"1994", false}}},
        {"flag bit 0", {bytes({0xCA, 0x07, 0x03})}, {{"1994", true}}},
        {"other flag bits ignored", {bytes({0xCA, 0x07, 0x02})}, {{"1994", false}}},
        {"wrong lengths ignored",
         {bytes({0x01}), bytes({0xCA, 0x07, 0x01, 0x00}), std::string(), std::string(1024, '\x05'),
          bytes({0x10, 0x00, 0x01})},
         {{"16", true}}},
        {"same port once, first flag wins", {bytes({0xCA, 0x07, 0x01}), bytes({0xCA, 0x07, 0x00})}, {{"1994", true}}},
        {"two ports twice, in order", {bytes({0xCA, 0x07}), bytes({0x00, 0x00}), bytes({0xFF, 0xFF})},
         {{"1994", false}, {"0", false}, {"65535", false}}},
    };
    for (const auto& c : cases) {
        DiscoveryResponder responder(c.answers);
        // The scan takes the whole kAnswerTime, so every answer sent during it is counted.
        AutoDiscovery discovery(kAnswerTime, responder.port());
        const auto devices = discovery.discover();
        ASSERT_EQ(devices.size(), c.expected.size()) << c.name;
        for (std::size_t i = 0; i < devices.size(); ++i) {
            EXPECT_EQ(devices[i].port, c.expected[i].first) << c.name;
            EXPECT_EQ(devices[i].recovery_mode, c.expected[i].second) << c.name;
            in_addr parsed{};
            EXPECT_EQ(::inet_pton(AF_INET, devices[i].ip_address.c_str(), &parsed), 1) << c.name;
        }
        const auto requests = responder.requests();
        ASSERT_FALSE(requests.empty()) << c.name;
        // The first request must be exactly these three bytes; later requests are not checked.
        EXPECT_EQ(requests.front(), bytes({0xCA, 0xFF, 0xEE})) << c.name;
    }
}

TEST(AutoDiscovery, NoAnswerGivesAnEmptyListAfterTheTimeLimit) {
    if (getLocalIpv4Addresses().empty()) GTEST_SKIP() << "host has no IPv4 address besides loopback";
    DiscoveryResponder silent({});
    const auto begin = std::chrono::steady_clock::now();
    // A silent 300 ms scan must take at least 250 ms, which allows for timer slack, and well under
    // 10 s.
    EXPECT_TRUE(AutoDiscovery(300, silent.port()).discover().empty());
    const auto elapsed = std::chrono::steady_clock::now() - begin;
    EXPECT_GE(elapsed, 250ms);
    EXPECT_LT(elapsed, 10s);

    const auto quick = std::chrono::steady_clock::now();
    // A zero timeout is stored as given, and the scan must still return within 5 s.
    AutoDiscovery zero(0, silent.port());
    EXPECT_EQ(zero.discoveryTimeout(), 0);
    (void)zero.discover();
    EXPECT_LT(std::chrono::steady_clock::now() - quick, 5s);
}

TEST(AutoDiscovery, ScanCanBeRepeated) {
    if (getLocalIpv4Addresses().empty()) GTEST_SKIP() << "host has no IPv4 address besides loopback";
    DiscoveryResponder responder({bytes({0xCA, 0x07})});
    // Discovering twice on one const object must find the answer both times, so nothing from the
    // first scan carries into the second.
    const AutoDiscovery discovery(kAnswerTime, responder.port());
    EXPECT_EQ(discovery.discover().size(), 1u);
    EXPECT_EQ(discovery.discover().size(), 1u);
}

TEST(AutoDiscovery, FindsTheSimulatedWorkstation) {
    if (getLocalIpv4Addresses().empty()) GTEST_SKIP() << "host has no IPv4 address besides loopback";
    // The simulator listens on all addresses in recovery mode; the reported port must be its
    // websocket port, not the UDP port that was scanned.
    test::SimProcess sim({"--udp-host", "0.0.0.0", "--recovery-mode"});
    const auto devices = AutoDiscovery(kAnswerTime, static_cast<std::uint16_t>(sim.udpPort)).discover();
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].port, fmt::format("{}", sim.wsPort));
    EXPECT_TRUE(devices[0].recovery_mode);
}

TEST(AutoDiscovery, DefaultsToTheWorkstationPort) {
    EXPECT_EQ(AutoDiscovery::defaultDiscoveryPort, 1995);
    // With only a timeout given, the scan port defaults to defaultDiscoveryPort.
    const AutoDiscovery discovery(1234);
    EXPECT_EQ(discovery.discoveryTimeout(), 1234);
}

}  // namespace
}  // namespace quavel
