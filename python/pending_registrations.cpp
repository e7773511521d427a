// Registration steps of components that are not bound yet. Each moves to its own
// registration unit when its component is bound.
#include "registrations.hpp"

namespace quavel::python {

void init_user_hardware_settings(py::module_&) {}





}  // namespace quavel::python
