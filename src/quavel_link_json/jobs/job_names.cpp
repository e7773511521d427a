/*
 * Defines the values of JobNames' static members. Each is a plain ASCII name except five
 * calibration tool names, which join the prefix macro and a "/name" literal at compile time. The
 * strings are constructed during dynamic initialisation, so code run by another file's static
 * initialisers must not read them, as the order between files is unspecified;
 * JobParameterFactory::getInstance builds its instance on its first call, not at load time.
 */
#include "quavel_link_json/jobs/job_names.hpp"

namespace quavel {

// The calibration tools are addressed under the tool sign U+1F6E0 U+FE0F.
#define QUAVEL_TOOL_PREFIX "\xF0\x9F\x9B\xA0\xEF\xB8\x8F"

// These six keys are registered by registerEisParameterBuilders, the first step of
// JobParameterFactory::registerAll.
const std::string JobNames::EIS_GENERATE_JOB_NAME = "eis";
const std::string JobNames::EIS_TABLE_JOB_NAME = "eis_table";
const std::string JobNames::EIS_MULTISINE_GENERATE_JOB_NAME = "eis_multisine";
const std::string JobNames::EIS_MULTISINE_TABLE_JOB_NAME = "eis_multisine_table";
const std::string JobNames::GEIS_VA_GENERATE_JOB_NAME = "geis_va";
const std::string JobNames::GEIS_VA_TABLE_JOB_NAME = "geis_va_table";

// Each of these twelve is a factory key registered in registerDcParameterBuilders.
const std::string JobNames::CV_JOB_NAME = "cv";
const std::string JobNames::AC_CV_JOB_NAME = "ac_cv";
const std::string JobNames::DPV_JOB_NAME = "dpv";
const std::string JobNames::FAST_CYCLING_JOB_NAME = "fast_cycling";
const std::string JobNames::NPV_JOB_NAME = "npv";
const std::string JobNames::OCV_JOB_NAME = "ocv";
const std::string JobNames::POGA_JOB_NAME = "poga";
const std::string JobNames::RAMP_JOB_NAME = "ramp";
const std::string JobNames::STEADYSTAIRS_JOB_NAME = "steady_stairs";
const std::string JobNames::SWV_JOB_NAME = "swv";
const std::string JobNames::WAVE_JOB_NAME = "wave";
const std::string JobNames::WAVE_FILE_JOB_NAME = "wave_file";

const std::string JobNames::CALIBRATE_JOB_NAME = "calibrate";
// Adjacent string literals are joined by the compiler, so the value is the prefix's bytes followed
// by "/get_calibration_data"; the macro is undefined after these definitions so it goes no
// further.
const std::string JobNames::GET_CALIBRATION_DATA_JOB_NAME = QUAVEL_TOOL_PREFIX "/get_calibration_data";
const std::string JobNames::GET_FILTER_USAGE_MATRIX_JOB_NAME = QUAVEL_TOOL_PREFIX "/get_filter_usage_matrix";
const std::string JobNames::GET_MESH_JSON_FILE_JOB_NAME = QUAVEL_TOOL_PREFIX "/get_mesh_json_file";
const std::string JobNames::SET_CALIBRATION_DATA_JOB_NAME = QUAVEL_TOOL_PREFIX "/set_calibration_data";
const std::string JobNames::SET_MESH_JSON_FILE_JOB_NAME = QUAVEL_TOOL_PREFIX "/set_mesh_json_file";

// "beep" is registered twice, first by the DC builders with a JSON reader only, then by the
// control builders, whose entry replaces it.
const std::string JobNames::BEEP_JOB_NAME = "beep";
const std::string JobNames::SLEEP_JOB_NAME = "sleep";
const std::string JobNames::GET_ADC_STATE_JOB_NAME = "get_adc_state";
const std::string JobNames::GET_DATETIME_NAME = "get_date_time";

const std::string JobNames::GET_HARDWARE_INFO_JOB_NAME = "get_hardware_info";
const std::string JobNames::GET_HARDWARE_PROPERTY_JOB_NAME = "get_hardware_property";
const std::string JobNames::GET_HARDWARE_SETTINGS_JOB_NAME = "get_hardware_settings";

const std::string JobNames::GET_POTENTIOSTAT_STATE_JOB_NAME = "get_potentiostat_state";
const std::string JobNames::SWITCH_ON_JOB_NAME = "switch_on";
const std::string JobNames::SWITCH_ON_QUICK_JOB_NAME = "switch_on_quick";
const std::string JobNames::SWITCH_OFF_JOB_NAME = "switch_off";
const std::string JobNames::SWITCH_ALL_OFF_JOB_NAME = "switch_all_off";
const std::string JobNames::MEASURE_INTEGRAL_JOB_NAME = "measure_integral";
const std::string JobNames::SET_BIAS_JOB_NAME = "set_bias";
const std::string JobNames::SET_ACTIVE_CURRENT_RANGES_JOB_NAME = "set_active_current_ranges";
const std::string JobNames::SET_ACTIVE_GAINS_JOB_NAME = "set_active_gains";
const std::string JobNames::SET_CABLE_OPTIONS_JOB_NAME = "set_cable_options";

const std::string JobNames::SET_DATETIME_NAME = "set_date_time";
// The same double registration applies to "set_led_color".
const std::string JobNames::SET_LED_COLOR_JOB_NAME = "set_led_color";
const std::string JobNames::SET_VOLTAGE_RANGE_JOB_NAME = "set_voltage_range";
const std::string JobNames::SET_HARDWARE_PROPERTY_JOB_NAME = "set_hardware_property";
const std::string JobNames::SET_HARDWARE_SETTINGS_JOB_NAME = "set_hardware_settings";
const std::string JobNames::SET_FIRMWARE_UPDATE_JOB_NAME = "set_firmware_update";
const std::string JobNames::REBOOT_JOB_NAME = "reboot";
const std::string JobNames::REENUMERATE_HARDWARE_JOB_NAME = "reenumerate_hardware";
const std::string JobNames::INITIALIZE_RTC_JOB_NAME = "initialize_rtc";

#undef QUAVEL_TOOL_PREFIX

}  // namespace quavel
