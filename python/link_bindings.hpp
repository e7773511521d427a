#pragma once

// Pieces of the link registration shared by its units: the exception, the event handler and the
// two link classes.

#include <pybind11/pybind11.h>

namespace quavel::python {

namespace py = pybind11;

void register_link_exception(py::module_& m);
void register_event_handler(py::module_& m);
void register_link_classes(py::module_& m);

}  // namespace quavel::python
