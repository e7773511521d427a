// The least of the hardware description that measurement files and the hardware information job
// need: the class, so that a measurement can take and hand out one, with its workstation
// description. The rest of the device tree is registered here when it is bound.
#include "registrations.hpp"

#include "quavel_json_common/json_common/configuration/device/hardware_info.hpp"

namespace quavel::python {

void init_hardware_info(py::module_& m) {
    py::class_<HardwareInfo>(m, "HardwareInfo").def_readwrite("workstation", &HardwareInfo::workstation);
}

}  // namespace quavel::python
