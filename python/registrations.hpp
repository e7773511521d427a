#pragma once

#include <pybind11/pybind11.h>

namespace quavel::python {

namespace py = pybind11;

// Submodule xml
void init_xml_measurement(py::module_& m);
void init_xml_exporter(py::module_& m);
void init_xml_importer(py::module_& m);

// Main module, in registration order
void init_link_job_wrap(py::module_& m);
// The records registered by init_link_job_wrap, between the event handler and the link classes.
void register_link_records(py::module_& m);
void init_enums(py::module_& m);
void init_error_object(py::module_& m);
void init_dataset(py::module_& m);
void init_dc_dataset(py::module_& m);
void init_eis_dataset(py::module_& m);
void init_qrb_importer(py::module_& m);
void init_hardware_info(py::module_& m);
void init_switch_on_info(py::module_& m);
void init_job_options(py::module_& m);
void init_job_info(py::module_& m);
void init_hardware_settings(py::module_& m);
void init_settings(py::module_& m);
void init_abstract_measurement_job(py::module_& m);
void init_user_hardware_settings(py::module_& m);
void init_auto_discovery(py::module_& m);

// Submodule control
void init_get_hardware_info_job(py::module_& m);
void init_get_potentiostat_state_job(py::module_& m);
void init_get_adc_state_job(py::module_& m);
void init_get_hardware_settings_job(py::module_& m);
void init_reenumerate_hardware_job(py::module_& m);
void init_firmware_update_reboot_jobs(py::module_& m);
void init_set_hardware_settings_job(py::module_& m);
void init_set_led_color_job(py::module_& m);
void init_switch_jobs(py::module_& m);
void init_set_active_current_ranges_job(py::module_& m);
void init_set_voltage_range_job(py::module_& m);
void init_set_active_gains_job(py::module_& m);
void init_set_bias_job(py::module_& m);
void init_set_cable_options_job(py::module_& m);
void init_measure_integral_job(py::module_& m);
void init_beep_sleep_jobs(py::module_& m);
void init_initialize_rtc_job(py::module_& m);
// The set-hardware-property classes are built in steps: each step receives what the one
// before it created (an empty object while that job is not bound).
py::object init_set_hardware_property_parameters_class(py::module_& m);
py::object init_set_hardware_property_text_property(py::object cls, const char* name);
py::object init_set_hardware_property_value_property(py::object cls);
py::object init_set_hardware_property_job_class(py::module_& m);
py::object init_set_hardware_property_job_constructor(py::object cls);
py::object init_set_hardware_property_job_parameters_property(py::object cls);
void init_get_hardware_property_job(py::module_& m);
void init_set_date_time_job(py::module_& m);
void init_get_date_time_job(py::module_& m);

// Submodule meas
void init_eis_jobs(py::module_& m);
void init_eis_multisine_jobs(py::module_& m);
void init_geis_va_jobs(py::module_& m);
void init_cv_job(py::module_& m);
void init_fast_cycling_job(py::module_& m);
void init_ocv_job(py::module_& m);
void init_poga_job(py::module_& m);
void init_ramp_job(py::module_& m);
void init_steady_stairs_job(py::module_& m);
void init_dpv_job(py::module_& m);
void init_npv_job(py::module_& m);
void init_swv_job(py::module_& m);
void init_wave_jobs(py::module_& m);

// Submodule meas.stop
void init_stop_conditions(py::module_& m);

// Submodule calibration
void init_calibrate_job(py::module_& m);
void init_set_calibration_data_job(py::module_& m);
void init_get_calibration_data_job(py::module_& m);
void init_get_mesh_json_file_job(py::module_& m);
void init_set_mesh_json_file_job(py::module_& m);
void init_get_filter_usage_matrix_job(py::module_& m);

}  // namespace quavel::python
