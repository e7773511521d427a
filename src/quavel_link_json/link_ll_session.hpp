#pragma once

#include "quavel_link_json/link_status.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <string>
#include <string_view>

namespace quavel {

class AbstractLinkLlSslImpl;

// Start result of a transport session; 4 is not used.
enum class QuavelLinkServiceStatusEnum : int {
    SERVICE_OK = 0,
    SERVICE_ALREADY_RUNNING = 1,
    SERVICE_DNS_ERROR = 2,
    SERVICE_CONNECT_FAILED = 3,
    SERVICE_TLS_SETUP_FAILED = 5,
    SERVICE_TLS_HANDSHAKE_FAILED = 6,
    SERVICE_WEBSOCKET_HANDSHAKE_FAILED = 7,
    SERVICE_UNAUTHORIZED = 8,
    SERVICE_PROTOCOL_VERSION_MISMATCH = 9,
};
BOOST_DESCRIBE_ENUM(QuavelLinkServiceStatusEnum, SERVICE_OK, SERVICE_ALREADY_RUNNING, SERVICE_DNS_ERROR,
                    SERVICE_CONNECT_FAILED, SERVICE_TLS_SETUP_FAILED, SERVICE_TLS_HANDSHAKE_FAILED,
                    SERVICE_WEBSOCKET_HANDSHAKE_FAILED, SERVICE_UNAUTHORIZED,
                    SERVICE_PROTOCOL_VERSION_MISMATCH)

// The low-level WebSocket connection to one workstation. Whole messages move as strings;
// every callback runs on the session's own I/O thread.
class AbstractLinkLlSession {
public:
    using MessageCallback = std::function<void(std::string&&)>;
    using StatusCallback = std::function<void(QuavelLinkConnectionStatusEnum)>;

    AbstractLinkLlSession(std::string_view host, std::string_view port, int flags, std::string_view user,
                          std::string_view password);
    virtual ~AbstractLinkLlSession() = default;

    AbstractLinkLlSession(const AbstractLinkLlSession&) = delete;
    AbstractLinkLlSession& operator=(const AbstractLinkLlSession&) = delete;

    virtual std::future<QuavelLinkServiceStatusEnum> start() = 0;
    virtual QuavelLinkServiceStatusEnum connect() = 0;
    virtual void stop() = 0;
    virtual bool send(const std::string& message) = 0;
    virtual void setTextMessageCallback(MessageCallback callback) = 0;
    virtual void setBinaryMessageCallback(MessageCallback callback) = 0;
    virtual QuavelLinkConnectionStatusEnum getConnectionStatus() = 0;
    virtual void setConnectionStatusCallback(StatusCallback callback) = 0;
    virtual AbstractLinkLlSslImpl* getSslImpl() = 0;

    int flags = 0;
    std::string host{};
    std::string port{};
    // Empty: no Authorization header is sent.
    std::string authorization{};
    std::chrono::milliseconds connectTimeout{1500};
    // Size of the binary message (a download) the owner is waiting for; 0 when none. Such a
    // message gets its storage at once, up to the smaller of this and the size its frame
    // announces, instead of moving to larger storage as it grows.
    std::atomic<std::uint64_t> expectedBinarySize{0};
};

class LinkLlSessionAbstractFactory {
public:
    virtual ~LinkLlSessionAbstractFactory() = default;
    // The caller owns the new session and hands it back to destroySession.
    virtual AbstractLinkLlSession* createSession() = 0;
    virtual void destroySession(AbstractLinkLlSession* session) = 0;
};

// The TLS session's factory when USE_SSL is set, the plain TCP one otherwise.
LinkLlSessionAbstractFactory* makeLinkLlSessionFactory(std::string_view host, std::string_view port, int flags,
                                                      std::string_view user, std::string_view password);

// "Basic " + Base64("user:password"), or empty when both are empty.
std::string makeBasicAuthorization(std::string_view user, std::string_view password);

}  // namespace quavel
