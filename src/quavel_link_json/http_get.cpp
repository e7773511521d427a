/*
 * Performs one blocking HTTP GET: httpGet starts a worker thread whose runRequest owns a
 * single-threaded io_context and runs the requestSteps coroutine through name lookup, connect,
 * write, read and status check. A steady timer armed with the limit emits a total cancellation on
 * the slot bound to the coroutine, and every awaited step sees it. The lookup is handed to
 * startDetachedLookup, so cancellation ends the wait for its result rather than the lookup itself.
 * The coroutine stores its outcome in an optional owned by runRequest, which passes it, or a
 * fallback error when nothing was stored, to a promise that httpGet reads after joining the
 * worker.
 */
#include "quavel_link_json/http_get.hpp"

#include "quavel_json_common/json_common/logging/error_factory.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>

namespace quavel {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// Completion token that returns the error code and results as a tuple instead of throwing, so each
// step checks its own error and maps it to a distinct ErrorObject code.
constexpr auto useTuple = asio::as_tuple(asio::use_awaitable);

// Deadline `milliseconds` from now, saturating: a huge limit must not wrap into the past.
asio::steady_timer::time_point deadlineAfter(std::int64_t milliseconds) {
    using Clock = asio::steady_timer::clock_type;
    const auto now = Clock::now();
    // Zero or negative gives a deadline of now, so the timer fires at once. Zero never arrives
    // from runRequest, which arms no timer for it, but a negative limit does.
    if (milliseconds <= 0) return now;
    // Time left before the clock's maximum. Any limit at least this large is clamped to the
    // maximum, because adding it to now would overflow. For example, INT64_MAX milliseconds yields
    // time_point::max().
    const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - now);
    if (milliseconds >= remaining.count()) return Clock::time_point::max();
    return now + std::chrono::milliseconds(milliseconds);
}

// A name lookup on a thread of its own, so that the time limit covers it too: the system
// resolver cannot be interrupted, and Asio's resolver thread would hold the I/O context's end
// until the lookup returned. A lookup given up on is left to finish alone.
asio::awaitable<boost::system::error_code> lookUp(detail::NameLookup lookup, const std::string& host,
                                                  const std::string& port, detail::Endpoints& endpoints) {
    // Without a custom lookup, literalLookup gets the first try. When it returns true, the
    // endpoints are used as it left them and no lookup is started.
    if (!lookup && detail::literalLookup(host, port, endpoints)) co_return boost::system::error_code{};

    // State shared with the result callback. The coroutine holds the only strong reference and the
    // callback a weak one, so a result arriving after the coroutine has ended finds nothing and is
    // dropped.
    struct Lookup {
        explicit Lookup(const asio::any_io_executor& executor)
            : wake(executor, asio::steady_timer::time_point::max()) {}
        // Parked at time_point::max, so it never expires by itself. It ends only through cancel()
        // from the callback or through the outer cancellation.
        asio::steady_timer wake;
        // Set once by the first delivered result. It ignores later deliveries and tells a wake by
        // result apart from a wake by cancellation.
        bool done = false;
        boost::system::error_code error{};
        detail::Endpoints found{};
    };
    // Closes the gate on every way out of the coroutine. Declared after state, it is destroyed
    // first, so the gate is closed before state is released.
    struct GateCloser {
        std::shared_ptr<detail::PostGate> gate;
        ~GateCloser() { gate->close(); }
    };
    auto executor = co_await asio::this_coro::executor;
    auto state = std::make_shared<Lookup>(executor);
    const GateCloser closer{std::make_shared<detail::PostGate>(executor)};
    try {
        detail::startDetachedLookup(std::move(lookup), host, port, closer.gate,
                                    [weak = std::weak_ptr(state)](boost::system::error_code ec, detail::Endpoints found) {
                                        // Gives up when the coroutine is gone or a result has
                                        // already been taken. Otherwise it stores the result and
                                        // cancels the wait to resume the coroutine.
                                        const auto waiting = weak.lock();
                                        if (!waiting || waiting->done) return;
                                        waiting->done = true;
                                        waiting->error = ec;
                                        waiting->found = std::move(found);
                                        waiting->wake.cancel();
                                    });
    } catch (const std::system_error&) {
        // A failure to start the lookup becomes no_memory, which requestSteps reports as a DNS
        // error.
        co_return asio::error::no_memory;
    }
    // Ends when the result arrives (which cancels the wait) or the request's time limit passes.
    (void)co_await state->wake.async_wait(useTuple);
    // Woken without a result, so the wait was cancelled from outside (the request's timer). The
    // lookup is abandoned and reported as aborted.
    if (!state->done) co_return asio::error::operation_aborted;
    // Endpoints are replaced only on success; on error they are left untouched.
    if (!state->error) endpoints = std::move(state->found);
    co_return state->error;
}

