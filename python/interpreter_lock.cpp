#include "interpreter_lock.hpp"

#include "quavel_link_json/helper_threads.hpp"

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace quavel::python {

namespace {

using Clock = std::chrono::steady_clock;

// Covers the transport's graceful stop of every link, which run side by side.
constexpr auto kExitLimit = helper_threads::kJoinLimit;
// A thread that saw the handler still open only waits for the lock, which nobody keeps long.
constexpr auto kRetakeLimit = std::chrono::seconds(5);

std::atomic<bool> exitBegun{false};
// From here on no thread but the exiting one takes the lock again.
std::atomic<bool> exitClosed{false};
std::atomic<std::thread::id> exitingThread{};

std::atomic<int> callsWithoutLock{0};
std::atomic<int> retaking{0};
std::atomic<int> callbacksRunning{0};
thread_local int callbacksOnThisThread = 0;

std::mutex stopsMutex;
std::vector<std::function<void()>>& stops() {
    // Never destroyed: the handler may run after static destruction has begun elsewhere.
    static auto* const instance = new std::vector<std::function<void()>>;
    return *instance;
}

bool onExitingThread() noexcept {
    return exitingThread.load() == std::this_thread::get_id();
}

[[noreturn]] void parkForGood() noexcept {
    for (;;) {
        std::this_thread::sleep_for(std::chrono::hours(24));
    }
}

template <class Done>
void waitUntil(Clock::time_point deadline, Done done) {
    while (!done() && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void exitHandler() {
    exitingThread.store(std::this_thread::get_id());
    exitBegun.store(true);
    PyThreadState* self = PyEval_SaveThread();
    const auto deadline = Clock::now() + kExitLimit;

    std::vector<std::function<void()>> toRun;
    {
        std::lock_guard lock(stopsMutex);
        toRun = stops();
    }
    for (const auto& stop : toRun) {
        try {
            stop();
        } catch (...) {
        }
    }
    // Stopping the links (on helper threads) ends the waits; the callbacks under way finish now
    // that the lock is free, and so do the calls that return meanwhile.
    (void)helper_threads::join(0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
    waitUntil(deadline, [] { return callbacksRunning.load() == 0 && callsWithoutLock.load() == 0; });

    exitClosed.store(true);
    waitUntil(Clock::now() + kRetakeLimit, [] { return retaking.load() == 0; });
    PyEval_RestoreThread(self);
}

}  // namespace

ReleasedInterpreterLock::ReleasedInterpreterLock() noexcept {
    // A daemon thread starting a call after the exit has begun would come back too late: it gives
    // the lock up and stays where it is. A callback under way finishes first, so it goes on.
    if (exitBegun.load() && callbacksOnThisThread == 0 && !onExitingThread()) {
        PyEval_SaveThread();
        parkForGood();
    }
    release();
}

ReleasedInterpreterLock::~ReleasedInterpreterLock() {
    retake();
}

void ReleasedInterpreterLock::release() noexcept {
    callsWithoutLock.fetch_add(1);
    state_ = PyEval_SaveThread();
}

void ReleasedInterpreterLock::retake() noexcept {
    // Announced before the check, and the handler closes before it counts the announced: either
    // this thread sees the exit closed, or the handler waits for it to have the lock.
    retaking.fetch_add(1);
    if (exitClosed.load() && !onExitingThread()) {
        parkForGood();
    }
    PyEval_RestoreThread(state_);
    retaking.fetch_sub(1);
    callsWithoutLock.fetch_sub(1);
}

bool interpreterExitBegun() noexcept {
    return exitBegun.load();
}

void atInterpreterExit(std::function<void()> stop) {
    std::lock_guard lock(stopsMutex);
    stops().push_back(std::move(stop));
}

void enterCallback() noexcept {
    ++callbacksOnThisThread;
    callbacksRunning.fetch_add(1);
}

void leaveCallback() noexcept {
    callbacksRunning.fetch_sub(1);
    --callbacksOnThisThread;
}

void registerInterpreterExitHandler() {
    static bool registered = false;
    if (!registered) {
        py::module_::import("atexit").attr("register")(py::cpp_function(&exitHandler));
        registered = true;
    }
}

}  // namespace quavel::python
