/*
 * Exposes the library's error type to Python. It also exposes an empty class named ErrorParameter
 * whose two functions turn any Python value into the ErrorParameter variant and print it. A Python
 * value passes through parameterFromPython into the variant, then through parameterText or
 * parameterRepr into a string. The ErrorObject methods read its fields and forward equality, truth
 * and formatting to the C++ operators and to readableMessage. init_error_object creates both class
 * objects at once and hands their method definitions to r.members in a deferred callback.
 */
#include "registrations.hpp"

#include "conversions.hpp"

#include "quavel_json_common/json_common/logging/error_object.hpp"

#include <fmt/format.h>
#include <pybind11/stl.h>

#include <cstring>
#include <string>

namespace quavel::python {

namespace {

// Owner of the two text functions of a message parameter; never instantiated.
struct ErrorParameterScope {};

// Formats each alternative by its type. A bool gives "true" or "false", a double gets six decimals
// and a string is returned as it is. Every other alternative, in practice the two integer types,
// goes through fmt's default format.
std::string parameterText(const ErrorParameter& parameter) {
    return std::visit(
        [](const auto& value) -> std::string {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, bool>) {
                return value ? "true" : "false";
            } else if constexpr (std::is_same_v<T, double>) {
                // For example, 2.5 gives "2.500000" and 1e-7 gives "0.000000".
                return fmt::format("{:.6f}", value);
            } else if constexpr (std::is_same_v<T, std::string>) {
                return value;
            } else {
                return fmt::format("{}", value);
            }
        },
        parameter);
}

// Matches on the type's name string, so numpy booleans are recognised without importing numpy;
// either spelling of the name is accepted.
bool isNumpyBool(py::handle value) {
    const char* name = Py_TYPE(value.ptr())->tp_name;
    return std::strcmp(name, "numpy.bool_") == 0 || std::strcmp(name, "numpy.bool") == 0;
}

// A Python value as a message parameter: the alternatives in their order, first without
// implicit conversion (so an int is signed while it fits, unsigned above), then the boolean
// with conversion (None, and anything with a numeric truth value).
ErrorParameter parameterFromPython(py::handle value) {
    // Booleans come first because Python's bool is a subclass of int and would otherwise pass
    // PyIndex_Check below and become an integer.
    if (PyBool_Check(value.ptr()) || isNumpyBool(value)) {
        // Alternative indices as used throughout this function: 0 bool, 1 double, 2 signed 64-bit,
        // 3 unsigned 64-bit, 4 string.
        return ErrorParameter(std::in_place_index<0>, PyObject_IsTrue(value.ptr()) == 1);
    }
    if (PyFloat_Check(value.ptr())) {
        return ErrorParameter(std::in_place_index<1>, PyFloat_AsDouble(value.ptr()));
    }
    // PyIndex_Check accepts any object with __index__, such as numpy integers. PyNumber_Index
    // gives a new reference, which the py::object steals and releases.
    if (PyIndex_Check(value.ptr())) {
        py::object index = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
        if (!index) {
            throw py::error_already_set();
        }
        int overflow = 0;
        // A result of -1 is ambiguous, so only -1 together with a pending error counts as failure.
        // A genuine -1 stays a signed value.
        const long long signedValue = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
        if (overflow == 0 && !(signedValue == -1 && PyErr_Occurred())) {
            return ErrorParameter(std::in_place_index<2>, static_cast<std::int64_t>(signedValue));
        }
        // Clears the overflow or conversion error so that it does not leak into the following
        // checks or a later Python call.
        PyErr_Clear();
        // Only positive overflow retries as unsigned. For example, 2**63 becomes the unsigned
        // 9223372036854775808, while 2**64 and anything below the int64 minimum fall through to
        // the checks below.
        if (overflow > 0) {
            const unsigned long long unsignedValue = PyLong_AsUnsignedLongLong(index.ptr());
            if (!(unsignedValue == static_cast<unsigned long long>(-1) && PyErr_Occurred())) {
                return ErrorParameter(std::in_place_index<3>, static_cast<std::uint64_t>(unsignedValue));
            }
            PyErr_Clear();
        }
    }
    // The str is converted by pybind11's string caster into a UTF-8 std::string.
    if (PyUnicode_Check(value.ptr())) {
        return ErrorParameter(std::in_place_index<4>, py::cast<std::string>(value));
    }
    // None maps to false, the same boolean alternative as a falsy value.
    if (value.is_none()) {
        return ErrorParameter(std::in_place_index<0>, false);
    }
    // The type's nb_bool slot is called directly; it returns -1 on error. In that case the error
    // is cleared and the type_error below is raised instead.
    auto* number = Py_TYPE(value.ptr())->tp_as_number;
    if (number != nullptr && number->nb_bool != nullptr) {
        const int truth = number->nb_bool(value.ptr());
        if (truth == 0 || truth == 1) {
            return ErrorParameter(std::in_place_index<0>, truth == 1);
        }
        PyErr_Clear();
    }
    throw py::type_error("incompatible function arguments: expected bool, float, int or str");
}

// Strings are wrapped in double quotes and other values are not. For example, "abc" gives
// ErrorParameter("abc") and 3 gives ErrorParameter(3).
std::string parameterRepr(const ErrorParameter& parameter) {
    if (std::holds_alternative<std::string>(parameter)) {
        return "ErrorParameter(\"" + std::get<std::string>(parameter) + "\")";
    }
    return "ErrorParameter(" + parameterText(parameter) + ")";
}

}  // namespace

