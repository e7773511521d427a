#pragma once

// Pieces of the link registration shared by its units: the exception, the event handler and the
// two link classes, and the gate that Python callbacks from the library's threads pass.

#include "conversions.hpp"
#include "registrations.hpp"

#include <pybind11/pybind11.h>

#include <memory>

namespace quavel::python {

namespace py = pybind11;

void register_link_exception(py::module_& m);
void register_event_handler(Registration& r, py::module_& m);
void register_link_classes(Registration& r, py::module_& m);

// A library thread that takes the interpreter lock after the interpreter has begun to shut down
// is ended on the spot, unwinding through the library. So from the module's exit handler on, the
// gate stays closed, and the handler waits for the callbacks already inside.
class CallbackGate {
public:
    CallbackGate() noexcept;
    ~CallbackGate();
    CallbackGate(const CallbackGate&) = delete;
    CallbackGate& operator=(const CallbackGate&) = delete;

    explicit operator bool() const noexcept { return open_; }

private:
    bool open_;
};

// A callable shared by the library's copies of a callback: copies need no interpreter lock, and
// the last release, on whatever thread, passes the gate (or leaves the reference to the exiting
// interpreter).
std::shared_ptr<const PythonCallable> shareCallable(py::object callable);

// Gives the calling library thread a Python thread state of its own until the thread ends (or
// the interpreter does). Call with the gate open, and only on a thread that nobody joins while
// holding the interpreter lock: the link's I/O thread, the one thread that delivers events.
void keepThreadState() noexcept;

// Holds the interpreter lock on a library thread with a thread state of its own (see
// keepThreadState) by switching to that state, without the bookkeeping of a lock taken through
// the thread-state API; on a thread that holds the lock already, it does nothing. Only behind an
// open gate.
class HeldInterpreterLock {
public:
    HeldInterpreterLock() noexcept;
    ~HeldInterpreterLock();
    HeldInterpreterLock(const HeldInterpreterLock&) = delete;
    HeldInterpreterLock& operator=(const HeldInterpreterLock&) = delete;

private:
    PyThreadState* restored_ = nullptr;
    bool ensured_ = false;
    PyGILState_STATE ensuredState_{};
};

// Calls through the gate; the callable's exceptions stay in Python.
template <class... Args>
void callThroughGate(const PythonCallable& callable, const Args&... args) noexcept {
    CallbackGate gate;
    if (gate) {
        callable(args...);
    }
}

}  // namespace quavel::python
