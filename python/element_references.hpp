#pragma once

// Lists stored inside a record go to Python as views of their elements that keep the record's
// Python object alive. Replacing such a list would free what the views show, so the viewed
// elements are first moved aside into storage that the views co-own.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/typing.h>

#include <memory>
#include <utility>
#include <vector>

namespace quavel::python {

namespace py = pybind11;

// A new list of views of `elements`, each keeping `owner` (the Python object holding them) alive.
template <class T>
py::typing::List<T> elementViews(std::vector<T>& elements, py::handle owner) {
    py::typing::List<T> list;
    for (T& element : elements) {
        list.append(py::cast(&element, py::return_value_policy::reference_internal, owner));
    }
    return list;
}

// Replaces `elements` by `replacement`. Python views of the current elements keep showing them
// (they are moved aside and owned by the views); views of their own lists stay valid too, as
// they keep the element views alive and moving a vector keeps its buffer.
template <class T>
void replaceViewedElements(std::vector<T>& elements, std::vector<T> replacement) {
    const py::detail::type_info* type = py::detail::get_type_info(typeid(T));
    std::vector<py::handle> views;
    if (type != nullptr) {
        for (const T& element : elements) {
            if (py::handle view = py::detail::get_object_handle(&element, type)) {
                views.push_back(view);
            }
        }
    }
    if (views.empty()) {
        elements = std::move(replacement);
        return;
    }
    using Retired = std::shared_ptr<std::vector<T>>;
    auto retired = std::make_shared<std::vector<T>>();
    auto holder = std::make_unique<Retired>(retired);
    py::capsule keeper(holder.get(), [](void* p) { delete static_cast<Retired*>(p); });
    holder.release();
    for (py::handle view : views) {
        py::detail::keep_alive_impl(view, keeper);
    }
    retired->swap(elements);
    elements = std::move(replacement);
}

// A read-write list property of `Owner` whose reads are views and whose writes store copies.
template <class Class, class Owner, class T>
void defElementList(Class& cls, const char* name, std::vector<T> Owner::*member, const char* doc) {
    cls.def_property(
        name,
        [member](py::handle self) -> py::typing::List<T> {
            return elementViews(self.cast<Owner&>().*member, self);
        },
        [member](Owner& owner, std::vector<T> elements) { replaceViewedElements(owner.*member, std::move(elements)); },
        doc);
}

}  // namespace quavel::python
