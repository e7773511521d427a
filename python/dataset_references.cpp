#include "dataset_references.hpp"

#include <Python.h>

namespace quavel::python {

py::typing::List<double> trackToList(const Track& track) {
    py::typing::List<double> list(track.size());
    for (std::size_t i = 0; i < track.size(); ++i) {
        PyObject* value = PyFloat_FromDouble(track[i]);
        if (value == nullptr) {
            throw py::error_already_set();
        }
        PyList_SET_ITEM(list.ptr(), static_cast<py::ssize_t>(i), value);  // steals the reference
    }
    return list;
}

py::typing::List<DatasetInfo> includedDatasetViews(DataSet& dataset, py::handle owner) {
    auto& entries = dataset.getIncludedDatasets();
    py::typing::List<DatasetInfo> list;
    for (DatasetInfo& entry : entries) {
        list.append(py::cast(&entry, py::return_value_policy::reference_internal, owner));
    }
    return list;
}

void retireViewedIncludedEntries(DataSet& dataset) {
    auto& entries = dataset.getIncludedDatasets();
    const py::detail::type_info* type = py::detail::get_type_info(typeid(DatasetInfo));
    if (type == nullptr || entries.empty()) {
        return;
    }
    std::vector<py::handle> views;
    for (const DatasetInfo& entry : entries) {
        // A view of an entry's jobInfo keeps the entry's own view alive, so finding these suffices.
        if (py::handle view = py::detail::get_object_handle(&entry, type)) {
            views.push_back(view);
        }
    }
    if (views.empty()) {
        return;
    }
    // Everything that can fail comes first; then the views' entries change owner without moving
    // (swapping vectors keeps their buffers) and the dataset goes on with copies.
    using Retired = std::shared_ptr<std::vector<DatasetInfo>>;
    auto retired = std::make_shared<std::vector<DatasetInfo>>();
    auto holder = std::make_unique<Retired>(retired);
    py::capsule keeper(holder.get(), [](void* p) { delete static_cast<Retired*>(p); });
    holder.release();
    for (py::handle view : views) {
        py::detail::keep_alive_impl(view, keeper);
    }
    std::vector<DatasetInfo> copies = entries;
    retired->swap(entries);
    entries = std::move(copies);
}

}  // namespace quavel::python