void init_error_object(Registration& r, py::module_& m) {
    // The Python name ErrorParameter belongs to the empty scope struct, not to the C++ variant;
    // the class only carries the two functions below.
    py::class_<ErrorParameterScope> parameter(m, "ErrorParameter");
    py::class_<ErrorObject> error(m, "ErrorObject", "\n    Class which contains information about an error.\n");
    // Both class handles are captured by value and the lambda is mutable, because def modifies the
    // handle it is called on.
    r.members([parameter, error]() mutable {
        // The handle takes the first argument as it stands, with no check that it is an
        // ErrorParameter. A call through the class such as ErrorParameter.__str__(2.5) therefore
        // formats 2.5, giving "2.500000".
        parameter.def("__str__", [](py::handle value) { return parameterText(parameterFromPython(value)); })
            .def("__repr__", [](py::handle value) { return parameterRepr(parameterFromPython(value)); });

        // The two __eq__ overloads are tried in the order defined, ErrorObject first, then bool.
        // The bool overload compares the object's truth, so error == False holds exactly when
        // bool(error) is False.
        error.def(
                "get_error_code_enum", [](const ErrorObject& e) { return e.number; },
                "\n    Get the error code enum.\n\n    :returns: error code\n")
            .def(
                "get_message_format_string", [](const ErrorObject& e) { return e.message; },
                "\n    Get the format string for the error message.\n\n    :returns: format string\n")
            .def(
                "get_message_parameters", [](const ErrorObject& e) { return e.message_parameters; },
                "\n    Get the parameters for formatting the error message.\n\n    :returns: list with the parameters\n")
            .def(
                "get_message_formatted", [](const ErrorObject& e) { return readableMessage(e); },
                "\n    Get the formatted error message.\n\n    :returns: formatted error message\n")
            .def(
                "__eq__", [](const ErrorObject& a, const ErrorObject& b) { return a == b; }, py::is_operator(),
                "\n    Compare two ErrorObject instances for equality.\n\n"
                "    :returns: True if the objects are equal, False otherwise\n")
            .def(
                "__eq__", [](const ErrorObject& a, bool b) { return static_cast<bool>(a) == b; }, py::is_operator(),
                "\n    Compare ErrorObject with a boolean.\n\n"
                "    Allows patterns like ``error == False`` to check for success.\n\n"
                "    :returns: True if the boolean representation matches\n")
            .def(
                "__ne__", [](const ErrorObject& a, const ErrorObject& b) { return !(a == b); }, py::is_operator(),
                "\n    Compare two ErrorObject instances for inequality.\n\n"
                "    :returns: True if the objects are not equal, False otherwise\n")
            .def(
                "is_none", [](const ErrorObject& e) { return e.isNone(); },
                "\n    Check if the error code is NONE (no error).\n\n"
                "    :returns: True if the error code is NONE, False otherwise\n")
            .def(
                "__bool__", [](const ErrorObject& e) { return static_cast<bool>(e); },
                "\n    Convert ErrorObject to boolean.\n\n    :returns: True if the error code is not NONE, False otherwise\n")
            .def(
                "__str__", [](const ErrorObject& e) { return readableMessage(e); },
                "\n    Get string representation of the ErrorObject.\n\n    :returns: formatted error message\n");
    });
}

}  // namespace quavel::python
