// The control, query and utility jobs of the `control` submodule. Each registration function binds
// its classes in the order the module shows them; the fields are listed once per job and give the
// parameter class, the constructor and its docstring alike.
#include "control_job_binding.hpp"
#include "element_references.hpp"
#include "registrations.hpp"

#include "hardware_settings/user_hardware_settings.hpp"
#include "quavel_link_json/jobs/control/jobs/control_jobs.hpp"

#include <pybind11/stl.h>

#include <climits>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// A property value keeps its kind: true, 1, 1.0 and "1" are four different values. Booleans (also
// NumPy's) and in-range integers come first; every other number goes through float, so a NumPy
// float32 2.5 stays 2.5. None and integers beyond 32 bits are refused rather than becoming booleans.
namespace pybind11::detail {

// With this specialization visible, pybind11 converts HardwarePropertyValue arguments and results
// through this caster. `load` assigns to the `value` member declared by the macro, and `cast`
// turns a stored variant back into a Python object.
template <>
struct type_caster<quavel::HardwarePropertyValue> {
    // The input name admits anything with `__int__` or `__float__` because the conversion pass
    // accepts such objects. The output name lists only the four kinds that `cast` can produce.
    PYBIND11_TYPE_CASTER(quavel::HardwarePropertyValue,
                         io_name("bool | typing.SupportsInt | typing.SupportsFloat | str", "bool | int | float | str"));

    // pybind11 calls this first with `convert` false and then, if no overload matched, with
    // `convert` true. The exact checks above the `convert` test decide the first pass. Booleans
    // must be tested before the index branch, because a Python bool passes PyIndex_Check and would
    // otherwise be stored as the int 1.
    bool load(handle src, bool convert) {
        // Refusing None here keeps it from reaching the truth-value fallback at the end of the
        // function. A refusal makes pybind11 try the next overload or raise TypeError.
        if (!src || src.is_none()) {
            return false;
        }
        PyObject* o = src.ptr();
        if (PyBool_Check(o) || isNumpyBool(src)) {
            // PyObject_IsTrue returns -1 with an exception set. The exception is cleared so that
            // the failure reads as a plain non-match and not as a pending error.
            int truth = PyObject_IsTrue(o);
            if (truth < 0) {
                PyErr_Clear();
                return false;
            }
            value = truth != 0;
            return true;
        }
        // This check also accepts subclasses of float, such as NumPy's float64. The double is
        // stored exactly as given.
        if (PyFloat_Check(o)) {
            value = PyFloat_AsDouble(o);
            return true;
        }
        // bytes and bytearray are stored as text through pybind11's string caster. If that caster
        // refuses the object, the whole value is refused here and never falls through to the
        // numeric branches.
        if (PyUnicode_Check(o) || PyBytes_Check(o) || PyByteArray_Check(o)) {
            make_caster<std::string> text;
            if (!text.load(src, false)) {
                return false;
            }
            value = cast_op<std::string&&>(std::move(text));
            return true;
        }
        // This covers int, its subclasses and any object with `__index__`, such as NumPy integers.
        // PyNumber_Index yields the exact integer, so no float rounding occurs.
        if (PyIndex_Check(o)) {
            object index = reinterpret_steal<object>(PyNumber_Index(o));
            if (!index) {
                PyErr_Clear();
                return false;
            }
            int overflow = 0;
            long long number = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
            // For example, 2147483647 is stored while 2147483648 (2**31) is refused. 2**70 sets
            // `overflow` instead of a value. The early return means an out-of-range integer never
            // reaches the float conversion below, even when `convert` is true.
            if (overflow != 0 || number < INT32_MIN || number > INT32_MAX) {
                PyErr_Clear();
                return false;
            }
            value = static_cast<std::int32_t>(number);
            return true;
        }
        // Everything below is a conversion, so it only runs on pybind11's second pass. An exact
        // match in another overload wins first.
        if (!convert) {
            return false;
        }
        // Objects such as NumPy float32, Fraction(1, 4) or Decimal("2.5") become the doubles 2.5,
        // 0.25 and 2.5. If PyNumber_Float fails, for example on complex, the error is cleared and
        // the truth-value test below is tried.
        if (PyNumber_Check(o)) {
            object asFloat = reinterpret_steal<object>(PyNumber_Float(o));
            if (asFloat) {
                value = PyFloat_AsDouble(asFloat.ptr());
                return true;
            }
            PyErr_Clear();
        }
        // A number without a float value (complex, say) or an object with its own truth value.
        PyNumberMethods* methods = Py_TYPE(o)->tp_as_number;
        // A Python class that defines `__bool__` has this slot filled, so such objects store their
        // truth value. For example, 0j becomes false and 1+0j becomes true.
        if (methods != nullptr && methods->nb_bool != nullptr) {
            int truth = PyObject_IsTrue(o);
            if (truth < 0) {
                PyErr_Clear();
                return false;
            }
            value = truth != 0;
            return true;
        }
        return false;
    }

    // The lambda is instantiated for each alternative of the variant. Each alternative is cast
    // with pybind11's own caster for that type, so a stored bool returns as a Python bool, an
    // int32 as an int, and so on. `release` hands the new reference to the caller.
    static handle cast(const quavel::HardwarePropertyValue& src, return_value_policy, handle) {
        return std::visit([](const auto& v) { return pybind11::cast(v).release(); }, src);
    }

private:
    // NumPy booleans are recognised by type name and module, without importing NumPy. The
    // `getattr` default of None keeps a type without `__module__` from raising, and the
    // `isinstance<str>` check guards the string cast.
    static bool isNumpyBool(handle src) {
        auto* type = Py_TYPE(src.ptr());
        std::string_view name = type->tp_name;
        object module = getattr(reinterpret_cast<PyObject*>(type), "__module__", none());
        return (name == "numpy.bool" || name == "numpy.bool_") ||
               ((name == "bool" || name == "bool_") && isinstance<str>(module) && module.cast<std::string>() == "numpy");
    }
};

}  // namespace pybind11::detail

