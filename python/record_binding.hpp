#pragma once

// Records that only the library fills: no Python constructor, one read-only property per field.

#include "registrations.hpp"

#include <pybind11/pybind11.h>

namespace quavel::python {

namespace py = pybind11;

template <class T, class M>
struct RecordField {
    const char* name;
    M T::*member;
    const char* doc;
};

template <class T, class M>
RecordField<T, M> field(const char* name, M T::*member, const char* doc = nullptr) {
    return {name, member, doc};
}

// Class-typed fields (lists of records) are handed out as views that keep the owner alive;
// everything else is converted anew at every read.
template <class T, class... M>
py::class_<T> readOnlyRecord(Registration& r, py::handle scope, const char* name, const char* doc,
                             RecordField<T, M>... fields) {
    py::class_<T> cls(scope, name, doc);
    r.members([cls, fields...]() mutable { (cls.def_readonly(fields.name, fields.member, fields.doc), ...); });
    return cls;
}

}  // namespace quavel::python
