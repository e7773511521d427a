#pragma once

// The transport session template. Included only by the two translation units that
// instantiate it (plain TCP and TLS), so Asio and Beast stay out of every other unit.

#include "quavel_link_json/link_ll_name_lookup.hpp"
#include "quavel_link_json/link_ll_session.hpp"
#include "quavel_link_json/link_ll_ssl_impl.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detail/executor_function.hpp>
#include <boost/asio/execution.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/associated_allocator.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>

namespace quavel {

namespace detail {

namespace asio = boost::asio;
namespace beast = boost::beast;

// The streams under the WebSocket. Their own types give them a teardown of their own (found by
// argument-dependent lookup): after the closing handshake, or when the device broke the
// protocol, the socket is closed at once. Beast's default would shut down sending and then read
// until the device closes its side, which a device that broke the protocol need never do.
//
// The plain stream also reads ahead: the WebSocket layer asks for at most a frame header's worth
// or one small frame at a time, and a socket read costs far more than copying from memory what an
// earlier, larger read brought. Requests as large as the read-ahead go to the socket directly.
//
// Its executor is the I/O context's own rather than a type-erased one: every WebSocket read
// copies it for its work guard.
using PlainTcpStream = beast::basic_stream<asio::ip::tcp, asio::io_context::executor_type>;

class TcpStream : public PlainTcpStream {
public:
    using PlainTcpStream::PlainTcpStream;

    static constexpr std::size_t readAheadSize = 64 * 1024;

    template <class MutableBuffers, class Token>
    auto async_read_some(const MutableBuffers& buffers, Token&& token) {
        return asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
            [this](auto handler, const MutableBuffers& into) { startRead(std::move(handler), into); }, token,
            buffers);
    }

    template <class MutableBuffers>
    std::size_t read_some(const MutableBuffers& buffers, boost::system::error_code& ec) {
        if (aheadEnd_ > aheadBegin_) {
            ec = {};
            return takeAhead(buffers);
        }
        return PlainTcpStream::read_some(buffers, ec);
    }

    template <class MutableBuffers>
    std::size_t read_some(const MutableBuffers& buffers) {
        boost::system::error_code ec;
        const std::size_t n = read_some(buffers, ec);
        if (ec) throw boost::system::system_error(ec);
        return n;
    }

private:
    // Completes a read that had to fill the read-ahead first, with the associations (executor,
    // allocator, cancellation) of the handler it completes.
    template <class Handler, class MutableBuffers>
    struct AfterFill {
        TcpStream* stream;
        MutableBuffers into;
        Handler handler;

        using executor_type = asio::associated_executor_t<Handler, PlainTcpStream::executor_type>;
        executor_type get_executor() const noexcept {
            return asio::get_associated_executor(handler, stream->get_executor());
        }
        using allocator_type = asio::associated_allocator_t<Handler>;
        allocator_type get_allocator() const noexcept { return asio::get_associated_allocator(handler); }
        using cancellation_slot_type = asio::associated_cancellation_slot_t<Handler>;
        cancellation_slot_type get_cancellation_slot() const noexcept {
            return asio::get_associated_cancellation_slot(handler);
        }

        void operator()(boost::system::error_code ec, std::size_t bytes) {
            stream->aheadBegin_ = 0;
            stream->aheadEnd_ = ec ? 0 : bytes;
            const std::size_t n = ec ? 0 : stream->takeAhead(into);
            std::move(handler)(ec, n);
        }
    };

    template <class Handler, class MutableBuffers>
    void startRead(Handler handler, const MutableBuffers& into) {
        const std::size_t wanted = asio::buffer_size(into);
        if (aheadEnd_ > aheadBegin_ || wanted == 0) {
            // Never completed inside the call that started it.
            const std::size_t n = takeAhead(into);
            auto executor = asio::get_associated_executor(handler, get_executor());
            asio::post(asio::bind_executor(
                executor, beast::bind_front_handler(std::move(handler), boost::system::error_code{}, n)));
            return;
        }
        if (wanted >= readAheadSize) {
            PlainTcpStream::async_read_some(into, std::move(handler));
            return;
        }
        if (!ahead_) ahead_ = std::make_unique<unsigned char[]>(readAheadSize);
        PlainTcpStream::async_read_some(asio::buffer(ahead_.get(), readAheadSize),
                                           AfterFill<Handler, MutableBuffers>{this, into, std::move(handler)});
    }

