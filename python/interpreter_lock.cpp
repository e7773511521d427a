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
// How long the handler gives the threads that have called the library to run into their
// SystemExit; a thread blocked elsewhere meanwhile (in a sleep, say) costs the exit this much.
constexpr auto kSettleLimit = std::chrono::milliseconds(500);

std::atomic<bool> exitBegun{false};
// Set when the handler is done: from then on only the exiting thread takes the lock.
std::atomic<bool> exitClosed{false};
std::atomic<std::thread::id> exitingThread{};

std::atomic<int> retaking{0};
std::atomic<int> callbacksRunning{0};
thread_local int callbacksOnThisThread = 0;

// The Python threads that have called the library; a thread leaves the list when it ends.
std::mutex callersMutex;
std::vector<unsigned long>& callers() {
    // Never destroyed: threads still end while static destruction runs.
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

// The callers the handler waits for: each leaves the list at its first Python event, or when it
// parks.
std::mutex watchedMutex;
std::vector<PyThreadState*>& watched() {
    static auto* const instance = new std::vector<PyThreadState*>;
    return *instance;
}

void settle(PyThreadState* state) noexcept {
    std::lock_guard lock(watchedMutex);
    std::erase(watched(), state);
}

void watch(PyThreadState* state) noexcept {
    try {
        std::lock_guard lock(watchedMutex);
        if (std::find(watched().begin(), watched().end(), state) == watched().end()) watched().push_back(state);
    } catch (...) {
    }
}

bool allSettled() {
    std::lock_guard lock(watchedMutex);
    return watched().empty();
}

bool onExitingThread() noexcept {
    return exitingThread.load() == std::this_thread::get_id();
}

// A thread that the exit will end in any case, which must not run on.
bool endsWithTheExit() noexcept {
    return exitBegun.load() && callbacksOnThisThread == 0 && !onExitingThread();
}

[[noreturn]] void parkForGood() noexcept {
    for (;;) {
        std::this_thread::sleep_for(std::chrono::hours(24));
    }
}

// A daemon thread back from a call may still be running Python code for the binding (an enum
// conversion, say) with pybind11's frames below it; ended there by the finalizing interpreter, its
// unwind would release Python objects without the lock. So at the exit each thread that has
// called the library gets SystemExit at its next Python event, and leaves those frames as an
// exception does, its locks released on the way. Threads that never called the library are left
// alone.
int raiseSystemExit(PyObject*, PyFrameObject*, int, PyObject*) {
    PyThreadState* self = PyThreadState_Get();
    if (!exitBegun.load() || onExitingThread()) return 0;
    PyEval_SetProfile(nullptr, nullptr);
    settle(self);
    if (callbacksOnThisThread > 0) {
        // A callback of the library: the handler waits for it.
        return 0;
    }
    PyErr_SetNone(PyExc_SystemExit);
    return -1;
}

void watchCallers() {
    PyThreadState* self = PyThreadState_Get();
    std::vector<PyThreadState*> running;
    for (PyThreadState* state = PyInterpreterState_ThreadHead(self->interp); state != nullptr;
         state = PyThreadState_Next(state)) {
        // Without a Python frame it runs no Python code: a library thread between callbacks.
        if (state == self || state->cframe == nullptr || state->cframe->current_frame == nullptr) continue;
        if (isCaller(state->thread_id)) running.push_back(state);
    }
    {
        std::lock_guard lock(watchedMutex);
        watched() = running;
    }
    for (PyThreadState* state : running) {
        // Set as sys.setprofile would, but without its audit event, which could run Python code
        // (and let a watched thread end) while this goes through the other threads' states.
        state->c_profilefunc = &raiseSystemExit;
        if (state->tracing == 0) state->cframe->use_tracing = 255;
    }
}

template <class Done>
void waitUntil(Clock::time_point deadline, Done done) {
    while (!done() && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

std::mutex stopsMutex;
std::vector<std::function<void()>>& stops() {
    static auto* const instance = new std::vector<std::function<void()>>;
    return *instance;
}

void waitForTheOthers() noexcept {
    const auto deadline = Clock::now() + kExitLimit;
    try {
        std::vector<std::function<void()>> toRun;
        {
            std::lock_guard lock(stopsMutex);
            toRun = stops();
        }
        for (const auto& stop : toRun) stop();
    } catch (...) {
    }
    // The stops run on helper threads; the callbacks under way finish now that the lock is free.
    (void)helper_threads::join(0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
    waitUntil(deadline, [] { return callbacksRunning.load() == 0; });
    exitClosed.store(true);
    // A thread that saw the handler still open goes on to its SystemExit.
    waitUntil(Clock::now() + kRetakeLimit, [] { return retaking.load() == 0; });
    waitUntil(Clock::now() + kSettleLimit, [] { return allSettled(); });
}

void exitHandler() {
    exitingThread.store(std::this_thread::get_id());
    exitBegun.store(true);
    watchCallers();
    PyThreadState* self = PyEval_SaveThread();
    waitForTheOthers();
    PyEval_RestoreThread(self);
}

}  // namespace

ReleasedInterpreterLock::ReleasedInterpreterLock() {
    if (endsWithTheExit()) {
        // Nothing new starts on a thread that the exit is ending.
        PyErr_SetNone(PyExc_SystemExit);
        throw py::error_already_set();
    }
    release();
}

ReleasedInterpreterLock::ReleasedInterpreterLock(Teardown) noexcept {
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
    // Announced before the check, and the handler closes before it counts the announced: either
    // this thread sees the handler done, or the handler waits for it to have the lock.
    retaking.fetch_add(1);
    if (exitClosed.load() && callbacksOnThisThread == 0 && !onExitingThread()) {
        retaking.fetch_sub(1);
        settle(state_);
        parkForGood();
    }
    PyEval_RestoreThread(state_);
    if (endsWithTheExit()) {
        // Back while the handler waits: on to SystemExit at its next Python event, as the threads
        // that were running Python code at the exit are.
        watch(state_);
        PyEval_SetProfile(&raiseSystemExit, nullptr);
    }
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
