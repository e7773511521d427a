#pragma once

#include <pybind11/pybind11.h>

#include <functional>
#include <utility>
#include <vector>

namespace quavel::python {

namespace py = pybind11;

// The binding library writes a signature when the function is defined, and names the C++ type of
// any class not registered by then. So every unit creates its classes and enumerations when it is
// called and hands the definition of their members to the registration, which runs them, in the
// order they were handed over, once all units have created theirs.
class Registration {
public:
    Registration() = default;
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;

    template <class F>
    void members(F&& define) {
        pending_.emplace_back(std::forward<F>(define));
    }

    void defineMembers() {
        while (!pending_.empty()) {
            for (auto& define : std::exchange(pending_, {})) {
                define();
            }
        }
    }

private:
    std::vector<std::function<void()>> pending_;
};

// Submodule xml
void init_xml_measurement(Registration& r, py::module_& m);
void init_xml_exporter(Registration& r, py::module_& m);
void init_xml_importer(Registration& r, py::module_& m);

// Main module, in registration order
void init_link_job_wrap(Registration& r, py::module_& m);
// The records registered by init_link_job_wrap, between the event handler and the link classes.
void register_link_records(Registration& r, py::module_& m);
void init_enums(Registration& r, py::module_& m);
void init_error_object(Registration& r, py::module_& m);
void init_dataset(Registration& r, py::module_& m);
void init_dc_dataset(Registration& r, py::module_& m);
void init_eis_dataset(Registration& r, py::module_& m);
void init_qrb_importer(Registration& r, py::module_& m);
void init_hardware_info(Registration& r, py::module_& m);
void init_switch_on_info(Registration& r, py::module_& m);
void init_job_options(Registration& r, py::module_& m);
void init_job_info(Registration& r, py::module_& m);
void init_hardware_settings(Registration& r, py::module_& m);
void init_settings(Registration& r, py::module_& m);
void init_abstract_measurement_job(Registration& r, py::module_& m);
void init_user_hardware_settings(Registration& r, py::module_& m);
void init_auto_discovery(Registration& r, py::module_& m);

// Submodule control
void init_get_hardware_info_job(Registration& r, py::module_& m);
void init_get_potentiostat_state_job(Registration& r, py::module_& m);
void init_get_adc_state_job(Registration& r, py::module_& m);
void init_get_hardware_settings_job(Registration& r, py::module_& m);
void init_reenumerate_hardware_job(Registration& r, py::module_& m);
void init_firmware_update_reboot_jobs(Registration& r, py::module_& m);
void init_set_hardware_settings_job(Registration& r, py::module_& m);
void init_set_led_color_job(Registration& r, py::module_& m);
void init_switch_jobs(Registration& r, py::module_& m);
void init_set_active_current_ranges_job(Registration& r, py::module_& m);
void init_set_voltage_range_job(Registration& r, py::module_& m);
void init_set_active_gains_job(Registration& r, py::module_& m);
void init_set_bias_job(Registration& r, py::module_& m);
void init_set_cable_options_job(Registration& r, py::module_& m);
void init_measure_integral_job(Registration& r, py::module_& m);
void init_beep_sleep_jobs(Registration& r, py::module_& m);
void init_initialize_rtc_job(Registration& r, py::module_& m);
// The set-hardware-property classes are built in steps: each step receives what the one
// before it created (an empty object while that job is not bound).
py::object init_set_hardware_property_parameters_class(Registration& r, py::module_& m);
py::object init_set_hardware_property_text_property(Registration& r, py::object cls, const char* name);
py::object init_set_hardware_property_value_property(Registration& r, py::object cls);
py::object init_set_hardware_property_job_class(Registration& r, py::module_& m);
py::object init_set_hardware_property_job_constructor(Registration& r, py::object cls);
py::object init_set_hardware_property_job_parameters_property(Registration& r, py::object cls);
void init_get_hardware_property_job(Registration& r, py::module_& m);
void init_set_date_time_job(Registration& r, py::module_& m);
void init_get_date_time_job(Registration& r, py::module_& m);

// Submodule meas
void init_eis_jobs(Registration& r, py::module_& m);
void init_eis_multisine_jobs(Registration& r, py::module_& m);
void init_geis_va_jobs(Registration& r, py::module_& m);
void init_cv_job(Registration& r, py::module_& m);
void init_fast_cycling_job(Registration& r, py::module_& m);
void init_ocv_job(Registration& r, py::module_& m);
void init_poga_job(Registration& r, py::module_& m);
void init_ramp_job(Registration& r, py::module_& m);
void init_steady_stairs_job(Registration& r, py::module_& m);
void init_dpv_job(Registration& r, py::module_& m);
void init_npv_job(Registration& r, py::module_& m);
void init_swv_job(Registration& r, py::module_& m);
void init_wave_jobs(Registration& r, py::module_& m);

// Submodule meas.stop
void init_stop_conditions(Registration& r, py::module_& m);

// Submodule calibration
void init_calibrate_job(Registration& r, py::module_& m);
void init_set_calibration_data_job(Registration& r, py::module_& m);
void init_get_calibration_data_job(Registration& r, py::module_& m);
void init_get_mesh_json_file_job(Registration& r, py::module_& m);
void init_set_mesh_json_file_job(Registration& r, py::module_& m);
void init_get_filter_usage_matrix_job(Registration& r, py::module_& m);

}  // namespace quavel::python
