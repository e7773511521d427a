#include "quavel_link_json/helper_threads.hpp"

#include <atomic>
#include <condition_variable>
#include <list>
#include <mutex>
#include <thread>
#include <utility>

namespace quavel::helper_threads {

namespace {

struct Entry {
    std::uint64_t owner = 0;
    std::thread thread;
    bool ended = false;
};

struct Registry {
    std::mutex mutex;
    std::condition_variable ended;
    std::list<Entry> entries;
};

// Never destroyed: a thread still running when the exit gives up on it must find it intact, and
// a joinable std::thread must not be destroyed.
Registry& registry() {
    static Registry* const instance = new Registry;
    return *instance;
}

// Constructed with the first helper thread, so destroyed before the libraries that thread uses
// (initialised earlier, by the session it tears down) are finalised.
struct JoinAtExit {
    ~JoinAtExit() { join(0); }
};

// Moves the ended entries of the owner (0: all) out, to be joined outside the lock.
void takeEnded(std::list<Entry>& from, std::list<Entry>& to, std::uint64_t owner) {
    for (auto it = from.begin(); it != from.end();) {
        auto next = std::next(it);
        if (it->ended && (owner == 0 || it->owner == owner)) to.splice(to.end(), from, it);
        it = next;
    }
}

}  // namespace

std::uint64_t newOwner() noexcept {
    static std::atomic<std::uint64_t> last{0};
    return ++last;
}

void start(std::uint64_t owner, std::function<void()> work) {
    static JoinAtExit joinAtExit;
    Registry& r = registry();
    std::list<Entry> ended;
    {
        std::lock_guard lock(r.mutex);
        takeEnded(r.entries, ended, 0);
        auto entry = r.entries.emplace(r.entries.end());
        entry->owner = owner;
        try {
            // The thread marks its entry under the lock, so only once it is complete.
            entry->thread = std::thread([&r, entry, work = std::move(work)]() mutable {
                try {
                    work();
                } catch (...) {
                }
                work = nullptr;  // what it holds goes before the thread counts as ended
                std::lock_guard lock(r.mutex);
                entry->ended = true;
                r.ended.notify_all();
            });
        } catch (...) {
            r.entries.erase(entry);
            throw;
        }
    }
    for (auto& e : ended) e.thread.join();
}

bool join(std::uint64_t owner, std::chrono::milliseconds limit) noexcept {
    Registry& r = registry();
    const auto self = std::this_thread::get_id();
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::list<Entry> ended;
    bool left = false;
    {
        std::unique_lock lock(r.mutex);
        const auto running = [&] {
            for (const Entry& e : r.entries) {
                if (!e.ended && (owner == 0 || e.owner == owner) && e.thread.get_id() != self) return true;
            }
            return false;
        };
        r.ended.wait_until(lock, deadline, [&] { return !running(); });
        left = running();
        takeEnded(r.entries, ended, owner);
    }
    // An ended thread only returns from its body.
    for (auto& e : ended) e.thread.join();
    return !left;
}

}  // namespace quavel::helper_threads
