#include "interpreter_lock.hpp"

#include "quavel_link_json/helper_threads.hpp"

#include <algorithm>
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

// How long the exit handler gives the threads that called the library to stop where they are; a
// thread blocked elsewhere (in a sleep, say) costs the exit this much.
constexpr auto kSettleLimit = std::chrono::seconds(1);

std::atomic<bool> exitBegun{false};
std::atomic<std::thread::id> exitingThread{};

std::atomic<int> retaking{0};
std::atomic<int> callbacksRunning{0};
thread_local int callbacksOnThisThread = 0;

// The Python threads that have called the library: once the interpreter exits, they may be coming
// back from a call. A thread leaves the set when it ends.
std::mutex callersMutex;
std::vector<unsigned long>& callers() {
    static auto* const instance = new std::vector<unsigned long>;
    return *instance;
}

struct CallerMark {
    unsigned long id = 0;
    bool marked = false;
    ~CallerMark() {
        if (!marked) return;
        std::lock_guard lock(callersMutex);
        std::erase(callers(), id);
    }
};
thread_local CallerMark callerMark;

void markCaller() noexcept {
    if (callerMark.marked) return;
    callerMark.id = PyThread_get_thread_ident();
    try {
        std::lock_guard lock(callersMutex);
        callers().push_back(callerMark.id);
        callerMark.marked = true;
    } catch (...) {
    }
}

bool isCaller(unsigned long id) {
    std::lock_guard lock(callersMutex);
    return std::find(callers().begin(), callers().end(), id) != callers().end();
}

// The callers the exit handler waits for: each leaves the set when it parks, or, if it runs a
// callback of the library, when it is let go on.
std::mutex watchedMutex;
std::vector<PyThreadState*>& watched() {
    static auto* const instance = new std::vector<PyThreadState*>;
    return *instance;
}

void settle(PyThreadState* state) noexcept {
    std::lock_guard lock(watchedMutex);
    std::erase(watched(), state);
}

bool allSettled() {
    std::lock_guard lock(watchedMutex);
    return watched().empty();
}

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

// A daemon thread back from a call may still be running Python code for the binding (an enum
// conversion, say) with pybind11's frames below it; ended there by the finalizing interpreter, its
// unwind would release Python objects without the lock. So from the exit on, each thread that has
// called the library parks at its next Python call, where its frames stay as they are. Other
// threads are left alone: their owners may still join them.
int parkAtNextCall(PyObject*, PyFrameObject*, int, PyObject*) {
    if (!exitBegun.load() || onExitingThread()) {
        return 0;
    }
    PyThreadState* self = PyThreadState_Get();
    if (callbacksOnThisThread > 0) {
        // A callback of the library: the exit waits for it to end.
        PyEval_SetProfile(nullptr, nullptr);
        settle(self);
        return 0;
    }
    settle(self);
    PyEval_SaveThread();
    parkForGood();
}

void watchCallers() {
    PyThreadState* self = PyThreadState_Get();
    std::lock_guard lock(watchedMutex);
    for (PyThreadState* state = PyInterpreterState_ThreadHead(self->interp); state != nullptr;
         state = PyThreadState_Next(state)) {
        if (state == self || !isCaller(state->thread_id)) continue;
        PyFrameObject* frame = PyThreadState_GetFrame(state);
        if (frame == nullptr) continue;  // running no Python code: a library thread between callbacks
        Py_DECREF(frame);
        if (_PyEval_SetProfile(state, &parkAtNextCall, nullptr) == 0) {
            watched().push_back(state);
        } else {
            PyErr_Clear();
        }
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
    watchCallers();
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
    // Stopping the links (on helper threads) ends the waits, and the callbacks under way finish
    // now that the lock is free. Calls that return park on their way back.
    (void)helper_threads::join(0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
    waitUntil(deadline, [] { return callbacksRunning.load() == 0; });
    // A thread that took the lock back just before the exit began goes on to its next call.
    waitUntil(Clock::now() + kRetakeLimit, [] { return retaking.load() == 0; });
    waitUntil(Clock::now() + kSettleLimit, [] { return allSettled(); });
    PyEval_RestoreThread(self);
}

}  // namespace

ReleasedInterpreterLock::ReleasedInterpreterLock() noexcept {
    // A daemon thread starting a call after the exit has begun would come back too late: it gives
    // the lock up and stays where it is. A callback under way finishes first, so it goes on.
    if (exitBegun.load() && callbacksOnThisThread == 0 && !onExitingThread()) {
        settle(PyThreadState_Get());
        PyEval_SaveThread();
        parkForGood();
    }
    release();
}

ReleasedInterpreterLock::~ReleasedInterpreterLock() {
    retake();
}

void ReleasedInterpreterLock::release() noexcept {
    markCaller();
    state_ = PyEval_SaveThread();
}

void ReleasedInterpreterLock::retake() noexcept {
    // Announced before the check, and the handler marks the exit before it counts the announced:
    // either this thread sees the exit, or the handler waits for it to have the lock.
    retaking.fetch_add(1);
    if (exitBegun.load() && callbacksOnThisThread == 0 && !onExitingThread()) {
        retaking.fetch_sub(1);
        settle(state_);
        parkForGood();
    }
    PyEval_RestoreThread(state_);
    retaking.fetch_sub(1);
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