    template <class MutableBuffers>
    std::size_t takeAhead(const MutableBuffers& into) {
        if (aheadEnd_ == aheadBegin_) return 0;
        const std::size_t n =
            asio::buffer_copy(into, asio::buffer(ahead_.get() + aheadBegin_, aheadEnd_ - aheadBegin_));
        aheadBegin_ += n;
        return n;
    }

    std::unique_ptr<unsigned char[]> ahead_;
    std::size_t aheadBegin_ = 0;
    std::size_t aheadEnd_ = 0;
};

class TlsStream : public beast::ssl_stream<beast::tcp_stream> {
public:
    using beast::ssl_stream<beast::tcp_stream>::ssl_stream;
};

template <class Stream>
void closeAtOnce(Stream& stream, boost::system::error_code& ec) noexcept {
    beast::get_lowest_layer(stream).close();
    ec = {};
}

inline void teardown(beast::role_type, TcpStream& stream, boost::system::error_code& ec) {
    closeAtOnce(stream, ec);
}

inline void teardown(beast::role_type, TlsStream& stream, boost::system::error_code& ec) {
    closeAtOnce(stream, ec);
}

template <class Handler>
void async_teardown(beast::role_type, TcpStream& stream, Handler&& handler) {
    boost::system::error_code ec;
    closeAtOnce(stream, ec);
    asio::post(stream.get_executor(), beast::bind_front_handler(std::forward<Handler>(handler), ec));
}

template <class Handler>
void async_teardown(beast::role_type, TlsStream& stream, Handler&& handler) {
    boost::system::error_code ec;
    closeAtOnce(stream, ec);
    asio::post(stream.get_executor(), beast::bind_front_handler(std::forward<Handler>(handler), ec));
}

inline constexpr auto useTuple = asio::as_tuple(asio::use_awaitable);

// Strings waiting for the write loop. Unlike an Asio channel of this Boost version, closing
// keeps what is queued, so that a stop still flushes it before the close frame.
class OutgoingQueue {
public:
    static constexpr std::size_t capacity = 1024;

    // Opens the queue for a new run of the I/O context.
    void open(asio::io_context& context) {
        std::lock_guard lock(mutex_);
        items_.clear();
        closed_ = false;
        wake_ = std::make_shared<asio::steady_timer>(context);
    }

    // Forgets the timer before the I/O context goes away; later pushes fail.
    void reset() {
        std::lock_guard lock(mutex_);
        items_.clear();
        closed_ = true;
        wake_.reset();
    }

    bool push(const std::string& message) {
        std::lock_guard lock(mutex_);
        if (closed_ || !wake_ || items_.size() >= capacity) return false;
        try {
            items_.push_back(message);
        } catch (...) {
            return false;
        }
        wakeLocked();
        return true;
    }

    void close() {
        std::lock_guard lock(mutex_);
        if (closed_) return;
        closed_ = true;
        wakeLocked();
    }

    // Next string; false once the queue is closed and empty. Runs on the I/O thread only;
    // the check and the start of the wait happen without suspension in between, and wake-ups
    // are posted to that same thread, so none is lost.
    asio::awaitable<bool> receive(std::string& out) {
        for (;;) {
            std::shared_ptr<asio::steady_timer> wake;
            {
                std::lock_guard lock(mutex_);
                if (!items_.empty()) {
                    out = std::move(items_.front());
                    items_.pop_front();
                    co_return true;
                }
                if (closed_ || !wake_) co_return false;
                wake = wake_;
            }
            wake->expires_at(asio::steady_timer::time_point::max());
            co_await wake->async_wait(useTuple);
        }
    }

private:
    void wakeLocked() {
        asio::post(wake_->get_executor(), [weak = std::weak_ptr<asio::steady_timer>(wake_)] {
            if (auto timer = weak.lock()) timer->cancel();
        });
    }

    std::mutex mutex_;
    std::deque<std::string> items_;
    bool closed_ = true;
    std::shared_ptr<asio::steady_timer> wake_;
};

// The read loop's own completions. Beast hands a message that is already in its buffer to the
// completion handler through a post, and each post to the I/O context costs a round through the
// reactor (an epoll_wait); here a post made while the loop is running is queued instead and run
// right after the step that made it, so that every message already read is handled before the
// next socket read. Completions of socket reads (which may run at once) start such a run; a post
// from outside a run goes to the I/O context as one step that runs the queue. I/O thread only.
class ReadLoopQueue {
public:
    // For a new run of the I/O context.
    void open(asio::io_context& context) {
        items_.clear();
        context_ = &context;
        running_ = false;
        runPosted_ = false;
        halted_.store(false, std::memory_order_relaxed);
    }

