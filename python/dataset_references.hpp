#pragma once

// Handing dataset contents to Python without dangling references (see datasets/dataset.hpp):
// objects inside a storage snapshot go out as views that co-own the snapshot; entries of a
// dataset's included list, which an append may reallocate, are moved aside before that happens
// for as long as a Python view of them lives.

#include "element_references.hpp"

#include "datasets/dataset.hpp"

#include <pybind11/pybind11.h>
#include <pybind11/typing.h>

#include <memory>
#include <utility>
#include <vector>

namespace quavel::python {

namespace py = pybind11;

// A Python view of `*ref` that keeps the snapshot behind `ref` alive as long as it lives.
template <class T>
ObjectOf<T> shareSnapshotView(SharedRef<T> ref) {
    py::object view = py::cast(const_cast<T*>(ref.get()), py::return_value_policy::reference);
    auto* holder = new SharedRef<T>(std::move(ref));
    py::capsule keeper(holder, [](void* p) { delete static_cast<SharedRef<T>*>(p); });
    py::detail::keep_alive_impl(view, keeper);
    return ObjectOf<T>(std::move(view));
}

// The Python object that holds `object` (the one a bound method was called on).
template <class T>
py::object pythonObjectOf(const T& object) {
    return py::cast(const_cast<T*>(&object), py::return_value_policy::reference);
}

// A track as a new list of floats.
py::typing::List<double> trackToList(const Track& track);

// The included entries as views into `dataset`, each keeping `owner` (its Python object) alive.
py::typing::List<DatasetInfo> includedDatasetViews(DataSet& dataset, py::handle owner);

// Call before anything may change the included list: when Python views of its entries exist,
// they keep the current entries (moved aside) and the dataset continues with copies of them.
void retireViewedIncludedEntries(DataSet& dataset);

}  // namespace quavel::python
