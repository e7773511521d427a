#include "link_bindings.hpp"

#include "quavel_json_common/json_common/logging/error_object.hpp"
#include "quavel_link_json/quavel_link.hpp"

#include <exception>
#include <string>

namespace quavel::python {

namespace {

// The exception type lives for the whole process, as its translator does.
PYBIND11_CONSTINIT py::gil_safe_call_once_and_store<py::object> exceptionType;

void translate(std::exception_ptr pending) {
    try {
        if (pending) {
            std::rethrow_exception(pending);
        }
    } catch (const QuavelLinkException& e) {
        const py::object& type = exceptionType.get_stored();
        const std::string message = e.what();
        try {
            // The text of str() of the error object, whatever bytes the error holds.
            py::object instance = type(readableMessage(e.error));
            instance.attr("error") = py::cast(e.error);
            PyErr_SetObject(type.ptr(), instance.ptr());
        } catch (py::error_already_set&) {
            // Raise the class with the text alone; an undecodable text must not hide the failure.
            py::object text = py::reinterpret_steal<py::object>(
                PyUnicode_DecodeUTF8(message.data(), static_cast<py::ssize_t>(message.size()), "replace"));
            if (text) {
                PyErr_SetObject(type.ptr(), text.ptr());
            } else {
                PyErr_SetString(type.ptr(), "");
            }
        }
    }
}

}  // namespace

void register_link_exception(py::module_& m) {
    bool created = false;
    exceptionType.call_once_and_store_result([&] {
        const std::string qualified = py::cast<std::string>(m.attr("__name__")) + ".QuavelLinkException";
        PyObject* type = PyErr_NewException(qualified.c_str(), PyExc_Exception, nullptr);
        if (type == nullptr) {
            throw py::error_already_set();
        }
        created = true;
        return py::reinterpret_steal<py::object>(type);
    });
    const py::object& type = exceptionType.get_stored();
    type.attr("__doc__") = "Base class for all QuavelLink exceptions.";
    m.attr("QuavelLinkException") = type;
    if (created) {
        py::register_exception_translator(&translate);
    }
}

}  // namespace quavel::python
