#pragma once

// Parameter structures of the jobs that configure the workstation itself, and of the hardware
// property query.

#include "measurement_files/xml_serializable.hpp"
#include "quavel_json_common/json_common/configuration/hardware_settings.hpp"
#include "quavel_json_common/json_common/described_json.hpp"

#include <boost/describe/class.hpp>

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace quavel {

// Date and time as ISO 8601 text ("2025-01-01T00:00:00"), sent unchanged.
struct SetDateTimeParameters {
    std::string datetime;
};
BOOST_DESCRIBE_STRUCT(SetDateTimeParameters, (), (datetime))

// Only while the potentiostat is off; index 0 is the smallest range.
struct SetVoltageRangeParameters {
    std::string potentiostat;
    std::uint64_t index = 0;
};
BOOST_DESCRIBE_STRUCT(SetVoltageRangeParameters, (), (potentiostat, index))

// A property value: read as boolean, then 32-bit integer, then double, then text.
using HardwarePropertyValue = std::variant<bool, std::int32_t, double, std::string>;

struct SetHardwarePropertyParameters {
    std::string uri;  // "DQX:1", "KSEL16:1"
    std::string key;  // "DIGITAL_OUT", "MUX_CHANNEL"
    HardwarePropertyValue value{false};
};
BOOST_DESCRIBE_STRUCT(SetHardwarePropertyParameters, (), (uri, key, value))

struct GetHardwarePropertyParameters {
    std::string uri;
    std::string key;
};
BOOST_DESCRIBE_STRUCT(GetHardwarePropertyParameters, (), (uri, key))

// A firmware file uploaded as a resource beforehand, used at the next reboot.
struct SetFirmwareUpdateParameters {
    std::string resource_id;
};
BOOST_DESCRIBE_STRUCT(SetFirmwareUpdateParameters, (), (resource_id))

// Declared like the user's settings; travels with the output potentiostats first.
struct SetHardwareSettingsParameters {
    std::vector<Channel> channels;
    std::vector<ImpedanceConfiguration> impedance_configurations;
    std::vector<PotentiostatConfiguration> output_potentiostats;
};
BOOST_DESCRIBE_STRUCT(SetHardwareSettingsParameters, (), (output_potentiostats, channels, impedance_configurations))

void serializeParametersToXml(const SetDateTimeParameters& p, QXml::XmlSerializationContext& context);
void serializeParametersToXml(const SetHardwarePropertyParameters& p, QXml::XmlSerializationContext& context);
void serializeParametersToXml(const GetHardwarePropertyParameters& p, QXml::XmlSerializationContext& context);

}  // namespace quavel
