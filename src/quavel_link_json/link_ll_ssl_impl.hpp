#pragma once

#include "quavel_link_json/tls_records.hpp"

#include <cstdint>
#include <memory>
#include <string>

#include <openssl/types.h>

namespace boost::asio::ssl {
class context;
}

namespace quavel {

// The TLS companion of a transport session as its owner sees it.
class AbstractLinkLlSslImpl {
public:
    virtual ~AbstractLinkLlSslImpl() = default;
    virtual void configureContext(const TlsConfiguration& configuration) = 0;
    virtual const TlsVerificationResult& getVerificationResult() const = 0;
};

// Owns the client TLS context of one TLS session, fills its trust store and judges the
// server's certificate during the handshake.
class LinkLlSslImpl final : public AbstractLinkLlSslImpl {
public:
    // The flags are the session's own and are read at each use.
    explicit LinkLlSslImpl(const std::int32_t& flags);
    ~LinkLlSslImpl() override;

    LinkLlSslImpl(const LinkLlSslImpl&) = delete;
    LinkLlSslImpl& operator=(const LinkLlSslImpl&) = delete;

    void configureContext(const TlsConfiguration& configuration) override;
    const TlsVerificationResult& getVerificationResult() const override;

    void resetVerificationState();
    std::string getVerificationHostname(const std::string& host) const;
    bool verifyCertificate(bool preverified, X509_STORE_CTX* storeContext, const std::string& host);

    boost::asio::ssl::context& context() noexcept { return *context_; }

private:
    void importSystemStore(const char* name);

    std::unique_ptr<boost::asio::ssl::context> context_;
    const std::int32_t& flags_;
    TlsConfiguration tls_configuration{};
    bool failed = false;
    std::int32_t failure_depth = 0;
    std::int32_t failure_code = 0;
    std::string failure_message{};
    TlsVerificationResult verification_result{};
};

// One certificate as a TlsCertificateInfo; never throws for odd certificates.
TlsCertificateInfo summarizeCertificate(X509* certificate);

// SHA-256 of the DER encoding as "AB:CD:..", empty when the digest cannot be taken.
std::string sha256Fingerprint(X509* certificate);

}  // namespace quavel
