/*
 * Registers the module's enumerations and constant holders with pybind11. Most enums become Python
 * enum.Enum classes through py::native_enum, either with hand-written members and per-member
 * docstrings or, via registerDescribed, from the enumerators listed by Boost.Describe; error codes
 * come from the QUAVEL_ERROR_CODES X-macro. Track names, unit names and connection flags are
 * exposed as read-only static properties on empty C++ scope types, whose classes are created at
 * once while their properties are added in callbacks passed to r.members.
 */
#include "registrations.hpp"

#include "datasets/track_names.hpp"
#include "quavel_json_common/json_common/configuration/device/workstation_mode.hpp"
#include "quavel_json_common/json_common/configuration/setting.hpp"
#include "quavel_json_common/json_common/job_parameters/calibration_types.hpp"
#include "quavel_json_common/json_common/job_parameters/drift_correction.hpp"
#include "quavel_json_common/json_common/job_parameters/potentiostat_coupling.hpp"
#include "quavel_json_common/json_common/jobs/job_status.hpp"
#include "quavel_json_common/json_common/jobs/queue_stop_mode.hpp"
#include "quavel_json_common/json_common/logging/error_codes.hpp"
#include "quavel_json_common/json_common/logging/log_severity.hpp"
#include "quavel_json_common/json_common/protocol/event_type.hpp"
#include "quavel_json_common/json_common/resources/resource_type.hpp"
#include "quavel_link_json/link_status.hpp"

#include <pybind11/native_enum.h>

#include <string>
#include <string_view>

