/*
 * Binds QuavelLink and its raising variant QuavelLinkExc to Python and releases the interpreter
 * lock around each blocking native call. keptLive makes every link with a deleter that drops the
 * lock during destruction, and records a weak reference in a process-wide list. At interpreter
 * exit, stopLiveLinks disconnects the listed links that still have calls under way. Long calls run
 * through interruptibleWith, which on the main thread moves them to their own thread and polls for
 * signals so that Ctrl-C ends them. Expected results become a value-or-ErrorObject union on
 * QuavelLink and an exception on QuavelLinkExc.
 */
#include "duration.hpp"
#include "interpreter_lock.hpp"
#include "link_bindings.hpp"

#include "datasets/dataset.hpp"
#include "quavel_link_json/helper_threads.hpp"
#include "quavel_link_json/jobs/measurementjob.hpp"
#include "quavel_link_json/quavel_link.hpp"

#include <pybind11/chrono.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>
#include <pybind11/typing.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quavel::python {

namespace {



// Tearing a link down joins its threads, and a Python callback on the I/O thread may be waiting
// for the interpreter lock at that moment: the lock is given up for the destruction.
struct ReleasingDelete {
    // Templated so the one deleter serves both link classes. The check is ordered so that
    // PyGILState_Check is asked only once this thread has a thread state, and the lock is given up
    // only when this thread actually holds it.
    template <class T>
    void operator()(T* link) const noexcept {
        // A helper thread of the exit may let go of the last copy, after the interpreter is gone.
        if (_PyThreadState_UncheckedGet() != nullptr && PyGILState_Check() != 0) {
            // The interpreter lock is held again once released leaves scope, which is after the
            // link has been deleted.
            ReleasedInterpreterLock released{ReleasedInterpreterLock::Teardown{}};
            delete link;
        } else {
            // Either this thread has no Python thread state, or it does not hold the lock: there
            // is nothing to give up, so the link is deleted directly.
            delete link;
        }
    }
};

using LinkClass = py::class_<QuavelLink, std::shared_ptr<QuavelLink>>;
using LinkExcClass = py::class_<QuavelLinkExc, QuavelLink, std::shared_ptr<QuavelLinkExc>>;

// The links Python holds, so that the interpreter's exit can stop them: their calls still running
// on daemon threads must return before the interpreter goes.
struct LiveLinks {
    // Guards links. keptLive takes it on each creation, and stopLiveLinks takes it while copying
    // the list.
    std::mutex mutex;
    // Weak references, so the list never keeps a link alive. Expired entries are removed only when
    // a new link is added.
    std::vector<std::weak_ptr<QuavelLink>> links;
};

// The function-local pointer is set on the first call, and concurrent first calls wait for it, so
// every caller gets the same instance.
LiveLinks& liveLinks() {
    // Never destroyed: the exit handler's helper threads may still hold links.
    static auto* const instance = new LiveLinks;
    return *instance;
}

// Takes ownership of a link just built by makeInit and returns the shared_ptr that pybind11 keeps
// as the holder. For QuavelLinkExc the push_back converts shared_ptr<QuavelLinkExc> to a weak_ptr
// of the base, so one list holds both kinds.
template <class Link>
std::shared_ptr<Link> keptLive(Link* created) {
    // The shared_ptr exists before the mutex is taken, so if push_back throws, the link is deleted
    // through ReleasingDelete instead of being left behind.
    std::shared_ptr<Link> link(created, ReleasingDelete{});
    LiveLinks& live = liveLinks();
    std::lock_guard lock(live.mutex);
    // Pruning on each insertion keeps the vector from growing with dead entries. For example, with
    // three entries of which two have expired, one entry remains and the new link makes two.
    std::erase_if(live.links, [](const std::weak_ptr<QuavelLink>& gone) { return gone.expired(); });
    live.links.push_back(link);
    return link;
}

// Each link that a call is using is disconnected on a helper thread, side by side: one link's slow
// peer must not hold up the others. The exit handler joins them with its bound.
void stopLiveLinks() {
    // Strong references are taken under the mutex, and the mutex is released before any link is
    // touched. Stopping a link therefore never runs with the list locked, and keptLive is not held
    // up by it.
    std::vector<std::shared_ptr<QuavelLink>> links;
    {
        LiveLinks& live = liveLinks();
        std::lock_guard lock(live.mutex);
        for (const auto& weak : live.links) {
            // lock() yields nothing for a link whose last owner is gone; that link is skipped.
            if (auto link = weak.lock()) links.push_back(std::move(link));
        }
    }
    for (auto& link : links) {
        // A link idle at the exit stays as it is, for what still runs at exit (finalizers, exit
        // handlers registered before this module); it goes with its Python object.
        if (!link->callsUnderWay()) continue;
        // Cancelling first makes blocked calls such as do_job return with STOPPED_MANUALLY, as
        // cancel_pending_operations describes; disconnect then closes the connection itself.
        const auto stop = [](QuavelLink& l) {
            l.cancelPendingOperations();
            l.disconnect();
        };
        try {
            // The lambda owns a copy of the shared_ptr and resets it on the helper thread. If that
            // was the last copy, the link is deleted there through ReleasingDelete, after the
            // local vector here has gone.
            helper_threads::start(0, [link, stop]() mutable {
                stop(*link);
                link.reset();
            });
        } catch (...) {
            // When no helper thread can be started, the link is stopped here on the exiting
            // thread, and the links are then handled one after another instead of side by side.
            stop(*link);
        }
    }
}

// How long each wait on the call's future lasts before signals are checked again, so a Ctrl-C is
// noticed within about 100 ms.
constexpr std::chrono::milliseconds kSignalPoll{100};

// An interruption that fails leaves the call to end by itself: the wait for it must go on without
// the interpreter lock, which its callbacks may need.
template <class Interrupt>
void interruptQuietly(Interrupt& interrupt) noexcept {
    // Any exception from the interrupt is swallowed. The function is noexcept, so an exception
    // leaving it would terminate the process instead of letting the wait go on.
    try {
        interrupt();
    } catch (...) {
    }
}

// The calls that can last long: run on a helper thread while this one watches for signals, so
// that Ctrl-C ends them (interrupt is repeated until the call returns: a job not yet recorded by
// the session would miss a single cancellation) and raises instead of waiting.
template <class F, class Interrupt>
auto interruptibleWith(F&& call, Interrupt interrupt) {
    // Only the main thread sees signals. Elsewhere, the I/O thread of a callback included, the call
    // stays on its own thread, where the session can tell (and refuse) a call from its I/O thread.
    if (_PyOS_IsMainThread() == 0) {
        // Off the main thread the call runs right here with only the lock released. There is no
        // signal polling and no interrupt, and the result or exception passes straight through.
        return withoutInterpreterLock(std::forward<F>(call));
    }
    // Holds the Python error that PyErr_CheckSignals raised, for example KeyboardInterrupt. A
    // default-constructed error_already_set fetches the current Python error, which is why it is
    // emplaced directly after the check, while the lock is held.
    std::optional<py::error_already_set> interruption;
    // The future's type follows the call: an ErrorObject for doJob, or an Expected for
    // getJobResultData.
    std::future<decltype(call())> future;
    {
        // Released first: a guard that refuses must do so before the call has started.
        ReleasedInterpreterLock released;
        // std::launch::async forces a new thread. The call's lambda holds references into the
        // caller's frame, which stays valid because the loop below exits only once the future is
        // ready.
        future = std::async(std::launch::async, std::forward<F>(call));
        // After a signal has been seen, every further pass repeats the interrupt until the call
        // finishes. Before that, each pass only checks for signals.
        while (future.wait_for(kSignalPoll) != std::future_status::ready) {
            if (!interruption) {
                // withLock takes the interpreter lock back just for this check, because
                // PyErr_CheckSignals runs Python signal handlers and needs the lock.
                const bool signalled = released.withLock([&] {
                    if (PyErr_CheckSignals() == 0) return false;
                    interruption.emplace();
                    return true;
                });
                // No signal yet, so the loop keeps waiting without interrupting.
                if (!signalled) continue;
            }
            interruptQuietly(interrupt);
        }
        if (interruption) {
            // Once more: the first may have come before the call had anything to end (a connect
            // that had not yet published its session, then connected meanwhile).
            interruptQuietly(interrupt);
        }
    }
    // The release scope has ended, so the interpreter lock is held again from here on.
    if (interruption) {
        // The call's own result or exception is taken out of the future and dropped, so that only
        // the stored signal error reaches Python.
        try {
            (void)future.get();
        } catch (...) {
            // The interruption is what the caller sees.
        }
        // Throwing the error_already_set brings the signal's Python exception back, so the caller
        // sees, for example, KeyboardInterrupt instead of the call's ErrorObject.
        throw std::move(*interruption);
    }
    // Without a signal, the call's value is returned, or its C++ exception is rethrown here with
    // the lock held.
    return future.get();
}

// The usual case, where cancelPendingOperations is the interrupt. The link is captured by
// reference, which holds because interruptibleWith returns only after the call has ended.
template <class F>
auto interruptible(QuavelLink& link, F&& call) {
    return interruptibleWith(std::forward<F>(call), [&link] { link.cancelPendingOperations(); });
}

// Unwraps an Expected for the QuavelLinkExc methods and turns its error into a
// QuavelLinkException. It runs with the interpreter lock held, after withoutInterpreterLock or
// interruptible has returned.
template <class T>
T valueOrThrow(Expected<T>&& result) {
    if (!result.has_value()) {
        throw QuavelLinkException(std::move(result).error());
    }
    return std::move(result).value();
}

using StatusCallable = py::typing::Callable<void(QuavelLinkConnectionStatusEnum)>;

// Wraps a Python callable as the library's status callback. Each invocation goes through
// callThroughGate with the status enum as it came.
QuavelLink::StatusCallback statusCallback(py::function callable) {
    // Shared, so that the library copies it on its threads without the interpreter lock.
    return [shared = shareCallable(std::move(callable))](QuavelLinkConnectionStatusEnum status) {
        callThroughGate(*shared, status);
    };
}

constexpr const char* kInitDoc =
    "\n"
    "    Class which manages the connection to the TQ8\n"
    "\n"
    "    This class provides methods for communicating with an TQ8 device and executing jobs.\n"
    "\n"
    "    :param hostname: IP address of the TQ8\n"
    "    :param port: port of the TQ8\n"
    "    :param flags: optional flags of type :class:`quavel_link.QuavelLinkConnectionFlags` for the connection can be "
    "combined with bitwise OR operation\n"
    "    :param http_user: user name from the settings \n"
    "    :param http_password: password from the settings\n";

constexpr const char* kInitExcDoc =
    "\n"
    "    Class which manages the connection to the TQ8\n"
    "\n"
    "    This class provides methods for communicating with an TQ8 device and executing jobs.\n"
    "    Variant of QuavelLink which raises :class:`quavel_link.QuavelLinkException` on errors for all methods.\n"
    "    All methods raise :class:`quavel_link.QuavelLinkException` when the underlying operation fails.\n"
    "\n"
    "    :param hostname: IP address of the TQ8\n"
    "    :param port: port of the TQ8\n"
    "    :param flags: optional flags of type :class:`quavel_link.QuavelLinkConnectionFlags` for the connection can be "
    "combined with bitwise OR operation\n"
    "    :param http_user: user name from the settings \n"
    "    :param http_password: password from the settings\n";

// Shared by both classes; the QuavelLinkExc binding adds a raises line to the end of it.
constexpr const char* kDropDoc =
    "\n"
    "    Drop a specific ECW connection.\n"
    "\n"
    "    The connection identified by the given :class:`quavel_link.WebsocketConnectionInfo` will be\n"
    "    disconnected. Use :meth:`get_ecw_connection_list` to obtain the available connections.\n"
    "\n"
    "    :param connection_info: :class:`quavel_link.WebsocketConnectionInfo` of the connection to drop\n"
    "    :returns: :class:`quavel_link.ErrorObject` (falsy on success)\n";

// Both constructors take the flags as unsigned 32-bit, so Python can pass any bitwise OR of flag
// values. The cast then keeps the bit pattern in the signed type: 0x80000000 becomes INT32_MIN.
template <class Link>
auto makeInit() {
    return py::init([](const std::string& hostname, const std::string& port, std::uint32_t flags,
                       const std::string& httpUser, const std::string& httpPassword) {
        // keptLive records the link in the live list before pybind11 stores the returned holder in
        // the Python object.
        return keptLive(new Link(hostname, port, static_cast<std::int32_t>(flags), httpUser, httpPassword));
    });
}

// Defines every QuavelLink method. The raising class inherits all of them through its Python base
// and replaces only those that defineLinkExc binds again.
void defineLink(LinkClass& cls) {
    using L = QuavelLink;
    using Job = AbstractMeasurementJob;

    // The port defaults to the string 1994 and the flags to 0; makeInit<QuavelLinkExc> repeats the
    // same defaults.
    cls.def(makeInit<QuavelLink>(), py::arg("hostname"), py::arg("port") = "1994", py::arg("flags") = 0u,
            py::arg("http_user") = "", py::arg("http_password") = "", kInitDoc);

    cls.def(
        "disconnect",
        [](L& link) {
            // The callable goes under the lock, and the disconnect's own status changes reach no one.
            link.setConnectionStatusCallback({});
            // Only the disconnect runs without the lock, so other Python threads and callbacks can
            // proceed while the link shuts down.
            withoutInterpreterLock([&] { link.disconnect(); });
        },
        "\n"
        "    Disconnect from the device\n"
        "\n"
        "    Jobs can no longer be executed after disconnect has been called.\n"
        "    However, data that is available in the job objects after the job has been executed remains valid and can "
        "still be used.\n");
    // Not routed through interruptible, since this is the interrupt itself. It only releases the
    // lock, so it works from a thread other than the one blocked on the link.
    cls.def(
        "cancel_pending_operations", [](L& link) { withoutInterpreterLock([&] { link.cancelPendingOperations(); }); },
        "\n"
        "    Thread-safe cancellation of all pending client-side operations.\n"
        "\n"
        "    Blocking calls of this link (:meth:`do_job`, :meth:`get_job_result_data`,\n"
        "    :meth:`wait_for_job_to_finish`) return with ``ErrorCodeEnum.STOPPED_MANUALLY``.\n"
        "    This method may be called from any thread while another thread is blocked on the link.\n"
        "    The connection and the jobs running on the device are not affected; the owner of the\n"
        "    link must still call :meth:`disconnect`.\n");
    cls.def_static("get_library_revision", &L::getLibraryRevision,
                   "\n"
                   "    Get the version of the native link library.\n"
                   "\n"
                   "    The returned string is identical to :data:`quavel_link.__version__`.\n");
    cls.def_static("get_supported_protocol_version", &L::getSupportedProtocolVersion,
                   "\n"
                   "    Get the protocol version supported by the native link library.\n");
    // Through interruptible, a Ctrl-C on the main thread cancels pending operations and raises the
    // signal's exception, instead of returning the ErrorObject.
    cls.def(
        "do_job", [](L& link, Job& job) { return interruptible(link, [&] { return link.doJob(job); }); },
        py::arg("job"),
        "\n"
        "    Perform a job\n"
        "\n"
        "    :param job: job object\n"
        "    :returns: :class:`quavel_link.ErrorObject` (falsy if the job was successful)\n");
    cls.def(
        "wait_for_job_to_finish",
        [](L& link, Job& job) { return interruptible(link, [&] { return link.waitForJobToFinish(job); }); },
        py::arg("job"),
        "\n"
        "    Wait for a job to finish\n"
        "\n"
        "    :param job: job object\n"
        "    :returns: :class:`quavel_link.ErrorObject` (falsy if the job was successful)\n");
    cls.def(
        "get_job_result_data",
        [](L& link, Job& job) -> py::typing::Union<DataSet, ErrorObject> {
            // expectedToUnion gives Python either the DataSet or the ErrorObject, matching the
            // declared Union return type; a Ctrl-C raises instead.
            return expectedToUnion(interruptible(link, [&] { return link.getJobResultData(job); }));
        },
        py::arg("job"),
        "\n"
        "    Get the result data from a job\n"
        "\n"
        "    This must be used for jobs that return measurement data and online data that have a longer duration.\n"
        "    For example EIS with :class:`quavel_link.meas.EisGenerateJob` or :class:`quavel_link.meas.CvJob`.\n"
        "\n"
        "    :param job: job object\n"
        "    :returns: :class:`quavel_link.DataSet` (e.g. :class:`quavel_link.EisDataset`/:class:`quavel_link.DcDataset`) "
        "on success, :class:`quavel_link.ErrorObject` on failure\n");
    // send_stop is not interruptible; it only releases the lock while the stop is sent.
    cls.def(
        "send_stop", [](L& link, QueueStopModeEnum mode) { withoutInterpreterLock([&] { link.sendStop(mode); }); },
        py::arg("queue_stop_mode"),
        "\n"
        "    Stop the device\n"
        "\n"
        "    :param queue_stop_mode: enum how to stop the job\n");
    cls.def(
        "update_settings",
        [](L& link, SettingsSet& settings) {
            // The library works on a copy while the lock is released: another Python thread may
            // use the caller's set meanwhile. Only the outcome is carried back, under the lock.
            SettingsSet work(settings);
            // Only the copy is passed to the library, so a change made meanwhile to the caller's
            // settings by another Python thread is not seen by the update.
            withoutInterpreterLock([&] { link.updateSettings(work); });
            // Each key of the copy is written back to the caller's entry for that key. The values
            // are not copied back, only whether the update succeeded and why not.
            for (const auto& [key, outcome] : work) {
                Setting& target = settings[key];
                target.setSuccessfullyUpdated(outcome.successfullyUpdated());
                // A reason is set only when the copy has one, so a reason already on the caller's
                // setting stays as it was after a success.
                if (outcome.hasUpdateFailureReason()) target.setUpdateFailureReason(outcome.getUpdateFailureReason());
            }
        },
        py::arg("settings"),
        "\n"
        "    Update device settings\n"
        "\n"
        "    :param settings: List of settings to update\n");
    cls.def(
        "get_settings",
        [](L& link) -> py::typing::Union<SettingsSet, ErrorObject> {
            // The Expected holds the settings or the error, and expectedToUnion converts it with
            // the lock held again.
            return expectedToUnion(withoutInterpreterLock([&] { return link.getSettings(); }));
        },
        "\n"
        "    Get the current device settings\n"
        "\n"
        "    :returns: :class:`quavel_link.SettingsSet` on success, :class:`quavel_link.ErrorObject` on failure\n");
    cls.def(
        "get_connection_status", [](L& link) { return withoutInterpreterLock([&] { return link.getConnectionStatus(); }); },
        "\n"
        "    Get the connection state\n"
        "\n"
        "    :returns: enum with the connection state\n");
    cls.def(
        "is_connected", [](L& link) { return withoutInterpreterLock([&] { return link.isConnected(); }); },
        "\n"
        "    Check if it is connected to TQ8\n"
        "\n"
        "    :returns: True if it is connected\n");
    // Runs with the interpreter lock held, unlike the network calls. Only the milliseconds field
    // of the converted Duration reaches the link.
    cls.def(
        "set_request_timeout",
        [](L& link, Duration timeout) { link.setRequestTimeout(timeout.milliseconds); },
        "\n"
        "    Set the request timeout\n"
        "\n"
        "    :param timeout: timeout value in seconds\n");
    cls.def(
        "get_job_info_list",
        [](L& link, bool excludeFinished) -> py::typing::Union<py::typing::List<JobInfo>, ErrorObject> {
            // exclude_finished_jobs defaults to False, so a call without arguments lists finished
            // jobs as well.
            return expectedToUnion(withoutInterpreterLock([&] { return link.getJobInfoList(excludeFinished); }));
        },
        py::arg("exclude_finished_jobs") = false,
        "\n"
        "    Get job info list\n"
        "\n"
        "    :param exclude_finished_jobs: If True, finished jobs are excluded\n"
        "    :returns: list with :class:`quavel_link.JobInfo` objects on success, :class:`quavel_link.ErrorObject` on "
        "failure\n"
        "\n"
        "    .. collapse:: WebSocket JSON Example\n"
        "\n"
        "        .. code-block:: json\n"
        "\n"
        "            {\n"
        "                \"do\":\"/job/list\",\n"
        "                \"exclude_finished\":false,\n"
        "                \"request_id\":\"joblist-uuid-example\"\n"
        "            }\n");
    cls.def(
        "get_job_info",
        [](L& link, Job& job) -> py::typing::Union<JobInfo, ErrorObject> {
            return expectedToUnion(withoutInterpreterLock([&] { return link.getJobInfo(job); }));
        },
        py::arg("job"),
        "\n"
        "    Get job info for a specific job\n"
        "\n"
        "    :param job: job object\n"
        "    :returns: :class:`quavel_link.JobInfo` on success, :class:`quavel_link.ErrorObject` on failure\n"
        "\n"
        "    .. collapse:: WebSocket JSON Example\n"
        "\n"
        "        .. code-block:: json\n"
        "\n"
        "            {\n"
        "                \"do\":\"/job/info\",\n"
        "                \"request_id\":\"jobinfo-uuid-example\"\n"
        "            }\n");
    cls.def(
        "get_workstation_info",
        [](L& link) -> py::typing::Union<WorkstationInfo, ErrorObject> {
            return expectedToUnion(withoutInterpreterLock([&] { return link.getWorkstationInfo(); }));
        },
        "\n"
        "    Get device information\n"
        "\n"
        "    :returns: :class:`quavel_link.WorkstationInfo` on success, :class:`quavel_link.ErrorObject` on failure\n");
    cls.def(
        "get_workstation_status",
        [](L& link) -> py::typing::Union<WorkstationStatus, ErrorObject> {
            return expectedToUnion(withoutInterpreterLock([&] { return link.getWorkstationStatus(); }));
        },
        "\n"
        "    Get device status\n"
        "\n"
        "    :returns: :class:`quavel_link.WorkstationStatus` on success, :class:`quavel_link.ErrorObject` on failure\n");
    cls.def(
        "get_own_connection_info",
        [](L& link) -> py::typing::Union<WebsocketConnectionInfo, ErrorObject> {
            return expectedToUnion(withoutInterpreterLock([&] { return link.getOwnConnectionInfo(); }));
        },
        "\n"
        "    Get information about the own WebSocket connection to the ECW.\n"
        "\n"
        "    :returns: :class:`quavel_link.WebsocketConnectionInfo` on success, :class:`quavel_link.ErrorObject` on "
        "failure\n");
    cls.def(
        "get_ecw_connection_list",
        [](L& link) -> py::typing::Union<py::typing::List<WebsocketConnectionInfo>, ErrorObject> {
            return expectedToUnion(withoutInterpreterLock([&] { return link.getEcwConnectionList(); }));
        },
        "\n"
        "    Get list of all active WebSocket connections to the ECW.\n"
        "\n"
        "    :returns: list of :class:`quavel_link.WebsocketConnectionInfo` on success, :class:`quavel_link.ErrorObject` "
        "on failure\n");
    cls.def(
        "drop_ecw_connection",
        [](L& link, const WebsocketConnectionInfo& connection) {
            // The ErrorObject is returned as is; a falsy object means the connection was dropped.
            return withoutInterpreterLock([&] { return link.dropEcwConnection(connection); });
        },
        py::arg("connection_info"), kDropDoc);
    cls.def(
        "set_connection_status_callback",
        [](L& link, std::optional<StatusCallable> callback) {
            // None clears the callback by installing an empty StatusCallback, just as disconnect
            // does before disconnecting. A callable is shared before it is stored.
            link.setConnectionStatusCallback(callback ? statusCallback(std::move(*callback))
                                                      : QuavelLink::StatusCallback{});
        },
        py::arg("callback"),
        "\n"
        "    Set callback that will be called on connection status change.\n"
        "\n"
        "    Pass None to clear the callback.\n"
        "\n"
        "    :param callback: callable(:class:`quavel_link.QuavelLinkConnectionStatusEnum`) or None\n");
    cls.def(
        "set_event_handler",
        [](L& link, const std::shared_ptr<QuavelLinkEventHandler>& handler) {
            // none(false) makes pybind11 refuse None before this lambda runs, so handler is never
            // an empty pointer here.
            withoutInterpreterLock([&] { link.setEventHandler(handler); });
        },
        py::arg("event_handler").none(false),
        "\n"
        "    Register an event handler.\n"
        "\n"
        "    :param event_handler: :class:`QuavelLinkEventHandler` created via a factory method\n");
    cls.def(
        "clear_event_handler",
        [](L& link, const std::shared_ptr<QuavelLinkEventHandler>& handler) {
            // The session holds its handler lock while a Python handler waits for the interpreter lock.
            withoutInterpreterLock([&] { link.clearEventHandler(handler); });
        },
        py::arg("event_handler").none(false),
        "\n"
        "    Remove a previously registered event handler.\n"
        "\n"
        "    :param event_handler: :class:`QuavelLinkEventHandler` previously passed to :meth:`set_event_handler`\n");
    cls.def(
        "connect",
        // A workstation that accepts and then says nothing keeps a connect for its whole handshake
        // limit: Ctrl-C abandons it, and the link stays disconnected, ready for the next connect.
        [](L& link) { return interruptibleWith([&] { return link.connect(); }, [&link] { link.disconnect(); }); },
        "\n"
        "    Connect to a running TQ8\n"
        "\n"
        "    :returns: :class:`quavel_link.ErrorObject` (falsy on success)\n");
    // Unlike connect, id is not interruptible; the lock is released only while the query runs.
    cls.def(
        "id",
        [](L& link, Duration timeout) -> py::typing::Union<WorkstationInfo, ErrorObject> {
            // The default Duration{} is passed on unchanged, so what an unset timeout means is
            // left to link.id.
            return expectedToUnion(withoutInterpreterLock([&] { return link.id(timeout.milliseconds); }));
        },
        py::arg("timeout") = Duration{},
        "\n"
        "    Query device identification without a persistent connection\n"
        "\n"
        "    :param timeout: timeout for the request\n"
        "    :returns: :class:`quavel_link.WorkstationInfo` on success, :class:`quavel_link.ErrorObject` on failure\n");
    cls.def(
        "check_job_parameters", [](L& link, Job& job) { return withoutInterpreterLock([&] { return link.checkJobParameters(job); }); },
        py::arg("job"),
        "\n"
        "    Check job parameters before execution\n"
        "\n"
        "    :param job: job object\n"
        "    :returns: :class:`quavel_link.ErrorObject` (falsy if parameters are valid)\n");
    cls.def(
        "create_resource",
        [](L& link, ResourceTypeEnum type, const std::string& name) -> py::typing::Union<Resource, ErrorObject> {
            return expectedToUnion(withoutInterpreterLock([&] { return link.createResource(type, name); }));
        },
        py::arg("type"), py::arg("resource_name"),
        "\n"
        "    Create a resource\n"
        "\n"
        "    :param type: :class:`quavel_link.ResourceTypeEnum`\n"
        "    :param resource_name: Name of the resource\n"
        "    :returns: :class:`quavel_link.Resource` on success, :class:`quavel_link.ErrorObject` on failure\n");
    cls.def(
        "create_resource_from_file",
        [](L& link, ResourceTypeEnum type, const std::filesystem::path& file,
           const std::string& name) -> py::typing::Union<Resource, ErrorObject> {
            // file_name_and_path accepts str or os.PathLike through the pybind11 filesystem
            // caster, and an empty resource_name is passed to the library unchanged.
            return expectedToUnion(withoutInterpreterLock([&] { return link.createResourceFromFile(type, file, name); }));
        },
        py::arg("type"), py::arg("file_name_and_path"), py::arg("resource_name") = "",
        "\n"
        "    Create a resource from a file\n"
        "\n"
        "    :param type: :class:`quavel_link.ResourceTypeEnum`\n"
        "    :param file_name_and_path: Path to the file\n"
        "    :param resource_name: Optional resource name\n"
        "    :returns: :class:`quavel_link.Resource` on success, :class:`quavel_link.ErrorObject` on failure\n");
    cls.def(
        "append_to_resource",
        [](L& link, const Resource& resource, const py::buffer& data) {
            // The buffer is copied while the lock is held, so the library works on its own bytes
            // while other Python code may change or free the original.
            const std::vector<std::uint8_t> bytes = bufferToByteVector(data);
            return withoutInterpreterLock([&] { return link.appendToResource(resource, bytes); });
        },
        py::arg("resource"), py::arg("data"),
        "\n"
        "    Append data to a resource\n"
        "\n"
        "    :param resource: Resource object\n"
        "    :param data: Data as bytearray\n"
        "    :returns: :class:`quavel_link.ErrorObject` (falsy on success)\n");
    cls.def(
        "retrieve_resource",
        [](L& link, const Resource& resource, std::uint64_t limit,
           std::uint64_t offset) -> py::typing::Union<py::bytes, ErrorObject> {
            // Filled by the library during the call. bytesOrError then builds the Python bytes
            // with the lock held again, or returns the error. A limit of 0 means no maximum, per
            // the docstring.
            std::vector<std::uint8_t> data;
            ErrorObject error = withoutInterpreterLock([&] { return link.retrieveResource(resource, data, limit, offset); });
            return bytesOrError(data, std::move(error));
        },
        py::arg("resource"), py::arg("limit") = 0u, py::arg("offset") = 0u,
        "\n"
        "    Retrieve resource data\n"
        "\n"
        "    :param resource: :class:`quavel_link.Resource` object\n"
        "    :param limit: Max bytes to retrieve (0 = max)\n"
        "    :param offset: Offset in resource\n"
        "    :returns: Data as bytes on success, :class:`quavel_link.ErrorObject` on failure\n");
    cls.def(
        "download_resource_to_file",
        [](L& link, const Resource& resource, const std::filesystem::path& file) {
            return withoutInterpreterLock([&] { return link.downloadResourceToFile(resource, file); });
        },
        py::arg("resource"), py::arg("file_name_and_path"),
        "\n"
        "    Download resource to file\n"
        "\n"
        "    :param resource: :class:`quavel_link.Resource` object\n"
        "    :param file_name_and_path: Path to save file\n"
        "    :returns: :class:`quavel_link.ErrorObject` (falsy on success)\n");
    cls.def(
        "delete_resource",
        [](L& link, const Resource& resource) { return withoutInterpreterLock([&] { return link.deleteResource(resource); }); },
        py::arg("resource"),
        "\n"
        "    Delete a resource\n"
        "\n"
        "    :param resource: :class:`quavel_link.Resource` object\n"
        "    :returns: :class:`quavel_link.ErrorObject` (falsy on success)\n");
    cls.def(
        "get_available_resources",
        [](L& link, ResourceTypeEnum type) -> py::typing::Union<py::typing::List<Resource>, ErrorObject> {
            return expectedToUnion(withoutInterpreterLock([&] { return link.getAvailableResources(type); }));
        },
        py::arg("type"),
        "\n"
        "    Get available resources of a type\n"
        "\n"
        "    :param type: :class:`quavel_link.ResourceTypeEnum`\n"
        "    :returns: List of :class:`quavel_link.Resource` objects on success, :class:`quavel_link.ErrorObject` on "
        "failure\n");
    cls.def(
        "get_updated_resource_info",
        [](L& link, Resource& resource) {
            // As for settings: the caller's resource is only written back under the lock.
            Resource work(resource);
            ErrorObject error = withoutInterpreterLock([&] { return link.getUpdatedResourceInfo(work); });
            // The info is copied back even when the call failed, so after an error the caller's
            // resource holds whatever info the copy then has.
            resource.setInfo(work.getInfo());
            return error;
        },
        py::arg("resource"),
        "\n"
        "    Update resource info\n"
        "\n"
        "    :param resource: :class:`quavel_link.Resource` object\n"
        "    :returns: :class:`quavel_link.ErrorObject` (falsy on success)\n");
    // Setters such as this one run with the lock held and return nothing, so Python gets None.
    cls.def(
        "set_destination_host",
        [](L& link, const std::string& hostname, const std::string& port) { link.setDestinationHost(hostname, port); },
        py::arg("hostname"), py::arg("port"),
        "\n"
        "    Set the destination host and port.\n"
        "\n"
        "    :param hostname: IP address or hostname of the TQ8\n"
        "    :param port: port of the TQ8\n");
    cls.def(
        "set_http_authentication_info",
        [](L& link, const std::string& user, const std::string& password) {
            link.setHttpAuthenticationInfo(user, password);
        },
        py::arg("http_user"), py::arg("http_password"),
        "\n"
        "    Set HTTP authentication information.\n"
        "\n"
        "    :param http_user: user name\n"
        "    :param http_password: password\n");
    // Same cast as in makeInit: the unsigned Python value keeps its bits in the signed flag type;
    // clear_flag and test_flag do the same.
    cls.def(
        "set_flag", [](L& link, std::uint32_t flag) { link.setFlag(static_cast<std::int32_t>(flag)); },
        py::arg("flag"),
        "\n"
        "    Set a connection flag.\n"
        "\n"
        "    :param flag: flag to set (e.g. from :class:`quavel_link.QuavelLinkConnectionFlags`)\n");
    cls.def(
        "clear_flag", [](L& link, std::uint32_t flag) { link.clearFlag(static_cast<std::int32_t>(flag)); },
        py::arg("flag"),
        "\n"
        "    Clear a connection flag.\n"
        "\n"
        "    :param flag: flag to clear (e.g. from :class:`quavel_link.QuavelLinkConnectionFlags`)\n");
    cls.def(
        "test_flag", [](const L& link, std::uint32_t flag) { return link.testFlag(static_cast<std::int32_t>(flag)); },
        py::arg("flag"),
        "\n"
        "    Test if a connection flag is set.\n"
        "\n"
        "    :param flag: flag to test (e.g. from :class:`quavel_link.QuavelLinkConnectionFlags`)\n"
        "    :returns: True if the flag is set\n");
    // Runs with the lock held; per its docstring the configuration only affects a later connect
    // that uses the USE_SSL flag.
    cls.def(
        "ssl_set_tls_configuration",
        [](L& link, const TlsConfiguration& configuration) { link.sslSetTlsConfiguration(configuration); },
        py::arg("tls_configuration"),
        "\n"
        "    Set the TLS configuration used when connecting with the USE_SSL flag.\n"
        "\n"
        "    Configures trusted CA files, in-memory CA certificates, pinned certificate fingerprints and an\n"
        "    optional custom validation hostname. Call before :meth:`connect`.\n"
        "\n"
        "    :param tls_configuration: a :class:`quavel_link.TlsConfiguration` object\n");
    // The library's last result is wrapped in a new TlsVerificationResult, so Python gets its own
    // object and not a view into the link.
    cls.def(
        "ssl_get_last_verification_result",
        [](const L& link) { return TlsVerificationResult(link.sslGetLastVerificationResult()); },
        "\n"
        "    Get the result of the last TLS verification.\n"
        "\n"
        "    :returns: :class:`quavel_link.TlsVerificationResult` object\n");
}

// Binds only the methods that raise, plus the switches that control which do_job errors raise;
// every other name resolves to the QuavelLink binding through the Python base class.
void defineLinkExc(LinkExcClass& cls) {
    using L = QuavelLinkExc;
    using Job = AbstractMeasurementJob;

    cls.def(makeInit<QuavelLinkExc>(), py::arg("hostname"), py::arg("port") = "1994", py::arg("flags") = 0u,
            py::arg("http_user") = "", py::arg("http_password") = "", kInitExcDoc);
    // Bound again with L as QuavelLinkExc, so link.doJob resolves against the raising class and
    // not against the base binding's QuavelLink.
    cls.def(
        "do_job", [](L& link, Job& job) { return interruptible(link, [&] { return link.doJob(job); }); },
        py::arg("job"),
        "\n"
        "    Perform a job.\n"
        "\n"
        "    :param job: job object\n"
        "    :returns: :class:`quavel_link.ErrorObject` (falsy if the job was successful)\n"
        "    :raises QuavelLinkException: if the job failed\n");
    cls.def(
        "wait_for_job_to_finish",
        [](L& link, Job& job) { return interruptible(link, [&] { return link.waitForJobToFinish(job); }); },
        py::arg("job"),
        "\n"
        "    Wait for a job to finish\n"
        "\n"
        "    :param job: job object\n"
        "    :returns: :class:`quavel_link.ErrorObject` (falsy if the job was successful)\n"
        "    :raises QuavelLinkException: if the job failed\n");
    cls.def(
        "get_job_result_data",
        [](L& link, Job& job) {
            // valueOrThrow raises QuavelLinkException for a failed Expected. After a Ctrl-C,
            // interruptibleWith has already thrown, so valueOrThrow is not reached.
            return valueOrThrow(interruptible(link, [&] { return link.getJobResultData(job); }));
        },
        py::arg("job"),
        "\n"
        "    Get the result data from a previously executed job.\n"
        "\n"
        "    :param job: job object\n"
        "    :returns: :class:`quavel_link.DataSet` (e.g. :class:`quavel_link.EisDataset`/:class:`quavel_link.DcDataset`)\n"
        "    :raises QuavelLinkException: if retrieval failed or job did not finish successfully\n");
    cls.def(
        "get_job_info_list",
        [](L& link, bool excludeFinished) {
            // The Expected is unwrapped with the lock held again, so a failure raises
            // QuavelLinkException in the calling Python thread.
            return valueOrThrow(withoutInterpreterLock([&] { return link.getJobInfoList(excludeFinished); }));
        },
        py::arg("exclude_finished_jobs") = false,
        "\n"
        "    Get job info list\n"
        "\n"
        "    :param exclude_finished_jobs: If True, finished jobs are excluded\n"
        "    :returns: list of :class:`quavel_link.JobInfo` objects\n"
        "    :raises QuavelLinkException: if retrieval failed\n");
    cls.def(
        "get_job_info", [](L& link, Job& job) { return valueOrThrow(withoutInterpreterLock([&] { return link.getJobInfo(job); })); },
        py::arg("job"),
        "\n"
        "    Get job info for a specific job\n"
        "\n"
        "    :param job: job object\n"
        "    :returns: :class:`quavel_link.JobInfo`\n"
        "    :raises QuavelLinkException: if retrieval failed\n");
    // Same body as the base binding: parameter problems still come back as an ErrorObject and do
    // not raise.
    cls.def(
        "check_job_parameters", [](L& link, Job& job) { return withoutInterpreterLock([&] { return link.checkJobParameters(job); }); },
        py::arg("job"),
        "\n"
        "    Check job parameters before execution.\n"
        "\n"
        "    :param job: job object\n"
        "    :returns: :class:`quavel_link.ErrorObject` (falsy if parameters are valid)\n");
    // Bound directly to member functions, so they run with the interpreter lock held and take the
    // ErrorCodeEnum argument as given.
    cls.def("suppress_do_job_exception", &L::suppressDoJobException, py::arg("code"),
            "\n"
            "        Suppress raising an exception in :meth:`do_job` for a specific error code.\n"
            "\n"
            "        :param code: :class:`quavel_link.ErrorCodeEnum` to suppress\n"
            "    ");
    cls.def("enable_do_job_exception", &L::enableDoJobException, py::arg("code"),
            "\n"
            "        Re-enable raising an exception in :meth:`do_job` for a specific error code.\n"
            "\n"
            "        :param code: :class:`quavel_link.ErrorCodeEnum` to enable\n"
            "    ");
    cls.def("is_do_job_exception_suppressed", &L::isDoJobExceptionSuppressed, py::arg("code"),
            "\n"
            "        Check whether :meth:`do_job` exception throwing is suppressed for a specific error code.\n"
            "\n"
            "        :param code: :class:`quavel_link.ErrorCodeEnum` to check\n"
            "        :returns: True if the error code is currently suppressed\n"
            "    ");
    cls.def(
        "get_own_connection_info",
        [](L& link) { return valueOrThrow(withoutInterpreterLock([&] { return link.getOwnConnectionInfo(); })); },
        "\n"
        "    Get information about the own WebSocket connection to the ECW.\n"
        "\n"
        "    :returns: :class:`quavel_link.WebsocketConnectionInfo`\n"
        "    :raises QuavelLinkException: if retrieval failed\n");
    cls.def(
        "get_ecw_connection_list",
        [](L& link) { return valueOrThrow(withoutInterpreterLock([&] { return link.getEcwConnectionList(); })); },
        "\n"
        "    Get list of all active WebSocket connections to the ECW.\n"
        "\n"
        "    :returns: list of :class:`quavel_link.WebsocketConnectionInfo`\n"
        "    :raises QuavelLinkException: if retrieval failed\n");
    // Returns the ErrorObject like the base binding, and its docstring is kDropDoc with a raises
    // line added.
    cls.def(
        "drop_ecw_connection",
        [](L& link, const WebsocketConnectionInfo& connection) {
            return withoutInterpreterLock([&] { return link.dropEcwConnection(connection); });
        },
        py::arg("connection_info"),
        (std::string(kDropDoc) + "    :raises QuavelLinkException: if the operation failed\n").c_str());
}

}  // namespace

// QuavelLinkExc is created after QuavelLink because it names that class as its Python base, and
// pybind11 needs the base type to exist first.
void register_link_classes(Registration& r, py::module_& m) {
    LinkClass link(m, "QuavelLink");
    LinkExcClass linkExc(m, "QuavelLinkExc");
    // Registers stopLiveLinks with the interpreter exit, so that calls under way on daemon threads
    // are ended before the interpreter goes.
    atInterpreterExit(&stopLiveLinks);
    // Captured by value and mutable so that def can be called on the copies, which are handles to
    // the same two Python types.
    r.members([link, linkExc]() mutable {
        defineLink(link);
        defineLinkExc(linkExc);
    });
}

}  // namespace quavel::python