namespace quavel::python {

namespace {

using Lines = std::vector<std::vector<std::string_view>>;

// These docstring texts are shared: the description goes to every potentiostat field, and the two
// locator lines form a paragraph in several job docstrings.
constexpr const char* POT_DESCRIPTION = "url or urn of the desired potentiostat";
constexpr std::string_view LOCATOR_URL = "url examples: \"MAIN:1:POT\", \"KRT:1:EXT2:POT\"";
constexpr std::string_view LOCATOR_URN = "urn example: \"354531:POT\"";

// Parameter class, job class, constructor and `parameters`, in this order.
template <class Job, class... Fields>
ControlJobClass<Job> bindControlJob(Registration& r, py::module_& m, const char* parameterClassName,
                                    const char* jobClassName, const char* doc, const Fields&... fields) {
    // The parameter class is created before the job class so that the classes appear in the module
    // in the same order as their registration.
    bindControlParameters<Job>(r, m, parameterClassName, fields...);
    ControlJobClass<Job> cls(m, jobClassName);
    // The lambda captures the class object, the pointers and copies of the fields by value, so it
    // stays usable after this function returns. It is `mutable` so that the captured copies can be
    // passed on as non-const.
    r.members([cls, parameterClassName, doc, fields...]() mutable {
        defControlInit<Job>(cls, doc, fields...);
        defControlParameters<Job>(cls, parameterClassName);
    });
    return cls;
}

// A job without parameters: its class and a constructor without arguments.
template <class Job>
void bindParameterlessJob(Registration& r, py::module_& m, const char* jobClassName, const char* doc) {
    // Unlike bindControlJob, this binds no parameter class and no `parameters` property; only a
    // constructor without arguments is deferred.
    ControlJobClass<Job> cls(m, jobClassName);
    r.members([cls, doc]() mutable { defControlInit<Job>(cls, doc); });
}

template <class Job>
const char* parameterlessDoc(std::string_view summary, const Lines& paragraphs) {
    // Passing no fields makes the generated docstring carry only the summary and the paragraphs,
    // with no parameter section.
    return controlJobDocFromFields<Job>(summary, paragraphs);
}

}  // namespace

void init_get_hardware_info_job(Registration& r, py::module_& m) {
    using Job = GetHardwareInfoJob;
    // A query job gets a parameter class name even though it takes no parameters. Its result
    // accessor is added in a separate deferred step below.
    auto cls = bindParameterlessQueryJob<Job>(
        r, m, "GetHardwareInfoParametersPy", "GetHardwareInfoJob",
        parameterlessDoc<Job>("GetHardwareInfoJob job",
                              {{"This job queries the device tree of the TQ8, which contains all signal paths and "
                                "potentiostats that are available."}}));
    r.members([cls]() mutable {
        // The leading newline and four-space indentation match the layout of the other docstrings
        // in this file.
        defJobResult(cls, "\n    Get the queried device tree.\n\n    :returns: object with the device tree\n");
    });
}

void init_get_potentiostat_state_job(Registration& r, py::module_& m) {
    using S = PotentiostatState;
    // The state class is created ahead of the job class. Its members are deferred like every other
    // member in this file.
    py::class_<S> state(m, "PotentiostatState");
    r.members([state]() mutable {
        // With pybind11/stl.h, the two list fields are converted to new Python lists on each read.
        // Appending to such a list therefore leaves the state unchanged; assign a whole list
        // instead.
        state.def(py::init<>(), "\n    Object which contains the state of the potentiostat\n")
            .def_readwrite("switched_on", &S::switched_on, "state whether the potentiostat is on")
            .def_readwrite("autocompensation_on", &S::autocompensation_on,
                           "state whether the autocompensation is on, usually true")
            .def_readwrite("bias", &S::bias, "DC value")
            .def_readwrite("coupling", &S::coupling, "current feedback type, such as potentiostatic or galvanostatic")
            .def_readwrite("voltage_range_index", &S::voltage_range_index, "voltage range as index")
            .def_readwrite("compliance_range_index", &S::compliance_range_index, "compliance range as index")
            .def_readwrite("current_range_index", &S::current_range_index, "current range as index")
            .def_readwrite("bandwidth_index", &S::bandwidth_index, "bandwidth range as index")
            .def_readwrite("current_range_integration_time", &S::current_range_integration_time,
                           "current range integration time for the ranging process")
            .def_readwrite("current_range_relaxation_time", &S::current_range_relaxation_time,
                           "current range relaxation time for the ranging process")
            .def_readwrite("active_current_range_indexes", &S::active_current_range_indexes,
                           "current ranges which are used for the measurement")
            .def_readwrite("active_bandwidth_indexes", &S::active_bandwidth_indexes,
                           "bandwidths which are used for the measurement");
    });

    using Job = GetPotentiostatStateJob;
    auto pot = controlField("potentiostat", &GetPotentiostatStateParameters::potentiostat, POT_DESCRIPTION,
                            "\"MAIN:1:POT\"");
    // The same `pot` object is passed twice: once to build the docstring and once to bind the
    // constructor argument. The two therefore cannot disagree.
    auto cls = bindControlJob<Job>(
        r, m, "GetPotentiostatStateParametersPy", "GetPotentiostatStateJob",
        controlJobDocFromFields<Job>("GetPotentiostatStateJob job",
                                     {{"This job queries the status and information for a potentiostat."},
                                      {LOCATOR_URL, LOCATOR_URN}},
                                     pot),
        pot);
    // The result accessor is registered in its own deferred step after the constructor and the
    // `parameters` property.
    r.members([cls]() mutable {
        defJobResult(cls, "\n    Get the queried potentiostat state.\n\n    :returns: object with the potentiostat state\n");
    });
}

// This is spelled out instead of using bindControlJob so that AdcStateInfo is created between the
// parameter class and the job class.
void init_get_adc_state_job(Registration& r, py::module_& m) {
    using Job = GetAdcStateJob;
    auto adc = controlField("adc", &GetAdcStateParameters::adc,
                            "url or urn of the analog-to-digital converter, e.g. \"VEX:1:VEX_U\"", "\"VEX:1:VEX_U\"");
    bindControlParameters<Job>(r, m, "GetAdcStateParametersPy", adc);
    py::class_<AdcStateInfo> info(m, "AdcStateInfo");
    ControlJobClass<Job> cls(m, "GetAdcStateJob");
    // One deferred step defines the info class members first, then the job's constructor,
    // `parameters` property and result accessor, in that order.
    r.members([info, cls, adc]() mutable {
        info.def(py::init<>(), "Object which contains the state of the adc")
            .def_readwrite("active_gain_indexes", &AdcStateInfo::active_gain_indexes,
                           "list of gain indexes active during measurements");
        defControlInit<Job>(
            cls, controlJobDocFromFields<Job>("Get the state of the analog-to-digital converter job.", {}, adc), adc);
        defControlParameters<Job>(cls, "GetAdcStateParametersPy");
        defJobResult(cls, "\n    Get the state of the analog-to-digital converter.\n\n    :returns: object with the state\n");
    });
}

void init_reenumerate_hardware_job(Registration& r, py::module_& m) {
    using Job = ReenumerateHardwareJob;
    // This job gets no parameter class, no `parameters` property and no result accessor.
    bindParameterlessJob<Job>(
        r, m, "ReenumerateHardwareJob",
        parameterlessDoc<Job>(
            "Reenumerate hardware job",
            {{"Reenumerates all connected hardware devices to detect newly connected or disconnected potentiostats "
              "like KN2x2 or KL1002.",
              "After executing this job, the hardware has to be reconfigured again using the "
              ":class:`quavel_link.control.SetHardwareSettingsJob`."}}));
}

void init_firmware_update_reboot_jobs(Registration& r, py::module_& m) {
    using Job = SetFirmwareUpdateJob;
    auto resource = controlField("resource_id", &SetFirmwareUpdateParameters::resource_id,
                                 "resource id of (previously uploaded) qut-file", "\"qut-resource-uuid\"");
    // The firmware job and RebootJob are registered by the same function, with the firmware job's
    // classes first.
    bindControlJob<Job>(r, m, "SetFirmwareUpdateParametersPy", "SetFirmwareUpdateJob",
                        controlJobDocFromFields<Job>("SetFirmwareUpdate job",
                                                     {{"Sets a previously uploaded firmware qut file to be used on "
                                                       "the device as an update file at next reboot."}},
                                                     resource),
                        resource);
    bindParameterlessJob<RebootJob>(
        r, m, "RebootJob",
        parameterlessDoc<RebootJob>("Reboot the TQ8",
                                    {{"The TQ8 will reboot after 1s after executing this job."},
                                     {"If you do not disconnect quickly enough after completing this job, an error "
                                      "may occur because the connection is terminated by the reboot."}}));
}

void init_set_led_color_job(Registration& r, py::module_& m) {
    using Job = SetLedColorJob;
    using P = SetLedColorParameters;
    // Each of the three fields maps one byte of the parameter struct. The texts given here feed
    // the component constructor and its docstring.
    auto red = controlField("red", &P::red, "red value from 0 to 255", "255");
    auto green = controlField("green", &P::green, "green value from 0 to 255", "128");
    auto blue = controlField("blue", &P::blue, "blue value from 0 to 255", "0");
    bindControlParameters<Job>(r, m, "SetLedColorParametersPy", red, green, blue);
    ControlJobClass<Job> cls(m, "SetLedColorJob");
    r.members([cls, red, green, blue]() mutable {
        defControlInit<Job>(cls,
                            controlJobDocFromFields<Job>("Set LED Colors using red green and blue values",
                                                         {{"Only the color of the lower RGB LED can be set."}}, red, green,
                                                         blue),
                            red, green, blue);
        // The second constructor takes a packed 0xRRGGBB value. For example, 0xFF8000 gives red
        // 255, green 128 and blue 0, and 0x12FF8000 gives the same colour. As a std::uint32_t
        // argument, negative values and values above 0xFFFFFFFF are refused by pybind11.
        cls.def(py::init([](std::uint32_t led) {
                    // The top byte is not a colour component and is ignored.
                    P parameters{};
                    parameters.red = static_cast<std::uint8_t>((led >> 16) & 0xFFu);
                    parameters.green = static_cast<std::uint8_t>((led >> 8) & 0xFFu);
                    parameters.blue = static_cast<std::uint8_t>(led & 0xFFu);
                    // Both constructors end up building the job from a filled parameter struct.
                    return std::make_unique<Job>(parameters);
                }),
                py::arg("led"),
                "\n    Set LED Color using integer color values\n\n    Color examples:\n    - 0xFF0000 for red\n"
                "    - 0x00FF00 for green    \n    - 0x0000FF for blue\n    \n"
                "    :param led: integer color value for lower LED\n");
        // The `parameters` property is defined after both constructors, so it covers jobs made
        // either way.
        defControlParameters<Job>(cls, "SetLedColorParametersPy");
    });
}

void init_switch_jobs(Registration& r, py::module_& m) {
    using On = SwitchOnParameters;
    using Quick = SwitchOnQuickParameters;
    // The descriptions are shared by the normal and the quick switch-on fields, so both
    // constructors document their arguments identically.
    const char* couplingDescription =
        "how the potentiostat is operated: POTENTIOSTATIC (voltage feedback), GALVANOSTATIC (current feedback) or "
        "FRA_PROBE (internal feedback, only with an FRA probe connected)";
    const char* biasDescription = "DC value (the set point) in V or A depending on the coupling";
    const char* voltageDescription = "voltage range, as index, with which to switch on";
    const char* complianceDescription = "compliance range, as index, with which to switch on";
    auto zero = py::int_(0);

    // The normal and quick parameter structs are different types, so each needs its own field
    // objects even where name and text are the same.
    auto onPot = controlField("potentiostat", &On::potentiostat, POT_DESCRIPTION, "\"MAIN:1:POT\"");
    auto onCoupling = controlField("coupling", &On::coupling, couplingDescription, "\"POTENTIOSTATIC\"");
    auto onBias = controlField("bias", &On::bias, biasDescription, "1.5");
    auto onVoltage = controlField("voltage_range_index", &On::voltage_range_index, voltageDescription, "0", zero);
    auto onCompliance =
        controlField("compliance_range_index", &On::compliance_range_index, complianceDescription, "0", zero);
    auto quickPot = controlField("potentiostat", &Quick::potentiostat, POT_DESCRIPTION, "\"MAIN:1:POT\"");
    auto quickCoupling = controlField("coupling", &Quick::coupling, couplingDescription, "\"POTENTIOSTATIC\"");
    auto quickBias = controlField("bias", &Quick::bias, biasDescription, "1.5");
    auto quickVoltage = controlField("voltage_range_index", &Quick::voltage_range_index, voltageDescription, "0", zero);
    auto quickCompliance =
        controlField("compliance_range_index", &Quick::compliance_range_index, complianceDescription, "0", zero);
    auto offPot = controlField("potentiostat", &SwitchOffParameters::potentiostat, POT_DESCRIPTION, "\"MAIN:1:POT\"");

    // All three parameter classes are created first, then the three job classes, then
    // SwitchAllOffJob. Members follow later in a single deferred step.
    bindControlParameters<SwitchOnJob>(r, m, "SwitchOnParametersPy", onPot, onCoupling, onBias, onVoltage, onCompliance);
    bindControlParameters<SwitchOnQuickJob>(r, m, "SwitchOnQuickParametersPy", quickPot, quickCoupling, quickBias,
                                            quickVoltage, quickCompliance);
    bindControlParameters<SwitchOffJob>(r, m, "SwitchOffParametersPy", offPot);

    ControlJobClass<SwitchOnJob> on(m, "SwitchOnJob");
    ControlJobClass<SwitchOnQuickJob> quick(m, "SwitchOnQuickJob");
    ControlJobClass<SwitchOffJob> off(m, "SwitchOffJob");
    bindParameterlessJob<SwitchAllOffJob>(
        r, m, "SwitchAllOffJob", parameterlessDoc<SwitchAllOffJob>("Switch all off job", {{"Switches all potentiostats off."}}));
    // `[=]` copies the fields, the class objects and the description pointers. The pointers refer
    // to string literals, which have static storage, so they remain valid when the step runs
    // later.
    r.members([=]() mutable {
        defControlInit<SwitchOnJob>(
            on,
            controlJobDocFromFields<SwitchOnJob>(
                "Switch on job",
                {{"Switches the potentiostat on with checks: the set point is checked to have been set correctly and "
                  "voltages and currents to lie within range, so switching on takes longer.",
                  "If the set point cannot be switched on correctly, the potentiostat is switched off again at once."},
                 {"The coupling governs every following measurement job on this potentiostat."},
                 {LOCATOR_URL, LOCATOR_URN}},
                onPot, onCoupling, onBias, onVoltage, onCompliance),
            onPot, onCoupling, onBias, onVoltage, onCompliance);
        defControlParameters<SwitchOnJob>(on, "SwitchOnParametersPy");
        // Only SwitchOnJob gets a result accessor here; the quick and off jobs are bound without
        // one.
        defJobResult(on,
                     "\n    Get the result of the switch on.\n\n"
                     "    The object holds the applied bias, scaled with the polynomial configured with\n"
                     "    :class:`quavel_link.control.SetHardwareSettingsJob`, and the output voltage and current of\n"
                     "    the potentiostat without polynomials.\n\n    :returns: object with the values\n");

        // This docstring is built from hand-written name and text pairs instead of from the
        // fields. Those pairs repeat the quick fields' descriptions and texts, so a change to one
        // of those fields must be mirrored here.
        defControlInit<SwitchOnQuickJob>(
            quick,
            keepDoc(controlJobDoc(
                "switch_on_quick", "Switch on quick job",
                {{"Switches the potentiostat on without checking that it reached the desired value; the user decides "
                  "how to proceed."},
                 {LOCATOR_URL, LOCATOR_URN}},
                {{"potentiostat", POT_DESCRIPTION},
                 {"coupling", couplingDescription},
                 {"bias", biasDescription},
                 {"voltage_range_index", voltageDescription},
                 {"compliance_range_index", complianceDescription}},
                {{"potentiostat", "\"MAIN:1:POT\""},
                 {"coupling", "\"POTENTIOSTATIC\""},
                 {"bias", "1.5"},
                 {"voltage_range_index", "0"},
                 {"compliance_range_index", "0"}},
                "switch_on")),
            quickPot, quickCoupling, quickBias, quickVoltage, quickCompliance);
        defControlParameters<SwitchOnQuickJob>(quick, "SwitchOnQuickParametersPy");

        // The off job takes only the potentiostat. Its docstring reuses the two locator lines.
        defControlInit<SwitchOffJob>(off,
                                     controlJobDocFromFields<SwitchOffJob>(
                                         "Switch off job", {{"Switches the potentiostat off."}, {LOCATOR_URL, LOCATOR_URN}},
                                         offPot),
                                     offPot);
        defControlParameters<SwitchOffJob>(off, "SwitchOffParametersPy");
    });
}

void init_set_active_current_ranges_job(Registration& r, py::module_& m) {
    using Job = SetActiveCurrentRangesJob;
    using P = SetActiveCurrentRangesParameters;
    // The potentiostat field is built the same way for every job; only the parameter struct member
    // differs.
    auto pot = controlField("potentiostat", &P::potentiostat, POT_DESCRIPTION, "\"MAIN:1:POT\"");
    // An empty list is the documented way to allow every current range the hardware has.
    auto indexes = controlField("indexes", &P::indexes,
                                "shunt indexes that may be used for the measurement. An empty list for all current "
                                "ranges available in the hardware.",
                                "[]", py::list());
    bindControlJob<Job>(r, m, "SetActiveCurrentRangesParametersPy", "SetActiveCurrentRangesJob",
                        controlJobDocFromFields<Job>("Set active current ranges job", {}, pot, indexes), pot, indexes);
}

void init_set_voltage_range_job(Registration& r, py::module_& m) {
    using Job = SetVoltageRangeJob;
    using P = SetVoltageRangeParameters;
    auto pot = controlField("potentiostat", &P::potentiostat, POT_DESCRIPTION, "\"MAIN:1:POT\"");
    // The index counts upward from the smallest available voltage range.
    auto index = controlField("index", &P::index,
                              "voltage range index to use, where 0 corresponds to the smallest available voltage range",
                              "0");
    bindControlJob<Job>(
        r, m, "SetVoltageRangeParametersPy", "SetVoltageRangeJob",
        controlJobDocFromFields<Job>(
            "Set voltage range job",
            {{"This job can only be performed when the potentiostat is switched off.",
              "The voltage range index is generally set using the :class:`quavel_link.control.SwitchOnJob`, but if, "
              "for example, you want to measure OCV and cannot switch on the potentiostat beforehand, you can use "
              "this job."}},
            pot, index),
        pot, index);
}

void init_set_active_gains_job(Registration& r, py::module_& m) {
    using Job = SetActiveGainsJob;
    using P = SetActiveGainsParameters;
    auto adc = controlField("adc", &P::adc, "url or urn of the desired adc", "\"MAIN:1:ADC\"");
    // As with current ranges, an empty list allows every gain index the hardware has.
    auto indexes = controlField("indexes", &P::indexes,
                                "gain indexes that may be used for the measurement. An empty list for all gain "
                                "indexes available in the hardware.",
                                "[]", py::list());
    bindControlJob<Job>(r, m, "SetActiveGainsParametersPy", "SetActiveGainsJob",
                        controlJobDocFromFields<Job>("Set active gains job", {}, adc, indexes), adc, indexes);
}

void init_set_bias_job(Registration& r, py::module_& m) {
    using Job = SetBiasJob;
    using P = SetBiasParameters;
    auto pot = controlField("potentiostat", &P::potentiostat, POT_DESCRIPTION, "\"MAIN:1:POT\"");
    // Whether the value is in V or in A depends on the potentiostat's mode.
    auto bias = controlField("bias", &P::bias, "value in V or A depending on mode", "1.5");
    bindControlJob<Job>(r, m, "SetBiasParametersPy", "SetBiasJob",
                        controlJobDocFromFields<Job>("Set bias job",
                                                     {{"Only the bias is set and possibly ranged.",
                                                       "Current or voltage are only measured internally for the "
                                                       "ranging."}},
                                                     pot, bias),
                        pot, bias);
}

void init_set_cable_options_job(Registration& r, py::module_& m) {
    using Job = SetCableOptionsJob;
    using P = SetCableOptionsParameters;
    auto pot = controlField("potentiostat", &P::potentiostat, POT_DESCRIPTION, "\"MAIN:1:POT\"");
    // The value scales with cable length at 105 pF per metre, so a 2 m standard cable would take
    // 210e-12.
    auto capacitance = controlField(
        "additional_ce_capacitance", &P::additional_ce_capacitance,
        "additional capacitance of the CE cable in Farad. The standard high-impedance cable has 105 pF per meter of "
        "cable length, so 105e-12 for the standard 1 m cable.",
        "105e-12");
    bindControlJob<Job>(
        r, m, "SetCableOptionsParametersPy", "SetCableOptionsJob",
        controlJobDocFromFields<Job>(
            "Set cable options job",
            {{"Sets additional cable options, like the additional CE capacitance (shunt capacitance)."}}, pot,
            capacitance),
        pot, capacitance);
}

void init_measure_integral_job(Registration& r, py::module_& m) {
    using Job = MeasureIntegralJob;
    using P = MeasureIntegralParameters;
    // The channel accepts either a path or source string or a dimension name.
    auto channel = controlField("channel", &P::channel,
                                "what to measure: a path or source such as \"MAIN:1:POT:U\" or \"MAIN:1:POT:I\", or a "
                                "dimension such as \"voltage\" or \"current\"",
                                "\"MAIN:1:POT:U\"");
    auto duration = controlField("duration", &P::duration, "duration of the measurement", "0.3", py::float_(0.3));
    bindControlParameters<Job>(r, m, "MeasureIntegralParametersPy", channel, duration);
    ControlJobClass<Job> cls(m, "MeasureIntegralJob");
    // Here the result accessor is defined before the `parameters` property, unlike in the other
    // query jobs.
    r.members([cls, channel, duration]() mutable {
        defControlInit<Job>(cls,
                            controlJobDocFromFields<Job>(
                                "Measurement of a single value",
                                {{"This job can be used to measure a single value from a path or source."}}, channel,
                                duration),
                            channel, duration);
        defJobResult(cls, "\n    Get the queried value.\n\n    :returns: the measured value\n");
        defControlParameters<Job>(cls, "MeasureIntegralParametersPy");
    });
}

void init_beep_sleep_jobs(Registration& r, py::module_& m) {
    // Beep and sleep each have a `duration` field, but they are separate objects bound to separate
    // structs.
    auto frequency = controlField("frequency", &BeepParameters::frequency, "frequency of the beep", "1000.0");
    auto beepDuration = controlField("duration", &BeepParameters::duration, "duration of the beep", "0.5");
    bindControlJob<BeepJob>(r, m, "BeepParametersPy", "BeepJob",
                            controlJobDocFromFields<BeepJob>("Beep job", {}, frequency, beepDuration), frequency,
                            beepDuration);
    auto sleepDuration = controlField("duration", &SleepParameters::duration, "duration of the sleep in seconds", "2.0");
    bindControlJob<SleepJob>(r, m, "SleepParametersPy", "SleepJob",
                             controlJobDocFromFields<SleepJob>("Sleep job", {}, sleepDuration), sleepDuration);
}

void init_initialize_rtc_job(Registration& r, py::module_& m) {
    // The RTC job is bound with no arguments, no `parameters` property and no result accessor.
    bindParameterlessJob<InitializeRtcJob>(
        r, m, "InitializeRtcJob",
        parameterlessDoc<InitializeRtcJob>(
            "Initialize Rtc Job",
            {{"Initializes the real-time clock (RTC) of the device.",
              "This job must be performed after replacing the CPU battery."}}));
}

void init_get_hardware_property_job(Registration& r, py::module_& m) {
    using Job = GetHardwarePropertyJob;
    using P = GetHardwarePropertyParameters;
    auto uri = controlField("uri", &P::uri, "URI of the hardware device, e.g. \"DQX:1\"", "\"DQX:1\"");
    auto key = controlField("key", &P::key, "key of the property, e.g. \"DIGITAL_OUT\"", "\"DIGITAL_OUT\"");
    bindControlParameters<Job>(r, m, "GetHardwarePropertyParametersPy", uri, key);
    ControlJobClass<Job> cls(m, "GetHardwarePropertyJob");
    // The constructor takes the URI and the key; the queried value is read through the result
    // accessor.
    r.members([cls, uri, key]() mutable {
        defControlInit<Job>(cls,
                            controlJobDocFromFields<Job>(
                                "Get hardware property job",
                                {{"Gets a hardware property on a device like KSEL or DQX channels."}}, uri, key),
                            uri, key);
        defJobResult(cls, "\n    Get the queried value.\n\n    :returns: the measured value\n");
        defControlParameters<Job>(cls, "GetHardwarePropertyParametersPy");
    });
}

// The set-hardware-property classes are registered in steps; a step whose predecessor bound nothing
// passes the empty object on.
namespace {
using PropertyJob = SetHardwarePropertyJob;
using PropertyParameters = PropertyJob::SerializableParameterStruct;
}  // namespace

// The parameter class is returned as a plain object so that each following step can receive it,
// check it for None and pass it on.
py::object init_set_hardware_property_parameters_class(Registration&, py::module_& m) {
    return py::class_<PropertyParameters>(m, "SetHardwarePropertyParametersPy");
}

// Any name other than "uri", including "key", binds the key member. `name` is captured as a
// pointer and used when the deferred step runs, so the caller's string must outlive registration.
py::object init_set_hardware_property_text_property(Registration& r, py::object cls, const char* name) {
    if (cls.is_none()) {
        return cls;
    }
    auto member = std::string_view(name) == "uri" ? &SetHardwarePropertyParameters::uri
                                                  : &SetHardwarePropertyParameters::key;
    // This re-wraps the handle without a type check. `cls` must be the object returned by
    // init_set_hardware_property_parameters_class.
    auto bound = py::reinterpret_borrow<py::class_<PropertyParameters>>(cls);
    r.members([bound, name, member]() mutable {
        bound.def_property(
            name,
            [member](const PropertyParameters& s) {
                // The getter returns a copy of the string, made inside `withFields`, so no
                // reference into the struct escapes.
                return s.withFields([&](const SetHardwarePropertyParameters& p) { return p.*member; });
            },
            [member](PropertyParameters& s, const std::string& value) {
                // The assignment runs inside `withFields`, like every other write to these
                // parameters.
                s.withFields([&](SetHardwarePropertyParameters& p) { p.*member = value; });
            });
    });
    return cls;
}

// Reads and writes go through the HardwarePropertyValue caster above, so kinds survive a round
// trip. Assigning True reads back True, assigning 1 reads back 1, and assigning 1.0 reads back
// 1.0.
py::object init_set_hardware_property_value_property(Registration& r, py::object cls) {
    if (cls.is_none()) {
        return cls;
    }
    auto bound = py::reinterpret_borrow<py::class_<PropertyParameters>>(cls);
    r.members([bound]() mutable {
        bound.def_property(
            "value",
            [](const PropertyParameters& s) {
                // The variant is copied out inside `withFields` before being converted for Python.
                return s.withFields([](const SetHardwarePropertyParameters& p) { return p.value; });
            },
            [](PropertyParameters& s, const HardwarePropertyValue& value) {
                s.withFields([&](SetHardwarePropertyParameters& p) { p.value = value; });
            });
    });
    return cls;
}

py::object init_set_hardware_property_job_class(Registration&, py::module_& m) {
    // The job class starts bare; its constructor and `parameters` property are added by the
    // following steps.
    return ControlJobClass<PropertyJob>(m, "SetHardwarePropertyJob");
}

py::object init_set_hardware_property_job_constructor(Registration& r, py::object cls) {
    if (cls.is_none()) {
        return cls;
    }
    using P = SetHardwarePropertyParameters;
    // This is an unchecked re-wrap as well. `cls` must be the object returned by
    // init_set_hardware_property_job_class.
    auto bound = py::reinterpret_borrow<ControlJobClass<PropertyJob>>(cls);
    auto uri = controlField("uri", &P::uri, "URI of the hardware device, e.g., DQX:1, KSEL16:1", "\"KSEL16:1\"");
    auto key = controlField("key", &P::key, "Property key to set, e.g., \"DIGITAL_OUT\", \"MUX_CHANNEL\"",
                            "\"MUX_CHANNEL\"");
    // Because the member is a HardwarePropertyValue, this argument is loaded by the caster above.
    // Passing 3 stores an int, while 3.0 stores a double.
    auto value = controlField("value", &P::value, "Value to set, can be bool, int, double, or string", "3");
    r.members([bound, uri, key, value]() mutable {
        defControlInit<PropertyJob>(bound,
                                    controlJobDocFromFields<PropertyJob>(
                                        "Set hardware property job",
                                        {{"For setting a hardware property on a device like KSEL or DQX channels."}},
                                        uri, key, value),
                                    uri, key, value);
    });
    return cls;
}

py::object init_set_hardware_property_job_parameters_property(Registration& r, py::object cls) {
    if (cls.is_none()) {
        return cls;
    }
    auto bound = py::reinterpret_borrow<ControlJobClass<PropertyJob>>(cls);
    // The class name passed here must match the one registered by
    // init_set_hardware_property_parameters_class.
    r.members([bound]() mutable { defControlParameters<PropertyJob>(bound, "SetHardwarePropertyParametersPy"); });
    return cls;
}

void init_set_date_time_job(Registration& r, py::module_& m) {
    using Job = SetDateTimeJob;
    // The text is passed on as given; nothing in this binding checks the ISO 8601 form.
    auto datetime = controlField("datetime", &SetDateTimeParameters::datetime,
                                 "date and time string to set on the device, in ISO 8601 format (e.g., "
                                 "\"2025-01-01T00:00:00\", YYYY-MM-DDTHH:MM:SS)",
                                 "\"2025-01-01T00:00:00\"");
    bindControlJob<Job>(
        r, m, "SetDateTimeParametersPy", "SetDateTimeJob",
        controlJobDocFromFields<Job>("SetDateTimeJob job", {{"Sets the date and time on the device."}}, datetime),
        datetime);
}

void init_get_date_time_job(Registration& r, py::module_& m) {
    using Job = GetDateTimeJob;
    // This follows the same shape as the other parameterless query jobs: the class comes first and
    // the result accessor follows in a deferred step.
    auto cls = bindParameterlessQueryJob<Job>(
        r, m, "GetDateTimeParametersPy", "GetDateTimeJob",
        parameterlessDoc<Job>("GetDateTimeJob job", {{"Queries the current date and time from the device."}}));
    r.members([cls]() mutable {
        defJobResult(cls,
                     "\n    Get the queried date and time.\n\n"
                     "    :returns: string with the date and time in ISO 8601 format, e.g. \"2025-01-01T00:00:00\" "
                     "(YYYY-MM-DDTHH:MM:SS)\n");
    });
}

}  // namespace quavel::python

