#include "link_bindings.hpp"

#include <atomic>
#include <chrono>
#include <thread>

namespace quavel::python {

namespace {

std::atomic<int> callbacksInside{0};
std::atomic<bool> interpreterExiting{false};

// Long enough for a callback to finish; a callback that never returns must not hold up the exit.
constexpr std::chrono::seconds kDrainLimit{2};

void closeGate() {
    interpreterExiting.store(true);
    py::gil_scoped_release release;
    const auto deadline = std::chrono::steady_clock::now() + kDrainLimit;
    while (callbacksInside.load() != 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

struct GatedDelete {
    void operator()(const PythonCallable* callable) const noexcept {
        if (PyGILState_Check() != 0) {
            delete callable;
            return;
        }
        CallbackGate gate;
        if (gate) {
            delete callable;
        }
        // Otherwise the reference is left to the exiting interpreter.
    }
};

}  // namespace

CallbackGate::CallbackGate() noexcept {
    // Counted before the check: the exit handler, which sets the flag first, then sees this one.
    callbacksInside.fetch_add(1);
    open_ = !interpreterExiting.load() && _Py_IsFinalizing() == 0;
}

CallbackGate::~CallbackGate() {
    callbacksInside.fetch_sub(1);
}

void closeCallbackGateAtExit() {
    static bool registered = false;
    if (!registered) {
        py::module_::import("atexit").attr("register")(py::cpp_function(&closeGate));
        registered = true;
    }
}

std::shared_ptr<const PythonCallable> shareCallable(py::object callable) {
    return std::shared_ptr<const PythonCallable>(new PythonCallable(std::move(callable)), GatedDelete{});
}

}  // namespace quavel::python
