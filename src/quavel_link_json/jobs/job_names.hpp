/*
 * Declares JobNames, a struct holding only static const std::string members whose values sit in
 * job_names.cpp. The strings serve as the job request "type" and as factory keys, and
 * MeasurementJobTemplate takes a pointer to one of them as a template argument, which the address
 * of a static member allows. A new name needs both a declaration here and a definition there, or
 * any use of it fails to link.
 */
#pragma once

#include <string>

namespace quavel {

// Wire names of the job types: the "type" of a job request and of job information, and the key
// of the job parameter factory. Built at load time, never changed.
struct JobNames {
    // Three pairs, each a generating job and its table job.
    static const std::string EIS_GENERATE_JOB_NAME;
    static const std::string EIS_TABLE_JOB_NAME;
    static const std::string EIS_MULTISINE_GENERATE_JOB_NAME;
    static const std::string EIS_MULTISINE_TABLE_JOB_NAME;
    static const std::string GEIS_VA_GENERATE_JOB_NAME;
    static const std::string GEIS_VA_TABLE_JOB_NAME;

    // Every name in this group has a builder entry in registerDcParameterBuilders.
    static const std::string CV_JOB_NAME;
    static const std::string AC_CV_JOB_NAME;
    static const std::string DPV_JOB_NAME;
    static const std::string FAST_CYCLING_JOB_NAME;
    static const std::string NPV_JOB_NAME;
    static const std::string OCV_JOB_NAME;
    static const std::string POGA_JOB_NAME;
    static const std::string RAMP_JOB_NAME;
    static const std::string STEADYSTAIRS_JOB_NAME;
    static const std::string SWV_JOB_NAME;
    static const std::string WAVE_JOB_NAME;
    static const std::string WAVE_FILE_JOB_NAME;

    // Only CALIBRATE_JOB_NAME is plain; the five after it start with the tool prefix defined in
    // job_names.cpp.
    static const std::string CALIBRATE_JOB_NAME;
    static const std::string GET_CALIBRATION_DATA_JOB_NAME;
    static const std::string GET_FILTER_USAGE_MATRIX_JOB_NAME;
    static const std::string GET_MESH_JSON_FILE_JOB_NAME;
    static const std::string SET_CALIBRATION_DATA_JOB_NAME;
    static const std::string SET_MESH_JSON_FILE_JOB_NAME;

    // BEEP_JOB_NAME and SET_LED_COLOR_JOB_NAME are registered by both the DC and the control
    // builders; the control entry, registered later, is the one kept.
    static const std::string BEEP_JOB_NAME;
    static const std::string SLEEP_JOB_NAME;
    static const std::string GET_ADC_STATE_JOB_NAME;
    static const std::string GET_DATETIME_NAME;

    static const std::string GET_HARDWARE_INFO_JOB_NAME;
    static const std::string GET_HARDWARE_PROPERTY_JOB_NAME;
    static const std::string GET_HARDWARE_SETTINGS_JOB_NAME;

    static const std::string GET_POTENTIOSTAT_STATE_JOB_NAME;
    static const std::string SWITCH_ON_JOB_NAME;
    static const std::string SWITCH_ON_QUICK_JOB_NAME;
    static const std::string SWITCH_OFF_JOB_NAME;
    static const std::string SWITCH_ALL_OFF_JOB_NAME;
    static const std::string MEASURE_INTEGRAL_JOB_NAME;
    static const std::string SET_BIAS_JOB_NAME;
    static const std::string SET_ACTIVE_CURRENT_RANGES_JOB_NAME;
    static const std::string SET_ACTIVE_GAINS_JOB_NAME;
    static const std::string SET_CABLE_OPTIONS_JOB_NAME;

    static const std::string SET_DATETIME_NAME;
    static const std::string SET_LED_COLOR_JOB_NAME;
    static const std::string SET_VOLTAGE_RANGE_JOB_NAME;
    static const std::string SET_HARDWARE_PROPERTY_JOB_NAME;
    static const std::string SET_HARDWARE_SETTINGS_JOB_NAME;
    static const std::string SET_FIRMWARE_UPDATE_JOB_NAME;
    static const std::string REBOOT_JOB_NAME;
    static const std::string REENUMERATE_HARDWARE_JOB_NAME;
    static const std::string INITIALIZE_RTC_JOB_NAME;
};

}  // namespace quavel
