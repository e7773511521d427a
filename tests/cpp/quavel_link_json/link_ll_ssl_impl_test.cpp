/*
 * Exercises the TLS side of the link session against simulator processes that present certificates
 * from a test PKI, checking the connect status, the companion's verification result and the stderr
 * diagnostics. TlsEnvironment is a lazy singleton that creates the certificate directory and
 * fingerprints once, and starts one simulator per certificate kind on first request. The fixture's
 * suite teardown stops those simulators. HoldingProxy stands between session and simulator to
 * delay the server's bytes, and a scripted peer captures the ClientHello to check the offered
 * server name. The remaining tests drive LinkLlSslImpl alone for hostname choice and CA loading,
 * and summarizeCertificate over loaded and locally built certificates.
 */
#include "quavel_link_json/link_ll_ssl_impl.hpp"
#include "quavel_link_json/link_ll_session.hpp"
#include "quavel_link_json/link_ll_session_impl.hpp"

#include "support/sim_process.hpp"
#include "support/transport_helpers.hpp"

#include <boost/asio/ssl/context.hpp>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>

namespace quavel {
namespace {

using Status = QuavelLinkServiceStatusEnum;
namespace Flags = QuavelLinkConnectionFlags;

// Lets unique_ptr release certificates with X509_free, so each loaded or built certificate is
// freed when its holder goes out of scope.
struct X509Deleter {
    void operator()(X509* x) const { X509_free(x); }
};
using X509Ptr = std::unique_ptr<X509, X509Deleter>;

// Parses the first PEM certificate in the file and returns an empty pointer if none parses;
// callers check it before use.
X509Ptr loadPem(const std::string& path) {
    const std::string text = test::readFile(path);
    // The memory BIO reads text's buffer in place, so text must stay alive until the BIO is freed
    // two lines later.
    BIO* bio = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
    X509Ptr cert(PEM_read_bio_X509(bio, nullptr, nullptr, nullptr));
    BIO_free(bio);
    return cert;
}

// Asks the simulator's Python helper for the fingerprint, so the C++ summaries are compared with a
// value computed outside the code under test.
std::string pythonFingerprint(const std::string& path) {
    std::string out = test::runPython("from sim.certs import sha256_fingerprint; print(sha256_fingerprint('" + path +
                                      "'))");
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

// A loaded simulator may take a while over its side of the TLS handshake; these tests are not
// about the connect time-out.
void bePatient(test::SessionHandle& session) {
    session->connectTimeout = test::kPatience;
}

// Counts every object in the context's X509 store; with the platform store switched off, the tests
// read it as the number of CA certificates that configureContext added.
int storeSize(LinkLlSslImpl& impl) {
    X509_STORE* store = SSL_CTX_get_cert_store(impl.context().native_handle());
    return sk_X509_OBJECT_num(X509_STORE_get0_objects(store));
}

// The simulator's PKI, made once for all TLS tests, and one simulator per presented certificate.
class TlsEnvironment {
public:
    // The function-local static builds the certificates on the first call only and keeps the
    // temporary directory until program exit, so tests outside the fixture can still read its
    // files.
    static TlsEnvironment& get() {
        static TlsEnvironment env;
        return env;
    }
    std::string file(const std::string& name) const { return dir.file(name); }
    // operator[] inserts an empty slot for a new kind, and the simulator is started then with
    // "<kind>.pem" and "<kind>.key". Later tests and cases reuse the same process.
    test::SimProcess& sim(const std::string& kind) {
        auto& slot = sims[kind];
        if (!slot) {
            slot = std::make_unique<test::SimProcess>(
                std::vector<std::string>{"--tls-cert", file(kind + ".pem"), "--tls-key", file(kind + ".key")});
        }
        return *slot;
    }
    // Destroying the handles ends the simulator processes; the certificate files stay, and a later
    // sim() call starts a fresh process.
    void shutdown() { sims.clear(); }

    // Both fingerprints are filled in once by the constructor and then only read.
    std::string leafFingerprint;      // server.pem
    std::string selfSignedFingerprint;

private:
    // The certificates must exist before the Python helper can fingerprint them, hence this order.
    TlsEnvironment() {
        test::makeTestCertificates(dir.path().string());
        leafFingerprint = pythonFingerprint(file("server.pem"));
        selfSignedFingerprint = pythonFingerprint(file("self_signed.pem"));
    }
    test::TempDir dir;
    std::map<std::string, std::unique_ptr<test::SimProcess>> sims;
};

class LinkLlSslSim : public ::testing::Test {
protected:
    // Runs once after the fixture's last test so simulator processes do not outlive the suite; a
    // later sim() call would start them again.
    static void TearDownTestSuite() { TlsEnvironment::get().shutdown(); }
};

// A host-name mismatch is reported as 50, not as OpenSSL's own code for it.
constexpr int kHostnameMismatch = 50;

// One handshake scenario. configure builds the trust settings from the shared environment, and the
// fields after expected are compared with getVerificationResult: code is openssl_error_code or
// kHostnameMismatch, and depth is error_depth.
struct TlsCase {
    const char* name;
    const char* presented;  // the simulator's certificate: good chain wrong_host expired self_signed
    const char* host;
    std::uint32_t flags;
    std::function<TlsConfiguration(TlsEnvironment&)> configure;
    Status expected;
    bool trusted;
    int code;
    int depth;
    std::size_t chainSize;  // 0: not checked
};

TlsConfiguration caFile(TlsEnvironment& env) {
    TlsConfiguration c;
    c.trusted_ca_files = {env.file("ca.pem")};
    return c;
}

TEST_F(LinkLlSslSim, ChainHostNameAndFingerprintDecideTheHandshake) {
    // With the platform store off, only the trust that each case configures decides the outcome.
    constexpr std::uint32_t base = Flags::USE_SSL | Flags::SSL_DO_NOT_USE_SYSTEM_CAS;
    // Chain sizes follow what was verified: 2 for leaf plus root, 3 with the intermediate, and 1
    // when only the leaf is seen, as with a self-signed certificate, no trust at all, or an
    // allow-list match.
    const TlsCase cases[] = {
        {"trusted by CA file", "server", "localhost", base, caFile, Status::SERVICE_OK, true, 0, 0, 2},
        {"trusted by in-memory CA, IP host", "server", "127.0.0.1", base,
         [](TlsEnvironment& env) {
             TlsConfiguration c;
             c.trusted_ca_certificates = {test::readFile(env.file("ca.pem"))};
             return c;
         },
         Status::SERVICE_OK, true, 0, 0, 2},
        {"intermediate chain", "chain", "localhost", base, caFile, Status::SERVICE_OK, true, 0, 0, 3},
        {"no trust at all", "server", "localhost", base, [](TlsEnvironment&) { return TlsConfiguration{}; },
         Status::SERVICE_TLS_HANDSHAKE_FAILED, false, X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY, 0, 1},
        {"wrong host", "wrong_host", "localhost", base, caFile, Status::SERVICE_TLS_HANDSHAKE_FAILED, false,
         kHostnameMismatch, 0, 2},
        {"wrong host, matching skipped", "wrong_host", "localhost", base | Flags::SKIP_SSL_HOSTNAME_MATCHING, caFile,
         Status::SERVICE_OK, true, 0, 0, 2},
        {"wrong host, custom name", "wrong_host", "127.0.0.1", base | Flags::SSL_VERIFY_CUSTOM_HOSTNAME,
         [](TlsEnvironment& env) {
             auto c = caFile(env);
             c.certificate_hostname = "wrong.example";
             return c;
         },
         Status::SERVICE_OK, true, 0, 0, 2},
        {"custom name not in certificate", "server", "localhost", base | Flags::SSL_VERIFY_CUSTOM_HOSTNAME,
         [](TlsEnvironment& env) {
             auto c = caFile(env);
             c.certificate_hostname = "other.example";
             return c;
         },
         Status::SERVICE_TLS_HANDSHAKE_FAILED, false, kHostnameMismatch, 0, 2},
        {"custom name flag without a name", "server", "localhost", base | Flags::SSL_VERIFY_CUSTOM_HOSTNAME, caFile,
         Status::SERVICE_OK, true, 0, 0, 2},
        {"untrusted and wrong host: chain failure wins", "wrong_host", "localhost", base,
         [](TlsEnvironment&) { return TlsConfiguration{}; }, Status::SERVICE_TLS_HANDSHAKE_FAILED, false,
         X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY, 0, 0},
        {"expired", "expired", "localhost", base, caFile, Status::SERVICE_TLS_HANDSHAKE_FAILED, false,
         X509_V_ERR_CERT_HAS_EXPIRED, 0, 2},
        {"self-signed in allow-list", "self_signed", "localhost", base,
         [](TlsEnvironment& env) {
             TlsConfiguration c;
             c.trusted_cert_fingerprints = {"00:11", env.selfSignedFingerprint};
             return c;
         },
         Status::SERVICE_OK, true, 0, 0, 1},
        {"allow-list in lower case never matches", "self_signed", "localhost", base,
         [](TlsEnvironment& env) {
             TlsConfiguration c;
             std::string lower = env.selfSignedFingerprint;
             for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
             c.trusted_cert_fingerprints = {lower};
             return c;
         },
         Status::SERVICE_TLS_HANDSHAKE_FAILED, false, X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT, 0, 1},
        {"allow-list off by one digit", "self_signed", "localhost", base,
         [](TlsEnvironment& env) {
             TlsConfiguration c;
             std::string other = env.selfSignedFingerprint;
             other[0] = other[0] == 'A' ? 'B' : 'A';
             c.trusted_cert_fingerprints = {other};
             return c;
         },
         Status::SERVICE_TLS_HANDSHAKE_FAILED, false, X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT, 0, 1},
        {"allow-list overrides chain and host mismatch", "server", "localhost",
         base | Flags::SSL_VERIFY_CUSTOM_HOSTNAME,
         [](TlsEnvironment& env) {
             TlsConfiguration c;
             c.certificate_hostname = "other.example";
             c.trusted_cert_fingerprints = {env.leafFingerprint};
             return c;
         },
         Status::SERVICE_OK, true, 0, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto& env = TlsEnvironment::get();
        // Every case with the same presented kind shares one simulator process.
        auto& sim = env.sim(c.presented);
        test::SessionHandle session(c.host, sim.wsPortText(), c.flags, "", "");
        bePatient(session);
        // The ASSERT ends this case with a message, rather than a null dereference, if the
        // companion has some other type.
        auto* tls = dynamic_cast<LinkLlSslImpl*>(session->getSslImpl());
        ASSERT_NE(tls, nullptr);
        // The context is configured before connect, so the handshake runs with this case's trust.
        tls->configureContext(c.configure(env));
        ::testing::internal::CaptureStderr();
        // Stderr is captured around connect because the handshake failure line is checked below.
        const auto status = session->connect();
        EXPECT_EQ(status, c.expected);
        // The diagnostic line follows the start result; the I/O thread has written it once it ended.
        if (status != Status::SERVICE_OK) session->stop();
        const std::string err = ::testing::internal::GetCapturedStderr();
        const auto& result = tls->getVerificationResult();
        EXPECT_EQ(result.trusted_by_system, c.trusted);
        EXPECT_EQ(result.openssl_error_code, c.code);
        EXPECT_EQ(result.error_depth, c.depth);
        // A chainSize of 0 in a row skips this check, as in the case where both the chain and the
        // host are wrong.
        if (c.chainSize != 0) EXPECT_EQ(result.chain.size(), c.chainSize);
        // The expected message names the custom hostname when the flag is set (only
        // "other.example" in these rows), and the connection host otherwise.
        if (c.code == kHostnameMismatch) {
            const std::string name = hasFlag(c.flags, Flags::SSL_VERIFY_CUSTOM_HOSTNAME) ? "other.example" : c.host;
            EXPECT_EQ(result.error_message, "Hostname mismatch (Certificate does not match '" + name + "')");
        }
        // An accepted certificate must leave no error message behind.
        if (c.trusted) EXPECT_TRUE(result.error_message.empty());
        if (c.expected == Status::SERVICE_TLS_HANDSHAKE_FAILED) {
            EXPECT_NE(err.find("SSL/TLS handshake failed: "), std::string::npos) << err;
        }
        // Failed cases were already stopped above, so stop must accept a second call.
        session->stop();
    }
}

// Checks that an accepted chain is stored leaf first: entry 0 is the leaf, and its issuer DN
// equals entry 1's subject DN.
TEST_F(LinkLlSslSim, AcceptedChainIsSummarisedLeafFirst) {
    auto& env = TlsEnvironment::get();
    auto& sim = env.sim("server");
    test::SessionHandle session("localhost", sim.wsPortText(), Flags::USE_SSL | Flags::SSL_DO_NOT_USE_SYSTEM_CAS, "",
                                "");
    bePatient(session);
    session->getSslImpl()->configureContext(caFile(env));
    ASSERT_EQ(session->connect(), Status::SERVICE_OK);
    const auto chain = session->getSslImpl()->getVerificationResult().chain;
    ASSERT_EQ(chain.size(), 2u);
    EXPECT_EQ(chain[0].common_name, "localhost");
    EXPECT_EQ(chain[0].sha256_fingerprint, env.leafFingerprint);
    EXPECT_EQ(chain[0].issuer_dn, chain[1].subject_dn);
    EXPECT_EQ(chain[1].common_name, "TQ8 Sim Root CA");
    // The companion's address is kept to show that stop does not replace it.
    auto* companion = session->getSslImpl();
    session->stop();
    // The companion and its trust survive a stop; a new start verifies again.
    EXPECT_EQ(session->getSslImpl(), companion);
    ASSERT_EQ(session->connect(), Status::SERVICE_OK);
    EXPECT_EQ(session->getSslImpl()->getVerificationResult().chain.size(), 2u);
    session->stop();
}

// With validation skipped, even the untrusted self-signed simulator is accepted. The result keeps
// its defaults (trusted, code 0, empty chain), and send shows that the connection is usable.
TEST_F(LinkLlSslSim, SkippedValidationAcceptsAnythingAndLeavesTheResultAlone) {
    auto& env = TlsEnvironment::get();
    auto& sim = env.sim("self_signed");
    test::SessionHandle session("127.0.0.1", sim.wsPortText(),
                                Flags::USE_SSL | Flags::SSL_DO_NOT_USE_SYSTEM_CAS | Flags::SKIP_SSL_CERT_VALIDATION,
                                "", "");
    bePatient(session);
    ASSERT_EQ(session->connect(), Status::SERVICE_OK);
    const auto& result = session->getSslImpl()->getVerificationResult();
    EXPECT_TRUE(result.trusted_by_system);
    EXPECT_EQ(result.openssl_error_code, 0);
    EXPECT_TRUE(result.chain.empty());
    EXPECT_TRUE(session->send(test::statusRequest(1)));
    session->stop();
}

TEST_F(LinkLlSslSim, TlsPeerIsNotAPlainWebSocketAndViceVersa) {
    auto& env = TlsEnvironment::get();
    {
        // Plain TCP client against the TLS port.
        test::SessionHandle session("127.0.0.1", env.sim("server").wsPortText(), 0, "", "");
        bePatient(session);
        EXPECT_EQ(session->connect(), Status::SERVICE_WEBSOCKET_HANDSHAKE_FAILED);
    }
    // Started without TLS arguments, this simulator serves plain WebSocket.
    test::SimProcess plain;
    test::SessionHandle session("127.0.0.1", plain.wsPortText(),
                                Flags::USE_SSL | Flags::SKIP_SSL_CERT_VALIDATION, "", "");
    bePatient(session);
    ::testing::internal::CaptureStderr();
    // Skipping certificate validation does not help when the peer does not speak TLS at all.
    EXPECT_EQ(session->connect(), Status::SERVICE_TLS_HANDSHAKE_FAILED);
    session->stop();
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("SSL/TLS handshake failed: "), std::string::npos);
}

// Forwards one connection to a loopback port, and holds back what comes from there until a
// while after the connection was accepted: a device that needs that long for its side of the
// TLS handshake, or a long round trip.
class HoldingProxy {
public:
    // port_ is filled in by listenLoopback with a backlog of 4. The thread starts last, after the
    // listener and port are set.
    HoldingProxy(int upstreamPort, std::chrono::milliseconds hold) {
        listenFd_ = test::listenLoopback(4, port_);
        thread_ = std::thread([this, upstreamPort, hold] { run(upstreamPort, hold); });
    }
    // The thread is joined before the listener is closed, so run never polls a closed descriptor.
    ~HoldingProxy() {
        stop_ = true;
        thread_.join();
        ::close(listenFd_);
    }
    HoldingProxy(const HoldingProxy&) = delete;
    HoldingProxy& operator=(const HoldingProxy&) = delete;
    std::string port() const { return fmt::format("{}", port_); }

private:
    // Short polls, so that the destructor is never kept waiting.
    static constexpr int kPollMs = 50;

    // Accepts one client within kPatience, connects to the upstream port and relays both ways.
    // Client bytes pass at once, while upstream input is only read after the hold, so the server's
    // handshake reply queues in the socket until then. The relay ends on EOF or error from either
    // side, on stop_, or at giveUp.
    void run(int upstreamPort, std::chrono::milliseconds hold) {
        const auto giveUp = std::chrono::steady_clock::now() + test::kPatience;
        int client = -1;
        while (client < 0 && !stop_ && std::chrono::steady_clock::now() < giveUp) {
            pollfd p{listenFd_, POLLIN, 0};
            // Polling first keeps accept from blocking longer than kPollMs, so stop_ is rechecked
            // often.
            if (::poll(&p, 1, kPollMs) > 0) client = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        }
        if (client < 0) return;
        // The hold is counted from the accept: with a 3 s hold, server bytes flow from about 3 s
        // after the client connected.
        const auto released = std::chrono::steady_clock::now() + hold;
        const int upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<std::uint16_t>(upstreamPort));
        // If the upstream connect fails, both sockets are closed at once and the client sees EOF.
        if (::connect(upstream, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
            char buffer[16384];
            bool open = true;
            while (open && !stop_ && std::chrono::steady_clock::now() < giveUp) {
                const bool passing = std::chrono::steady_clock::now() >= released;
                // Asking for no events on upstream during the hold still lets poll report POLLHUP
                // or POLLERR, which the revents check below treats as readable.
                pollfd p[2] = {{client, POLLIN, 0}, {upstream, static_cast<short>(passing ? POLLIN : 0), 0}};
                // A timeout or interrupted poll just loops, so the stop flag and both deadlines
                // are rechecked.
                if (::poll(p, 2, kPollMs) <= 0) continue;
                for (int i = 0; i < 2 && open; ++i) {
                    if ((p[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
                    // read returns 0 at EOF and a negative value on error; either ends the relay
                    // in both directions.
                    const ssize_t n = ::read(p[i].fd, buffer, sizeof buffer);
                    if (n <= 0) {
                        open = false;
                    } else {
                        test::ScriptedPeer::Socket to = i == 0 ? upstream : client;
                        // Index 0 is the client, so its bytes go upstream, and upstream bytes go
                        // back to the client.
                        test::ScriptedPeer::writeAll(to, std::string(buffer, static_cast<std::size_t>(n)));
                    }
                }
            }
        }
        ::close(upstream);
        ::close(client);
    }

    int listenFd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The TLS handshake may take longer than the connect time-out, up to its own limit: a device
// that answers its handshake only after three seconds is reached with the default connect
// time-out, and one that takes longer than the limit is not.
TEST_F(LinkLlSslSim, SlowHandshakeIsBoundByTheHandshakeLimitNotTheConnectTimeout) {
    using namespace std::chrono_literals;
    struct Case {
        const char* name;
        std::chrono::milliseconds limit;  // 0: the default
        Status expected;
    };
    const Case cases[] = {
        {"within the default limit", 0ms, Status::SERVICE_OK},
        {"beyond a shortened limit", 1000ms, Status::SERVICE_TLS_HANDSHAKE_FAILED},
    };
    // 3 s is above the 1500 ms connect timeout but below the 30 s handshake limit. The first case
    // succeeds only if the handshake is bound by its own limit, and the 1000 ms limit makes the
    // second case fail.
    constexpr auto hold = 3s;
    auto& env = TlsEnvironment::get();
    auto& sim = env.sim("server");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HoldingProxy proxy(sim.wsPort, hold);
        test::SessionHandle session("localhost", proxy.port(), Flags::USE_SSL | Flags::SSL_DO_NOT_USE_SYSTEM_CAS, "",
                                    "");
        // handshakeTimeout is a member of LinkLlTlsSession; &*session reaches the session object
        // held by the handle.
        auto* tlsSession = dynamic_cast<LinkLlTlsSession*>(&*session);
        ASSERT_NE(tlsSession, nullptr);
        // These asserts pin the defaults that the hold and the case table rely on.
        ASSERT_EQ(session->connectTimeout, 1500ms);
        ASSERT_EQ(tlsSession->handshakeTimeout, 30s);
        if (c.limit != 0ms) tlsSession->handshakeTimeout = c.limit;
        session->getSslImpl()->configureContext(caFile(env));
        ::testing::internal::CaptureStderr();
        const auto begin = std::chrono::steady_clock::now();
        EXPECT_EQ(session->connect(), c.expected);
        const auto elapsed = std::chrono::steady_clock::now() - begin;
        session->stop();
        const std::string err = ::testing::internal::GetCapturedStderr();
        if (c.expected == Status::SERVICE_OK) {
            // Taking at least the hold shows the client actually waited for the held bytes instead
            // of timing out.
            EXPECT_GE(elapsed, hold);
            EXPECT_TRUE(session->getSslImpl()->getVerificationResult().trusted_by_system);
        } else {
            // 50 ms of slack for timer granularity: with a 1000 ms limit, anything from 950 ms
            // passes.
            EXPECT_GE(elapsed, c.limit - 50ms);
            EXPECT_NE(err.find("SSL/TLS handshake failed: "), std::string::npos) << err;
        }
    }
}

// The scripted peer reads the first bytes as the ClientHello and never answers, so every handshake
// fails, and the server name is searched for as raw bytes.
TEST(LinkLlSslServerName, OfferedOnlyForNamesNeverForAddressLiterals) {
    struct Case {
        const char* name;
        const char* host;
        std::uint32_t flags;
        std::string certificateHostname;
        const char* offered;      // expected inside the ClientHello, or null
        const char* notOffered;   // must not appear, or null
        Status expected;
    };
    constexpr std::uint32_t base = Flags::USE_SSL | Flags::SSL_DO_NOT_USE_SYSTEM_CAS;
    const Case cases[] = {
        {"name", "localhost", base, "", "localhost", nullptr, Status::SERVICE_TLS_HANDSHAKE_FAILED},
        {"address literal", "127.0.0.1", base, "", nullptr, "127.0.0.1", Status::SERVICE_TLS_HANDSHAKE_FAILED},
        {"custom name for an address", "127.0.0.1", base | Flags::SSL_VERIFY_CUSTOM_HOSTNAME, "device.example",
         "device.example", nullptr, Status::SERVICE_TLS_HANDSHAKE_FAILED},
        {"custom name ignored without flag", "127.0.0.1", base, "device.example", nullptr, "device.example",
         Status::SERVICE_TLS_HANDSHAKE_FAILED},
        {"name too long for SNI", "127.0.0.1", base | Flags::SSL_VERIFY_CUSTOM_HOSTNAME, std::string(300, 'n'),
         nullptr, nullptr, Status::SERVICE_TLS_SETUP_FAILED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string hello;
        {
            // One read of up to 4096 bytes within kPatience is taken as the whole ClientHello.
            test::ScriptedPeer peer([&hello](test::ScriptedPeer::Socket& socket) {
                pollfd p{socket, POLLIN, 0};
                char buf[4096];
                if (::poll(&p, 1, static_cast<int>(test::kPatience.count())) > 0) {
                    const ssize_t n = ::read(socket, buf, sizeof buf);
                    if (n > 0) hello.assign(buf, static_cast<std::size_t>(n));
                }
            });
            test::SessionHandle session(c.host, fmt::format("{}", peer.port()), c.flags, "", "");
            TlsConfiguration config;
            config.certificate_hostname = c.certificateHostname;
            session->getSslImpl()->configureContext(config);
            ::testing::internal::CaptureStderr();
            EXPECT_EQ(session->connect(), c.expected);
            session->stop();
            (void)::testing::internal::GetCapturedStderr();
        }
        if (c.offered != nullptr) EXPECT_NE(hello.find(c.offered), std::string::npos);
        if (c.notOffered != nullptr) EXPECT_EQ(hello.find(c.notOffered), std::string::npos);
        if (c.expected == Status::SERVICE_TLS_SETUP_FAILED) EXPECT_TRUE(hello.empty());
    }
}

// ---------------------------------------------------------------- the companion on its own

TEST(LinkLlSslImpl, VerificationHostnameFollowsTheCustomFlag) {
    // impl sees later changes to this variable without being reconfigured, so flags must outlive
    // impl.
    std::int32_t flags = 0;
    LinkLlSslImpl impl(flags);
    TlsConfiguration config;
    config.certificate_hostname = "device.example";
    impl.configureContext(config);
    EXPECT_EQ(impl.getVerificationHostname("10.0.0.1"), "10.0.0.1");
    // Setting the flag alone switches the result to the configured certificate_hostname.
    flags = static_cast<std::int32_t>(Flags::SSL_VERIFY_CUSTOM_HOSTNAME | Flags::SSL_DO_NOT_USE_SYSTEM_CAS);
    EXPECT_EQ(impl.getVerificationHostname("10.0.0.1"), "device.example");
    // With the flag set but an empty name, the connection host is used, and one warning line is
    // written to stderr.
    impl.configureContext(TlsConfiguration{});
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(impl.getVerificationHostname("10.0.0.1"), "10.0.0.1");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "SSL: SSL_VERIFY_CUSTOM_HOSTNAME is set but certificate_hostname is empty; falling back to the "
              "connection host '10.0.0.1'\n");
}

// Each case checks how many certificates an in-memory entry adds and whether an error is reported.
// A damaged certificate after a good one still adds the good one and reports an error. Trailing
// text after a complete certificate is not an error.
TEST(LinkLlSslImpl, InMemoryCertificatesLoadOrReportEachEntry) {
    auto& env = TlsEnvironment::get();
    const std::string ca = test::readFile(env.file("ca.pem"));
    const std::string inter = test::readFile(env.file("intermediate.pem"));
    const std::string leaf = test::readFile(env.file("server.pem"));
    std::string damaged = leaf;
    // '*' is not a base64 character, so the certificate body no longer decodes.
    damaged[damaged.size() / 2] = '*';

    struct Case {
        const char* name;
        std::string text;
        int added;
        bool reported;
    };
    const Case cases[] = {
        {"bundle of three", ca + inter + leaf, 3, false},
        {"one with trailing text", ca + "trailing words\n", 1, false},
        {"empty", "", 0, true},
        {"no certificate", "hello", 0, true},
        {"damaged", damaged, 0, true},
        {"good then damaged", ca + damaged, 1, true},
        {"truncated", leaf.substr(0, leaf.size() / 2), 0, true},
        {"nul bytes", std::string(64, '\0'), 0, true},
    };
    for (const auto& c : cases) {
        // The platform store is off, so storeSize counts only what this entry added.
        std::int32_t flags = static_cast<std::int32_t>(Flags::SSL_DO_NOT_USE_SYSTEM_CAS);
        LinkLlSslImpl impl(flags);
        TlsConfiguration config;
        config.trusted_ca_certificates = {c.text};
        ::testing::internal::CaptureStderr();
        impl.configureContext(config);
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(storeSize(impl), c.added) << c.name;
        // find returning 0 means the captured stderr starts with the error prefix.
        EXPECT_EQ(err.find("SSL: could not load in-memory CA certificate: ") == 0, c.reported) << c.name << err;
    }
}

// A missing file is reported, and loading continues with the next entry, so the store ends with
// one certificate.
TEST(LinkLlSslImpl, MissingCaFileIsReportedAndTheNextOneStillLoads) {
    auto& env = TlsEnvironment::get();
    std::int32_t flags = static_cast<std::int32_t>(Flags::SSL_DO_NOT_USE_SYSTEM_CAS);
    LinkLlSslImpl impl(flags);
    TlsConfiguration config;
    config.trusted_ca_files = {"/nonexistent/ca.pem", env.file("ca.pem")};
    ::testing::internal::CaptureStderr();
    impl.configureContext(config);
    const std::string err = ::testing::internal::GetCapturedStderr();
    // rfind with position 0 only matches at the start, making this a prefix test.
    EXPECT_EQ(err.rfind("SSL: could not load custom CA file '/nonexistent/ca.pem': ", 0), 0u) << err;
    EXPECT_EQ(storeSize(impl), 1);
}

TEST(LinkLlSslImpl, SystemStoreIsLoadedUnlessSwitchedOff) {
    std::int32_t withSystem = 0;
    std::int32_t without = static_cast<std::int32_t>(Flags::SSL_DO_NOT_USE_SYSTEM_CAS);
    LinkLlSslImpl a(withSystem);
    LinkLlSslImpl b(without);
    EXPECT_EQ(storeSize(b), 0);
    // The comparison is GE rather than GT because a machine without a system CA bundle would load
    // nothing in either case.
    EXPECT_GE(storeSize(a), storeSize(b));
}

// ---------------------------------------------------------------- certificate summaries

struct KeyDeleter {
    // Lets unique_ptr release generated keys with EVP_PKEY_free.
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};

// A certificate built here for shapes the simulator's PKI does not have.
X509Ptr buildCertificate(EVP_PKEY* key, const std::vector<std::pair<std::string, std::string>>& subject,
                         const char* san, long serial, long validDays) {
    // Version value 2 marks an X.509 v3 certificate. Issuer equals subject, and the certificate is
    // signed with its own key, so it is self-signed. It is valid from two days ago for validDays
    // days, so validDays -1 makes its end one day in the past.
    X509Ptr cert(X509_new());
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -86400L * 2);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400L * validDays);
    X509_NAME* name = X509_get_subject_name(cert.get());
    for (const auto& [field, value] : subject) {
        X509_NAME_add_entry_by_txt(name, field.c_str(), MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>(value.c_str()), -1, -1, 0);
    }
    X509_set_issuer_name(cert.get(), name);
    X509_set_pubkey(cert.get(), key);
    if (san != nullptr) {
        X509V3_CTX ctx;
        X509V3_set_ctx_nodb(&ctx);
        X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
        X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, san);
        X509_add_ext(cert.get(), ext, -1);
        X509_EXTENSION_free(ext);
    }
    // Ed25519 signs without a separate digest, so X509_sign must be given a null digest for it.
    const bool noDigest = EVP_PKEY_get_base_id(key) == EVP_PKEY_ED25519;
    X509_sign(cert.get(), key, noDigest ? nullptr : EVP_sha256());
    return cert;
}

TEST(TlsCertificateSummary, SimulatorCertificates) {
    auto& env = TlsEnvironment::get();
    auto leaf = loadPem(env.file("server.pem"));
    ASSERT_TRUE(leaf);
    const auto info = summarizeCertificate(leaf.get());
    EXPECT_EQ(info.subject_dn, "CN=localhost,O=TQ8 Simulator");
    EXPECT_EQ(info.issuer_dn, "CN=TQ8 Sim Root CA,O=TQ8 Simulator");
    EXPECT_EQ(info.common_name, "localhost");
    EXPECT_EQ(info.sans, std::vector<std::string>{"localhost"});  // the IP entry is left out
    EXPECT_EQ(info.public_key_type, "EC");
    EXPECT_EQ(info.public_key_bits, 256);
    EXPECT_FALSE(info.is_expired);
    EXPECT_EQ(info.sha256_fingerprint, env.leafFingerprint);
    // A SHA-256 fingerprint has 32 bytes, written as 64 hex digits joined by 31 colons, giving 95
    // characters.
    EXPECT_EQ(info.sha256_fingerprint.size(), 95u);
    EXPECT_EQ(info.pem_string, test::readFile(env.file("server.pem")));
    EXPECT_LT(info.valid_from, std::chrono::system_clock::now());
    EXPECT_GT(info.valid_until, std::chrono::system_clock::now());
    // Certificate times carry whole seconds, so the converted time_point has no fractional part.
    EXPECT_EQ(info.valid_from.time_since_epoch() % std::chrono::seconds(1), std::chrono::system_clock::duration::zero());
    EXPECT_FALSE(info.serial_number.empty());
    // The serial number is expected as uppercase hexadecimal.
    for (char ch : info.serial_number) EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(ch)) || (ch >= 'A' && ch <= 'F'));

