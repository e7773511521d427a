#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace quavel {

// What a connection trusts besides (or instead of) the system stores.
struct TlsConfiguration {
    std::vector<std::string> trusted_ca_files{};
    std::vector<std::string> trusted_ca_certificates{};
    // "AB:CD:..:EF" texts, compared byte for byte with the leaf's fingerprint.
    std::vector<std::string> trusted_cert_fingerprints{};
    // Only used with SSL_VERIFY_CUSTOM_HOSTNAME.
    std::string certificate_hostname{};
};

// Readable summary of one certificate of the peer's chain.
struct TlsCertificateInfo {
    std::string subject_dn{};
    std::string issuer_dn{};
    std::string common_name{};
    std::chrono::system_clock::time_point valid_from{};
    std::chrono::system_clock::time_point valid_until{};
    bool is_expired = false;
    std::string serial_number{};
    std::string sha256_fingerprint{};
    std::string public_key_type{};
    std::int32_t public_key_bits = 0;
    std::vector<std::string> sans{};
    std::string pem_string{};
};

// Outcome of the certificate check of the last TLS connection attempt.
struct TlsVerificationResult {
    bool trusted_by_system = true;
    std::int32_t error_depth = 0;
    std::int32_t openssl_error_code = 0;
    std::string error_message{};
    std::vector<TlsCertificateInfo> chain{};
};

}  // namespace quavel