    // Stops a run between two steps, as stopping the I/O context stops it between two handlers;
    // what is left waits for reset(). Any thread.
    void halt() noexcept { halted_.store(true, std::memory_order_relaxed); }

    // Drops what is queued; before the I/O context goes away.
    void reset() noexcept {
        items_.clear();
        context_ = nullptr;
        running_ = false;
        runPosted_ = false;
    }

    template <class F>
    void execute(F&& f, bool neverBlocking) {
        if (running_) {
            push(std::forward<F>(f));
        } else if (neverBlocking) {
            push(std::forward<F>(f));
            if (!runPosted_ && context_) {
                runPosted_ = true;
                asio::post(*context_, [this] {
                    runPosted_ = false;
                    runAll(nullptr);
                });
            }
        } else {
            // Allowed to run at once: this is the step that starts a run.
            StepRef step(f);
            runAll(&step);
        }
    }

    asio::execution_context& context() const noexcept { return *context_; }

private:
    struct StepRef {
        template <class F>
        explicit StepRef(F& f) : target(&f), call([](void* p) { (*static_cast<F*>(p))(); }) {}
        void* target;
        void (*call)(void*);
    };

    template <class F>
    void push(F&& f) {
        items_.emplace_back(std::forward<F>(f), std::allocator<void>());
    }

    void runAll(StepRef* first) {
        if (running_) return;
        running_ = true;
        try {
            if (first) first->call(first->target);
            while (!items_.empty() && !halted_.load(std::memory_order_relaxed)) {
                asio::detail::executor_function next(std::move(items_.front()));
                items_.pop_front();
                next();
            }
        } catch (...) {
            running_ = false;
            // What is left still runs, as a step of its own.
            if (!items_.empty() && !runPosted_ && context_) {
                runPosted_ = true;
                asio::post(*context_, [this] {
                    runPosted_ = false;
                    runAll(nullptr);
                });
            }
            throw;
        }
        running_ = false;
    }

    asio::io_context* context_ = nullptr;
    std::deque<asio::detail::executor_function> items_;
    bool running_ = false;
    bool runPosted_ = false;
    std::atomic<bool> halted_{false};
};

// The executor that the read loop's handlers are bound to.
class ReadLoopExecutor {
public:
    explicit ReadLoopExecutor(ReadLoopQueue& queue, bool neverBlocking = false) noexcept
        : queue_(&queue), neverBlocking_(neverBlocking) {}

    template <class F>
    void execute(F&& f) const {
        queue_->execute(std::forward<F>(f), neverBlocking_);
    }

    asio::execution_context& query(asio::execution::context_t) const noexcept { return queue_->context(); }
    asio::execution::blocking_t query(asio::execution::blocking_t) const noexcept {
        return neverBlocking_ ? asio::execution::blocking_t(asio::execution::blocking.never)
                              : asio::execution::blocking_t(asio::execution::blocking.possibly);
    }
    ReadLoopExecutor require(asio::execution::blocking_t::never_t) const noexcept {
        return ReadLoopExecutor(*queue_, true);
    }
    ReadLoopExecutor require(asio::execution::blocking_t::possibly_t) const noexcept {
        return ReadLoopExecutor(*queue_, false);
    }

