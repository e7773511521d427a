/*
 * Exposes QuavelLinkEventHandler to Python through static factory methods that each wrap a Python
 * callable into a library event handler. Most factories go through addFactory, which hands the
 * library a CallbackAdapter; each adapter copy shares one callable and calls it only when a
 * CallbackGate opens. Live DC rows take their own path: RowsToPython reads the raw JSON event,
 * builds nested float lists with the C API under HeldInterpreterLock and calls the function
 * directly. doc assembles each factory's docstring from a summary, an optional paragraph, the
 * callback signature and kReturns. register_event_handler installs the interpreter exit handler
 * before creating the class and defers the method definitions to r.members.
 */
#include "interpreter_lock.hpp"
#include "link_bindings.hpp"

#include "quavel_link_json/events/quavel_link_event_handler.hpp"

#include <pybind11/stl.h>
#include <pybind11/typing.h>

#include <boost/json/value_to.hpp>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quavel::python {

// A float that a callback receives, shown in signatures as "float" (a float taken as an argument
// is shown as "typing.SupportsFloat").
class ReceivedFloat : public py::object {
public:
    using py::object::object;
};

}  // namespace quavel::python

namespace pybind11::detail {

// Changes only the name pybind11 prints in signatures. The argument type of the rows callback then
// reads list[list[float]].
template <>
struct handle_type_name<quavel::python::ReceivedFloat> {
    static constexpr auto name = const_name("float");
};

}  // namespace pybind11::detail

namespace quavel::python {

namespace {

using Handler = QuavelLinkEventHandler;
using HandlerPtr = std::shared_ptr<QuavelLinkEventHandler>;

// The typed callback handed to the library. The callable is shared, so the copies that the
// library makes on its own threads need no interpreter lock.
struct CallbackAdapter {
    // Held as a pointer to const, so copying the adapter copies only the shared pointer.
    std::shared_ptr<const PythonCallable> callable;

    template <class... Args>
    void operator()(const Args&... args) const noexcept {
        // The callable runs only when the gate converts to true; otherwise the event is dropped
        // silently.
        CallbackGate gate;
        if (gate) {
            // Events arrive on the I/O thread only: it keeps its thread state from one event to
            // the next instead of making one per event.
            keepThreadState();
            (*callable)(args...);
        }
    }
};

// Moves the function into shareCallable, so the adapter and all its copies share one callable.
CallbackAdapter adapt(py::function callable) {
    return CallbackAdapter{shareCallable(std::move(callable))};
}

// Whether the records' conversion would take every row: an array of arrays of numbers.
bool rowsOfNumbers(const boost::json::array& rows) noexcept {
    // An empty array passes, and rows of different lengths pass. For example, [[1,2],[3]] is
    // accepted and [[1,"a"]] or [1,2] is refused.
    for (const auto& row : rows) {
        const auto* cells = row.if_array();
        if (cells == nullptr) {
            return false;
        }
        for (const auto& cell : *cells) {
            if (!cell.is_number()) {
                return false;
            }
        }
    }
    return true;
}

// A new list of lists of floats, or null with the Python error set.
PyObject* rowsToList(const boost::json::array& rows) noexcept {
    // PyList_New fills the slots with null, so Py_DECREF on a partly filled outer list releases
    // only the inner lists already stored.
    PyObject* list = PyList_New(static_cast<Py_ssize_t>(rows.size()));
    if (list == nullptr) {
        return nullptr;
    }
    Py_ssize_t r = 0;
    for (const auto& row : rows) {
        // get_array is safe here only because rowsOfNumbers has already confirmed that every row
        // is an array.
        const auto& cells = row.get_array();
        PyObject* values = PyList_New(static_cast<Py_ssize_t>(cells.size()));
        if (values == nullptr) {
            Py_DECREF(list);
            return nullptr;
        }
        // The inner list is stored before it is filled, so a failure further on releases it
        // through the outer list. PyList_SET_ITEM steals the reference.
        PyList_SET_ITEM(list, r++, values);
        Py_ssize_t c = 0;
        for (const auto& cell : cells) {
            // to_number<double> also converts integer cells. Its precondition, that the cell is a
            // number, was checked by rowsOfNumbers.
            PyObject* number = PyFloat_FromDouble(cell.to_number<double>());
            if (number == nullptr) {
                Py_DECREF(list);
                return nullptr;
            }
            PyList_SET_ITEM(values, c++, number);
        }
    }
    return list;
}

// Live rows from the event's values straight to Python lists of floats: the same calls and
// refusals as the library's rows handler, without its records in between.
struct RowsToPython {
    std::shared_ptr<const PythonCallable> callable;

