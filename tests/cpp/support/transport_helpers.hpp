/*
 * Helpers that let transport tests drive a link session against peers built from bare POSIX
 * sockets. SessionHandle owns a session obtained from its factory, and CallbackRecorder hooks that
 * session's callbacks and lets a test block until enough texts, binaries or statuses have arrived.
 * The socket helpers give a listening port, a closed port or a listener whose queue is full.
 * ScriptedPeer accepts one connection and runs a test's script on it in its own thread, and
 * SlowLookup stands in for a name lookup that blocks until the test releases it.
 */
#pragma once

// Small peers and recorders for transport tests: plain POSIX sockets, no Asio, so that the
// peer side never shares machinery with the code under test.

#include "quavel_link_json/link_ll_name_lookup.hpp"
#include "quavel_link_json/link_ll_session.hpp"

#include "support/patience.hpp"

#include <boost/asio/error.hpp>
#include <boost/json/value.hpp>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <openssl/sha.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quavel::test {

// A session made and destroyed through its factory, as the link session does it.
class SessionHandle {
public:
    // factory_ is declared before session_, so it is built first and createSession can be called
    // on it in the same initializer list.
    SessionHandle(std::string_view host, std::string_view port, std::uint32_t flags, std::string_view user,
                  std::string_view password)
        : factory_(makeLinkLlSessionFactory(host, port, static_cast<int>(flags), user, password)),
          session_(factory_->createSession()) {}
    // The session is stopped first and then handed back to the factory that made it through
    // destroySession, not deleted here.
    ~SessionHandle() {
        if (session_) {
            session_->stop();
            factory_->destroySession(session_);
        }
    }
    SessionHandle(const SessionHandle&) = delete;
    SessionHandle& operator=(const SessionHandle&) = delete;

    // Both accessors use the raw pointer without checking it.
    AbstractLinkLlSession* operator->() const { return session_; }
    AbstractLinkLlSession& operator*() const { return *session_; }

private:
    std::unique_ptr<LinkLlSessionAbstractFactory> factory_;
    AbstractLinkLlSession* session_;
};

// Installs the three callbacks and keeps what they receive.
class CallbackRecorder {
public:
    // The lambdas capture this, so the recorder must outlive every callback the session can still
    // deliver.
    explicit CallbackRecorder(AbstractLinkLlSession& session) {
        session.setTextMessageCallback([this](std::string&& m) { addText(std::move(m)); });
        session.setBinaryMessageCallback([this](std::string&& m) {
            std::lock_guard lock(mutex_);
            binaries_.push_back(std::move(m));
            // Holds the thread that delivered the latest text or binary, so a test can compare it
            // with statusThread().
            messageThread_ = std::this_thread::get_id();
            cv_.notify_all();
        });
        session.setConnectionStatusCallback([this](QuavelLinkConnectionStatusEnum s) {
            std::lock_guard lock(mutex_);
            statuses_.push_back(s);
            statusThread_ = std::this_thread::get_id();
            cv_.notify_all();
        });
    }

    // Public so a test can feed a text in directly through the same locked path the callback uses.
    void addText(std::string&& m) {
        std::lock_guard lock(mutex_);
        texts_.push_back(std::move(m));
        messageThread_ = std::this_thread::get_id();
        cv_.notify_all();
    }

    // Counts are totals since construction or the last clear(), not new arrivals: after two texts,
    // waitForTexts(3) waits for one more. The result is false when the limit passes first.
    bool waitForTexts(std::size_t n, std::chrono::milliseconds limit = kPatience) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, limit, [&] { return texts_.size() >= n; });
    }
    bool waitForBinaries(std::size_t n, std::chrono::milliseconds limit = kPatience) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, limit, [&] { return binaries_.size() >= n; });
    }
    bool waitForStatuses(std::size_t n, std::chrono::milliseconds limit = kPatience) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, limit, [&] { return statuses_.size() >= n; });
    }

    // Each accessor returns a copy taken under the lock, so the test can inspect it while
    // callbacks keep arriving.
    std::vector<std::string> texts() {
        std::lock_guard lock(mutex_);
        return texts_;
    }
    std::vector<std::string> binaries() {
        std::lock_guard lock(mutex_);
        return binaries_;
    }
    std::vector<QuavelLinkConnectionStatusEnum> statuses() {
        std::lock_guard lock(mutex_);
        return statuses_;
    }
    std::thread::id statusThread() {
        std::lock_guard lock(mutex_);
        return statusThread_;
    }
    std::thread::id messageThread() {
        std::lock_guard lock(mutex_);
        return messageThread_;
    }
    // Statuses and thread ids are kept, so waitForStatuses keeps counting from construction.
    void clear() {
        std::lock_guard lock(mutex_);
        texts_.clear();
        binaries_.clear();
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::string> texts_;
    std::vector<std::string> binaries_;
    std::vector<QuavelLinkConnectionStatusEnum> statuses_;
    std::thread::id statusThread_;
    std::thread::id messageThread_;
};

