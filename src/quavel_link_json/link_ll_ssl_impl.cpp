/*
 * Sets up the client TLS context of one session and decides whether the server's certificate chain
 * is accepted during the handshake. The constructor loads OpenSSL's default trust locations unless
 * a flag turns this off, and configureContext then adds CA files and PEM text. While the handshake
 * runs, verifyCertificate is called for each certificate in the chain. It keeps the first failure
 * in members, checks the host name at the leaf, summarizes the built chain, lets a pinned leaf
 * fingerprint clear the failure, and publishes the verdict that getVerificationResult returns. The
 * failure members persist between calls, so resetVerificationState must run before each new
 * handshake. The flags are held by reference, so the session's value must outlive this object.
 */
#include "quavel_link_json/link_ll_ssl_impl.hpp"

#include "quavel_link_json/link_status.hpp"

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/error.hpp>

#include <fmt/format.h>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <ctime>
#include <memory>

namespace quavel {

namespace {

namespace ssl = boost::asio::ssl;

// The code the verification result gives a host-name mismatch (OpenSSL's own number differs).
constexpr std::int32_t hostnameMismatchCode = 50;

// Writes one line to stderr and flushes it at once, so a message appears even if the process stops
// soon after; output errors are ignored.
void writeLine(const std::string& line) noexcept {
    std::fputs(line.c_str(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

// Deleters that let unique_ptr free OpenSSL objects with their matching free functions.
struct BioFree {
    void operator()(BIO* bio) const noexcept { BIO_free(bio); }
};
struct X509Free {
    void operator()(X509* x) const noexcept { X509_free(x); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;
using X509Ptr = std::unique_ptr<X509, X509Free>;

// The text Boost.Asio gives an OpenSSL error: reason, then the library in parentheses.
std::string lastSslErrorText() {
    // Takes the newest entry on this thread's OpenSSL error queue and then empties the queue, so
    // older entries do not show up in a later report; zero means nothing was queued.
    const unsigned long code = ERR_peek_last_error();
    ERR_clear_error();
    if (code == 0) return "unknown error";
    const boost::system::error_code ec(static_cast<int>(code), boost::asio::error::get_ssl_category());
    return ec.message();
}

// True when the text parses as an IPv4 or IPv6 address; this chooses between IP matching and DNS
// matching of the leaf.
bool isAddressLiteral(const std::string& name) {
    boost::system::error_code ec;
    boost::asio::ip::make_address(name, ec);
    return !ec;
}

// Prints the name in RFC 2253 form into a memory BIO; the buffer is not NUL-terminated, so the
// length comes from BIO_get_mem_data, and any failure gives an empty string.
std::string nameToText(const X509_NAME* name) {
    if (name == nullptr) return {};
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio) return {};
    if (X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_RFC2253) < 0) return {};
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    if (size <= 0 || data == nullptr) return {};
    return std::string(data, static_cast<std::size_t>(size));
}

// Treats the certificate time as UTC through timegm; an unreadable time gives a default
// time_point, which is the epoch.
std::chrono::system_clock::time_point asnTimeToPoint(const ASN1_TIME* time) {
    std::tm broken{};
    if (time == nullptr || ASN1_TIME_to_tm(time, &broken) != 1) return {};
    const time_t seconds = timegm(&broken);
    if (seconds == static_cast<time_t>(-1)) return {};
    return std::chrono::system_clock::time_point(std::chrono::seconds(seconds));
}

// Ids not listed keep their number in the text, for example id 999 gives "Unknown (999)".
std::string keyTypeName(int id) {
    switch (id) {
    case EVP_PKEY_RSA: return "RSA";
    case EVP_PKEY_DH: return "DH";
    case EVP_PKEY_DSA: return "DSA";
    case EVP_PKEY_EC: return "EC";
    case EVP_PKEY_X25519: return "X25519";
    case EVP_PKEY_X448: return "X448";
    case EVP_PKEY_ED25519: return "Ed25519";
    case EVP_PKEY_ED448: return "Ed448";
    default: return fmt::format("Unknown ({})", id);
    }
}

}  // namespace

// X509_digest hashes the DER encoding; for SHA-256 the length is 32, so the result is 32
// upper-case hex pairs joined by colons, 95 characters.
std::string sha256Fingerprint(X509* certificate) {
    if (certificate == nullptr) return {};
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (X509_digest(certificate, EVP_sha256(), digest, &length) != 1) return {};
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(length * 3);
    for (unsigned int i = 0; i < length; ++i) {
        if (i != 0) out += ':';
        // Each byte splits into two nibbles: 0x3A gives hex[3] = '3' and hex[10] = 'A', written as
        // "3A".
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 0x0F];
    }
    return out;
}

// A field keeps its default value when its part of the certificate is missing or cannot be read,
// so a partly readable certificate still yields a summary.
TlsCertificateInfo summarizeCertificate(X509* certificate) {
    TlsCertificateInfo info{};
    if (certificate == nullptr) return info;
    info.subject_dn = nameToText(X509_get_subject_name(certificate));
    info.issuer_dn = nameToText(X509_get_issuer_name(certificate));

    if (const X509_NAME* subject = X509_get_subject_name(certificate)) {
        // Starting the search at -1 finds the first CN entry, so only that one is used when there
        // are several.
        const int index = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
        if (index >= 0) {
            const X509_NAME_ENTRY* entry = X509_NAME_get_entry(subject, index);
            const ASN1_STRING* data = entry != nullptr ? X509_NAME_ENTRY_get_data(entry) : nullptr;
            if (data != nullptr && ASN1_STRING_length(data) > 0) {
                info.common_name.assign(reinterpret_cast<const char*>(ASN1_STRING_get0_data(data)),
                                        static_cast<std::size_t>(ASN1_STRING_length(data)));
            }
        }
    }

    info.valid_from = asnTimeToPoint(X509_get0_notBefore(certificate));
    info.valid_until = asnTimeToPoint(X509_get0_notAfter(certificate));
    if (const ASN1_TIME* notAfter = X509_get0_notAfter(certificate)) {
        // Unreadable counts as not expired.
        info.is_expired = X509_cmp_current_time(notAfter) < 0;
    }

    if (const ASN1_INTEGER* serial = X509_get0_serialNumber(certificate)) {
        if (BIGNUM* number = ASN1_INTEGER_to_BN(serial, nullptr)) {
            // BN_bn2hex gives upper-case hex without separators; the string must be freed with
            // OPENSSL_free, which is why it is copied first.
            if (char* hex = BN_bn2hex(number)) {
                info.serial_number = hex;
                OPENSSL_free(hex);
            }
            BN_free(number);
        }
    }

    info.sha256_fingerprint = sha256Fingerprint(certificate);

    if (EVP_PKEY* key = X509_get0_pubkey(certificate)) {
        info.public_key_type = keyTypeName(EVP_PKEY_get_base_id(key));
        info.public_key_bits = EVP_PKEY_get_bits(key);
    }

    // Only DNS-type alternative names are collected; IP, email and other kinds are skipped, and
    // the decoded stack is freed after the loop.
    if (auto* names = static_cast<GENERAL_NAMES*>(
            X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr))) {
        const int count = sk_GENERAL_NAME_num(names);
        for (int i = 0; i < count; ++i) {
            const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
            if (name == nullptr || name->type != GEN_DNS || name->d.dNSName == nullptr) continue;
            const ASN1_IA5STRING* dns = name->d.dNSName;
            const int length = ASN1_STRING_length(dns);
            if (length < 0) continue;
            info.sans.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(dns)),
                                   static_cast<std::size_t>(length));
        }
        GENERAL_NAMES_free(names);
    }

