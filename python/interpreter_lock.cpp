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
// How long the handler waits for the daemon threads it has sent SystemExit to end, so that the
// clean-up they run on the way (which may call the library) is done before it closes.
constexpr auto kEndingLimit = std::chrono::seconds(2);
// How long the handler gives the daemon threads it found inside a binding's Python code to run on
// to their SystemExit; they only need the lock, which the handler does not hold meanwhile.
constexpr auto kSettleLimit = std::chrono::milliseconds(500);
// How long the library must see no call on a Python thread before the handler closes, when there
// are daemon threads.
constexpr auto kQuietPeriod = std::chrono::milliseconds(100);

std::atomic<bool> exitBegun{false};
// Set when the handler is done: from then on only the exiting thread takes the lock.
std::atomic<bool> exitClosed{false};
std::atomic<std::thread::id> exitingThread{};

std::atomic<int> retaking{0};
// Python threads (not the exiting one, no callback) inside a call without the lock.
std::atomic<int> callsInside{0};
std::atomic<int> callbacksRunning{0};
thread_local int callbacksOnThisThread = 0;

// Threads sent SystemExit by the exit that have not ended yet.
std::atomic<int> endingThreads{0};
bool daemonsArmed = false;
struct EndingMark {
    bool marked = false;
    ~EndingMark() {
        if (marked) endingThreads.fetch_sub(1);
    }
};
thread_local EndingMark endingMark;

void markEnding() noexcept {
    if (endingMark.marked) return;
    endingMark.marked = true;
    endingThreads.fetch_add(1);
}

// The files of the modules whose Python code the bindings run inside their own frames: enum (an
// enumeration converted either way), pathlib (a path), xml.etree.ElementTree (an element tree).
// Held from the exit on.
std::vector<PyObject*> bindingModuleFiles;

bool isBindingCode(const PyCodeObject* code) noexcept {
    if (code == nullptr) return false;
    return std::any_of(bindingModuleFiles.begin(), bindingModuleFiles.end(),
                       [&](PyObject* file) { return PyUnicode_Compare(code->co_filename, file) == 0; });
}

void findBindingModuleFiles() {
    for (const char* name : {"enum", "pathlib", "xml.etree.ElementTree"}) {
        PyObject* key = PyUnicode_FromString(name);
        PyObject* module = key != nullptr ? PyImport_GetModule(key) : nullptr;
        PyObject* file = module != nullptr ? PyObject_GetAttrString(module, "__file__") : nullptr;
        if (file != nullptr && PyUnicode_Check(file)) {
            bindingModuleFiles.push_back(file);
        } else {
            Py_XDECREF(file);
        }
        Py_XDECREF(module);
        Py_XDECREF(key);
        PyErr_Clear();
    }
}

// The threads that the threading module runs as daemons: the ones the exit ends.
std::vector<unsigned long> daemonThreadIds() {
    std::vector<unsigned long> ids;
    PyObject* key = PyUnicode_FromString("threading");
    PyObject* module = key != nullptr ? PyImport_GetModule(key) : nullptr;
    PyObject* active = module != nullptr ? PyObject_GetAttrString(module, "_active") : nullptr;
    PyObject* items = active != nullptr && PyDict_Check(active) ? PyDict_Items(active) : nullptr;
    if (items != nullptr) {
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items); ++i) {
            PyObject* item = PyList_GET_ITEM(items, i);
            PyObject* daemon = PyObject_GetAttrString(PyTuple_GET_ITEM(item, 1), "daemon");
            const unsigned long id = PyLong_AsUnsignedLong(PyTuple_GET_ITEM(item, 0));
            if (daemon != nullptr && PyObject_IsTrue(daemon) == 1 && !PyErr_Occurred()) ids.push_back(id);
            Py_XDECREF(daemon);
            PyErr_Clear();
        }
    }
    Py_XDECREF(items);
    Py_XDECREF(active);
    Py_XDECREF(module);
    Py_XDECREF(key);
    PyErr_Clear();
    return ids;
}

// The daemon threads the handler waits for: each leaves the list at its first Python event.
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

