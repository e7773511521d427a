/*
 * Entry point of the _quavel_link extension module. It sets the docstring options, defines two
 * test functions, and builds the submodules xml, control, meas, meas.stop and calibration. It then
 * calls each unit's init function with the shared Registration, so every class is created first.
 * The final defineMembers call runs all queued member definitions in the order they were queued.
 */
#include "registrations.hpp"

#include <cmath>
#include <cstdint>
#include <limits>

namespace py = pybind11;
using namespace quavel::python;

namespace {

// The sum is taken on unsigned values, where wrap-around is defined, then converted back:
// 2147483647 + 1 returns -2147483648.
std::int32_t add(std::int32_t a, std::int32_t b) {
    // Two's-complement wrap-around, without signed overflow.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

// Any fraction of x is ignored and x below 2, negative or NaN returns 1.0, because i <= x is false
// at once. For example, 4.5 multiplies 2, 3 and 4, giving 24.
double factorial(double x) {
    double result = 1.0;
    // The product overflows from 171 on: stop there, which also ends the loop for huge and
    // infinite arguments where i + 1 would no longer change i.
    for (double i = 2.0; i <= x && std::isfinite(result); i += 1.0) {
        // At i = 171 the product becomes infinite, so the loop stops and the function returns
        // infinity.
        result *= i;
    }
    return result;
}

// Submodules are looked up in (or added to) the interpreter's module table, as an import would.
py::module_ makeSubmodule(py::module_& parent, const char* name, const char* doc) {
    // The dotted name uses the parent's actual __name__; a parent named _quavel_link gives
    // _quavel_link.xml.
    const std::string fullName = py::cast<std::string>(parent.attr("__name__")) + "." + name;
    // PyImport_AddModule returns a borrowed reference, or null with a Python error set, which the
    // next check re-raises as a C++ exception.
    py::module_ sub = py::reinterpret_borrow<py::module_>(PyImport_AddModule(fullName.c_str()));
    if (!sub) {
        throw py::error_already_set();
    }
    sub.attr("__doc__") = doc;
    // __file__ is copied only when the parent has one.
    if (py::hasattr(parent, "__file__")) {
        sub.attr("__file__") = parent.attr("__file__");
    }
    // Also stored as a parent attribute, so the submodule can be reached as an attribute of its
    // parent.
    parent.attr(name) = sub;
    return sub;
}

}  // namespace

PYBIND11_MODULE(_quavel_link, m) {
    py::options options;  // restores the previous docstring options when the body ends
    options.enable_user_defined_docstrings();
    options.enable_function_signatures();
    options.enable_enum_members_docstring();

    m.doc() = "quavel_link library enabling programmatic control of Quavel TQ8 potentiostats";

    // Collects the deferred member definitions of every unit and must stay alive until
    // defineMembers has run.
    Registration r;

    m.def("add", &add, "\n    Add function for testing the binding between the library and Python.\n");
    m.def("factorial", &factorial, "\n    Factorial function for testing the binding between the library and Python.\n");

    py::module_ xml = makeSubmodule(m, "xml", "Submodule with xml utilities.");
    init_xml_measurement(r, xml);
    init_xml_exporter(r, xml);
    init_xml_importer(r, xml);

    init_link_job_wrap(r, m);
    init_enums(r, m);
    init_error_object(r, m);
    init_dataset(r, m);
    init_dc_dataset(r, m);
    init_eis_dataset(r, m);
    init_qrb_importer(r, m);
    init_hardware_info(r, m);
    init_switch_on_info(r, m);
    init_job_options(r, m);
    init_job_info(r, m);
    init_hardware_settings(r, m);
    init_settings(r, m);
    init_abstract_measurement_job(r, m);
    init_user_hardware_settings(r, m);
    init_auto_discovery(r, m);

    py::module_ control = makeSubmodule(m, "control", "Submodule with control jobs.");
    init_get_hardware_info_job(r, control);
    init_get_potentiostat_state_job(r, control);
    init_get_adc_state_job(r, control);
    init_get_hardware_settings_job(r, control);
    init_reenumerate_hardware_job(r, control);
    init_firmware_update_reboot_jobs(r, control);
    init_set_hardware_settings_job(r, control);
    init_set_led_color_job(r, control);
    init_switch_jobs(r, control);
    init_set_active_current_ranges_job(r, control);
    init_set_voltage_range_job(r, control);
    init_set_active_gains_job(r, control);
    init_set_bias_job(r, control);
    init_set_cable_options_job(r, control);
    init_measure_integral_job(r, control);
    init_beep_sleep_jobs(r, control);
    init_initialize_rtc_job(r, control);
    // Each step takes the object the step before it returned and returns the object the next step
    // receives.
    py::object parametersClass = init_set_hardware_property_parameters_class(r, control);
    parametersClass = init_set_hardware_property_text_property(r, parametersClass, "uri");
    parametersClass = init_set_hardware_property_text_property(r, parametersClass, "key");
    parametersClass = init_set_hardware_property_value_property(r, parametersClass);
    py::object jobClass = init_set_hardware_property_job_class(r, control);
    jobClass = init_set_hardware_property_job_constructor(r, jobClass);
    jobClass = init_set_hardware_property_job_parameters_property(r, jobClass);
    init_get_hardware_property_job(r, control);
    init_set_date_time_job(r, control);
    init_get_date_time_job(r, control);

    // The same docstring is used for both meas and meas.stop.
    static constexpr const char* kMeasDoc = "Submodule with measurement jobs.";
    py::module_ meas = makeSubmodule(m, "meas", kMeasDoc);
    init_eis_jobs(r, meas);
    init_eis_multisine_jobs(r, meas);
    init_geis_va_jobs(r, meas);
    init_cv_job(r, meas);
    init_fast_cycling_job(r, meas);
    init_ocv_job(r, meas);
    init_poga_job(r, meas);
    init_ramp_job(r, meas);
    init_steady_stairs_job(r, meas);
    init_dpv_job(r, meas);
    init_npv_job(r, meas);
    init_swv_job(r, meas);
    init_wave_jobs(r, meas);
    // Nested under meas, so its full name is the meas module's name followed by .stop.
    py::module_ stop = makeSubmodule(meas, "stop", kMeasDoc);
    init_stop_conditions(r, stop);

    py::module_ calibration = makeSubmodule(m, "calibration", "Submodule with calibration jobs.");
    init_calibrate_job(r, calibration);
    init_set_calibration_data_job(r, calibration);
    init_get_calibration_data_job(r, calibration);
    init_get_mesh_json_file_job(r, calibration);
    init_set_mesh_json_file_job(r, calibration);
    init_get_filter_usage_matrix_job(r, calibration);

    // Must come last, after every class exists. It keeps looping until the queue is empty, so
    // definitions queued while others run are also executed.
    r.defineMembers();
}