    // The PEM text includes the BEGIN and END lines; if writing fails, pem_string stays empty.
    if (BioPtr bio{BIO_new(BIO_s_mem())}) {
        if (PEM_write_bio_X509(bio.get(), certificate) == 1) {
            char* data = nullptr;
            const long size = BIO_get_mem_data(bio.get(), &data);
            if (size > 0 && data != nullptr) info.pem_string.assign(data, static_cast<std::size_t>(size));
        }
    }
    // Any of the calls above can leave entries on the error queue, and they are cleared here so
    // that a later lastSslErrorText call does not report them.
    ERR_clear_error();
    return info;
}

// The context is client-only, and the options below rule out SSLv3, TLS 1.0 and TLS 1.1, so at
// least TLS 1.2 is negotiated.
LinkLlSslImpl::LinkLlSslImpl(const std::int32_t& flags)
    : context_(std::make_unique<ssl::context>(ssl::context::tls_client)), flags_(flags) {
    context_->set_options(ssl::context::default_workarounds | ssl::context::no_sslv3 | ssl::context::no_tlsv1 |
                          ssl::context::no_tlsv1_1);
    if (!hasFlag(static_cast<std::uint32_t>(flags_), QuavelLinkConnectionFlags::SSL_DO_NOT_USE_SYSTEM_CAS)) {
        importSystemStore("ROOT");
        importSystemStore("CA");
    }
}