// Each failing step maps to its own error code. A timeout surfaces as the error of whichever step
// was running, for example CONNECTION_FAILED when the cancellation interrupts the connect.
asio::awaitable<Expected<std::string>> requestSteps(std::string target, std::string host, std::string port,
                                                    detail::NameLookup lookup) {
    auto executor = co_await asio::this_coro::executor;
    // Forward the outer cancellation to every step, whatever its type.
    co_await asio::this_coro::reset_cancellation_state(asio::enable_total_cancellation());

    detail::Endpoints endpoints;
    if (const auto resolveError = co_await lookUp(std::move(lookup), host, port, endpoints)) {
        co_return ErrorObject(ErrorCodeEnum::CONNECTION_DNS_ERROR, "dns error: {0}", resolveError.message());
    }

    // No expiry is set on the stream itself; only the outer timer's cancellation bounds connect,
    // write and read.
    beast::tcp_stream stream(executor);
    // Tries the resolved endpoints in turn and fails only when none connects. The error's message
    // is not passed on.
    auto [connectError, endpoint] = co_await stream.async_connect(endpoints, useTuple);
    (void)endpoint;
    if (connectError) co_return ErrorObject(ErrorCodeEnum::CONNECTION_FAILED, "failed to connect");

    // 11 selects HTTP/1.1. The request has no body, and Connection: close lets the server end the
    // stream after the response.
    http::request<http::empty_body> request{http::verb::get, target, 11};
    request.set(http::field::connection, "close");
    request.set(http::field::host, host);
    request.set(http::field::user_agent, "quavel_link_lib");
    auto [writeError, written] = co_await http::async_write(stream, request, useTuple);
    (void)written;
    if (writeError) {
        co_return ErrorObject(ErrorCodeEnum::FAILED_TO_WRITE_TO_SOCKET, "failed to write to socket: {0}",
                              writeError.message());
    }

    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    // Reads one complete response; the buffer keeps any bytes read past it.
    auto [readError, read] = co_await http::async_read(stream, buffer, response, useTuple);
    (void)read;
    if (readError) {
        co_return ErrorObject(ErrorCodeEnum::FAILED_TO_READ_FROM_SOCKET, "failed to read from socket: {0}",
                              readError.message());
    }

    // Only status 200 counts as success. For example, 204 or 301 also become
    // CONNECTION_HTTP_ERROR.
    if (response.result_int() != 200) {
        std::string reason(response.reason());
        // An empty reason phrase is replaced by the standard text for the status, for example "Not
        // Found" for 404.
        if (reason.empty()) reason = std::string(http::obsolete_reason(response.result()));
        co_return ErrorObject(ErrorCodeEnum::CONNECTION_HTTP_ERROR, "http error code {0} occured: {1}",
                              static_cast<std::int64_t>(response.result_int()), std::move(reason));
    }
    boost::system::error_code ignored;
    // The body is already in hand, so a shutdown error is ignored.
    stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
    co_return std::move(response.body());
}

// Stores the outcome in the caller's optional. It stays empty if requestSteps throws, which lets
// runRequest tell a finished request from a failed coroutine.
asio::awaitable<void> requestTask(std::string target, std::string host, std::string port, detail::NameLookup lookup,
                                  std::optional<Expected<std::string>>& out) {
    out.emplace(co_await requestSteps(std::move(target), std::move(host), std::move(port), std::move(lookup)));
}

// Every object here is a local that the timer handler, the coroutine and the completion handler
// all reference. context.run() returns only after all of them are done with these locals.
void runRequest(std::string target, std::string host, std::string port, std::int64_t timeoutMs,
                detail::NameLookup lookup, std::promise<Expected<std::string>>& promise) {
    asio::io_context context(1);
    asio::steady_timer timer(context);
    asio::cancellation_signal signal;
    std::optional<Expected<std::string>> result;

    // A limit of 0 arms no timer, so the request can wait without end.
    if (timeoutMs != 0) {
        timer.expires_at(deadlineAfter(timeoutMs));
        timer.async_wait([&signal](boost::system::error_code ec) {
            // A zero error code means the deadline passed. The cancel() at completion delivers
            // operation_aborted, which emits nothing.
            if (!ec) signal.emit(asio::cancellation_type::all);
        });
    }
    asio::co_spawn(context,
                   requestTask(std::move(target), std::move(host), std::move(port), std::move(lookup), result),
                   asio::bind_cancellation_slot(signal.slot(), [&](std::exception_ptr error) {
                       // Ends the timer's wait so run() returns without sitting out the deadline.
                       timer.cancel();
                       // An exception escaped the coroutine before it stored anything: report a
                       // generic failure. A result already stored is kept.
                       if (error && !result) {
                           result.emplace(ErrorObject(ErrorCodeEnum::UNEXPECTED_EXCEPTION,
                                                      "an unexpected exception occured: {0}",
                                                      std::string("http request failed")));
                       }
                   }));
    context.run();
    // Covers the case where neither the coroutine nor the completion handler filled the result.
    if (result) {
        promise.set_value(std::move(*result));
    } else {
        promise.set_value(ErrorObject(ErrorCodeEnum::UNEXPECTED_EXCEPTION, "an unexpected exception occured: {0}",
                                      std::string("http request did not finish")));
    }
}

}  // namespace

Expected<std::string> httpGet(std::string_view target, std::string_view host, std::string_view port,
                              std::int64_t timeoutMs) {
    // An empty NameLookup selects the system resolver inside lookUp.
    return httpGet(target, host, port, timeoutMs, detail::NameLookup());
}

Expected<std::string> httpGet(std::string_view target, std::string_view host, std::string_view port,
                              std::int64_t timeoutMs, detail::NameLookup lookup) {
    std::promise<Expected<std::string>> promise;
    auto future = promise.get_future();
    // Captures the views, lookup and promise by reference. They stay valid because the worker is
    // joined before httpGet returns.
    std::thread worker([&] {
        try {
            runRequest(std::string(target), std::string(host), std::string(port), timeoutMs, std::move(lookup),
                       promise);
        } catch (const std::exception& e) {
            // set_value can throw if runRequest already set the promise before throwing. That
            // second error is swallowed, and the value already set stands.
            try {
                promise.set_value(ErrorObject(ErrorCodeEnum::UNEXPECTED_EXCEPTION,
                                              "an unexpected exception occured: {0}", std::string(e.what())));
            } catch (...) {
            }
        }
    });
    // Joining before get() means the worker is finished with every captured reference before the
    // caller's arguments go away.
    worker.join();
    return future.get();
}

}  // namespace quavel
