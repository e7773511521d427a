#include "link_bindings.hpp"

#include "interpreter_lock.hpp"

namespace quavel::python {

namespace {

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

// The thread state of a library thread that calls into Python, kept for the thread's lifetime:
// creating and deleting one for every callback costs more than most callbacks (a fresh frame
// stack mapped, touched and unmapped each time). Whoever joins such a thread does not hold the
// interpreter lock, so the thread can take it once more at its end to delete the state.
class KeptThreadState {
public:
    KeptThreadState() = default;
    KeptThreadState(const KeptThreadState&) = delete;
    KeptThreadState& operator=(const KeptThreadState&) = delete;

    ~KeptThreadState() {
        if (state_ == nullptr) {
            return;
        }
        CallbackGate gate;
        if (!gate) {
            // The exiting interpreter deletes every thread state it still has, this one too.
            return;
        }
        PyEval_RestoreThread(state_);
        PyThreadState_Clear(state_);
        PyThreadState_DeleteCurrent();
    }

    // Only while the gate is open: the interpreter is not shutting down.
    void ensure() noexcept {
        if (state_ != nullptr || PyGILState_GetThisThreadState() != nullptr) {
            // Kept already, or a thread the interpreter knows (its own, or one that keeps it).
            return;
        }
        // Registered as this thread's state: the lock acquisitions that follow find and keep it.
        state_ = PyThreadState_New(PyInterpreterState_Main());
    }

private:
    PyThreadState* state_ = nullptr;
};

thread_local KeptThreadState keptThreadState;

}  // namespace

void keepThreadState() noexcept {
    keptThreadState.ensure();
}

HeldInterpreterLock::HeldInterpreterLock() noexcept {
    PyThreadState* state = PyGILState_GetThisThreadState();
    if (state != nullptr && state == _PyThreadState_UncheckedGet()) {
        // This thread holds the lock already.
        return;
    }
    if (state != nullptr) {
        PyEval_RestoreThread(state);
        restored_ = state;
        return;
    }
    // No state could be kept: one made for this call only.
    ensuredState_ = PyGILState_Ensure();
    ensured_ = true;
}

HeldInterpreterLock::~HeldInterpreterLock() {
    if (restored_ != nullptr) {
        PyEval_SaveThread();
    } else if (ensured_) {
        PyGILState_Release(ensuredState_);
    }
}

CallbackGate::CallbackGate() noexcept {
    // Counted before the check: the exit handler, which sets the flag first, then waits for this one.
    enterCallback();
    open_ = !interpreterExitBegun() && _Py_IsFinalizing() == 0;
}

CallbackGate::~CallbackGate() {
    leaveCallback();
}

std::shared_ptr<const PythonCallable> shareCallable(py::object callable) {
    return std::shared_ptr<const PythonCallable>(new PythonCallable(std::move(callable)), GatedDelete{});
}

}  // namespace quavel::python