    auto expired = loadPem(env.file("expired.pem"));
    EXPECT_TRUE(summarizeCertificate(expired.get()).is_expired);
}

TEST(TlsCertificateSummary, KeyTypesNamesAndSerials) {
    std::unique_ptr<EVP_PKEY, KeyDeleter> ed(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
    ASSERT_TRUE(ed);
    // Serial 0 should print as "0". Without a CN the common name is empty, and an IP-only SAN
    // gives no names.
    auto cert = buildCertificate(ed.get(), {{"O", "No Common Name"}}, "IP:10.0.0.1", 0, 10);
    auto info = summarizeCertificate(cert.get());
    EXPECT_EQ(info.public_key_type, "Ed25519");
    EXPECT_EQ(info.public_key_bits, EVP_PKEY_get_bits(ed.get()));
    EXPECT_TRUE(info.common_name.empty());
    EXPECT_TRUE(info.sans.empty());
    EXPECT_EQ(info.serial_number, "0");
    EXPECT_EQ(info.subject_dn, "O=No Common Name");

    // With two CNs the first one is used. DNS SANs keep certificate order while the IP entry is
    // dropped, 0x1A2B prints as "1A2B", and validDays -1 gives an expired certificate.
    cert = buildCertificate(ed.get(), {{"CN", "first"}, {"CN", "second"}}, "DNS:b.example,IP:::1,DNS:a.example",
                            0x1A2B, -1);
    info = summarizeCertificate(cert.get());
    EXPECT_EQ(info.common_name, "first");
    EXPECT_EQ(info.sans, (std::vector<std::string>{"b.example", "a.example"}));
    EXPECT_EQ(info.serial_number, "1A2B");
    EXPECT_TRUE(info.is_expired);

    std::unique_ptr<EVP_PKEY, KeyDeleter> pss;
    {
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA-PSS", nullptr);
        ASSERT_NE(ctx, nullptr);
        EVP_PKEY* key = nullptr;
        if (EVP_PKEY_keygen_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, 2048) == 1) {
            EVP_PKEY_generate(ctx, &key);
        }
        EVP_PKEY_CTX_free(ctx);
        pss.reset(key);
    }
    ASSERT_TRUE(pss);
    cert = buildCertificate(pss.get(), {{"CN", "pss"}}, nullptr, 7, 10);
    info = summarizeCertificate(cert.get());
    // A key type without a name mapping is reported as "Unknown" with a number, while its bit size
    // is still read.
    EXPECT_EQ(info.public_key_type, "Unknown (912)");
    EXPECT_EQ(info.public_key_bits, 2048);
    EXPECT_TRUE(info.sans.empty());

    std::unique_ptr<EVP_PKEY, KeyDeleter> rsa(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(2048)));
    cert = buildCertificate(rsa.get(), {{"CN", "rsa"}}, nullptr, 7, 10);
    info = summarizeCertificate(cert.get());
    EXPECT_EQ(info.public_key_type, "RSA");
    EXPECT_EQ(info.public_key_bits, 2048);

    // A null certificate gives the default summary: zero times and bits, not expired.
    const TlsCertificateInfo empty = summarizeCertificate(nullptr);
    EXPECT_EQ(empty.valid_from, std::chrono::system_clock::time_point{});
    EXPECT_FALSE(empty.is_expired);
    EXPECT_EQ(empty.public_key_bits, 0);
}

}  // namespace
}  // namespace quavel
