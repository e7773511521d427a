#pragma once

// Lists stored inside a record go to Python as views of their elements that keep the record's
// Python object alive. Replacing such a list would free what the views show, so the viewed
// elements are first moved aside into storage that the views co-own.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/typing.h>

#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace quavel::python {

namespace py = pybind11;

// A Python object that signatures show as the bound class T.
template <class T>
class ObjectOf : public py::object {
public:
    explicit ObjectOf(py::object object) : py::object(std::move(object)) {}
};

// Records stored in a job's parameters are read by `do_job` on another thread, without the
// interpreter lock but under the structure's lock. A view of such a record carries that lock, as
// a capsule among the objects it keeps alive; the record's attributes are read and written under
// it, and views of its own record members carry it on. Views of records that no other thread
// reads carry none.
using FieldsLock = std::function<void(const std::function<void()>&)>;

inline constexpr const char* kFieldsLockName = "quavel_link.fields_lock";

inline py::capsule fieldsLockCapsule(FieldsLock lock) {
    auto holder = std::make_unique<FieldsLock>(std::move(lock));
    py::capsule capsule(holder.get(), kFieldsLockName, [](PyObject* o) {
        delete static_cast<FieldsLock*>(PyCapsule_GetPointer(o, kFieldsLockName));
    });
    holder.release();
    return capsule;
}

// The lock capsule `view` carries, or an empty handle.
inline py::handle fieldsLockCapsuleOf(py::handle view) {
    py::handle found;
    py::detail::with_internals([&](py::detail::internals& internals) {
        auto it = internals.patients.find(view.ptr());
        if (it == internals.patients.end()) {
            return;
        }
        for (PyObject* patient : it->second) {
            if (PyCapsule_IsValid(patient, kFieldsLockName) != 0) {
                found = patient;
                return;
            }
        }
    });
    return found;
}

// The Python object of `record`, if one exists.
template <class T>
py::handle pythonHandleOf(const T& record) {
    const py::detail::type_info* type = py::detail::get_type_info(typeid(T));
    return type != nullptr ? py::detail::get_object_handle(&record, type) : py::handle();
}

// Runs f under the lock that the Python object of `record` carries, or directly without one.
template <class T, class F>
decltype(auto) underViewLock(const T& record, F&& f) {
    py::handle capsule = fieldsLockCapsuleOf(pythonHandleOf(record));
    if (!capsule) {
        return std::forward<F>(f)();
    }
    const auto& lock = *static_cast<const FieldsLock*>(PyCapsule_GetPointer(capsule.ptr(), kFieldsLockName));
    using R = decltype(f());
    if constexpr (std::is_void_v<R>) {
        lock([&] { f(); });
    } else {
        std::optional<R> result;
        lock([&] { result.emplace(f()); });
        return R(std::move(*result));
    }
}

// A new list of views of `elements`, each keeping `owner` (the Python object holding them) alive.
template <class T>
py::typing::List<T> elementViews(std::vector<T>& elements, py::handle owner) {
    py::typing::List<T> list;
    for (T& element : elements) {
        list.append(py::cast(&element, py::return_value_policy::reference_internal, owner));
    }
    return list;
}

// Call before `elements` changes: when Python views of the current elements exist, returns new
// storage that the views co-own; swap it with `elements` and they keep showing what they showed
// (views of their own lists stay valid too, as they keep the element views alive and swapping
// keeps the buffers). Without views, returns nothing.
template <class T>
std::shared_ptr<std::vector<T>> storageForViewedElements(const std::vector<T>& elements) {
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
        return nullptr;
    }
    using Retired = std::shared_ptr<std::vector<T>>;
    auto retired = std::make_shared<std::vector<T>>();
    auto holder = std::make_unique<Retired>(retired);
    py::capsule keeper(holder.get(), [](void* p) { delete static_cast<Retired*>(p); });
    holder.release();
    for (py::handle view : views) {
        py::detail::keep_alive_impl(view, keeper);
    }
    return retired;
}

// Swaps `elements` with the storage storageForViewedElements returned for them, if any.
template <class T>
void moveViewedElementsTo(const std::shared_ptr<std::vector<T>>& storage, std::vector<T>& elements) {
    if (storage) {
        storage->swap(elements);
    }
}

// Replaces `elements` by `replacement`; Python views of the current elements keep showing them.
template <class T>
void replaceViewedElements(std::vector<T>& elements, std::vector<T> replacement) {
    moveViewedElementsTo(storageForViewedElements(elements), elements);
    elements = std::move(replacement);
}

// A read-write attribute of a record class, read and written under the lock its view carries.
template <class Class, class T, class D>
void defRecordField(Class& cls, const char* name, D T::*member, const char* doc) {
    cls.def_property(
        name,
        py::cpp_function([member](const T& record) -> D { return underViewLock(record, [&] { return record.*member; }); },
                         py::is_method(cls)),
        py::cpp_function([member](T& record, const D& value) { underViewLock(record, [&] { record.*member = value; }); },
                         py::is_method(cls)),
        doc);
}

// The same for a member that is a bound record itself: reading gives a view of it that keeps the
// record's Python object alive and carries its lock on.
template <class Class, class T, class D>
void defRecordMember(Class& cls, const char* name, D T::*member, const char* doc) {
    cls.def_property(
        name,
        py::cpp_function(
            [member](T& record) {
                py::handle owner = pythonHandleOf(record);
                py::object view = py::cast(&(record.*member), py::return_value_policy::reference_internal, owner);
                py::handle lock = fieldsLockCapsuleOf(owner);
                if (lock && !fieldsLockCapsuleOf(view)) {
                    py::detail::keep_alive_impl(view, lock);
                }
                return ObjectOf<D>(std::move(view));
            },
            py::is_method(cls)),
        py::cpp_function([member](T& record, const D& value) { underViewLock(record, [&] { record.*member = value; }); },
                         py::is_method(cls)),
        doc);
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

namespace pybind11::detail {

template <class T>
struct handle_type_name<quavel::python::ObjectOf<T>> {
    static constexpr auto name = make_caster<T>::name;
};

}  // namespace pybind11::detail
