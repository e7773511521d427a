#pragma once

// The session's timer machinery. Included only by the session's own translation units, so
// that Asio stays out of every unit that merely uses the session.

#include "quavel_link_json/link_json_session.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/uuid/random_generator.hpp>

#include <atomic>
#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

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
    std::unordered_map<TimeoutTicket, std::shared_ptr<Timer>> waiting;
    bool stopping = false;
    std::atomic<TimeoutTicket> nextTicket{1};

    std::mutex idMutex;
    boost::uuids::random_generator_mt19937 ids;  // seeded once from the platform's random source

    TimeoutTicket schedule(std::chrono::milliseconds timeout, std::function<void()> onExpiry) {
        const TimeoutTicket ticket = nextTicket.fetch_add(1, std::memory_order_relaxed);
        boost::asio::post(context, [this, ticket, timeout, onExpiry = std::move(onExpiry)]() mutable {
            if (stopping) return;
            auto timer = std::make_shared<Timer>(context, timeout);
            waiting.emplace(ticket, timer);
            timer->async_wait([this, ticket, timer, onExpiry = std::move(onExpiry)](const boost::system::error_code& ec) {
                waiting.erase(ticket);
                if (ec) return;  // cancelled: settled early, or disconnect
                try {
                    onExpiry();
                } catch (...) {
                    // A time-out task ends silently; nothing may escape the timer thread.
                }
            });
        });
        return ticket;
    }

    // Drops a time-out whose operation has settled, with everything its task holds. Posted
    // after the schedule it names (both go through this context in order), so it cannot miss it.
    void cancel(TimeoutTicket ticket) {
        boost::asio::post(context, [this, ticket] {
            const auto it = waiting.find(ticket);
            if (it != waiting.end()) it->second->cancel();
        });
    }

    // Ends every waiting time-out task; later ones are refused until the next run.
    void cancelAll() {
        boost::asio::post(context, [this] {
            stopping = true;
            for (const auto& [ticket, timer] : waiting) timer->cancel();
        });
    }
};

}  // namespace quavel
