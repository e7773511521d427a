#pragma once

// Name lookups that a caller can walk away from. The system resolver cannot be interrupted, and
// Asio's own asynchronous resolver runs it on a thread that the I/O context joins when it is
// destroyed: a lookup stuck on an unreachable name server would then hold up every shutdown.
// Here a lookup runs on a detached thread of its own and hands its result back only while
// somebody still wants it.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/system/error_code.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace quavel::detail {

using Endpoints = std::vector<boost::asio::ip::tcp::endpoint>;

// Resolves host and port for TCP, blocking the calling thread.
using NameLookup =
    std::function<boost::system::error_code(const std::string& host, const std::string& port, Endpoints& out)>;

// The system resolver: both address families, default flags.
boost::system::error_code systemNameLookup(const std::string& host, const std::string& port, Endpoints& out);

// Address and port given as literals: no name service is asked, nothing blocks. False otherwise.
bool literalLookup(const std::string& host, const std::string& port, Endpoints& out);

// Lets a thread that may outlive an I/O context post to it for as long as it exists. The owner
// closes the gate before the context goes; a post either completes before that or never starts.
class PostGate {
public:
    explicit PostGate(boost::asio::any_io_executor executor) : executor_(std::move(executor)) {}

    template <class Handler>
    bool post(Handler&& handler) {
        std::lock_guard lock(mutex_);
        if (!open_) return false;
        boost::asio::post(executor_, std::forward<Handler>(handler));
        return true;
    }

    void close() {
        std::lock_guard lock(mutex_);
        open_ = false;
        executor_ = boost::asio::any_io_executor();
    }

private:
    std::mutex mutex_;
    bool open_ = true;
    boost::asio::any_io_executor executor_;
};

// Runs lookup on a detached thread and posts done(error, endpoints) through the gate. done must
// own nothing tied to the I/O context (hold such state by weak pointer): when the gate is closed
// it is destroyed on the lookup thread. Throws std::system_error when no thread can be started.
void startDetachedLookup(NameLookup lookup, std::string host, std::string port, std::shared_ptr<PostGate> gate,
                         std::function<void(boost::system::error_code, Endpoints)> done);

}  // namespace quavel::detail
