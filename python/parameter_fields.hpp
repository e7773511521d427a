#pragma once

// A field of a parameter structure as the Python side sees it: keyword and attribute name, member,
// and the keyword's default where it has one. Units list them in declaration order.

#include <pybind11/pybind11.h>

#include <utility>

namespace quavel::python {

namespace py = pybind11;

template <class P, class T>
struct ParameterField {
    using Structure = P;
    using Type = T;
    const char* name;
    T P::*member;

    py::arg arg() const { return py::arg(name); }
};

// A field whose keyword has a default value.
template <class P, class T>
struct DefaultedParameterField : ParameterField<P, T> {
    T defaultValue;

    py::arg_v arg() const { return py::arg_v(this->name, defaultValue); }
};

template <class P, class T>
ParameterField<P, T> parameterField(const char* name, T P::*member) {
    return {name, member};
}

template <class P, class T>
DefaultedParameterField<P, T> parameterField(const char* name, T P::*member, T defaultValue) {
    return {{name, member}, std::move(defaultValue)};
}

}  // namespace quavel::python
