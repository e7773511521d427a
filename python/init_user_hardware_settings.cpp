// The sampling configuration a script assembles for a measurement, by hand or from the helper's
// ready-made set-ups. Held by the smart holder, like the records it is made of.
#include "registrations.hpp"

#include "element_references.hpp"

#include "hardware_settings/hardware_settings_helper.hpp"
#include "hardware_settings/user_hardware_settings.hpp"

#include <pybind11/stl.h>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace quavel::python {

namespace {

// The whole lists are compared with !=, which requires T to support equality. A list equal to the
// current one is left untouched, so Python views into its elements stay valid. For example,
// add_channel changes only channels, so views into impedance_configurations and
// output_potentiostats survive.
template <class T>
void replaceIfChanged(std::vector<T>& elements, std::vector<T>&& changed) {
    if (changed != elements) {
        replaceViewedElements(elements, std::move(changed));
    }
}

// The record's methods grow or rebuild its lists in place, which would leave Python views of the
// current elements pointing at freed storage. They run on a copy instead, and each list they
// changed is then replaced the way a property assignment replaces it; views of a list left as it
// was keep referring into the settings.
template <class Change>
void changeKeepingViews(UserHardwareSettings& self, Change change) {
    // The copy duplicates all three lists, so each call costs time in proportion to their total
    // size. If change throws, the exception leaves before any replacement and self is unchanged.
    UserHardwareSettings changed = self;
    change(changed);
    // Each list is compared and replaced independently, so an operation that touches two lists
    // replaces exactly those two.
    replaceIfChanged(self.channels, std::move(changed.channels));
    replaceIfChanged(self.impedance_configurations, std::move(changed.impedance_configurations));
    replaceIfChanged(self.output_potentiostats, std::move(changed.output_potentiostats));
}

// Each fragment starts with four spaces and ends with a newline, so helperDoc can concatenate them
// directly into an indented docstring.
constexpr const char* kReturns = "    :returns: object with the settings\n";
constexpr const char* kSerialNumberParam = "    :param pot_serial_number: serialnumber of the potentiostat as a string\n";
constexpr const char* kPotConnectionParam =
    "    :param pot_connection: slot of the potentiostat on the KRT card with card index and slot number\n";
constexpr const char* kConnectionsParam =
    "    :param connections: list with VEX4 connections with card index and connector number\n";
constexpr const char* kImpedanceConnectionsParam =
    "    :param connections: list of :class:`quavel_link.Vex4ImpedanceConfiguration` objects, whose numerator and "
    "denominator are :class:`quavel_link.Vex4Connection` objects with card index and connector number\n";

constexpr const char* kMainSummary = "Get the default configuration";
constexpr const char* kSerialSummary = "Get the default configuration for a potentiostat with a specific serialnumber.";
constexpr const char* kSlotSummary = "Get the default configuration for a potentiostat at a specific KRT slot.";
constexpr const char* kMainVex4Summary = "Get the default configuration for the main potentiostat with VEX4 channels.";
constexpr const char* kPotVex4Summary =
    "Get the default configuration for a potentiostat with a specific serialnumber and VEX4 channels.";
constexpr const char* kMainImpedanceSummary =
    "Get the default configuration for the main potentiostat with impedance between VEX4 channels.";

// The braced placeholders in the serial and slot variants are literal text for the reader;
// helperDoc does not substitute anything.
constexpr const char* kMainChannels =
    "    The U channel MAIN:1:POT:U~VEX:1:VEX_U and the I channel MAIN:1:POT:I~VEX:1:VEX_I of the main "
    "potentiostat are measured,\n";
constexpr const char* kSerialChannels =
    "    The U channel {serialnumber}:POT:U~VEX:1:VEX_U and the I channel {serialnumber}:POT:I~VEX:1:VEX_I of the "
    "potentiostat are measured,\n";
constexpr const char* kSlotChannels =
    "    The U channel KRT:{card}:EXT{slot}:POT:U~VEX:1:VEX_U and the I channel KRT:{card}:EXT{slot}:POT:I~VEX:1:VEX_I "
    "of the potentiostat are measured,\n";
// This is always appended right after the channel line and completes its sentence, which ends with
// "are measured,".
constexpr const char* kFromTheTwo = "    the impedance is calculated from the two channels.\n";
constexpr const char* kWithVoltageChannel =
    "    The VEX4 channels are measured synchronously as voltages, and with each of them an impedance is "
    "calculated with the current channel of the potentiostat.\n";
constexpr const char* kWithCurrentChannel =
    "    The VEX4 channels are measured synchronously as currents, and with each of them an impedance is "
    "calculated with the voltage channel of the potentiostat.\n";
constexpr const char* kBetweenVex4 =
    "    The VEX4 channels are measured synchronously, and an impedance is calculated between the two VEX4 channels "
    "of each configuration.\n";

// Summary, what is measured, the parameter lines, the result line.
std::string helperDoc(const char* summary, const char* channels, const char* extra,
                      std::initializer_list<const char*> params) {
    std::string doc = "\n    ";
    doc += summary;
    doc += "\n\n";
    doc += channels;
    doc += kFromTheTwo;
    if (extra != nullptr) {
        doc += extra;
    }
    doc += "\n";
    for (const char* param : params) {
        doc += param;
    }
    doc += kReturns;
    return doc;
}

// The lambda stores the address of value, not a copy, so value must outlive the module. The
// helper's static members used below do. Each read returns a fresh Python str, and the
// class-object argument is ignored.
template <class Class>
void defConstant(Class& cls, const char* name, const std::string& value) {
    cls.def_property_readonly_static(name, [text = &value](const py::object&) { return *text; });
}

}  // namespace

