/*
 * Builds the session base from connection settings, encodes user and password as an HTTP Basic
 * Authorization value, and picks the TLS or plain TCP session factory by the USE_SSL flag. Both
 * factory makers are only declared here.
 */
#include "quavel_link_json/link_ll_session.hpp"

#include <array>

namespace quavel {

namespace detail {
LinkLlSessionAbstractFactory* makeTcpSessionFactory(std::string_view host, std::string_view port, int flags,
                                                    std::string_view user, std::string_view password);
LinkLlSessionAbstractFactory* makeTlsSessionFactory(std::string_view host, std::string_view port, int flags,
                                                    std::string_view user, std::string_view password);
}  // namespace detail

// The Authorization value is computed once here; it stays empty when user and password are both
// empty.
AbstractLinkLlSession::AbstractLinkLlSession(std::string_view host_, std::string_view port_, int flags_,
                                             std::string_view user, std::string_view password)
    : flags(flags_), host(host_), port(port_), authorization(makeBasicAuthorization(user, password)) {}

std::string makeBasicAuthorization(std::string_view user, std::string_view password) {
    // Only both empty gives no header; a user with an empty password still yields Base64 of
    // "user:".
    if (user.empty() && password.empty()) return {};
    static constexpr std::array<char, 64> alphabet = {
        'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L', 'M', 'N', 'O', 'P',
        'Q', 'R', 'S', 'T', 'U', 'V', 'W', 'X', 'Y', 'Z', 'a', 'b', 'c', 'd', 'e', 'f',
        'g', 'h', 'i', 'j', 'k', 'l', 'm', 'n', 'o', 'p', 'q', 'r', 's', 't', 'u', 'v',
        'w', 'x', 'y', 'z', '0', '1', '2', '3', '4', '5', '6', '7', '8', '9', '+', '/'};
    std::string plain;
    plain.reserve(user.size() + 1 + password.size());
    plain.append(user).append(1, ':').append(password);

    std::string out = "Basic ";
    // (n + 2) / 3 * 4 rounds up to whole groups of four characters: 5 plain bytes reserve 8.
    out.reserve(out.size() + (plain.size() + 2) / 3 * 4);
    std::size_t i = 0;
    // Each full group of 3 bytes (24 bits) becomes four 6-bit alphabet indices.
    for (; i + 3 <= plain.size(); i += 3) {
        const auto b0 = static_cast<unsigned char>(plain[i]);
        const auto b1 = static_cast<unsigned char>(plain[i + 1]);
        const auto b2 = static_cast<unsigned char>(plain[i + 2]);
        out += alphabet[b0 >> 2];
        out += alphabet[((b0 & 0x03) << 4) | (b1 >> 4)];
        out += alphabet[((b1 & 0x0F) << 2) | (b2 >> 6)];
        out += alphabet[b2 & 0x3F];
    }
    const std::size_t rest = plain.size() - i;
    // One byte left gives 12 bits: two characters, the low bits zero-filled, then "==". For "u:pw"
    // (4 bytes) the output is 4 + 2 + 2 = 8 characters.
    if (rest == 1) {
        const auto b0 = static_cast<unsigned char>(plain[i]);
        out += alphabet[b0 >> 2];
        out += alphabet[(b0 & 0x03) << 4];
        out += "==";
    } else if (rest == 2) {
        const auto b0 = static_cast<unsigned char>(plain[i]);
        const auto b1 = static_cast<unsigned char>(plain[i + 1]);
        out += alphabet[b0 >> 2];
        out += alphabet[((b0 & 0x03) << 4) | (b1 >> 4)];
        out += alphabet[(b1 & 0x0F) << 2];
        out += '=';
    }
    return out;
}

LinkLlSessionAbstractFactory* makeLinkLlSessionFactory(std::string_view host, std::string_view port, int flags,
                                                      std::string_view user, std::string_view password) {
    // The flags go unchanged to whichever factory maker is chosen; the caller receives its raw
    // pointer.
    if (hasFlag(static_cast<std::uint32_t>(flags), QuavelLinkConnectionFlags::USE_SSL)) {
        return detail::makeTlsSessionFactory(host, port, flags, user, password);
    }
    return detail::makeTcpSessionFactory(host, port, flags, user, password);
}

}  // namespace quavel
