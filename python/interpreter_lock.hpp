#pragma once

// Giving up the interpreter lock around calls that wait, safely at interpreter exit.
//
// Once the interpreter finalizes, CPython 3.11 ends any other thread that takes the lock again
// with pthread_exit; its forced unwind through the library's noexcept frames (or through
// pybind11's, releasing objects without the lock) would end the process with an abort. So the
// module's exit handler, while the interpreter is still whole: disconnects the links that calls
// are waiting in; lets the callbacks and calls under way come back; ends with SystemExit the
// daemon threads that start a call or enter the Python code a binding runs (an enum conversion),
// so that they leave the bindings' frames as an exception does and run their clean-up; and
// leaves daemon threads elsewhere as they are. A call that comes back after the handler has
// returned finds the lock no longer to be had: its thread parks for good where it is, as a daemon
// thread that the exit would have ended anyway.

#include <pybind11/pybind11.h>

#include <functional>
#include <utility>

namespace quavel::python {

namespace py = pybind11;

// Releases the lock for its lifetime; construct with the lock held. Also usable as
// py::call_guard<ReleasedInterpreterLock>. Once the exit handler runs, a call starting on a daemon
// thread raises SystemExit instead, unless the thread is handling an exception.
class ReleasedInterpreterLock {
public:
    ReleasedInterpreterLock();
    ~ReleasedInterpreterLock();
    ReleasedInterpreterLock(const ReleasedInterpreterLock&) = delete;
    ReleasedInterpreterLock& operator=(const ReleasedInterpreterLock&) = delete;

    // For a teardown that must not fail: it runs at exit too.
    struct Teardown {};
    explicit ReleasedInterpreterLock(Teardown) noexcept;

    // Runs with the lock taken back for a moment.
    template <class F>
    auto withLock(F&& work) {
        retake();
        struct Again {
            ReleasedInterpreterLock& released;
            ~Again() { released.release(); }
        } again{*this};
        return std::forward<F>(work)();
    }

private:
    void release() noexcept;
    void retake() noexcept;

    PyThreadState* state_ = nullptr;
    bool counted_ = false;
};

// Runs a call that may wait without the interpreter lock.
template <class F>
auto withoutInterpreterLock(F&& call) {
    ReleasedInterpreterLock released;
    return std::forward<F>(call)();
}

// Whether the interpreter's exit handler has begun: from then on the library's threads call no
// Python code they have not already begun.
bool interpreterExitBegun() noexcept;

// Called by the exit handler without the interpreter lock, before it waits for the callbacks:
// ends what the calls still running wait for.
void atInterpreterExit(std::function<void()> stop);

// Counted while a library thread runs Python code; the exit handler waits for these to end.
void enterCallback() noexcept;
void leaveCallback() noexcept;

// Registers the exit handler; once per process, with the lock held.
void registerInterpreterExitHandler();

}  // namespace quavel::python
