#pragma once

// Member definitions of LinkLlSession, included by its two instantiating units only.

#include "quavel_link_json/link_ll_session_impl.hpp"

#include <boost/asio/buffer.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <new>
#include <system_error>

namespace quavel {

template <class Stream>
void LinkLlSession<Stream>::ioThreadBody(Promise& promise) noexcept {
    try {
        boost::asio::co_spawn(*ioContext, doConnect(promise), boost::asio::detached);
    } catch (...) {
    }
    // Nothing may leave the I/O thread: a throwing handler is reported and the loop goes on.
    for (;;) {
        try {
            ioContext->run();
            break;
        } catch (const std::exception& e) {
            detail::writeErrorLine(std::string("quavel_link: exception on the I/O thread: ") + e.what());
        } catch (...) {
            detail::writeErrorLine("quavel_link: unknown exception on the I/O thread");
        }
    }
    {
        std::lock_guard lock(threadMutex);
        threadFinished = true;
    }
    threadCondition.notify_all();
}

template <class Stream>
void LinkLlSession<Stream>::setConnectionStatus(QuavelLinkConnectionStatusEnum status) {
    connectionStatus.store(static_cast<int>(status));
    if (!onConnectionStatus) return;
    try {
        onConnectionStatus(status);
    } catch (const std::exception& e) {
        detail::writeErrorLine(std::string("quavel_link: connection status callback failed: ") + e.what());
    } catch (...) {
        detail::writeErrorLine("quavel_link: connection status callback failed");
    }
}

template <class Stream>
void LinkLlSession<Stream>::createWebsocket() {
    namespace ssl = boost::asio::ssl;
    if constexpr (isTls) {
        auto ws = std::make_unique<WebSocket>(*ioContext, sslImpl->context());
        auto& tls = ws->next_layer();
        if (hasFlag(static_cast<std::uint32_t>(flags), QuavelLinkConnectionFlags::SKIP_SSL_CERT_VALIDATION)) {
            tls.set_verify_mode(ssl::verify_none);
        } else {
            tls.set_verify_mode(ssl::verify_peer);
            tls.set_verify_callback([&hostRef = host, impl = sslImpl.get()](bool preverified,
                                                                            ssl::verify_context& ctx) {
                return impl->verifyCertificate(preverified, ctx.native_handle(), hostRef);
            });
        }
        websocket = std::move(ws);
    } else {
        websocket = std::make_unique<WebSocket>(*ioContext);
    }
}

template <class Stream>
boost::asio::awaitable<boost::system::error_code> LinkLlSession<Stream>::tlsHandshake() {
    if constexpr (isTls) {
        auto [ec] = co_await websocket->next_layer().async_handshake(boost::asio::ssl::stream_base::client,
                                                                     detail::useTuple);
        co_return ec;
    } else {
        co_return boost::system::error_code{};
    }
}

template <class Stream>
boost::asio::awaitable<void> LinkLlSession<Stream>::doConnect(Promise& promise) {
    return connectSequence(promise);
}

template <class Stream>
boost::asio::awaitable<void> LinkLlSession<Stream>::connectSequence(Promise& promise) {
    namespace asio = boost::asio;
    namespace beast = boost::beast;
    namespace bws = beast::websocket;
    using tcp = asio::ip::tcp;
    using Status = QuavelLinkServiceStatusEnum;

    try {
        // 1. Name resolution against the connect time-out. Literals need no name service; a
        // name is looked up on a thread of its own, which a time-out or a stop simply leaves
        // behind (the system resolver cannot be interrupted).
        detail::Endpoints endpoints;
        if (nameLookup || !detail::literalLookup(host, port, endpoints)) {
            auto resolveRace = std::make_shared<detail::Race<detail::Endpoints>>(*ioContext);
            resolveRace->timer.expires_at(detail::deadlineAfter(connectTimeout));
            resolveRace->timer.async_wait([race = resolveRace](boost::system::error_code ec) {
                if (ec || race->done) return;
                race->timedOut = true;
                race->finish();
            });
            bool started = true;
            try {
                detail::startDetachedLookup(
                    nameLookup, host, port, lookupGate,
                    [weak = std::weak_ptr(resolveRace)](boost::system::error_code ec, detail::Endpoints found) {
                        const auto race = weak.lock();
                        if (!race || race->done) return;
                        race->error = ec;
                        race->result = std::move(found);
                        race->finish();
                    });
            } catch (const std::system_error&) {
                started = false;  // no thread for the lookup: it counts as a failed resolution
            }
            if (started) co_await resolveRace->wake.async_wait(detail::useTuple);
            if (!started || resolveRace->timedOut || resolveRace->error || resolveRace->result.empty()) {
                resolveRace->finish();
                promise.set_value(Status::SERVICE_DNS_ERROR);
                co_return;
            }
            endpoints = std::move(resolveRace->result);
        }

        // 2.
        createWebsocket();

        // 3. TCP connection, with a time-out of its own.
        auto& tcpStream = beast::get_lowest_layer(*websocket);
        tcpStream.expires_never();
        auto connectRace = std::make_shared<detail::Race<tcp::endpoint>>(*ioContext);
        connectRace->timer.expires_at(detail::deadlineAfter(connectTimeout));
        connectRace->timer.async_wait([race = connectRace](boost::system::error_code ec) {
            if (ec || race->done) return;
            race->timedOut = true;
            race->finish();
        });
        tcpStream.async_connect(endpoints, [race = connectRace](boost::system::error_code ec, tcp::endpoint ep) {
            if (race->done) return;
            race->error = ec;
            race->result = ep;
            race->finish();
        });
        co_await connectRace->wake.async_wait(detail::useTuple);
        if (connectRace->timedOut) {
            tcpStream.close();
            promise.set_value(Status::SERVICE_CONNECT_FAILED);
            co_return;
        }
        if (connectRace->error) {
            promise.set_value(Status::SERVICE_CONNECT_FAILED);
            co_return;
        }
        const tcp::endpoint connected = connectRace->result;

        // 4. TLS setup: server name indication, never for an address literal.
        if constexpr (isTls) {
            sslImpl->resetVerificationState();
            const std::string name = sslImpl->getVerificationHostname(host);
            boost::system::error_code addressError;
            asio::ip::make_address(name, addressError);
            if (addressError) {
                if (!SSL_set_tlsext_host_name(websocket->next_layer().native_handle(), name.c_str())) {
                    promise.set_value(Status::SERVICE_TLS_SETUP_FAILED);
                    co_return;
                }
            }
        }

        // 5. The Host value carries the port actually reached.
        const std::string hostValue = fmt::format("{}:{}", host, connected.port());

        // 6.
        websocket->set_option(bws::stream_base::decorator([this](bws::request_type& request) {
            request.set(beast::http::field::user_agent, "quavel_link_lib");
            if (!hasFlag(static_cast<std::uint32_t>(flags), QuavelLinkConnectionFlags::IGNORE_PROTOCOL_MISMATCH)) {
                request.set("Q-Supported-Protocol-Version", "12");
            }
            if (!authorization.empty()) request.set(beast::http::field::authorization, authorization);
        }));

        // 7. The TLS handshake has the WebSocket handshake's limit, not the connect time-out:
        // a slow device or a long round trip may need several seconds for it, while a peer that
        // accepts the connection but never answers must still not hold the connect for ever. A
        // stop ends the wait at once whatever the limit.
        tcpStream.expires_at(detail::deadlineAfter(handshakeTimeout));
        if (const auto ec = co_await tlsHandshake()) {
            promise.set_value(Status::SERVICE_TLS_HANDSHAKE_FAILED);
            detail::writeErrorLine("SSL/TLS handshake failed: " + ec.message());
            co_return;
        }

        // 8. From here the stream's expiry is off; the upgrade and, later, the closing
        // handshake are bounded by the WebSocket's own handshake time-out, the same limit.
        tcpStream.expires_never();
        auto timeouts = bws::stream_base::timeout::suggested(beast::role_type::client);
        timeouts.handshake_timeout = handshakeTimeout;
        websocket->set_option(timeouts);

        // 9.
        bws::response_type response;
        auto [handshakeError] = co_await websocket->async_handshake(response, hostValue, target, detail::useTuple);
        if (handshakeError) {
            switch (response.result_int()) {
            case 401:
                promise.set_value(Status::SERVICE_UNAUTHORIZED);
                break;
            case 409:
                promise.set_value(Status::SERVICE_PROTOCOL_VERSION_MISMATCH);
                break;
            default:
                promise.set_value(Status::SERVICE_WEBSOCKET_HANDSHAKE_FAILED);
                break;
            }
            co_await websocket->async_close(bws::close_reason(bws::close_code::protocol_error),
                                            detail::useTuple);
            co_return;
        }

        // 10. Any frame the device sends, control frames included, shows that it is alive.
        websocket->read_message_max(2147483647);
        websocket->control_callback([this](bws::frame_type, beast::string_view) { pingUnanswered = false; });
        asio::co_spawn(*ioContext, runLoops(), asio::detached);
        // Stored before the owner's wait returns, so that a stop right after connect sees a
        // connected session and flushes its queue instead of abandoning it; the callback still
        // follows the start result.
        connectionStatus.store(static_cast<int>(QuavelLinkConnectionStatusEnum::CONNECTED));
        promise.set_value(Status::SERVICE_OK);
        setConnectionStatus(QuavelLinkConnectionStatusEnum::CONNECTED);
    } catch (const std::exception& e) {
        // Leaves the start result unfulfilled: the owner's future reports a broken promise.
        detail::writeErrorLine(std::string("quavel_link: connect failed: ") + e.what());
    }
}

template <class Stream>
boost::asio::awaitable<void> LinkLlSession<Stream>::runLoops() {
    using namespace boost::asio::experimental::awaitable_operators;
    try {
        co_await (readLoop() && writeLoop() && keepAliveLoop());
    } catch (const std::exception& e) {
        detail::writeErrorLine(std::string("quavel_link: message loop failed: ") + e.what());
        outgoing.close();
    }
    // A closing handshake that the device cut short (it closed the connection instead of
    // answering the close frame) leaves the stream's handshake timer running; it must not keep
    // the I/O thread, and so the owner's stop, waiting for its whole time-out.
    try {
        namespace bws = boost::beast::websocket;
        websocket->set_option(bws::stream_base::timeout{bws::stream_base::none(), bws::stream_base::none(), false});
    } catch (...) {
    }
    setConnectionStatus(QuavelLinkConnectionStatusEnum::DISCONNECTED);
}

template <class Stream>
void LinkLlSession<Stream>::deliver(const MessageCallback& callback, std::string&& message,
                                    const char* kind) noexcept {
    if (!callback) return;
    // A throwing callback must not end the connection without the owner hearing of it.
    try {
        callback(std::move(message));
    } catch (const std::exception& e) {
        detail::writeErrorLine(fmt::format("quavel_link: {} message callback failed: {}", kind, e.what()));
    } catch (...) {
        detail::writeErrorLine(fmt::format("quavel_link: {} message callback failed", kind));
    }
}

template <class Stream>
boost::asio::awaitable<void> LinkLlSession<Stream>::readLoop() {
    // The reads run as a chain of handlers on the read loop's own executor (see ReadLoopQueue);
    // this coroutine waits for the chain to end.
    reading = true;
    readMessage.clear();
    readBuffer.reset();
    readDone->expires_at(boost::asio::steady_timer::time_point::max());
    {
        // Started as a step of the queue, so that a message already read completes from there.
        auto start = [this] { readNext(); };
        readQueue.execute(start, false);
    }
    if (reading) {
        auto [ec] = co_await readDone->async_wait(detail::useTuple);
        (void)ec;
        // Woken while still reading: the wait itself was cancelled; end the reading as a read
        // error would (the chain then ends on its own).
        if (reading) loseConnection();
    }
}

template <class Stream>
void LinkLlSession<Stream>::readNext() {
    // Text messages are read into one string, kept from one message to the next while it is small
    // (a receiver that only reads it leaves it here); a large one's memory goes back at once, and a
    // binary message is handed on as a string of its own. A message is read piece by piece, so
    // that a long one still coming in counts as a sign of life for the keep-alive loop.
    if (!readBuffer) readBuffer.emplace(readMessage);
    // At most one piece at a time: the dynamic buffer makes (and zeroes) room for all it may read
    // before every read, so room for the whole rest of a long text would be zeroed over and over.
    websocket->async_read_some(*readBuffer, readPieceSize,
                               boost::asio::bind_executor(detail::ReadLoopExecutor(readQueue),
                                                          [this](boost::system::error_code ec, std::size_t) {
                                                              onRead(ec);
                                                          }));
}

template <class Stream>
void LinkLlSession<Stream>::onRead(boost::system::error_code ec) {
    pingUnanswered = false;
    if (ec) {
        // Whatever ended the reading (the device closed or broke the connection, broke the
        // protocol, or a stop's closing handshake completed), the connection is over: close the
        // socket now rather than wait for a device that may never finish a closing handshake.
        readBuffer.reset();
        loseConnection();
        reading = false;
        readDone->cancel();
        return;
    }
    if (!websocket->is_message_done()) {
        if (websocket->got_binary()) {
            readBinaryPiece();
        } else {
            readNext();
        }
        return;
    }
    idleTicks = 0;
    readBuffer.reset();
    if (websocket->got_binary()) {
        deliver(onBinaryMessage, std::move(readMessage), "binary");
        readMessage = std::string();
    } else {
        deliver(onTextMessage, std::move(readMessage), "text");
        if (readMessage.capacity() > keptTextCapacity) {
            readMessage = std::string();
        } else {
            readMessage.clear();
        }
    }
    // A callback may have stopped the session; the read then ends with the closing handshake.
    readNext();
}

template <class Stream>
void LinkLlSession<Stream>::readBinaryPiece() {
    // The rest of a binary message is read straight into its storage, which becomes the payload:
    // the dynamic buffer no longer keeps count, the message grows here.
    readBuffer.reset();
    // What is left of the current frame, as its header announced it (1 between frames).
    const std::size_t announced = websocket->read_size_hint(1);
    const std::size_t held = readMessage.size();
    const std::size_t piece = std::min(announced, readPieceSize);
    try {
        // A download the owner waits for gets its whole storage now, so that it is never moved;
        // the address space is touched only as the bytes arrive. Any other message grows with the
        // bytes actually received.
        const std::uint64_t ahead = std::min<std::uint64_t>(expectedBinarySize.load(), held + std::uint64_t{announced});
        if (ahead > readMessage.capacity()) {
            try {
                readMessage.reserve(static_cast<std::size_t>(ahead));
            } catch (const std::bad_alloc&) {
                // Only a head start: the message still grows piece by piece.
            }
        }
        readMessage.resize(held + piece);
    } catch (const std::exception&) {
        // No memory for the message: it cannot be taken, nor the connection kept in step.
        onRead(boost::beast::websocket::error::message_too_big);
        return;
    }
    websocket->async_read_some(boost::asio::buffer(readMessage.data() + held, piece),
                               boost::asio::bind_executor(detail::ReadLoopExecutor(readQueue),
                                                          [this, held](boost::system::error_code ec, std::size_t bytes) {
                                                              readMessage.resize(held + bytes);
                                                              onRead(ec);
                                                          }));
}

template <class Stream>
void LinkLlSession<Stream>::loseConnection() {
    boost::beast::get_lowest_layer(*websocket).close();
    outgoing.close();
    // The keep-alive loop need not wait for its next tick to learn that the connection is gone.
    pingTimer->cancel();
}

template <class Stream>
boost::asio::awaitable<void> LinkLlSession<Stream>::writeLoop() {
    namespace bws = boost::beast::websocket;
    while (websocket->is_open()) {
        std::string message;
        if (!co_await outgoing.receive(message)) {
            co_await websocket->async_close(bws::close_reason(bws::close_code::normal),
                                            detail::useTuple);
            co_return;
        }
        idleTicks = 0;
        websocket->text(true);
        auto [ec, bytes] = co_await websocket->async_write(boost::asio::buffer(message), detail::useTuple);
        (void)bytes;
        if (ec) co_return;
    }
}

template <class Stream>
boost::asio::awaitable<void> LinkLlSession<Stream>::keepAliveLoop() {
    idleTicks = 0;
    pingUnanswered = false;
    while (websocket->is_open() && !stopRequested) {
        pingTimer->expires_after(keepAliveTick);
        auto [waitError] = co_await pingTimer->async_wait(detail::useTuple);
        if (waitError || stopRequested) co_return;
        if (++idleTicks <= 5) continue;
        idleTicks = 0;
        if (pingUnanswered || pingInFlight) {
            // Nothing at all came back within a whole keep-alive interval after the last ping
            // (or the ping could not even be written): the device is gone or stuck.
            loseConnection();
            co_return;
        }
        // Not awaited: a ping that cannot be written must not stop this loop from noticing.
        pingUnanswered = true;
        pingInFlight = true;
        websocket->async_ping(boost::beast::websocket::ping_data("qping"), [this](boost::system::error_code ec) {
            pingInFlight = false;
            if (ec) outgoing.close();
        });
    }
}

}  // namespace quavel
