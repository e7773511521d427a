/*
 * Exposes SwitchOnInfo to Python with its applied bias and the potentiostat's output voltage and
 * current as readable and writable attributes.
 */
#include "registrations.hpp"

#include "quavel_json_common/json_common/jobs/switch_on_info.hpp"

namespace quavel::python {

void init_switch_on_info(Registration& r, py::module_& m) {
    py::class_<SwitchOnInfo> switchOnInfoClass(m, "SwitchOnInfo");
    r.members([=]() mutable {
        switchOnInfoClass.def_readwrite("applied_bias", &SwitchOnInfo::applied_bias, "bias that was actually applied")
            .def_readwrite("voltage", &SwitchOnInfo::voltage, "output voltage of the potentiostat")
            .def_readwrite("current", &SwitchOnInfo::current, "output current of the potentiostat");
    });
}

}  // namespace quavel::python