LinkLlSslImpl::~LinkLlSslImpl() = default;

// On this platform OpenSSL's compiled-in default locations stand in for the system stores:
// "ROOT" is the default bundle file, "CA" the default hashed certificate directory.
void LinkLlSslImpl::importSystemStore(const char* name) {
    // Both branches add to the context's own store, so the anchors they load apply to every
    // handshake made with this context.
    X509_STORE* store = SSL_CTX_get_cert_store(context_->native_handle());
    const std::string storeName = name;
    if (storeName == "ROOT") {
        BioPtr bio(BIO_new_file(X509_get_default_cert_file(), "r"));
        if (!bio) {
            ERR_clear_error();
            writeLine("Failed to open Windows ROOT cert store.");
            return;
        }
        // Reads PEM blocks until a read fails, which is either the end of the file or a bad block;
        // a certificate the store refuses, such as a duplicate, is skipped without notice.
        for (;;) {
            X509Ptr certificate(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
            if (!certificate) break;
            X509_STORE_add_cert(store, certificate.get());
        }
    } else {
        // A hashed-directory lookup loads certificates on demand during verification, so an empty
        // or changed directory only has an effect at handshake time.
        X509_LOOKUP* lookup = X509_STORE_add_lookup(store, X509_LOOKUP_hash_dir());
        if (lookup == nullptr ||
            X509_LOOKUP_add_dir(lookup, X509_get_default_cert_dir(), X509_FILETYPE_PEM) != 1) {
            ERR_clear_error();
            writeLine("Failed to open Windows ROOT cert store.");
            return;
        }
    }
    // The read that ends the loop above always leaves a PEM error queued, and it is cleared here.
    ERR_clear_error();
}

// Adds to the trust store and never removes from it, so calling this twice loads the same anchors
// twice; passing the member itself skips the self-copy.
void LinkLlSslImpl::configureContext(const TlsConfiguration& configuration) {
    if (&configuration != &tls_configuration) tls_configuration = configuration;
    SSL_CTX* ctx = context_->native_handle();
    for (const std::string& path : tls_configuration.trusted_ca_files) {
        // A file that fails is logged and skipped, and the remaining files are still tried.
        if (SSL_CTX_load_verify_locations(ctx, path.c_str(), nullptr) != 1) {
            writeLine("SSL: could not load custom CA file '" + path + "': " + lastSslErrorText());
        }
    }
    X509_STORE* store = SSL_CTX_get_cert_store(ctx);
    for (const std::string& text : tls_configuration.trusted_ca_certificates) {
        // Clearing first means the peek below sees only errors from this string.
        ERR_clear_error();
        // The BIO reads the text in place; its length is the string's, never beyond.
        BioPtr bio(BIO_new_mem_buf(text.data(), static_cast<int>(std::min<std::size_t>(text.size(), INT32_MAX))));
        if (!bio) {
            writeLine("SSL: could not load in-memory CA certificate: " + lastSslErrorText());
            continue;
        }
        int added = 0;
        bool failed = false;
        // One string may hold several PEM certificates, and each one is added until the text runs
        // out.
        for (;;) {
            X509Ptr certificate(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
            if (!certificate) {
                const unsigned long error = ERR_peek_last_error();
                // After at least one certificate, a missing start line is the normal end of the
                // text and is not an error. A string with no certificate at all, or a broken
                // block, counts as a failure; certificates added before the failure stay in the
                // store.
                if (added > 0 && ERR_GET_LIB(error) == ERR_LIB_PEM &&
                    ERR_GET_REASON(error) == PEM_R_NO_START_LINE) {
                    ERR_clear_error();
                } else {
                    failed = true;
                }
                break;
            }
            if (X509_STORE_add_cert(store, certificate.get()) != 1) {
                failed = true;
                break;
            }
            ++added;
        }
        if (failed) writeLine("SSL: could not load in-memory CA certificate: " + lastSslErrorText());
    }
}

// Returns a reference that each verifyCertificate call overwrites; it reflects the last
// certificate that was judged.
const TlsVerificationResult& LinkLlSslImpl::getVerificationResult() const {
    return verification_result;
}

// Clears only the working failure record; the published verification_result keeps its old value
// until the next verifyCertificate call.
void LinkLlSslImpl::resetVerificationState() {
    failed = false;
    failure_depth = 0;
    failure_code = 0;
    failure_message.clear();
}

// The custom name is used only when its flag is set and the name is not empty; otherwise the
// connection host is used, and an empty name is also logged.
std::string LinkLlSslImpl::getVerificationHostname(const std::string& host) const {
    if (hasFlag(static_cast<std::uint32_t>(flags_), QuavelLinkConnectionFlags::SSL_VERIFY_CUSTOM_HOSTNAME)) {
        if (!tls_configuration.certificate_hostname.empty()) return tls_configuration.certificate_hostname;
        writeLine("SSL: SSL_VERIFY_CUSTOM_HOSTNAME is set but certificate_hostname is empty; falling back to "
                  "the connection host '" +
                  host + "'");
    }
    return host;
}

// OpenSSL calls this once for each certificate in the chain and reaches the leaf last, at depth 0.
// Only the first failure is recorded.
bool LinkLlSslImpl::verifyCertificate(bool preverified, X509_STORE_CTX* storeContext, const std::string& host) {
    // Runs inside OpenSSL's handshake: nothing may escape from here.
    try {
        const int depth = X509_STORE_CTX_get_error_depth(storeContext);
        const int error = X509_STORE_CTX_get_error(storeContext);
        if (!preverified && !failed) {
            failed = true;
            failure_depth = depth;
            failure_code = error;
            failure_message = X509_verify_cert_error_string(error);
        }
        // Returning true for CA certificates keeps OpenSSL from stopping early, even when it
        // rejected them, so the verdict is made once at the leaf with all failures known.
        if (depth > 0) return true;

        X509* leaf = X509_STORE_CTX_get_current_cert(storeContext);
        if (!hasFlag(static_cast<std::uint32_t>(flags_), QuavelLinkConnectionFlags::SKIP_SSL_HOSTNAME_MATCHING)) {
            const std::string name = getVerificationHostname(host);
            int match = 0;
            // A match result of 1 means the name matches; a missing leaf or any other result
            // counts as a mismatch. The mismatch is recorded only when no chain error came first.
            if (leaf != nullptr) {
                match = isAddressLiteral(name) ? X509_check_ip_asc(leaf, name.c_str(), 0)
                                               : X509_check_host(leaf, name.data(), name.size(), 0, nullptr);
            }
            if (match != 1 && !failed) {
                failed = true;
                failure_depth = 0;
                failure_code = hostnameMismatchCode;
                failure_message = "Hostname mismatch (Certificate does not match '" + name + "')";
            }
        }

        std::vector<TlsCertificateInfo> chain;
        // The built chain starts with the leaf, so chain.front() below is the server's own
        // certificate.
        if (STACK_OF(X509)* built = X509_STORE_CTX_get0_chain(storeContext)) {
            const int count = sk_X509_num(built);
            for (int i = 0; i < count; ++i) chain.push_back(summarizeCertificate(sk_X509_value(built, i)));
        }

        if (!chain.empty()) {
            const std::string& fingerprint = chain.front().sha256_fingerprint;
            // A configured fingerprint must equal the leaf's exactly, in sha256Fingerprint's
            // upper-case, colon-separated form. A match clears any earlier failure, including a
            // host-name mismatch; an empty fingerprint never matches.
            for (const std::string& entry : tls_configuration.trusted_cert_fingerprints) {
                if (!fingerprint.empty() && entry == fingerprint) {
                    failed = false;
                    failure_code = 0;
                    break;
                }
            }
        }

        // Because pinning has already cleared failed, a pinned certificate is also reported as
        // trusted_by_system.
        if (failed) {
            verification_result.trusted_by_system = false;
            verification_result.error_depth = failure_depth;
            verification_result.openssl_error_code = failure_code;
            verification_result.error_message = failure_message;
        } else {
            verification_result.trusted_by_system = true;
            verification_result.error_depth = 0;
            verification_result.openssl_error_code = 0;
            verification_result.error_message.clear();
        }
        verification_result.chain = std::move(chain);
        ERR_clear_error();
        // Returning false makes OpenSSL abort the handshake.
        return !failed;
    } catch (...) {
        // Any exception, such as bad_alloc while building the chain summary, rejects the
        // certificate instead of passing through OpenSSL's C code.
        return false;
    }
}

}  // namespace quavel
