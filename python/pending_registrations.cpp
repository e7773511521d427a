// Registration steps of components that are not bound yet. Each moves to its own
// registration unit when its component is bound.
#include "registrations.hpp"

namespace quavel::python {

void init_hardware_settings(py::module_&) {}
void init_user_hardware_settings(py::module_&) {}

void init_get_hardware_info_job(py::module_&) {}
void init_get_potentiostat_state_job(py::module_&) {}
void init_get_adc_state_job(py::module_&) {}
void init_get_hardware_settings_job(py::module_&) {}
void init_reenumerate_hardware_job(py::module_&) {}
void init_firmware_update_reboot_jobs(py::module_&) {}
void init_set_hardware_settings_job(py::module_&) {}
void init_set_led_color_job(py::module_&) {}
void init_switch_jobs(py::module_&) {}
void init_set_active_current_ranges_job(py::module_&) {}
void init_set_voltage_range_job(py::module_&) {}
void init_set_active_gains_job(py::module_&) {}
void init_set_bias_job(py::module_&) {}
void init_set_cable_options_job(py::module_&) {}
void init_measure_integral_job(py::module_&) {}
void init_beep_sleep_jobs(py::module_&) {}
void init_initialize_rtc_job(py::module_&) {}
py::object init_set_hardware_property_parameters_class(py::module_&) { return py::none(); }
py::object init_set_hardware_property_text_property(py::object cls, const char*) { return cls; }
py::object init_set_hardware_property_value_property(py::object cls) { return cls; }
py::object init_set_hardware_property_job_class(py::module_&) { return py::none(); }
py::object init_set_hardware_property_job_constructor(py::object cls) { return cls; }
py::object init_set_hardware_property_job_parameters_property(py::object cls) { return cls; }
void init_get_hardware_property_job(py::module_&) {}
void init_set_date_time_job(py::module_&) {}
void init_get_date_time_job(py::module_&) {}



void init_calibrate_job(py::module_&) {}
void init_set_calibration_data_job(py::module_&) {}
void init_get_calibration_data_job(py::module_&) {}
void init_get_mesh_json_file_job(py::module_&) {}
void init_set_mesh_json_file_job(py::module_&) {}
void init_get_filter_usage_matrix_job(py::module_&) {}

}  // namespace quavel::python