inline std::string requestId(int i) {
    // Pads i to twelve digits: requestId(42) gives "00000000-0000-4000-8000-000000000042".
    return fmt::format("00000000-0000-4000-8000-{:012d}", i);
}

// A well-formed "/status" request the simulator answers; pad makes it as large as needed.
inline std::string statusRequest(int i, const std::string& pad = {}) {
    // Doubled braces are literal braces in fmt. pad is inserted without JSON escaping, so it must
    // hold no quote or backslash.
    if (pad.empty()) return fmt::format(R"({{"do":"/status","request_id":"{}"}})", requestId(i));
    return fmt::format(R"({{"do":"/status","request_id":"{}","pad":"{}"}})", requestId(i), pad);
}

// Handshake headers of a simulator record, names in lower case.
inline std::map<std::string, std::string> headerMap(const boost::json::value& handshake) {
    std::map<std::string, std::string> out;
    // Each header is a two-element array of name and value. A name seen twice keeps its last
    // value.
    for (const auto& pair : handshake.at("headers").as_array()) {
        std::string name(pair.as_array().at(0).as_string());
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        out[name] = std::string(pair.as_array().at(1).as_string());
    }
    return out;
}

// The port in addr is zero, so the kernel picks a free one, and getsockname reads it back into
// port.
inline int listenLoopback(int backlog, int& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, backlog) != 0) {
        ::close(fd);
        throw std::runtime_error("bind/listen");
    }
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    return fd;
}

// A loopback port on which nothing listens (bound once, then released).
inline int closedPort() {
    int port = 0;
    const int fd = listenLoopback(1, port);
    ::close(fd);
    return port;
}

// A listener whose accept queue is full: further connection attempts hang in SYN_SENT.
class FullBacklogListener {
public:
    // Backlog 0 still lets the kernel queue a few connections. Non-blocking fillers connect until
    // one does not complete within 200 ms, for at most eight attempts.
    FullBacklogListener() {
        listenFd_ = listenLoopback(0, port_);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<std::uint16_t>(port_));
        for (int i = 0; i < 8; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            fillers_.push_back(fd);
            ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
            pollfd p{fd, POLLOUT, 0};
            // A timeout here means the handshake is stuck and the queue is full. The fillers stay
            // open so it stays full.
            if (::poll(&p, 1, 200) == 0) break;  // this one hangs: the queue is full
        }
    }
    ~FullBacklogListener() {
        for (int fd : fillers_) ::close(fd);
        ::close(listenFd_);
    }
    int port() const { return port_; }

private:
    int listenFd_ = -1;
    int port_ = 0;
    std::vector<int> fillers_;
};

// Accepts one connection on a loopback port and runs a script on it in a thread of its own.
class ScriptedPeer {
public:
    using Socket = int;

    // The thread waits up to 15 s for a connection and accepts just one. It swallows anything the
    // script throws and closes the socket when the script ends.
    explicit ScriptedPeer(std::function<void(Socket&)> script) {
        listenFd_ = listenLoopback(4, port_);
        thread_ = std::thread([this, script = std::move(script)] {
            pollfd p{listenFd_, POLLIN, 0};
            if (::poll(&p, 1, 15000) <= 0) return;
            Socket s = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (s < 0) return;
            try {
                script(s);
            } catch (...) {
            }
            ::close(s);
        });
    }
    ~ScriptedPeer() {
        ::shutdown(listenFd_, SHUT_RDWR);
        thread_.join();
        ::close(listenFd_);
    }
    ScriptedPeer(const ScriptedPeer&) = delete;
    ScriptedPeer& operator=(const ScriptedPeer&) = delete;
    int port() const { return port_; }

    // Reads one byte at a time so that nothing after the blank line ending the head is taken from
    // the socket. Stops at 64 KiB, at the deadline, or at end of stream or error, and returns
    // whatever it has.
    static std::string readRequestHead(Socket& s, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::string head;
        char c;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (head.size() < 65536 && head.find("\r\n\r\n") == std::string::npos) {
            pollfd p{s, POLLIN, 0};
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
            if (::read(s, &c, 1) != 1) break;
            head += c;
        }
        return head;
    }

    static void writeAll(Socket& s, const std::string& bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of SIGPIPE.
            // On error the rest is dropped without notice.
            const ssize_t n = ::send(s, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return;
            done += static_cast<std::size_t>(n);
        }
    }

    // Reads until the other side closes or the time is up.
    static void waitForClose(Socket& s, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        // Returns on end of stream, error or deadline; everything read is discarded.
        const auto deadline = std::chrono::steady_clock::now() + limit;
        char buf[4096];
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd p{s, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return;
            if (::read(s, buf, sizeof buf) <= 0) return;
        }
    }

