#pragma once

// The session's timer machinery. Included only by the session's own translation units, so
// that Asio stays out of every unit that merely uses the session.

#include "quavel_link_json/link_json_session.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/uuid/random_generator.hpp>

#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

namespace quavel {

// Runs the timer context until it stops. A throwing handler is reported and the context runs
// on: a timer thread that ended early would leave every later request waiting for ever.
inline void runTimerContext(boost::asio::io_context& context) noexcept {
    for (;;) {
        try {
            context.run();
            return;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "quavel_link: exception on the timer thread: %s\n", e.what());
        } catch (...) {
            std::fputs("quavel_link: unknown exception on the timer thread\n", stderr);
        }
    }
}

struct LinkJsonSession::TimerRuntime {
    using Timer = boost::asio::steady_timer;
    using WorkGuard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;

    boost::asio::io_context context{1};
    std::optional<WorkGuard> workGuard;
    std::thread thread;
    ThreadStarter starter;

    // Touched only on the timer thread: every list change and every cancellation is posted
    // there, so senders, the owner and the timer thread never share the list.
    std::set<std::shared_ptr<Timer>> waiting;
    bool stopping = false;

    std::mutex idMutex;
    boost::uuids::random_generator_mt19937 ids;  // seeded once from the platform's random source

    void schedule(std::chrono::milliseconds timeout, std::function<void()> onExpiry) {
        boost::asio::post(context, [this, timeout, onExpiry = std::move(onExpiry)]() mutable {
            if (stopping) return;
            auto timer = std::make_shared<Timer>(context, timeout);
            waiting.insert(timer);
            timer->async_wait([this, timer, onExpiry = std::move(onExpiry)](const boost::system::error_code& ec) {
                waiting.erase(timer);
                if (ec) return;  // cancelled at disconnect
                try {
                    onExpiry();
                } catch (...) {
                    // A time-out task ends silently; nothing may escape the timer thread.
                }
            });
        });
    }

    // Ends every waiting time-out task; later ones are refused until the next run.
    void cancelAll() {
        boost::asio::post(context, [this] {
            stopping = true;
            for (const auto& timer : waiting) timer->cancel();
        });
    }
};

}  // namespace quavel