void init_user_hardware_settings(Registration& r, py::module_& m) {
    py::classh<UserHardwareSettings> settings(m, "UserHardwareSettings");
    r.members([settings]() mutable {
        // All three lists are required and are taken by value, then moved into the record.
        settings.def(py::init([](std::vector<Channel> channels, std::vector<ImpedanceConfiguration> impedances,
                                 std::vector<PotentiostatConfiguration> potentiostats) {
                         return UserHardwareSettings{std::move(channels), std::move(impedances),
                                                     std::move(potentiostats)};
                     }),
                     py::arg("channels"), py::arg("impedance_configurations"), py::arg("output_potentiostats"),
                     "\n"
                     "    Class which contains the information about the sampling configuration to be set\n"
                     "\n"
                     "    :param channels: channels to be measured, asynchron and synchron channels together these are "
                     "automatically split\n"
                     "    :param impedance_configurations: synchronously sampled channels from which impedances are "
                     "calculated, the first element divided by the second\n"
                     "    :param output_potentiostats: potentiostat on which the measurement is to be output\n");
        // The lists are exposed through defElementList, whose element views are what
        // changeKeepingViews protects during in-place changes.
        defElementList(settings, "channels", &UserHardwareSettings::channels,
                       "The channels to be measured during the measurement. asynchron and synchron channels together "
                       "these are automatically split.");
        defElementList(settings, "impedance_configurations", &UserHardwareSettings::impedance_configurations,
                       "Configuration of the channels to be divided, for example for impedance measurements.");
        defElementList(settings, "output_potentiostats", &UserHardwareSettings::output_potentiostats,
                       "Configuration of the output potentiostats to which the measurement methods are to be output.");
        settings
            .def(
                "add_sync_current_channel",
                [](UserHardwareSettings& self, const std::vector<Vex4Connection>& connections) {
                    // addSyncCurrentChannel may change more than one list; only the lists that
                    // actually differ afterwards are replaced.
                    changeKeepingViews(self, [&](UserHardwareSettings& s) { s.addSyncCurrentChannel(connections); });
                },
                py::arg("connections"),
                "\n"
                "    Adding a synchronous current channel to the configuration.\n"
                "\n"
                "    With the added channels, an impedance is calculated with the main voltage channel.\n"
                "\n"
                "    :param connections: synchronous channels\n")
            .def(
                "add_sync_voltage_channel",
                [](UserHardwareSettings& self, const std::vector<Vex4Connection>& connections) {
                    changeKeepingViews(self, [&](UserHardwareSettings& s) { s.addSyncVoltageChannel(connections); });
                },
                py::arg("connections"),
                "\n"
                "    Adding a synchronous voltage channel to the configuration.\n"
                "\n"
                "    With the added channels, an impedance is calculated with the main current channel.\n"
                "\n"
                "    :param connections: synchronous channels\n")
            .def(
                "add_channel",
                [](UserHardwareSettings& self, const Channel& channel) {
                    // The push_back runs on the copy, because growing self.channels directly could
                    // move the storage that existing views refer to.
                    changeKeepingViews(self, [&](UserHardwareSettings& s) { s.channels.push_back(channel); });
                },
                py::arg("channel"),
                "\n"
                "    Adding a channel to the configuration.\n"
                "\n"
                "    The channel is automatically classified as synchronous or asynchronous based on the hardware "
                "capabilities.\n"
                "    In Python this appends directly to the internal channels list. Use this instead of\n"
                "    config.channels.append(...) which does not work due to copy semantics.\n"
                "\n"
                "    :param channel: channel to add\n")
            .def(
                "remove_duplicates_from_channels",
                [](UserHardwareSettings& self) {
                    // If there are no duplicates, the copy compares equal and channels is not
                    // replaced, so existing views stay valid.
                    changeKeepingViews(self, [](UserHardwareSettings& s) { s.removeDuplicatesFromChannels(); });
                },
                "\n"
                "    Removal of duplicates from the channels.\n");
    });

    using H = HardwareSettingsHelper;
    using Connections = const std::vector<Vex4Connection>&;
    using ImpedanceConnections = const std::vector<Vex4ImpedanceConfiguration>&;
    // These strings are static, so the c_str() pointers handed to def_static below point into
    // strings that live for the rest of the program. They are built only once.
    static const std::string mainDoc = helperDoc(kMainSummary, kMainChannels, nullptr, {});
    static const std::string serialDoc = helperDoc(kSerialSummary, kSerialChannels, nullptr, {kSerialNumberParam});
    static const std::string slotDoc = helperDoc(kSlotSummary, kSlotChannels, nullptr, {kPotConnectionParam});
    static const std::string mainVoltageDoc =
        helperDoc(kMainVex4Summary, kMainChannels, kWithVoltageChannel, {kConnectionsParam});
    static const std::string serialVoltageDoc =
        helperDoc(kPotVex4Summary, kSerialChannels, kWithVoltageChannel, {kSerialNumberParam, kConnectionsParam});
    static const std::string slotVoltageDoc =
        helperDoc(kPotVex4Summary, kSlotChannels, kWithVoltageChannel, {kPotConnectionParam, kConnectionsParam});
    static const std::string mainCurrentDoc =
        helperDoc(kMainVex4Summary, kMainChannels, kWithCurrentChannel, {kConnectionsParam});
    static const std::string serialCurrentDoc =
        helperDoc(kPotVex4Summary, kSerialChannels, kWithCurrentChannel, {kSerialNumberParam, kConnectionsParam});
    static const std::string slotCurrentDoc =
        helperDoc(kPotVex4Summary, kSlotChannels, kWithCurrentChannel, {kPotConnectionParam, kConnectionsParam});
    static const std::string mainImpedanceDoc =
        helperDoc(kMainImpedanceSummary, kMainChannels, kBetweenVex4, {kImpedanceConnectionsParam});
    // The serial-number and slot variants reuse the main-impedance summary and differ only in the
    // channel line and parameter lines.
    static const std::string serialImpedanceDoc = helperDoc(kMainImpedanceSummary, kSerialChannels, kBetweenVex4,
                                                            {kSerialNumberParam, kImpedanceConnectionsParam});
    static const std::string slotImpedanceDoc = helperDoc(kMainImpedanceSummary, kSlotChannels, kBetweenVex4,
                                                          {kPotConnectionParam, kImpedanceConnectionsParam});

    // The helper exposes only static functions and constants, which are registered within
    // r.members like the settings class.
    py::classh<HardwareSettingsHelper> helper(m, "HardwareSettingsHelper");
    r.members([helper]() mutable {
        // overload_cast selects the C++ overload, and pybind11 tries same-named Python overloads
        // in registration order. A call with a string matches the serial-number form first; a
        // PotConnection fails that conversion and falls through to the slot form.
        helper
            .def_static("get_config_for_main_potentiostat", &H::getConfigForMainPotentiostat, mainDoc.c_str())
            .def_static("get_config_for_potentiostat", py::overload_cast<const std::string&>(&H::getConfigForPotentiostat),
                        py::arg("pot_serial_number"), serialDoc.c_str())
            .def_static("get_config_for_potentiostat",
                        py::overload_cast<const PotConnection&>(&H::getConfigForPotentiostat), py::arg("pot_connection"),
                        slotDoc.c_str())
            .def_static("get_config_for_main_with_sync_voltage_channel", &H::getConfigForMainWithSyncVoltageChannel,
                        py::arg("connections"), mainVoltageDoc.c_str())
            .def_static("get_config_for_potentiostat_with_sync_voltage_channel",
                        py::overload_cast<const std::string&, Connections>(
                            &H::getConfigForPotentiostatWithSyncVoltageChannel),
                        py::arg("pot_serial_number"), py::arg("connections"), serialVoltageDoc.c_str())
            .def_static("get_config_for_potentiostat_with_sync_voltage_channel",
                        py::overload_cast<const PotConnection&, Connections>(
                            &H::getConfigForPotentiostatWithSyncVoltageChannel),
                        py::arg("pot_connection"), py::arg("connections"), slotVoltageDoc.c_str())
            .def_static("get_config_for_main_with_sync_current_channel", &H::getConfigForMainWithSyncCurrentChannel,
                        py::arg("connections"), mainCurrentDoc.c_str())
            .def_static("get_config_for_potentiostat_with_sync_current_channel",
                        py::overload_cast<const std::string&, Connections>(
                            &H::getConfigForPotentiostatWithSyncCurrentChannel),
                        py::arg("pot_serial_number"), py::arg("connections"), serialCurrentDoc.c_str())
            .def_static("get_config_for_potentiostat_with_sync_current_channel",
                        py::overload_cast<const PotConnection&, Connections>(
                            &H::getConfigForPotentiostatWithSyncCurrentChannel),
                        py::arg("pot_connection"), py::arg("connections"), slotCurrentDoc.c_str())
            .def_static("get_config_for_main_with_sync_channel_impedance", &H::getConfigForMainWithSyncChannelImpedance,
                        py::arg("connections"), mainImpedanceDoc.c_str())
            .def_static("get_config_for_potentiostat_with_sync_channel_impedance",
                        py::overload_cast<const std::string&, ImpedanceConnections>(
                            &H::getConfigForPotentiostatWithSyncChannelImpedance),
                        py::arg("pot_serial_number"), py::arg("connections"), serialImpedanceDoc.c_str())
            .def_static("get_config_for_potentiostat_with_sync_channel_impedance",
                        py::overload_cast<const PotConnection&, ImpedanceConnections>(
                            &H::getConfigForPotentiostatWithSyncChannelImpedance),
                        py::arg("pot_connection"), py::arg("connections"), slotImpedanceDoc.c_str());

        // These are read-only static class attributes. Because defConstant keeps only the address,
        // each H member passed here must have static storage duration.
        defConstant(helper, "CHANNELS", H::CHANNELS);
        defConstant(helper, "IMPEDANCE_CONFIGURATIONS", H::IMPEDANCE_CONFIGURATIONS);
        defConstant(helper, "OUTPUT_POTENTIOSTATS", H::OUTPUT_POTENTIOSTATS);
        defConstant(helper, "MAIN_POT", H::MAIN_POT);
        defConstant(helper, "VEX_U", H::VEX_U);
        defConstant(helper, "VEX_I", H::VEX_I);
        defConstant(helper, "SEPARATOR", H::SEPARATOR);
        defConstant(helper, "MAIN_POT_U_VEX_U", H::MAIN_POT_U_VEX_U);
        defConstant(helper, "MAIN_POT_I_VEX_I", H::MAIN_POT_I_VEX_I);
    });
}

}  // namespace quavel::python