namespace quavel::python {

namespace {

// Constant classes: constructor-less, with read-only class properties.
struct TrackNamesScope {};
// Each scope needs its own empty type because pybind11 binds one Python class per C++ type.
struct UnitNamesScope {};
struct ConnectionFlagsScope {};

// The getter ignores its class argument and returns a new std::string copy on each access; the
// lambda keeps only the view, so the viewed characters must outlive the module.
template <class Scope>
void addText(py::class_<Scope>& cls, const char* name, std::string_view value) {
    cls.def_property_readonly_static(name, [value](const py::object&) { return std::string(value); });
}

// The value is returned as std::uint32_t, which Python receives as an int; flags passed without
// doc get a getter with no docstring.
template <class Scope>
void addFlag(py::class_<Scope>& cls, const char* name, std::uint32_t value, const char* doc = nullptr) {
    auto getter = [value](const py::object&) { return value; };
    // The docstring must be on the getter when it is made: the property takes it from there.
    cls.def_property_readonly_static(name, doc != nullptr ? py::cpp_function(getter, doc) : py::cpp_function(getter));
}

// The class is created immediately, while its properties are added only when the deferred callback
// runs.
void registerTrackNames(Registration& r, py::module_& m) {
    py::class_<TrackNamesScope> cls(m, "TrackNames", "\n    Constants for track names used in datasets.\n");
    r.members([cls]() mutable {
// The macro stringizes the member name, so each Python attribute is spelled exactly as the C++
// constant it reads; #undef keeps the macro local to this list.
#define QUAVEL_TRACK(name) addText(cls, #name, TrackNames::name);
    QUAVEL_TRACK(TIME) QUAVEL_TRACK(VOLTAGE) QUAVEL_TRACK(CURRENT) QUAVEL_TRACK(FREQUENCY) QUAVEL_TRACK(PERIODS)
    QUAVEL_TRACK(IMPEDANCE_ABSOLUTE) QUAVEL_TRACK(PHASE) QUAVEL_TRACK(IMPEDANCE_ERROR) QUAVEL_TRACK(PHASE_ERROR)
    QUAVEL_TRACK(IMPEDANCE_DRIFT) QUAVEL_TRACK(PHASE_DRIFT) QUAVEL_TRACK(DC) QUAVEL_TRACK(AMPLITUDE)
    QUAVEL_TRACK(GAIN) QUAVEL_TRACK(FILTER) QUAVEL_TRACK(THD) QUAVEL_TRACK(DRIFT) QUAVEL_TRACK(SHUNT)
    QUAVEL_TRACK(BANDWITH) QUAVEL_TRACK(WAVE_ID) QUAVEL_TRACK(WAVE_SIZE)
#undef QUAVEL_TRACK
    });
}

void registerUnitNames(Registration& r, py::module_& m) {
    py::class_<UnitNamesScope> cls(m, "UnitNames", "\n    Constants for unit names used in datasets.\n");
    r.members([cls]() mutable {
// The unit list is not a copy of the track list: it has PHASE_RAD and FILTER_HZ and no DC or
// AMPLITUDE, so the two classes do not share attribute names one to one.
#define QUAVEL_UNIT(name) addText(cls, #name, UnitNames::name);
    QUAVEL_UNIT(TIME) QUAVEL_UNIT(VOLTAGE) QUAVEL_UNIT(CURRENT) QUAVEL_UNIT(FREQUENCY) QUAVEL_UNIT(PERIODS)
    QUAVEL_UNIT(IMPEDANCE_ABSOLUTE) QUAVEL_UNIT(PHASE_RAD) QUAVEL_UNIT(IMPEDANCE_ERROR) QUAVEL_UNIT(PHASE_ERROR)
    QUAVEL_UNIT(IMPEDANCE_DRIFT) QUAVEL_UNIT(PHASE_DRIFT) QUAVEL_UNIT(GAIN) QUAVEL_UNIT(FILTER)
    QUAVEL_UNIT(FILTER_HZ) QUAVEL_UNIT(THD) QUAVEL_UNIT(DRIFT) QUAVEL_UNIT(SHUNT) QUAVEL_UNIT(BANDWITH)
    QUAVEL_UNIT(WAVE_ID) QUAVEL_UNIT(WAVE_SIZE)
#undef QUAVEL_UNIT
    });
}

void registerConnectionFlags(Registration& r, py::module_& m) {
    py::class_<ConnectionFlagsScope> cls(m, "QuavelLinkConnectionFlags", "\n    Flags for the QuavelLink connection.\n");
    r.members([cls]() mutable {
        namespace F = QuavelLinkConnectionFlags;
        addFlag(cls, "NONE", F::NONE);
        addFlag(cls, "USE_SSL", F::USE_SSL);
        addFlag(cls, "SKIP_SSL_CERT_VALIDATION", F::SKIP_SSL_CERT_VALIDATION, "\n    Skip any TLS certificate check\n");
        addFlag(cls, "SKIP_SSL_HOSTNAME_MATCHING", F::SKIP_SSL_HOSTNAME_MATCHING,
                "\n    Skip only TLS certificate hostname check\n");
        addFlag(cls, "SSL_DO_NOT_USE_SYSTEM_CAS", F::SSL_DO_NOT_USE_SYSTEM_CAS, "\n    Do not trust CAs supplyed by the OS\n");
        addFlag(cls, "IGNORE_PROTOCOL_MISMATCH", F::IGNORE_PROTOCOL_MISMATCH);
        addFlag(cls, "SSL_VERIFY_CUSTOM_HOSTNAME", F::SSL_VERIFY_CUSTOM_HOSTNAME,
                "\n"
                "    Validate the server certificate against :attr:`quavel_link.TlsConfiguration.certificate_hostname`\n"
                "    instead of the host used to connect. Use this when connecting via IP or a custom DNS name while\n"
                "    the certificate is issued to a different (e.g. mDNS) name. If the flag is set but\n"
                "    certificate_hostname is empty the connection host is used as a fallback. SKIP_SSL_HOSTNAME_MATCHING\n"
                "    takes precedence: when both are set the hostname check is skipped entirely and certificate_hostname\n"
                "    only serves as the SNI name.\n");
    });
}

// Enumerations with neither member docstrings nor an order other than their description.
template <DescribedEnum E>
void registerDescribed(py::module_& m, const char* name, const char* doc) {
    // The enum becomes a subclass of Python's enum.Enum added to m under name.
    py::native_enum<E> e(m, name, "enum.Enum", doc);
    // mp_for_each runs the lambda once per described enumerator in declaration order, so Python
    // member names and values match the C++ ones exactly.
    boost::mp11::mp_for_each<boost::describe::describe_enumerators<E>>([&](auto d) { e.value(d.name, d.value); });
    // finalize builds the Python enum class from the collected values, so it must come after every
    // value call.
    e.finalize();
}

}  // namespace

void init_enums(Registration& r, py::module_& m) {
    // Written out by hand rather than through registerDescribed so that each member gets its own
    // docstring.
    py::native_enum<Setting::Type>(m, "SettingType", "enum.Enum", "\n    Type enumeration for Setting values\n")
        .value("UNINITIALIZED", Setting::Type::UNINITIALIZED, "uninitialized setting")
        .value("BOOL", Setting::Type::BOOL, "boolean setting")
        .value("INT", Setting::Type::INT, "integer setting")
        .value("DOUBLE", Setting::Type::DOUBLE, "double precision floating point setting")
        .value("STRING", Setting::Type::STRING, "string setting")
        .finalize();

    registerDescribed<JobStatusEnum>(m, "JobStatusEnum", "\n    Enum which indicates the status of the job.\n");
    registerDescribed<QuavelLinkConnectionStatusEnum>(m, "QuavelLinkConnectionStatusEnum",
                                                      "\n    Indicates the connection status.\n");
    registerDescribed<JobStatusDetailEnum>(m, "JobStatusDetailEnum",
                                           "\n    An enum that explains the status in more detail.\n");

    py::native_enum<QueueStopModeEnum>(
        m, "QueueStopModeEnum", "enum.Enum",
        "\n    Enum with which you can select what should happen when the criteria is met.\n")
        .value("QUEUE_STOP_MODE_FLUSH", QueueStopModeEnum::QUEUE_STOP_MODE_FLUSH, "flush all the following jobs")
        .value("QUEUE_STOP_MODE_CONTINUE", QueueStopModeEnum::QUEUE_STOP_MODE_CONTINUE,
               "continue with the following job")
        .finalize();

    py::native_enum<PotentiostatCoupling>(m, "PotentiostatCoupling", "enum.Enum",
                                          "\n    Enum with which you can select the feedback mode.\n")
        .value("POTENTIOSTATIC", PotentiostatCoupling::POTENTIOSTATIC, "voltage feedback")
        .value("GALVANOSTATIC", PotentiostatCoupling::GALVANOSTATIC, "current feedback")
        .value("FRA_PROBE", PotentiostatCoupling::FRA_PROBE,
               "internal feedback, mode must be used in combination with an FRA probe")
        .finalize();

    // Registered here so that DriftCorrection, the default for drift_correction in the EIS
    // parameter bindings, appears in Python as DriftCorrection.FULL, DC_ONLY and OFF.
    py::native_enum<DriftCorrection>(
        m, "DriftCorrection", "enum.Enum",
        "\n    Enum with which you can select how much of the drift correction an EIS measurement applies.\n")
        .value("FULL", DriftCorrection::FULL,
               "both estimators: spectral matched filter at exactly one recorded period, regression over the period "
               "means above. The default.")
        .value("DC_ONLY", DriftCorrection::DC_ONLY,
               "only the regression over the period means, so nothing at one recorded period. For a sample driven "
               "into its nonlinearity, where the unexcited bins carry distortion rather than drift.")
        .value("OFF", DriftCorrection::OFF,
               "no correction. The drift is still estimated and reported per path, nothing is subtracted from the "
               "measured lines.")
        .finalize();

    {
        // The block scope lets e be reused as a name for the next enum.
        py::native_enum<CalibrationTypesEnum> e(m, "CalibrationTypesEnum", "enum.Enum",
                                                "\n    Enum which indicates the type of the calibration.\n");
        boost::mp11::mp_for_each<boost::describe::describe_enumerators<CalibrationTypesEnum>>([&](auto d) {
            // Only the DC enumerator gets a docstring; every other calibration type is added
            // without one.
            if (d.value == CalibrationTypesEnum::DC) {
                e.value(d.name, d.value, "perform full DC calibration");
            } else {
                e.value(d.name, d.value);
            }
        });
        e.finalize();
    }

    registerDescribed<CalibrationDataTypeEnum>(
        m, "CalibrationDataTypeEnum", "\n    Enum which indicates the data type of the calibration data.\n");
    registerDescribed<ResourceTypeEnum>(m, "ResourceTypeEnum", "\n    Enum which indicates the type of the resource.\n");

    {
        py::native_enum<ErrorCodeEnum> e(m, "ErrorCodeEnum", "enum.Enum",
                                         "\n    Enum which indicates error codes for various operations.\n");
// QUAVEL_ERROR_CODES expands this macro once per code with its name and number; the number is
// ignored here and each value is taken from the enumerator itself.
#define QUAVEL_ERROR_MEMBER(name, number) e.value(#name, ErrorCodeEnum::name);
        QUAVEL_ERROR_CODES(QUAVEL_ERROR_MEMBER)
#undef QUAVEL_ERROR_MEMBER
        e.finalize();
    }

    // These three add their properties through r, so the constants exist only once the registered
    // callbacks have run.
    registerTrackNames(r, m);
    registerUnitNames(r, m);
    registerConnectionFlags(r, m);

    registerDescribed<WorkstationModeEnum>(m, "WorkstationModeEnum",
                                           "\n    Enum indicating the operating mode of the TQ8\n\n"
                                           "    Indicates whether the device can be used normally or whether it is in "
                                           "recovery mode for resetting settings.\n");
    registerDescribed<LogSeverityEnum>(m, "LogSeverityEnum", "\n    Enum indicating the severity of a log message.\n");
    // Only the name and docstring differ from the other described enums; members still come from
    // Boost.Describe.
    registerDescribed<EventTypeEnum>(
        m, "EventTypeEnum",
        "\n    Enum which indicates the type of an event sent by the TQ8.\n\n"
        "    Returned by :meth:`quavel_link.QuavelLinkEventHandler.get_type`, which tells for which event a\n"
        "    handler created by one of the ``make_*_event_handler`` factories was registered.\n");
}

}  // namespace quavel::python
