// The device tree a workstation reports: its paths, potentiostats and cards with their ranges.
// Elements of the lists go out as views into the owning record (see element_references.hpp).
#include "registrations.hpp"

#include "element_references.hpp"

#include "quavel_json_common/json_common/configuration/device/hardware_info.hpp"

#include <string>
#include <string_view>

namespace quavel::python {

namespace {

// Paths are searched before potentiostats; the first exact match wins.
const std::string* findByUrn(const HardwareInfo& info, std::string_view urn) {
    // Paths are scanned before potentiostats, so a urn carried by both a path and a potentiostat
    // resolves to the path's url. The returned pointer aims into info's vectors and stays valid
    // only while that HardwareInfo exists and its lists are not resized.
    for (const PathInfo& path : info.paths) {
        if (path.urn == urn) {
            return &path.url;
        }
    }
    // Reached only when no path matched, so a potentiostat can answer only for urns that no path
    // carries.
    for (const PotentiostatInfo& potentiostat : info.potentiostats) {
        if (potentiostat.urn == urn) {
            return &potentiostat.url;
        }
    }
    // A null pointer means no path or potentiostat matched. Callers turn it into false or into an
    // empty std::string.
    return nullptr;
}

// Mirror of findByUrn with the roles swapped: it compares url and returns the urn of the same
// entry, with the same path-first order. Cards are never searched by either lookup.
const std::string* findByUrl(const HardwareInfo& info, std::string_view url) {
    for (const PathInfo& path : info.paths) {
        if (path.url == url) {
            return &path.urn;
        }
    }
    for (const PotentiostatInfo& potentiostat : info.potentiostats) {
        if (potentiostat.url == url) {
            return &potentiostat.urn;
        }
    }
    return nullptr;
}

// Bound below as a HardwareInfo method: the first parameter becomes self and urn the single Python
// argument. It is true when any path or potentiostat has exactly this urn.
bool containsUrn(const HardwareInfo& info, std::string_view urn) { return findByUrn(info, urn) != nullptr; }

// Same as containsUrn, but it matches the url field through findByUrl.
bool containsUrl(const HardwareInfo& info, std::string_view url) { return findByUrl(info, url) != nullptr; }

// Copies the found string, so Python receives its own str and not a view into the record. When
// nothing matches, the result is an empty std::string.
std::string convertUrnToUrl(const HardwareInfo& info, std::string_view urn) {
    const std::string* url = findByUrn(info, urn);
    return url != nullptr ? *url : std::string();
}

// Example: with a path {urn "a", url "b"} and a potentiostat {urn "a", url "c"},
// convertUrnToUrl(info, "a") yields "b". convertUrlToUrn(info, "c") still yields "a", because the
// url scan reaches the potentiostat after no path url matched.
std::string convertUrlToUrn(const HardwareInfo& info, std::string_view url) {
    const std::string* urn = findByUrl(info, url);
    return urn != nullptr ? *urn : std::string();
}

// Shared docstring for the index field of the range classes registered below.
constexpr const char* kRangeIndexDoc = "index of the range";

// Multi-line docstrings are kept as named constants so the def_readwrite chains below stay short.
// They use the same leading newline and four-space indent as the inline docstrings of the
// HardwareInfo methods.
constexpr const char* kSamplingDoc =
    "\n"
    "    Sampling type of the path:\n"
    "\n"
    "    * \"simultan\": parallel channels, like those of VEX and VEX4 cards, sampled at the same time\n"
    "    * \"acq\": sequential acquisition channels, sampled one after the other after the parallel channels\n"
    "    * \"high_precision\": slow high-precision 32-bit channels\n";

constexpr const char* kSourceDoc =
    "\n"
    "    Description of where the signal is measured from:\n"
    "\n"
    "    * \"shunt\": current channel of a potentiostat\n"
    "    * \"voltage\": voltage channel of a potentiostat\n"
    "    * \"input\": analog input like VEX4\n";

constexpr const char* kRelevanceDoc =
    "\n"
    "    Hint how relevant is the channel.\n"
    "\n"
    "    * 1.0 is the best 0 is worst\n"
    "    * current, voltage and speed make a signal relevant\n";

constexpr const char* kGainRangesDoc =
    "\n"
    "    Gain factor ranges of the path.\n"
    "\n"
    "    The list holds the index and the nominal gain factor of each gain range of the path.\n"
    "\n"
    "    The user does not have to adjust anything on the gains.\n";

constexpr const char* kFilterRangesDoc =
    "\n"
    "    Filter ranges of the path.\n"
    "\n"
    "    The list holds the index and the maximum filter frequency used for impedance measurements.\n"
    "\n"
    "    The user does not have to adjust anything on the filter.\n";

constexpr const char* kCurrentRangesDoc =
    "\n"
    "    Array with json objects, that describe the current ranges.\n"
    "\n"
    "    Each entry holds the index of the range and its maximum current and resistor value.\n"
    "\n"
    "    The user could select individual current ranges via the API, but this is rarely required.\n";

constexpr const char* kVoltageRangesDoc =
    "\n"
    "    Array with objects, that describe the voltage ranges.\n"
    "\n"
    "    Each entry holds the index and the maximum voltage of the range.\n"
    "\n"
    "    This measurement configuration must be set by the user and is never set automatically by the device.\n";

constexpr const char* kComplianceRangesDoc =
    "\n"
    "    Array with objects, that describe the compliance ranges.\n"
    "\n"
    "    Each entry holds the index and the maximum compliance voltage of the range.\n"
    "\n"
    "    This measurement configuration must be set by the user and is never set automatically by the device.\n";

}  // namespace

// Each Python class object is constructed here, at once, while its member definitions are wrapped
// in closures handed to r.members instead of running in place. When those closures run is decided
// by Registration.
void init_hardware_info(Registration& r, py::module_& m) {
    py::class_<BandwidthRange> bandwidthRangeClass(m, "BandwidthRange");
    // The closure holds a copy of the py::class_ handle, which refers to the same Python type.
    // mutable is needed because def_readwrite is a non-const member of py::class_.
    r.members([=]() mutable {
        bandwidthRangeClass.def_readwrite("index", &BandwidthRange::index, "index of the bandwidth");
    });

    // Every range type exposes its fields read-write, and every index field except
    // BandwidthRange's uses kRangeIndexDoc.
    py::class_<CurrentRange> currentRangeClass(m, "CurrentRange");
    r.members([=]() mutable {
        currentRangeClass.def_readwrite("index", &CurrentRange::index, kRangeIndexDoc)
            .def_readwrite("current", &CurrentRange::current, "maximum current")
            .def_readwrite("resistance", &CurrentRange::resistance, "nominal shunt resistance");
    });

    py::class_<VoltageRange> voltageRangeClass(m, "VoltageRange");
    r.members([=]() mutable {
        voltageRangeClass.def_readwrite("index", &VoltageRange::index, kRangeIndexDoc)
            .def_readwrite("voltage", &VoltageRange::voltage, "maximum voltage");
    });

    py::class_<ComplianceRange> complianceRangeClass(m, "ComplianceRange");
    r.members([=]() mutable {
        complianceRangeClass.def_readwrite("index", &ComplianceRange::index, kRangeIndexDoc)
            .def_readwrite("compliance", &ComplianceRange::compliance, "maximum compliance voltage");
    });

    py::class_<GainRange> gainRangeClass(m, "GainRange");
    r.members([=]() mutable {
        gainRangeClass.def_readwrite("index", &GainRange::index, kRangeIndexDoc)
            .def_readwrite("enabled", &GainRange::enabled, "is enabled")
            .def_readwrite("nominal_gain", &GainRange::nominal_gain, "nominal gain factor");
    });

    py::class_<FilterRange> filterRangeClass(m, "FilterRange");
    r.members([=]() mutable {
        filterRangeClass.def_readwrite("index", &FilterRange::index, kRangeIndexDoc)
            .def_readwrite("enabled", &FilterRange::enabled, "is enabled")
            .def_readwrite("frequency", &FilterRange::frequency, "maximum impedance frequnecy");
    });

    // From here on, the closures capture the one handle by name instead of using [=]. Either way,
    // the closure owns a copy of the class handle.
    py::class_<PathInfo> path(m, "PathInfo");
    r.members([path]() mutable {
        path.def_readwrite("url", &PathInfo::url, "path in url notation")
            .def_readwrite("urn", &PathInfo::urn, "path in urn notation")
            .def_readwrite("sampling", &PathInfo::sampling, kSamplingDoc)
            .def_readwrite("source", &PathInfo::source, kSourceDoc)
            .def_readwrite("relevance", &PathInfo::relevance, kRelevanceDoc);
        // defElementList is a free function that takes the class as an argument, so the
        // def_readwrite chain ends before the two list attributes are added.
        defElementList(path, "gain_ranges", &PathInfo::gain_ranges, kGainRangesDoc);
        defElementList(path, "filter_ranges", &PathInfo::filter_ranges, kFilterRangesDoc);
    });

    py::class_<PotentiostatInfo> potentiostat(m, "PotentiostatInfo");
    r.members([potentiostat]() mutable {
        potentiostat.def_readwrite("url", &PotentiostatInfo::url, "path in url notation")
            .def_readwrite("urn", &PotentiostatInfo::urn, "path in urn notation")
            .def_readwrite("identifier", &PotentiostatInfo::identifier, "unique identification of the potentiostat")
            .def_readwrite("serialnumber", &PotentiostatInfo::serialnumber, "serial number of the potentiostat")
            .def_readwrite("has_calibration_data", &PotentiostatInfo::has_calibration_data,
                           "flag if there is calibration data, if false no measurements are possible")
            .def_readwrite("software", &PotentiostatInfo::software, "software version of the potentiostat")
            .def_readwrite("dac_resolution", &PotentiostatInfo::dac_resolution,
                           "resolution of the dac that is used for output values in bits");
        // The four range lists of a potentiostat go through defElementList like the PathInfo
        // lists. bandwidth_ranges is given an empty docstring.
        defElementList(potentiostat, "current_ranges", &PotentiostatInfo::current_ranges, kCurrentRangesDoc);
        defElementList(potentiostat, "voltage_ranges", &PotentiostatInfo::voltage_ranges, kVoltageRangesDoc);
        defElementList(potentiostat, "compliance_ranges", &PotentiostatInfo::compliance_ranges, kComplianceRangesDoc);
        defElementList(potentiostat, "bandwidth_ranges", &PotentiostatInfo::bandwidth_ranges, "");
    });

    // CardInfo has only scalar fields, so plain def_readwrite covers it and no list helper is
    // involved.
    py::class_<CardInfo> cardInfoClass(m, "CardInfo");
    r.members([=]() mutable {
        cardInfoClass.def_readwrite("name", &CardInfo::name, "name of the card")
            .def_readwrite("symbol", &CardInfo::symbol, "symbol of the card")
            .def_readwrite("serialnumber", &CardInfo::serialnumber, "serial number of the card")
            .def_readwrite("firmware", &CardInfo::firmware, "firmware version of the card")
            .def_readwrite("hardware", &CardInfo::hardware, "hardware revision of the card");
    });

    // HardwareInfo is the root record: its three lists use defElementList, and the lookup helpers
    // above become its methods.
    py::class_<HardwareInfo> info(m, "HardwareInfo");
    r.members([info]() mutable {
        // workstation stays a plain def_readwrite attribute. The type it holds is not registered
        // in this function.
        info.def_readwrite("workstation", &HardwareInfo::workstation, ":class:`quavel_link.WorkstationInfo` object");
        defElementList(info, "paths", &HardwareInfo::paths, "list of :class:`quavel_link.PathInfo` objects");
        defElementList(info, "potentiostats", &HardwareInfo::potentiostats,
                       "list of :class:`quavel_link.PotentiostatInfo` objects");
        defElementList(info, "cards", &HardwareInfo::cards, "list of :class:`quavel_link.CardInfo` objects");
        // Each lookup is bound from its free function with py::arg naming the non-self parameter,
        // so Python can also call it by keyword, for example convert_urn_to_url(urn=...).
        info.def("constains_urn", &containsUrn, py::arg("urn"),
                 "\n"
                 "    Verify that the object contains the urn.\n"
                 "\n"
                 "    :param urn: urn to check for\n"
                 "    :returns: True if the urn exists\n")
            .def("constains_url", &containsUrl, py::arg("url"),
                 "\n"
                 "    Verify that the object contains the url.\n"
                 "\n"
                 "    The :class:`quavel_link.DeviceTree` must first be retrieved from the device in order to use this "
                 "method.\n"
                 "\n"
                 "    :param url: url to check for\n"
                 "    :returns: True if the url exists\n")
            .def("convert_urn_to_url", &convertUrnToUrl, py::arg("urn"),
                 "\n"
                 "    Convert an urn to a url with the device tree.\n"
                 "\n"
                 "    :param urn: urn to convert\n"
                 "    :returns: url or an empty string\n")
            .def("convert_url_to_urn", &convertUrlToUrn, py::arg("url"),
                 "\n"
                 "    Convert an url to a urn with the device tree.\n"
                 "\n"
                 "    :param url: url to convert\n"
                 "    :returns: urn or an empty string\n");
    });
}

}  // namespace quavel::python
