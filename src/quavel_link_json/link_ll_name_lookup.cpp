/*
 * Turns a host and port into TCP endpoints in three ways: the system resolver blocking the caller,
 * a numeric-only parse that never asks a name service, and a detached thread that runs a supplied
 * lookup (or the system one) and hands the outcome back through a PostGate. Both resolving
 * functions build a throwaway single-thread I/O context only so that a resolver can exist, and
 * share collect to copy the results into the caller's vector.
 */
#include "quavel_link_json/link_ll_name_lookup.hpp"

#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>

#include <exception>
#include <thread>

namespace quavel::detail {

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// Clears out first, so after a call it holds only this lookup's endpoints.
void collect(const tcp::resolver::results_type& results, Endpoints& out) {
    out.clear();
    out.reserve(results.size());
    for (const auto& entry : results) out.push_back(entry.endpoint());
}

}  // namespace

boost::system::error_code systemNameLookup(const std::string& host, const std::string& port, Endpoints& out) {
    // A synchronous lookup runs on the calling thread; the context only satisfies the resolver.
    asio::io_context context(1);
    tcp::resolver resolver(context);
    boost::system::error_code ec;
    const auto results = resolver.resolve(host, port, ec);
    if (ec) return ec;
    collect(results, out);
    // A resolve that succeeds but yields no endpoint is reported as host_not_found, so callers
    // need only check the error.
    if (out.empty()) return asio::error::host_not_found;
    return {};
}

bool literalLookup(const std::string& host, const std::string& port, Endpoints& out) {
    asio::io_context context(1);
    tcp::resolver resolver(context);
    boost::system::error_code ec;
    const auto results =
        resolver.resolve(host, port, tcp::resolver::numeric_host | tcp::resolver::numeric_service, ec);
    if (ec) return false;
    collect(results, out);
    return !out.empty();
}

void startDetachedLookup(NameLookup lookup, std::string host, std::string port, std::shared_ptr<PostGate> gate,
                         std::function<void(boost::system::error_code, Endpoints)> done) {
    // The thread owns its own copies of every argument and is detached, so nothing joins it; the
    // shared gate outlives the session that closed it.
    std::thread([lookup = std::move(lookup), host = std::move(host), port = std::move(port), gate = std::move(gate),
                 done = std::move(done)]() mutable noexcept {
        Endpoints endpoints;
        boost::system::error_code ec;
        try {
            ec = lookup ? lookup(host, port, endpoints) : systemNameLookup(host, port, endpoints);
        } catch (...) {
            // An exception from a custom lookup becomes host_not_found, so done is still offered a
            // result.
            ec = asio::error::host_not_found;
        }
        try {
            // When the gate is closed, post returns false and this handler, with done inside it,
            // is destroyed here on the lookup thread.
            gate->post([done = std::move(done), ec, endpoints = std::move(endpoints)]() mutable {
                done(ec, std::move(endpoints));
            });
        } catch (...) {
            // Nobody can be told; the waiter's own time limit ends its wait.
        }
    }).detach();
}

}  // namespace quavel::detail