    // Waits for the first bytes from the other side (or its close) within the time.
    static void readSome(Socket& s, std::chrono::milliseconds limit) {
        // At most one read; the bytes are discarded.
        pollfd p{s, POLLIN, 0};
        char buf[4096];
        if (::poll(&p, 1, static_cast<int>(limit.count())) > 0) (void)::read(s, buf, sizeof buf);
    }

    // Answers the upgrade request like a WebSocket server would.
    static void acceptWebSocket(Socket& s) {
        // The header name is searched in a lowered copy, while the value is cut from the original
        // head. tolower keeps the length, so positions match.
        const std::string head = readRequestHead(s);
        std::string key;
        std::string lower = head;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        const auto pos = lower.find("sec-websocket-key:");
        if (pos != std::string::npos) {
            // 18 is the length of "sec-websocket-key:". Leading spaces after it are skipped.
            auto start = pos + 18;
            while (start < head.size() && head[start] == ' ') ++start;
            key = head.substr(start, head.find("\r\n", start) - start);
        }
        // The accept value is the base64 of the SHA-1 of the client key followed by the fixed GUID
        // the WebSocket protocol defines. A missing key leaves key empty.
        const std::string source = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
        unsigned char digest[SHA_DIGEST_LENGTH];
        SHA1(reinterpret_cast<const unsigned char*>(source.data()), source.size(), digest);
        std::string raw(reinterpret_cast<const char*>(digest), sizeof digest);
        const std::string accept = base64(raw);
        writeAll(s, "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                    "Sec-WebSocket-Accept: " +
                        accept + "\r\n\r\n");
    }

    // Encodes each three bytes as four 6-bit alphabet indices. A 20-byte SHA-1 digest gives six
    // full groups plus two bytes, which make three characters and one '='; 28 characters in all.
    static std::string base64(const std::string& raw) {
        static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::string out;
        std::size_t i = 0;
        // Writing i + 2 < size rather than size - 2 avoids unsigned underflow for inputs shorter
        // than two bytes.
        for (; i + 2 < raw.size(); i += 3) {
            const unsigned v = (static_cast<unsigned char>(raw[i]) << 16) |
                               (static_cast<unsigned char>(raw[i + 1]) << 8) | static_cast<unsigned char>(raw[i + 2]);
            out += alphabet[(v >> 18) & 63];
            out += alphabet[(v >> 12) & 63];
            out += alphabet[(v >> 6) & 63];
            out += alphabet[v & 63];
        }
        // One leftover byte yields two characters and "==".
        if (raw.size() - i == 1) {
            const unsigned v = static_cast<unsigned char>(raw[i]) << 16;
            out += alphabet[(v >> 18) & 63];
            out += alphabet[(v >> 12) & 63];
            out += "==";
        } else if (raw.size() - i == 2) {
            const unsigned v = (static_cast<unsigned char>(raw[i]) << 16) | (static_cast<unsigned char>(raw[i + 1]) << 8);
            out += alphabet[(v >> 18) & 63];
            out += alphabet[(v >> 12) & 63];
            out += alphabet[(v >> 6) & 63];
            out += '=';
        }
        return out;
    }

private:
    int listenFd_ = -1;
    int port_ = 0;
    std::thread thread_;
};

// A name lookup that hangs like one waiting for an unreachable name server, until released
// (or, so that no test can hang on it, until a generous limit passes); then it fails.
class SlowLookup {
public:
    detail::NameLookup lookup() {
        // The callable holds the state through a shared_ptr, so it stays valid if the SlowLookup
        // goes away first. Each call counts itself, waits for release or kPatience, and then
        // returns host_not_found either way, leaving the endpoints untouched.
        return [state = state_](const std::string&, const std::string&, detail::Endpoints&) {
            std::unique_lock lock(state->mutex);
            ++state->entered;
            state->condition.notify_all();
            state->condition.wait_for(lock, kPatience, [&] { return state->released; });
            return boost::system::error_code(boost::asio::error::host_not_found);
        };
    }
    // True once count calls have entered, so a test knows the lookup is blocked before acting.
    bool waitEntered(int count = 1) {
        std::unique_lock lock(state_->mutex);
        return state_->condition.wait_for(lock, kPatience, [&] { return state_->entered >= count; });
    }
    void release() {
        std::lock_guard lock(state_->mutex);
        state_->released = true;
        state_->condition.notify_all();
    }
    // Releasing on destruction lets any pending lookup return at once.
    ~SlowLookup() { release(); }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable condition;
        // entered counts calls since construction and is never reset. released stays true once
        // set, so later calls return without waiting.
        int entered = 0;
        bool released = false;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace quavel::test
