// The hardware description as measurement files carry it: the class alone, so that a
// measurement can take and hand out one. Its properties and the rest of the device tree are
// registered here when the device tree is bound.
#include "registrations.hpp"

#include "quavel_json_common/json_common/configuration/device/hardware_info.hpp"

namespace quavel::python {

void init_hardware_info(py::module_& m) {
    py::class_<HardwareInfo>(m, "HardwareInfo");
}

}  // namespace quavel::python