namespace quavel::python {

void init_get_hardware_settings_job(Registration& r, py::module_& m) {
    using Job = GetHardwareSettingsJob;
    // This query takes no parameters. Its docstring explains how to read "nc:" in the potentiostat
    // URIs of the result.
    auto cls = bindParameterlessQueryJob<Job>(
        r, m, "GetHardwareSettingsParametersPy", "GetHardwareSettingsJob",
        parameterlessDoc<Job>("GetHardwareSettingsJob job",
                              {{"This job queries the current signal path measurement settings."},
                               {"A potentiostat whose URI contains \"nc:\", for example \"nc:33000:POT\", is "
                                "configured but not connected or not available."}}));
    r.members([cls]() mutable {
        defJobResult(cls, "\n    Get the queried hardware settings.\n\n    :returns: object with the settings\n");
    });
}

namespace {

using HardwareSettingsParameters = SetHardwareSettingsJob::SerializableParameterStruct;

// The items of the lists are views of the stored records, so that an edit through an item reaches
// the job. `do_job` may serialize the lists on another thread meanwhile, under the structure's
// lock: every item carries that lock for its attributes, and a list is replaced under it. Only
// Python code changes the lists, under the interpreter lock, so reading them to make the views
// and to find the viewed records needs no lock; calling into Python under it could deadlock.
template <class T>
void defSettingsList(py::class_<HardwareSettingsParameters>& cls, const char* name,
                     std::vector<T> SetHardwareSettingsParameters::*member) {
    using P = SetHardwareSettingsParameters;
    // Every read builds fresh view objects for the current elements.
    cls.def_property(
        name,
        [member](HardwareSettingsParameters& s) -> py::typing::List<T> {
            // The views are bound to the Python object of `s`, so that `s` can be found through
            // them.
            py::typing::List<T> views = elementViews(static_cast<P&>(s).*member, pythonHandleOf(s));
            py::object lock;
            // One lock capsule is created on demand per read and attached to every view that does
            // not carry one yet. Views that already carry a capsule keep theirs, and an empty list
            // creates no capsule at all.
            for (py::handle view : views) {
                if (!fieldsLockCapsuleOf(view)) {
                    if (!lock) {
                        // The capsule runs the given function inside `s.withFields`, which takes
                        // the lock on `s`'s fields on behalf of the view's attribute accessors.
                        lock = fieldsLockCapsule([target = &s](const std::function<void()>& f) {
                            target->withFields([&](P&) { f(); });
                        });
                    }
                    // The view keeps the capsule alive for as long as the view itself lives.
                    py::detail::keep_alive_impl(view, lock);
                }
            }
            return views;
        },
        [member](HardwareSettingsParameters& s, std::vector<T> value) {
            // Storage for the currently viewed records is gathered before the lock is taken. Under
            // the lock, those records are moved into it just before the list is replaced, so
            // existing views keep valid targets.
            auto retired = storageForViewedElements(static_cast<const P&>(s).*member);
            s.withFields([&](P& p) {
                moveViewedElementsTo(retired, p.*member);
                p.*member = std::move(value);
            });
        });
}

// `parameters`, as for the other control jobs; assigning keeps the views of the replaced items valid.
void defSettingsParameters(ControlJobClass<SetHardwareSettingsJob>& cls) {
    using P = SetHardwareSettingsParameters;
    cls.def_property(
        "parameters", [](SetHardwareSettingsJob& job) -> HardwareSettingsParameters& { return job.getParameters(); },
        [](SetHardwareSettingsJob& job, const HardwareSettingsParameters* value) {
            if (value == nullptr) {
                throw py::cast_error("Unable to cast None to the parameters of the job");
            }
            // The source is copied before the job is touched. Assigning a job's own parameters
            // back to it therefore works, because the copy already exists when the fields are
            // replaced.
            P copy = value->copyFields();
            HardwareSettingsParameters& s = job.getParameters();
            const P& stored = s;
            // Storage is gathered outside the lock for each of the three viewed lists.
            auto channels = storageForViewedElements(stored.channels);
            auto impedances = storageForViewedElements(stored.impedance_configurations);
            auto potentiostats = storageForViewedElements(stored.output_potentiostats);
            // The viewed records are moved out before `p` is overwritten. Otherwise, the
            // assignment would destroy the records that existing views point to.
            s.withFields([&](P& p) {
                moveViewedElementsTo(channels, p.channels);
                moveViewedElementsTo(impedances, p.impedance_configurations);
                moveViewedElementsTo(potentiostats, p.output_potentiostats);
                p = std::move(copy);
            });
        },
        "object with the parameters that were passed to the constructor of type "
        ":class:`quavel_link.control.SetHardwareSettingsParametersPy`");
}

// These sentences appear in more than one constructor docstring, so they are kept in one place.
constexpr std::string_view SETTINGS_SUMMARY = "Set hardware settings for sampling job.";
constexpr std::string_view SETTINGS_FEW_CHANNELS = "Only the necessary channels should be measured, not simply all of them.";
constexpr std::string_view SETTINGS_SAMPLING_RATE =
    "As the sampling rate decreases slightly with each channel, less averaging can be performed.";
constexpr std::string_view SETTINGS_HELPER =
    "This class should be used in combination with the :class:`quavel_link.HardwareSettingsHelper` class.";

}  // namespace

void init_set_hardware_settings_job(Registration& r, py::module_& m) {
    using Job = SetHardwareSettingsJob;
    using P = SetHardwareSettingsParameters;
    // The parameter class is created before the job class. Both receive their members only in the
    // deferred step.
    py::class_<HardwareSettingsParameters> parameters(m, "SetHardwareSettingsParametersPy");
    ControlJobClass<Job> cls(m, "SetHardwareSettingsJob");
    r.members([parameters, cls]() mutable {
        // The three list properties all use the view and lock scheme described for
        // defSettingsList.
        defSettingsList(parameters, "channels", &P::channels);
        defSettingsList(parameters, "impedance_configurations", &P::impedance_configurations);
        defSettingsList(parameters, "output_potentiostats", &P::output_potentiostats);

        // Copies the lists of another job's parameters.
        cls.def(py::init([](const HardwareSettingsParameters& settings) {
                    // The copy is made inside `withFields`, so it cannot interleave with a
                    // serialization of the same parameters.
                    return std::make_unique<Job>(settings.withFields([](const P& p) { return p; }));
                }),
                py::arg("settings"),
                keepDoc(controlJobDoc(
                    Job{}.getJobName(), SETTINGS_SUMMARY, {{SETTINGS_FEW_CHANNELS, SETTINGS_SAMPLING_RATE}, {SETTINGS_HELPER}},
                    {{"settings", "object with the settings"}},
                    {{"output_potentiostats",
                      "[{\"uri\": \"MAIN:1:POT\", \"potentiostatic_polynomial\": [0E0, 1E0], "
                      "\"galvanostatic_polynomial\": [0E0, 1E0]}]"},
                     {"channels",
                      "[{\"uri\": \"MAIN:1:POT:U~VEX:1:VEX_U\", \"dimension\": \"voltage\", \"unit\": \"V\", "
                      "\"polynomial\": [0E0, 1E0]}, {\"uri\": \"MAIN:1:POT:I~VEX:1:VEX_I\", \"dimension\": \"current\", "
                      "\"unit\": \"A\", \"polynomial\": [0E0, 1E0]}]"},
                     {"impedance_configurations",
                      "[{\"numerator\": \"MAIN:1:POT:U~VEX:1:VEX_U\", \"denominator\": \"MAIN:1:POT:I~VEX:1:VEX_I\", "
                      "\"impedance_name\": \"Main cell\"}]"}})));

        // Being static, the string is built once, and the pointer from `c_str` stays valid for the
        // rest of the program; the second list constructor reuses it.
        static const std::string listsDoc =
            "\n    " + std::string(SETTINGS_SUMMARY) + "\n\n    " + std::string(SETTINGS_FEW_CHANNELS) + "\n    " +
            std::string(SETTINGS_SAMPLING_RATE) + "\n\n    " + std::string(SETTINGS_HELPER) +
            "\n\n"
            "    :param channels:\n"
            "        * channels to be measured during the measurement\n"
            "        * sequential and parallel channels together these are automatically split\n"
            "    :param impedance_configurations:\n"
            "        * parallel sampled channels\n"
            "        * as a list of lists from which impedances are calculated\n"
            "        * in the sub list, the first element (index 0) divided by the second element (index 1) is used for "
            "the impedance calculation\n"
            "        * each configuration may carry an optional impedance_name; if it is empty, the device names the "
            "impedance by numerator and denominator joined by a slash\n"
            "    :param output_potentiostats: potentiostat on which the measurement is to be output\n";
        // pybind11 tries overloads in definition order, so a call with three lists tries this
        // configuration-object form before the name form below. An empty potentiostat list
        // therefore matches here.
        cls.def(py::init([](std::vector<Channel> channels, std::vector<ImpedanceConfiguration> impedances,
                            std::vector<PotentiostatConfiguration> potentiostats) {
                    // P is filled in the order channels, impedance configurations, potentiostats.
                    return std::make_unique<Job>(P{std::move(channels), std::move(impedances), std::move(potentiostats)});
                }),
                py::arg("channels"), py::arg("impedance_configurations"), py::arg("output_potentiostats"),
                listsDoc.c_str());
        cls.def(py::init([](std::vector<Channel> channels, std::vector<ImpedanceConfiguration> impedances,
                            const std::vector<std::string>& potentiostatNames) {
                    // Each name becomes one configuration with that URI and default polynomials.
                    // For example, ["MAIN:1:POT"] yields one configuration for "MAIN:1:POT".
                    std::vector<PotentiostatConfiguration> potentiostats;
                    potentiostats.reserve(potentiostatNames.size());
                    for (const auto& name : potentiostatNames) {
                        PotentiostatConfiguration configuration{};
                        configuration.uri = name;
                        configuration.potentiostatic_polynomial = UserPolynomial{};
                        configuration.galvanostatic_polynomial = UserPolynomial{};
                        potentiostats.push_back(std::move(configuration));
                    }
                    return std::make_unique<Job>(P{std::move(channels), std::move(impedances), std::move(potentiostats)});
                }),
                py::arg("channels"), py::arg("impedance_configurations"), py::arg("output_potentiostats"),
                listsDoc.c_str());
        // This is static for the same reason as the lists docstring.
        static const std::string configDoc =
            "\n    " + std::string(SETTINGS_SUMMARY) +
            "\n\n"
            "    The :class:`quavel_link.HardwareSettingsHelper` class returns a :class:`quavel_link.UserHardwareSettings` "
            "object, which can be passed to this class.\n"
            "\n"
            "    :param config: object with the settings\n";
        // The three lists are copied out of `config`, so later changes to that object do not reach
        // the job.
        cls.def(py::init([](const UserHardwareSettings& config) {
                    return std::make_unique<Job>(
                        P{config.channels, config.impedance_configurations, config.output_potentiostats});
                }),
                py::arg("config"), configDoc.c_str());

        // The `parameters` property is defined after all four constructors.
        defSettingsParameters(cls);
    });
}

}  // namespace quavel::python