    friend bool operator==(const ReadLoopExecutor& a, const ReadLoopExecutor& b) noexcept {
        return a.queue_ == b.queue_ && a.neverBlocking_ == b.neverBlocking_;
    }
    friend bool operator!=(const ReadLoopExecutor& a, const ReadLoopExecutor& b) noexcept { return !(a == b); }

private:
    ReadLoopQueue* queue_;
    bool neverBlocking_;
};

// Writes one diagnostic line; never throws.
inline void writeErrorLine(const std::string& line) noexcept {
    std::fputs(line.c_str(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

// Deadline `timeout` from now, saturating instead of overflowing.
inline asio::steady_timer::time_point deadlineAfter(std::chrono::milliseconds timeout) {
    using Clock = asio::steady_timer::clock_type;
    const auto now = Clock::now();
    if (timeout.count() <= 0) return now;
    const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - now);
    if (timeout >= remaining) return Clock::time_point::max();
    return now + timeout;
}

// One asynchronous step raced against a timer. The step's handler and the timer's handler may
// complete in any order and after the coroutine moved on; whichever comes first wins.
template <class Result>
struct Race {
    explicit Race(asio::io_context& context) : timer(context), wake(context) {
        wake.expires_at(asio::steady_timer::time_point::max());
    }
    void finish() {
        done = true;
        timer.cancel();
        wake.cancel();
    }
    asio::steady_timer timer;
    asio::steady_timer wake;
    bool done = false;
    bool timedOut = false;
    boost::system::error_code error{};
    Result result{};
};

}  // namespace detail

template <class Stream>
class LinkLlSession final : public AbstractLinkLlSession {
public:
    using Promise = std::promise<QuavelLinkServiceStatusEnum>;
    using WebSocket = boost::beast::websocket::stream<Stream, true>;
    static constexpr bool isTls = std::is_same_v<Stream, detail::TlsStream>;

    LinkLlSession(std::string_view host_, std::string_view port_, int flags_, std::string_view user,
                  std::string_view password)
        : AbstractLinkLlSession(host_, port_, flags_, user, password) {
        if constexpr (isTls) sslImpl = std::make_unique<LinkLlSslImpl>(flags);
    }

    ~LinkLlSession() override {
        if (!ioThread) return;
        if (ioThread->get_id() != std::this_thread::get_id()) {
            stop();
        } else {
            // Destroyed from its own callback: the thread cannot wait for itself.
            if (lookupGate) lookupGate->close();
            readQueue.halt();
            ioContext->stop();
            ioThread->detach();
        }
    }

    std::future<QuavelLinkServiceStatusEnum> start() override {
        Promise promise;
        auto future = promise.get_future();
        if (ioThread) {
            promise.set_value(QuavelLinkServiceStatusEnum::SERVICE_ALREADY_RUNNING);
            return future;
        }
        outgoing.reset();
        pingTimer.reset();
        readQueue.reset();
        readDone.reset();
        websocket.reset();
        ioContext = std::make_unique<boost::asio::io_context>(1);
        lookupGate = std::make_shared<detail::PostGate>(ioContext->get_executor());
        pingTimer = std::make_unique<boost::asio::steady_timer>(*ioContext);
        outgoing.open(*ioContext);
        readQueue.open(*ioContext);
        readDone = std::make_unique<boost::asio::steady_timer>(*ioContext);
        stopRequested = false;
        {
            std::lock_guard lock(threadMutex);
            threadFinished = false;
        }
        // The thread waits until its handle is stored: a stop() from one of its callbacks reads it.
        std::promise<void> handleStored;
        ioThread = std::make_unique<std::thread>(
            [this, stored = handleStored.get_future()](Promise threadPromise) mutable {
                stored.wait();
                ioThreadBody(threadPromise);
            },
            std::move(promise));
        handleStored.set_value();
        return future;
    }

    QuavelLinkServiceStatusEnum connect() override { return start().get(); }

    void stop() override {
        if (!ioThread) return;
        stopRequested = true;
        outgoing.close();
        boost::asio::post(*ioContext, [timer = pingTimer.get()] { timer->cancel(); });
        if (getConnectionStatus() == QuavelLinkConnectionStatusEnum::DISCONNECTED) {
            readQueue.halt();
            ioContext->stop();
        }
        if (ioThread->get_id() == std::this_thread::get_id()) {
            // Called from a callback: the loops wind down once it returns; the owner's next
            // stop (or the destructor) joins the thread.
            return;
        }
        {
            // A peer that neither reads nor closes must not hold stop forever.
            std::unique_lock lock(threadMutex);
            if (!threadCondition.wait_for(lock, gracefulStopLimit, [this] { return threadFinished; })) {
                lock.unlock();
                readQueue.halt();
                ioContext->stop();
            }
        }
        ioThread->join();
        // A name lookup still running on its own thread must not post to a context that is gone.
        lookupGate->close();
        lookupGate.reset();
        ioThread.reset();
        outgoing.reset();
        pingTimer.reset();
        // Queued read steps refer to the WebSocket and hold work of the I/O context.
        readQueue.reset();
        readDone.reset();
        websocket.reset();
        ioContext.reset();
        if (getConnectionStatus() != QuavelLinkConnectionStatusEnum::DISCONNECTED) {
            // The loops were abandoned before they could report the end; report it here,
            // now that no I/O thread exists any more.
            setConnectionStatus(QuavelLinkConnectionStatusEnum::DISCONNECTED);
        }
    }

    bool send(const std::string& message) override { return outgoing.push(message); }

    void setTextMessageCallback(MessageCallback callback) override { onTextMessage = std::move(callback); }
    void setBinaryMessageCallback(MessageCallback callback) override { onBinaryMessage = std::move(callback); }
    void setConnectionStatusCallback(StatusCallback callback) override {
        onConnectionStatus = std::move(callback);
    }

    QuavelLinkConnectionStatusEnum getConnectionStatus() override {
        return static_cast<QuavelLinkConnectionStatusEnum>(connectionStatus.load());
    }

    AbstractLinkLlSslImpl* getSslImpl() override {
        if constexpr (isTls) {
            return sslImpl.get();
        } else {
            return nullptr;
        }
    }

    virtual boost::asio::awaitable<void> doConnect(Promise& promise);

protected:
    void createWebsocket();
    boost::asio::awaitable<boost::system::error_code> tlsHandshake();
    void setConnectionStatus(QuavelLinkConnectionStatusEnum status);

    boost::asio::awaitable<void> runLoops();
    boost::asio::awaitable<void> readLoop();
    void readNext();
    void readBinaryPiece();
    void onRead(boost::system::error_code ec);
    boost::asio::awaitable<void> writeLoop();
    boost::asio::awaitable<void> keepAliveLoop();

private:
    static constexpr std::chrono::seconds gracefulStopLimit{30};
    // The largest text buffer kept for the next message.
    static constexpr std::size_t keptTextCapacity = 64 * 1024;
    // The most one read of a long message asks for (and the dynamic buffer zeroes) at a time.
    static constexpr std::size_t readPieceSize = std::size_t{1} << 20;

    void ioThreadBody(Promise& promise) noexcept;
    boost::asio::awaitable<void> connectSequence(Promise& promise);
    void deliver(const MessageCallback& callback, std::string&& message, const char* kind) noexcept;

public:
    std::unique_ptr<std::thread> ioThread;
    std::unique_ptr<boost::asio::steady_timer> pingTimer;
    std::unique_ptr<boost::asio::io_context> ioContext;
    detail::OutgoingQueue outgoing;
    std::unique_ptr<LinkLlSslImpl> sslImpl;
    std::unique_ptr<WebSocket> websocket;
    MessageCallback onTextMessage;
    MessageCallback onBinaryMessage;
    std::atomic<int> connectionStatus{static_cast<int>(QuavelLinkConnectionStatusEnum::DISCONNECTED)};
    StatusCallback onConnectionStatus;
    std::string target = "/default";
    int idleTicks = 0;

    // Name resolution; empty: the system resolver. Tests put a slow one here.
    detail::NameLookup nameLookup;
    // The keep-alive tick; tests shorten it to see a silent device detected quickly.
    std::chrono::milliseconds keepAliveTick{5000};
    // Time limit of the TLS handshake and of the WebSocket opening and closing handshakes, each.
    std::chrono::milliseconds handshakeTimeout{30000};

protected:
    void loseConnection();

    std::shared_ptr<detail::PostGate> lookupGate;
    // Liveness, on the I/O thread only: a ping was sent and nothing has arrived since.
    bool pingUnanswered = false;
    bool pingInFlight = false;

private:
    std::atomic<bool> stopRequested{false};
    std::mutex threadMutex;
    std::condition_variable threadCondition;
    bool threadFinished = true;

    // The read loop: the message being read, the buffer over it while it is read, and the timer
    // whose cancellation tells the loops that reading has ended. Declared last, so that they go
    // before the I/O context and the WebSocket their queued steps refer to.
    detail::ReadLoopQueue readQueue;
    std::string readMessage;
    std::optional<boost::asio::dynamic_string_buffer<char, std::char_traits<char>, std::allocator<char>>> readBuffer;
    std::unique_ptr<boost::asio::steady_timer> readDone;
    bool reading = false;
};

template <class Session>
class LinkLlSessionFactory final : public LinkLlSessionAbstractFactory {
public:
    LinkLlSessionFactory(std::string_view host_, std::string_view port_, int flags_, std::string_view user_,
                         std::string_view password_)
        : host(host_), port(port_), flags(flags_), user(user_), password(password_) {}

    AbstractLinkLlSession* createSession() override { return new Session(host, port, flags, user, password); }
    void destroySession(AbstractLinkLlSession* session) override { delete session; }

private:
    std::string host;
    std::string port;
    int flags;
    std::string user;
    std::string password;
};

using LinkLlTcpSession = LinkLlSession<detail::TcpStream>;
using LinkLlTlsSession = LinkLlSession<detail::TlsStream>;

extern template class LinkLlSession<detail::TcpStream>;
extern template class LinkLlSession<detail::TlsStream>;

}  // namespace quavel
