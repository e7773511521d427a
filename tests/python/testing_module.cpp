// Test-only companion of _quavel_link: hands error objects to Python the way library calls
// will, so the bindings can be tested without a device. Built with the tests, never installed.
#include "quavel_json_common/json_common/logging/error_factory.hpp"
#include "quavel_json_common/json_common/logging/error_object.hpp"

#include "conversions.hpp"

#include <boost/json.hpp>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <thread>

namespace py = pybind11;
using namespace quavel;

namespace {

ErrorParameter toParameter(py::handle value) {
    if (PyBool_Check(value.ptr())) {
        return ErrorParameter(std::in_place_index<0>, value.ptr() == Py_True);
    }
    if (PyFloat_Check(value.ptr())) {
        return ErrorParameter(std::in_place_index<1>, py::cast<double>(value));
    }
    if (PyLong_Check(value.ptr())) {
        if (py::cast<py::int_>(value) > py::int_(INT64_MAX)) {
            return ErrorParameter(std::in_place_index<3>, py::cast<std::uint64_t>(value));
        }
        return ErrorParameter(std::in_place_index<2>, py::cast<std::int64_t>(value));
    }
    return ErrorParameter(std::in_place_index<4>, py::cast<std::string>(value));  // str, or bytes as they are
}

}  // namespace

PYBIND11_MODULE(_quavel_link_testing, m) {
    py::module_::import("_quavel_link");

    m.def("make_error", [](std::uint64_t number, std::string message, const py::list& parameters) {
        ErrorObject error(static_cast<ErrorCodeEnum>(number), std::move(message));
        for (auto parameter : parameters) {
            error.message_parameters.push_back(toParameter(parameter));
        }
        return error;
    });
    m.def("default_error", [] { return ErrorObject(); });
    m.def("error_from_json", [](const std::string& text) {
        return boost::json::value_to<ErrorObject>(boost::json::parse(text));
    });
    m.def("error_to_json", [](const ErrorObject& error) { return boost::json::serialize(boost::json::value_from(error)); });
    m.def("buffer_to_bytes", [](const py::buffer& buffer) {
        auto bytes = quavel::python::bufferToByteVector(buffer);
        return py::bytes(reinterpret_cast<const char*>(bytes.data()), static_cast<py::ssize_t>(bytes.size()));
    });
    m.def("expected_list", [](bool ok) -> py::object {
        if (ok) {
            return quavel::python::expectedToUnion(Expected<std::vector<int>>(std::vector<int>{1, 2, 3}));
        }
        return quavel::python::expectedToUnion(
            Expected<std::vector<int>>(ErrorFactory::makeError<ErrorCodeEnum::JSON_OBJECT_EXPECTED>()));
    });
    m.def("bytes_or_error", [](bool ok) {
        std::vector<std::uint8_t> data{1, 2, 3};
        return quavel::python::bytesOrError(data, ok ? ErrorObject() : ErrorFactory::makeError<ErrorCodeEnum::OUT_OF_MEMORY>());
    });
    // Calls `callable` `count` times from a library-style thread that has no Python thread state.
    m.def("call_from_thread", [](py::object callable, int count) {
        quavel::python::PythonCallable adapter(std::move(callable));
        {
            py::gil_scoped_release release;
            std::thread worker([&adapter, count] {
                for (int i = 0; i < count; ++i) {
                    adapter(i, std::string("text"), ErrorFactory::makeError<ErrorCodeEnum::OUT_OF_MEMORY>());
                }
                adapter(std::string("\xff\xfe invalid utf-8"));
            });
            worker.join();
        }
    });
    m.def("timed_out_error", [] {
        return boost::json::value_to<ErrorObject>(
            boost::json::value(ErrorFactory::makeJsonError<ErrorCodeEnum::OPERATION_TIMED_OUT>()));
    });
}
