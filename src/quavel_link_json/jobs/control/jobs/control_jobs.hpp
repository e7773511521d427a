#pragma once

// The control, utility and hardware description jobs. None registers live-data handlers; the
// query jobs read their typed result from the "result" member of the job-done message, and a
// message without an object "result" (a failed job's, say) leaves the result as it was.

#include "hardware_settings/user_hardware_settings.hpp"
#include "quavel_json_common/json_common/configuration/device/hardware_info.hpp"
#include "quavel_json_common/json_common/configuration/hardware_settings.hpp"
#include "quavel_json_common/json_common/job_parameters/beep_parameters.hpp"
#include "quavel_json_common/json_common/job_parameters/control_parameters.hpp"
#include "quavel_json_common/json_common/job_parameters/device_parameters.hpp"
#include "quavel_json_common/json_common/job_parameters/set_led_color_parameters.hpp"
#include "quavel_json_common/json_common/job_parameters/utility_parameters.hpp"
#include "quavel_json_common/json_common/jobs/switch_on_info.hpp"
#include "quavel_link_json/jobs/job_names.hpp"
#include "quavel_link_json/jobs/measurementjob.hpp"

#include <string>

namespace quavel {

// --- utility ---------------------------------------------------------------------------------------

using SleepJob = MeasurementJobTemplate<SleepParameters, &JobNames::SLEEP_JOB_NAME>;
using BeepJob = MeasurementJobTemplate<BeepParameters, &JobNames::BEEP_JOB_NAME>;

// Throws the conversion error when "result" is not an AdcStateInfo.
class GetAdcStateJob
    : public SingleValueMeasurementJobTemplate<AdcStateInfo, GetAdcStateParameters, &JobNames::GET_ADC_STATE_JOB_NAME> {
public:
    using SingleValueMeasurementJobTemplate::SingleValueMeasurementJobTemplate;
    void extractJobResult(const boost::json::object& message) override;
};

// Takes "datetime" when it is a string; anything else changes nothing.
class GetDateTimeJob : public SingleValueMeasurementJobTemplate<std::string, AbstractMeasurementJob::Parameterless,
                                                                &JobNames::GET_DATETIME_NAME> {
public:
    using SingleValueMeasurementJobTemplate::SingleValueMeasurementJobTemplate;
    void extractJobResult(const boost::json::object& message) override;
};

// --- hardware description --------------------------------------------------------------------------

// Throws the conversion error when "result" is not a HardwareInfo.
class GetHardwareInfoJob : public SingleValueMeasurementJobTemplate<HardwareInfo, AbstractMeasurementJob::Parameterless,
                                                                    &JobNames::GET_HARDWARE_INFO_JOB_NAME> {
public:
    using SingleValueMeasurementJobTemplate::SingleValueMeasurementJobTemplate;
    void extractJobResult(const boost::json::object& message) override;
};

// A "value" that is no boolean, number or string is ignored; never throws.
class GetHardwarePropertyJob
    : public SingleValueMeasurementJobTemplate<HardwarePropertyValue, GetHardwarePropertyParameters,
                                               &JobNames::GET_HARDWARE_PROPERTY_JOB_NAME> {
public:
    using SingleValueMeasurementJobTemplate::SingleValueMeasurementJobTemplate;
    void extractJobResult(const boost::json::object& message) override;
};

// Throws the conversion error when "result" is not a HardwareSettings.
class GetHardwareSettingsJob
    : public SingleValueMeasurementJobTemplate<HardwareSettings, AbstractMeasurementJob::Parameterless,
                                               &JobNames::GET_HARDWARE_SETTINGS_JOB_NAME> {
public:
    using SingleValueMeasurementJobTemplate::SingleValueMeasurementJobTemplate;
    void extractJobResult(const boost::json::object& message) override;
};

// --- potentiostat control --------------------------------------------------------------------------

// Throws the conversion error when "result" is not a PotentiostatState.
class GetPotentiostatStateJob
    : public SingleValueMeasurementJobTemplate<PotentiostatState, GetPotentiostatStateParameters,
                                               &JobNames::GET_POTENTIOSTAT_STATE_JOB_NAME> {
public:
    using SingleValueMeasurementJobTemplate::SingleValueMeasurementJobTemplate;
    void extractJobResult(const boost::json::object& message) override;
};

// Switches on with the workstation's checks; throws the conversion error when "result" is not a
// SwitchOnInfo.
class SwitchOnJob
    : public SingleValueMeasurementJobTemplate<SwitchOnInfo, SwitchOnParameters, &JobNames::SWITCH_ON_JOB_NAME> {
public:
    using SingleValueMeasurementJobTemplate::SingleValueMeasurementJobTemplate;
    void extractJobResult(const boost::json::object& message) override;
};

// Keeps the stored value unless "value" is a number; never throws.
class MeasureIntegralJob
    : public SingleValueMeasurementJobTemplate<double, MeasureIntegralParameters, &JobNames::MEASURE_INTEGRAL_JOB_NAME> {
public:
    using SingleValueMeasurementJobTemplate::SingleValueMeasurementJobTemplate;
    void extractJobResult(const boost::json::object& message) override;
};

using SwitchOnQuickJob = MeasurementJobTemplate<SwitchOnQuickParameters, &JobNames::SWITCH_ON_QUICK_JOB_NAME>;
using SwitchOffJob = MeasurementJobTemplate<SwitchOffParameters, &JobNames::SWITCH_OFF_JOB_NAME>;
using SwitchAllOffJob = MeasurementJobTemplate<EmptyParameters, &JobNames::SWITCH_ALL_OFF_JOB_NAME>;
using SetBiasJob = MeasurementJobTemplate<SetBiasParameters, &JobNames::SET_BIAS_JOB_NAME>;
using SetActiveCurrentRangesJob =
    MeasurementJobTemplate<SetActiveCurrentRangesParameters, &JobNames::SET_ACTIVE_CURRENT_RANGES_JOB_NAME>;
using SetActiveGainsJob = MeasurementJobTemplate<SetActiveGainsParameters, &JobNames::SET_ACTIVE_GAINS_JOB_NAME>;
using SetCableOptionsJob = MeasurementJobTemplate<SetCableOptionsParameters, &JobNames::SET_CABLE_OPTIONS_JOB_NAME>;

// --- device configuration --------------------------------------------------------------------------

using SetDateTimeJob = MeasurementJobTemplate<SetDateTimeParameters, &JobNames::SET_DATETIME_NAME>;
using SetLedColorJob = MeasurementJobTemplate<SetLedColorParameters, &JobNames::SET_LED_COLOR_JOB_NAME>;
using SetVoltageRangeJob = MeasurementJobTemplate<SetVoltageRangeParameters, &JobNames::SET_VOLTAGE_RANGE_JOB_NAME>;
using SetHardwarePropertyJob =
    MeasurementJobTemplate<SetHardwarePropertyParameters, &JobNames::SET_HARDWARE_PROPERTY_JOB_NAME>;
using SetFirmwareUpdateJob =
    MeasurementJobTemplate<SetFirmwareUpdateParameters, &JobNames::SET_FIRMWARE_UPDATE_JOB_NAME>;
// The workstation reboots about a second later, which ends the connection.
using RebootJob = MeasurementJobTemplate<EmptyParameters, &JobNames::REBOOT_JOB_NAME>;
using ReenumerateHardwareJob = MeasurementJobTemplate<EmptyParameters, &JobNames::REENUMERATE_HARDWARE_JOB_NAME>;
using InitializeRtcJob = MeasurementJobTemplate<EmptyParameters, &JobNames::INITIALIZE_RTC_JOB_NAME>;

// Sends the three lists of the user's hardware settings.
class SetHardwareSettingsJob
    : public MeasurementJobTemplate<SetHardwareSettingsParameters, &JobNames::SET_HARDWARE_SETTINGS_JOB_NAME> {
public:
    using MeasurementJobTemplate::MeasurementJobTemplate;
    explicit SetHardwareSettingsJob(const UserHardwareSettings& settings, const MetaData& metaData = {})
        : MeasurementJobTemplate(
              SetHardwareSettingsParameters{settings.channels, settings.impedance_configurations,
                                            settings.output_potentiostats},
              metaData) {}
};

}  // namespace quavel
