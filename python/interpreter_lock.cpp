#include "interpreter_lock.hpp"

// The interpreter's frame record, to read which code a thread runs without making a frame object.
// The module accepts only Python 3.11, whose layout this is.
#define Py_BUILD_CORE 1
#include <internal/pycore_frame.h>
#undef Py_BUILD_CORE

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
// Python threads (not the exiting one, no callback) inside a call without the lock.
std::atomic<int> callsInside{0};
std::atomic<int> callbacksRunning{0};
thread_local int callbacksOnThisThread = 0;

// The Python threads that have called the library; a thread leaves the list when it ends.
struct CallerMark {
    unsigned long id = 0;
    bool marked = false;
    ~CallerMark();
};

std::mutex callersMutex;
std::vector<unsigned long>& callers() {
    // Never destroyed: threads still end while static destruction runs.
    static auto* const instance = new std::vector<unsigned long>;
    return *instance;
}

CallerMark::~CallerMark() {
    if (!marked) return;
    std::lock_guard lock(callersMutex);
    std::erase(callers(), id);
}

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

// The file of the enum module, whose Python code the bindings run to convert enumerations both
// ways; held from the exit on.
PyObject* enumModuleFile = nullptr;

bool isEnumCode(const PyCodeObject* code) noexcept {
    return enumModuleFile != nullptr && code != nullptr &&
           PyUnicode_Compare(code->co_filename, enumModuleFile) == 0;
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

// A Python thread of the script's own, other than the exiting one: the exit ends it.
bool daemonAtExit() noexcept {
    return exitBegun.load() && callbacksOnThisThread == 0 && !onExitingThread();
}

bool handlingAnException() noexcept {
    PyObject* handled = PyErr_GetHandledException();
    const bool handling = handled != nullptr && handled != Py_None;
    Py_XDECREF(handled);
    return handling;
}

[[noreturn]] void parkForGood() noexcept {
    for (;;) {
        std::this_thread::sleep_for(std::chrono::hours(24));
    }
}

// A daemon thread in a binding may be running Python code of the enum module to convert an
// argument or a result, with pybind11's frames below it; ended there by the finalizing
// interpreter, its unwind would release Python objects without the lock. Such a thread gets
// SystemExit at its next Python event and leaves those frames as an exception does. Anywhere else
// a thread is left as it is: its next event may well be the clean-up after a wait (a lock's
// release), which an exception would skip.
int raiseSystemExitInEnumCode(PyObject*, PyFrameObject* frame, int, PyObject*) {
    PyThreadState* self = PyThreadState_Get();
    if (!exitBegun.load() || onExitingThread()) return 0;
    // Unset as sys.setprofile(None) would, without its audit event; tracing is on while this runs,
    // and leaving it sets the loop's flag anew.
    self->c_profilefunc = nullptr;
    Py_CLEAR(self->c_profileobj);
    settle(self);
    if (callbacksOnThisThread > 0 || frame == nullptr) return 0;
    PyCodeObject* code = PyFrame_GetCode(frame);
    const bool inEnumCode = isEnumCode(code);
    Py_DECREF(code);
    if (!inEnumCode) return 0;
    PyErr_SetNone(PyExc_SystemExit);
    return -1;
}

void setProfile(PyThreadState* state) noexcept {
    // As sys.setprofile would, but without its audit event, which could run Python code (and let a
    // watched thread end) while the handler goes through the other threads' states.
    state->c_profilefunc = &raiseSystemExitInEnumCode;
    if (state->tracing == 0) state->cframe->use_tracing = 255;
}

// The innermost frame's code, read without making a frame object (which could run Python code).
const PyCodeObject* runningCode(const PyThreadState* state) noexcept {
    if (state->cframe == nullptr || state->cframe->current_frame == nullptr) return nullptr;
    return state->cframe->current_frame->f_code;
}

void watchCallersInEnumCode() {
    PyThreadState* self = PyThreadState_Get();
    if (PyObject* name = PyUnicode_FromString("enum")) {
        if (PyObject* module = PyImport_GetModule(name)) {
            enumModuleFile = PyObject_GetAttrString(module, "__file__");
            Py_DECREF(module);
        }
        Py_DECREF(name);
    }
    PyErr_Clear();
    if (enumModuleFile != nullptr && !PyUnicode_Check(enumModuleFile)) Py_CLEAR(enumModuleFile);
    std::vector<PyThreadState*> found;
    for (PyThreadState* state = PyInterpreterState_ThreadHead(self->interp); state != nullptr;
         state = PyThreadState_Next(state)) {
        if (state != self && isEnumCode(runningCode(state)) && isCaller(state->thread_id)) found.push_back(state);
    }
    {
        std::lock_guard lock(watchedMutex);
        watched() = found;
    }
    for (PyThreadState* state : found) setProfile(state);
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
    // The stops run on helper threads; the callbacks under way finish now that the lock is free,
    // and the calls that nothing stops (an import, a discovery) come back: a thread parked later
    // would keep the Python locks it holds around its call.
    (void)helper_threads::join(0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
    waitUntil(deadline, [] { return callbacksRunning.load() == 0 && callsInside.load() == 0; });
    exitClosed.store(true);
    // A thread that saw the handler still open goes on to its own check.
    waitUntil(Clock::now() + kRetakeLimit, [] { return retaking.load() == 0; });
    waitUntil(Clock::now() + kSettleLimit, [] { return allSettled(); });
}

void exitHandler() {
    exitingThread.store(std::this_thread::get_id());
    exitBegun.store(true);
    watchCallersInEnumCode();
    PyThreadState* self = PyEval_SaveThread();
    waitForTheOthers();
    PyEval_RestoreThread(self);
}

}  // namespace

ReleasedInterpreterLock::ReleasedInterpreterLock() {
    // New work does not start on a daemon thread once the exit has begun; clean-up under way (an
    // exception being handled, the thread's SystemExit say) still runs.
    if (daemonAtExit() && !handlingAnException()) {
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
    counted_ = callbacksOnThisThread == 0 && !onExitingThread();
    if (counted_) callsInside.fetch_add(1);
    state_ = PyEval_SaveThread();
}

void ReleasedInterpreterLock::retake() noexcept {
    // Announced before the check, and the handler closes before it counts the announced: either
    // this thread sees the handler done, or the handler waits for it to have the lock.
    retaking.fetch_add(1);
    if (counted_) callsInside.fetch_sub(1);
    if (exitClosed.load() && callbacksOnThisThread == 0 && !onExitingThread()) {
        // Too late: the interpreter may be finalizing. A daemon thread the exit would end anyway.
        retaking.fetch_sub(1);
        parkForGood();
    }
    PyEval_RestoreThread(state_);
    if (daemonAtExit()) {
        // Back while the handler waits: if the binding converts this call's result to an enum,
        // on to SystemExit there, as the threads in the same place at the exit are.
        watch(state_);
        setProfile(state_);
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