    // An event with no "data", with "data" that is not an array, or with no rows calls nothing.
    void operator()(const boost::json::object& event) const {
        const auto* data = event.if_contains("data");
        if (data == nullptr || !data->is_array()) {
            return;
        }
        const auto& rows = data->get_array();
        if (rows.empty()) {
            return;
        }
        // For invalid rows, value_to is run only for its exception, which leaves this operator and
        // reaches the library as the records' conversion error would.
        if (!rowsOfNumbers(rows)) {
            // The records' conversion reports what is wrong, as for the other handlers.
            (void)boost::json::value_to<std::vector<std::vector<double>>>(*data);
            return;
        }
        // The call goes through the raw pointer with the C API; a null held object means there is
        // nothing to call.
        PyObject* function = callable->object().ptr();
        if (function == nullptr) {
            return;
        }
        CallbackGate gate;
        if (!gate) {
            return;
        }
        keepThreadState();
        // The interpreter lock is held both while the lists are built and during the call, because
        // both touch Python objects.
        HeldInterpreterLock lock;
        if (PyObject* list = rowsToList(rows)) {
            // The list is passed as the single positional argument. The call's result is discarded
            // and both references are released.
            PyObject* result = PyObject_Vectorcall(function, &list, 1, nullptr);
            Py_XDECREF(result);
            Py_DECREF(list);
        }
        // The callable's exceptions end its call only.
        PyErr_Clear();
    }
};

// Wraps RowsToPython in the library's Callback type and registers it for LIVE_DATA_ROWS. The
// function is shared through shareCallable as in adapt.
HandlerPtr makeRowsHandler(py::function callable) {
    auto callback = std::make_shared<Handler::Callback>(RowsToPython{shareCallable(std::move(callable))});
    return std::make_shared<Handler>(EventTypeEnum::LIVE_DATA_ROWS, std::move(callback), true);
}

constexpr const char* kReturns = "    :returns: event handler to pass to :meth:`QuavelLink.set_event_handler`\n";

// For example, doc("S.", nullptr, "callable(X)") gives "\n    S.\n\n    :param callback:
// callable(X)\n" followed by kReturns. A paragraph supplies its own indentation and trailing
// newline, and one more newline is added after it.
std::string doc(const char* summary, const char* paragraph, const char* callback) {
    std::string text = "\n    ";
    text += summary;
    text += "\n\n";
    if (paragraph != nullptr) {
        text += paragraph;
        text += "\n";
    }
    text += "    :param callback: ";
    text += callback;
    text += "\n";
    text += kReturns;
    return text;
}

// Callable is the py::typing type that fixes the Python signature shown for the argument. It is
// moved into a plain function for adapt, and the factory receives the adapter.
template <class Factory, class Callable>
void addFactory(py::class_<Handler, HandlerPtr>& cls, const char* name, Factory factory, const std::string& text) {
    cls.def_static(
        name, [factory](Callable callback) { return factory(adapt(std::move(callback))); }, py::arg("callback"),
        text.c_str());
}

// Every factory except the live rows one goes through addFactory. The rows factory is defined
// inline because it builds its handler from the raw event instead of an adapter.
void defineEventHandler(py::class_<Handler, HandlerPtr>& cls) {
    namespace t = py::typing;

    addFactory<decltype(&Handler::makeLiveDataHeaderEventHandler), t::Callable<void(LiveDataHeader, JobInfo)>>(
        cls, "make_live_data_header_event_handler", &Handler::makeLiveDataHeaderEventHandler,
        doc("Create an event handler for DC live data headers.", nullptr,
            "callable(:class:`quavel_link.LiveDataHeader`, :class:`quavel_link.JobInfo`)"));
    addFactory<decltype(&Handler::makeLiveDataHeaderEisEventHandler),
               t::Callable<void(LiveDataHeaderEis, JobInfo)>>(
        cls, "make_live_data_header_eis_event_handler", &Handler::makeLiveDataHeaderEisEventHandler,
        doc("Create an event handler for EIS live data headers.", nullptr,
            "callable(:class:`quavel_link.LiveDataHeaderEis`, :class:`quavel_link.JobInfo`)"));
    cls.def_static(
        "make_live_data_rows_event_handler",
        [](t::Callable<void(t::List<t::List<ReceivedFloat>>)> callback) { return makeRowsHandler(std::move(callback)); },
        py::arg("callback"),
        doc("Create an event handler for DC live data rows.",
            "    The rows are described by the event "
            ":meth:`QuavelLinkEventHandler.make_live_data_header_event_handler`.\n",
            "callable(list[list[float]])")
            .c_str());
    addFactory<decltype(&Handler::makeLiveDataRowEisEventHandler), t::Callable<void(LiveDataRowEis)>>(
        cls, "make_live_data_row_eis_event_handler", &Handler::makeLiveDataRowEisEventHandler,
        doc("Create an event handler for EIS live data rows.",
            "    The rows are described by the event "
            ":meth:`QuavelLinkEventHandler.make_live_data_header_eis_event_handler`.\n",
            "callable(:class:`quavel_link.LiveDataRowEis`)"));
    addFactory<decltype(&Handler::makeLiveDataWaveEventHandler), t::Callable<void(LiveDataWavesEis)>>(
        cls, "make_live_data_wave_event_handler", &Handler::makeLiveDataWaveEventHandler,
        doc("Create an event handler for EIS live data waves.",
            "    The events deliver fragments of the wave currently being recorded for displaying the\n"
            "    running measurement, they are not needed to build the result dataset. Each fragment\n"
            "    tells where it sits inside the complete wave, see :class:`quavel_link.LiveDataWavesEis`.\n",
            "callable(:class:`quavel_link.LiveDataWavesEis`)"));
    addFactory<decltype(&Handler::makeLiveDataFinishedEventHandler), t::Callable<void(JobInfo)>>(
        cls, "make_live_data_finished_event_handler", &Handler::makeLiveDataFinishedEventHandler,
        doc("Create an event handler for live data finished events.", nullptr,
            "callable(:class:`quavel_link.JobInfo`)"));
    addFactory<decltype(&Handler::makeJobDoneEventHandler), t::Callable<void(JobInfo)>>(
        cls, "make_job_done_event_handler", &Handler::makeJobDoneEventHandler,
        doc("Create an event handler for job done events.",
            "    The event is sent once the job has left the queue, regardless of whether it finished successfully.\n"
            "    In contrast to :meth:`QuavelLinkEventHandler.make_live_data_finished_event_handler` it is also\n"
            "    sent for jobs which do not produce live data.\n",
            "callable(:class:`quavel_link.JobInfo`)"));
    addFactory<decltype(&Handler::makeJobStatusUpdateEventHandler), t::Callable<void(JobStatusEnum, JobInfo)>>(
        cls, "make_job_status_update_event_handler", &Handler::makeJobStatusUpdateEventHandler,
        doc("Create an event handler for job status updates.", nullptr,
            "callable(:class:`quavel_link.JobStatusEnum`, :class:`quavel_link.JobInfo`)"));
    addFactory<decltype(&Handler::makeJobLogMessageEventHandler),
               t::Callable<void(std::string, LogSeverityEnum, std::string, std::string)>>(
        cls, "make_job_log_message_event_handler", &Handler::makeJobLogMessageEventHandler,
        doc("Create an event handler for job-specific log messages.", nullptr,
            "callable(str, :class:`quavel_link.LogSeverityEnum`, str, str) - (job_id, severity, datetime, message)"));
    addFactory<decltype(&Handler::makeLogMessageEventHandler),
               t::Callable<void(LogSeverityEnum, std::string, std::string)>>(
        cls, "make_log_message_event_handler", &Handler::makeLogMessageEventHandler,
        doc("Create an event handler for device log messages.", nullptr,
            "callable(:class:`quavel_link.LogSeverityEnum`, str, str) - (severity, datetime, message)"));

    // Returns the event type the handler was made for, e.g. LIVE_DATA_ROWS for the rows factory.
    cls.def(
        "get_type", [](const Handler& handler) { return handler.getType(); },
        "\n    Get the event for which this handler was created.\n\n"
        "    :returns: :class:`quavel_link.EventTypeEnum` of the factory method which created the handler\n");
}

}  // namespace

void register_event_handler(Registration& r, py::module_& m) {
    // Called before the class is created, every time this registration runs.
    registerInterpreterExitHandler();
    py::class_<Handler, HandlerPtr> handler(m, "QuavelLinkEventHandler");
    // The class handle is captured by copy; defineEventHandler adds the factories when the
    // deferred members run.
    r.members([handler]() mutable { defineEventHandler(handler); });
}

}  // namespace quavel::python
