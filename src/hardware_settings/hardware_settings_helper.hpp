#pragma once

// Complete user hardware settings for the common set-ups, built offline from fixed locator
// patterns; whether the hardware exists is the workstation's to judge when the settings are sent.

#include "hardware_settings/user_hardware_settings.hpp"

#include <string>
#include <vector>

namespace quavel {

class HardwareSettingsHelper {
public:
    static const std::string MAIN_POT;
    static const std::string VEX_U;
    static const std::string VEX_I;
    static const std::string SEPARATOR;
    static const std::string MAIN_POT_U_VEX_U;
    static const std::string MAIN_POT_I_VEX_I;
    static const std::string CHANNELS;
    static const std::string IMPEDANCE_CONFIGURATIONS;
    static const std::string OUTPUT_POTENTIOSTATS;

    static UserHardwareSettings getConfigForMainPotentiostat();
    static UserHardwareSettings getConfigForPotentiostat(const std::string& potSerialNumber);
    static UserHardwareSettings getConfigForPotentiostat(const PotConnection& potConnection);

    static UserHardwareSettings getConfigForMainWithSyncVoltageChannel(const std::vector<Vex4Connection>& connections);
    static UserHardwareSettings getConfigForPotentiostatWithSyncVoltageChannel(
        const std::string& potSerialNumber, const std::vector<Vex4Connection>& connections);
    // Keeps duplicate channels, unlike the other variants.
    static UserHardwareSettings getConfigForPotentiostatWithSyncVoltageChannel(
        const PotConnection& potConnection, const std::vector<Vex4Connection>& connections);

    static UserHardwareSettings getConfigForMainWithSyncCurrentChannel(const std::vector<Vex4Connection>& connections);
    static UserHardwareSettings getConfigForPotentiostatWithSyncCurrentChannel(
        const std::string& potSerialNumber, const std::vector<Vex4Connection>& connections);
    static UserHardwareSettings getConfigForPotentiostatWithSyncCurrentChannel(
        const PotConnection& potConnection, const std::vector<Vex4Connection>& connections);

    // VEX4 channels in connection order (duplicates once), impedances in list order.
    static UserHardwareSettings getConfigForMainWithSyncChannelImpedance(
        const std::vector<Vex4ImpedanceConfiguration>& connections);
    static UserHardwareSettings getConfigForPotentiostatWithSyncChannelImpedance(
        const std::string& potSerialNumber, const std::vector<Vex4ImpedanceConfiguration>& connections);
    static UserHardwareSettings getConfigForPotentiostatWithSyncChannelImpedance(
        const PotConnection& potConnection, const std::vector<Vex4ImpedanceConfiguration>& connections);
};

}  // namespace quavel
