/*
 * Instantiates the session template for the TLS stream and supplies the function that builds
 * factories for TLS sessions.
 */
#include "quavel_link_json/link_ll_session_impl_defs.hpp"

namespace quavel {

template class LinkLlSession<detail::TlsStream>;

namespace detail {
LinkLlSessionAbstractFactory* makeTlsSessionFactory(std::string_view host, std::string_view port, int flags,
                                                    std::string_view user, std::string_view password) {
    // The caller owns the returned factory and must delete it.
    return new LinkLlSessionFactory<LinkLlTlsSession>(host, port, flags, user, password);
}
}  // namespace detail

}  // namespace quavel