// A daemon thread in a binding may be running Python code of one of those modules with pybind11's
// frames below it; ended there by the finalizing interpreter, its unwind would release Python
// objects without the lock. So from the exit on, a daemon thread entering such code gets
// SystemExit there, and leaves those frames as an exception does. Anywhere else it is left as it
// is: its next event may well be the clean-up after a wait (a lock's release), which an exception
// would skip.
int raiseSystemExitInBindingCode(PyObject*, PyFrameObject* frame, int, PyObject*) {
    PyThreadState* self = PyThreadState_Get();
    if (!exitBegun.load() || onExitingThread()) return 0;
    // Once per thread: this runs at every Python call of every daemon thread until the end.
    thread_local bool settled = false;
    if (!settled) {
        settle(self);
        settled = true;
    }
    if (callbacksOnThisThread > 0) {
        // A callback of the library, which the handler waits for: unset as sys.setprofile(None)
        // would, without its audit event; tracing is on while this runs, and leaving it sets the
        // loop's flag anew.
        self->c_profilefunc = nullptr;
        Py_CLEAR(self->c_profileobj);
        return 0;
    }
    if (frame == nullptr) return 0;
    PyCodeObject* code = PyFrame_GetCode(frame);
    const bool inBindingCode = isBindingCode(code);
    Py_DECREF(code);
    if (!inBindingCode) return 0;
    markEnding();
    PyErr_SetNone(PyExc_SystemExit);
    return -1;
}

void setProfile(PyThreadState* state) noexcept {
    // As sys.setprofile would, but without its audit event, which could run Python code (and let a
    // thread end) while the handler goes through the other threads' states.
    state->c_profilefunc = &raiseSystemExitInBindingCode;
    if (state->tracing == 0) state->cframe->use_tracing = 255;
}

// The innermost frame's code, read without making a frame object (which could run Python code).
const PyCodeObject* runningCode(const PyThreadState* state) noexcept {
    if (state->cframe == nullptr || state->cframe->current_frame == nullptr) return nullptr;
    return state->cframe->current_frame->f_code;
}

void watchDaemonThreads() {
    findBindingModuleFiles();
    const std::vector<unsigned long> daemons = daemonThreadIds();
    PyThreadState* self = PyThreadState_Get();
    std::vector<PyThreadState*> armed;
    std::vector<PyThreadState*> inBindingCode;
    for (PyThreadState* state = PyInterpreterState_ThreadHead(self->interp); state != nullptr;
         state = PyThreadState_Next(state)) {
        if (state == self || state->cframe == nullptr) continue;
        if (std::find(daemons.begin(), daemons.end(), state->thread_id) == daemons.end()) continue;
        armed.push_back(state);
        if (isBindingCode(runningCode(state))) inBindingCode.push_back(state);
    }
    {
        std::lock_guard lock(watchedMutex);
        watched() = inBindingCode;
    }
    for (PyThreadState* state : armed) setProfile(state);
    daemonsArmed = !armed.empty();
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

void runStops() noexcept {
    try {
        std::vector<std::function<void()>> toRun;
        {
            std::lock_guard lock(stopsMutex);
            toRun = stops();
        }
        for (const auto& stop : toRun) stop();
    } catch (...) {
    }
}

void waitForTheOthers() noexcept {
    const auto start = Clock::now();
    const auto deadline = start + kExitLimit;
    // The callbacks under way finish now that the lock is free; the calls come back, the ones in
    // links ended by the stops (on helper threads), the others (an import, an identification) in
    // their own time; the threads sent SystemExit run their clean-up, which may call the library.
    // A thread parked after the close would keep the Python locks it holds.
    // Quiet for a moment first: a daemon thread between two calls meets its SystemExit at the
    // next one, and its clean-up follows.
    auto quietSince = start;
    const auto done = [&] {
        const auto now = Clock::now();
        const bool quiet = callbacksRunning.load() == 0 && callsInside.load() == 0 &&
                           (endingThreads.load() == 0 || now > start + kEndingLimit);
        if (!quiet) quietSince = now;
        return quiet && (!daemonsArmed || now - quietSince >= kQuietPeriod);
    };
    while (!done() && Clock::now() < deadline) {
        // Again each round: a call that a round found not yet under way (a connect about to
        // publish its session) is ended by the next.
        runStops();
        (void)helper_threads::join(0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
        waitUntil(std::min(deadline, Clock::now() + std::chrono::milliseconds(100)), done);
    }
    exitClosed.store(true);
    // A thread that saw the handler still open goes on with the lock.
    waitUntil(deadline, [] { return retaking.load() == 0; });
    waitUntil(Clock::now() + kSettleLimit, [] { return allSettled(); });
}

void exitHandler() {
    exitingThread.store(std::this_thread::get_id());
    exitBegun.store(true);
    watchDaemonThreads();
    PyThreadState* self = PyEval_SaveThread();
    waitForTheOthers();
    PyEval_RestoreThread(self);
}

}  // namespace

ReleasedInterpreterLock::ReleasedInterpreterLock() {
    // New work does not start on a daemon thread once the exit has begun; clean-up under way (an
    // exception being handled, the thread's SystemExit say) still runs.
    if (daemonAtExit() && !handlingAnException()) {
        markEnding();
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
