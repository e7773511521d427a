/*
 * Exposes configuration settings to Python as Setting, a single value tagged bool, int, double or
 * string, and SettingsSet, a keyed collection of them. Both classes use shared_ptr holders, so an
 * entry handed out by __getitem__ or by the iterator is an aliasing pointer that keeps its whole
 * set alive. Plain Python values are turned into settings by settingFromPyObject. The Setting
 * constructor overloads instead rely on pybind11 trying every overload without conversion before
 * any with conversion, steered by the ExactFloat caster. Members of both classes are attached in
 * callbacks handed to r.members.
 */
#include "registrations.hpp"

#include "quavel_json_common/json_common/configuration/settings_set.hpp"

#include <fmt/format.h>
#include <pybind11/stl.h>
#include <pybind11/typing.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

namespace quavel::python {
namespace {

// A double argument that takes only a float in the exact pass: a Python int beyond 32 bits must
// fall through to the boolean constructor, not become a DOUBLE setting.
struct ExactFloat {
    // Filled by the caster's load; the wrapped constructor passes it on as a DOUBLE setting.
    double value = 0.0;
};

}  // namespace
}  // namespace quavel::python

namespace pybind11::detail {

template <>
struct type_caster<quavel::python::ExactFloat> {
    // Declares the value member and the cast hooks. io_name shows typing.SupportsFloat as the
    // input type and float as the output type in generated signatures.
    PYBIND11_TYPE_CASTER(quavel::python::ExactFloat, io_name("typing.SupportsFloat", "float"));

    bool load(handle source, bool convert) {
        // pybind11 tries every overload with convert false before any with convert true. In that
        // first round only a real float passes here, so Setting(1.5) reaches this overload while
        // Setting(5) has already bound to the int32 one defined earlier.
        if (!convert && !PyFloat_Check(source.ptr())) {
            return false;
        }
        make_caster<double> inner;
        if (!inner.load(source, convert)) {
            return false;
        }
        value.value = cast_op<double>(inner);
        return true;
    }
};

}  // namespace pybind11::detail

namespace quavel::python {

namespace {

// The record's getters throw std::bad_variant_access, whose own text varies by library.
template <class Getter>
auto typedGetter(Getter getter) {
    // Wraps a pointer to a const member getter in a callable taking the Setting, so the def calls
    // below can bind it like a method. The lambda returns whatever the getter returns.
    return [getter](const Setting& setting) {
        try {
            return (setting.*getter)();
        } catch (const std::bad_variant_access&) {
            // A fixed message, so asking for a type the setting does not hold reaches Python as a
            // RuntimeError with the same text everywhere.
            throw std::runtime_error("bad variant access");
        }
    };
}

using SettingPtr = std::shared_ptr<Setting>;
using SettingsSetPtr = std::shared_ptr<SettingsSet>;

// An entry of a set as a Setting that shares ownership of the set: entries never move (the map
// is node-based and nothing removes one), so the view stays valid while the set lives.
SettingPtr entryView(const SettingsSetPtr& set, std::string_view key) {
    // The aliasing constructor shares the set's control block but points at the entry. A Setting
    // obtained in Python therefore keeps the set alive, and changes made through it land in the
    // set.
    return SettingPtr(set, &(*set)[key]);
}

// By the value held: the tag names it, except UNINITIALIZED, which holds the boolean false.
std::string settingText(const Setting& setting) {
    // Examples: INT 42 gives "42", DOUBLE 0.1 gives "0.1", DOUBLE 1234567.0 gives "1.23457e+06",
    // and UNINITIALIZED prints as "false". Any other tag, including the string type, goes through
    // getStringValue.
    switch (setting.getType()) {
    case Setting::Type::UNINITIALIZED:
    case Setting::Type::BOOL: return setting.getBoolValue() ? "true" : "false";
    case Setting::Type::INT: return fmt::format("{}", setting.getIntValue());
    // Six significant digits, as a default-formatted stream would give, but locale-independent.
    case Setting::Type::DOUBLE: return fmt::format("{:g}", setting.getDoubleValue());
    default: return setting.getStringValue();
    }
}

// The setting a plain Python value stands for; the first matching rule decides.
Setting settingFromPyObject(py::handle value) {
    // bool is checked first and by exact type because True and False also pass PyLong_Check;
    // otherwise True would become the INT setting 1.
    if (Py_TYPE(value.ptr()) == &PyBool_Type) {
        return Setting(value.ptr() == Py_True);
    }
    if (PyLong_Check(value.ptr())) {
        // For example, 7 gives INT 7, while 2**40 fails the cast instead of falling back to a
        // DOUBLE.
        return Setting(py::cast<std::int32_t>(value));  // beyond 32 bits: cast_error
    }
    if (PyFloat_Check(value.ptr())) {
        return Setting(py::cast<double>(value));
    }
    if (PyUnicode_Check(value.ptr())) {
        // The temporary std::string lives until the end of the full expression, so the string_view
        // stays valid while the Setting is built from it.
        return Setting(std::string_view(py::cast<std::string>(value)));
    }
    // Fallback for everything else: the value's str() is stored as a string setting, so None
    // becomes "None" and [1, 2] becomes "[1, 2]".
    return Setting(std::string_view(py::cast<std::string>(py::str(value))));
}

// Unique keys; the first pair of a key wins.
template <class Pairs, class Convert>
SettingsSetPtr setFromPairs(const Pairs& pairs, Convert convert) {
    // seen holds string_views into the keys of pairs, which the caller keeps alive for the whole
    // call. Example: [("a", 1), ("a", 2)] stores a = 1 and skips the second pair.
    auto set = std::make_shared<SettingsSet>();
    std::unordered_set<std::string_view> seen;
    for (const auto& [key, value] : pairs) {
        // insert reports false for a key already seen, so a later duplicate never overwrites the
        // stored value.
        if (seen.insert(key).second) {
            (*set)[key] = convert(value);
        }
    }
    return set;
}

// Walks a snapshot of the keys taken when the iteration starts, so that keys added meanwhile
// cannot invalidate it; the map's own iterators would not survive a rehash.
struct SettingsSetIterator {
    // Shared ownership keeps the set alive for as long as the Python iterator object lives.
    SettingsSetPtr set;
    std::vector<std::string> keys;
    std::size_t next = 0;
};

// Keys come out in the set's own iteration order, which fixes the order of both keys() and
// __iter__.
std::vector<std::string> keysOf(const SettingsSet& set) {
    std::vector<std::string> keys;
    keys.reserve(set.size());
    for (const auto& entry : set) {
        keys.push_back(entry.first);
    }
    return keys;
}

using EntryIterator = py::typing::Iterator<std::pair<std::string, Setting>>;

EntryIterator makeIterator(const SettingsSetPtr& set) {
    // The Python iterator type is registered on first use and only once; later calls find it by
    // its C++ type and skip registration.
    if (py::detail::get_type_info(typeid(SettingsSetIterator), false) == nullptr) {
        py::class_<SettingsSetIterator>(py::handle(), "iterator", py::module_local())
            .def("__iter__", [](SettingsSetIterator& it) -> SettingsSetIterator& { return it; })
            .def("__next__", [](SettingsSetIterator& it) {
                if (it.next >= it.keys.size()) {
                    throw py::stop_iteration();
                }
                // The Setting is fetched through entryView at each __next__, so each yielded item
                // is a live view into the set, not a copy taken when iteration began.
                const std::string& key = it.keys[it.next++];
                return std::make_pair(key, entryView(it.set, key));
            });
    }
    // py::cast moves the iterator state into a new Python object. release hands over that single
    // reference and reinterpret_steal adopts it without adding another, so the reference count
    // stays balanced.
    return py::reinterpret_steal<EntryIterator>(py::cast(SettingsSetIterator{set, keysOf(*set), 0}).release());
}

void registerSetting(Registration& r, py::module_& m) {
    constexpr const char* kCommon =
        "\n    A setting that can hold different types of values\n    \n"
        "    This class represents a single configuration setting that can store boolean, integer, \n"
        "    double or string values with automatic type management.\n    \n";
    // The docstrings are locals captured by value in the callback below, so each c_str() points
    // into the callback's own copy rather than into a local of this function.
    const std::string stringDoc = std::string(kCommon) + "    :param value: String value to store\n";
    const std::string cStringDoc = std::string(kCommon) + "    :param value: C string value to store\n";
    const std::string boolDoc = std::string(kCommon) + "    :param value: Boolean value to store\n";
    const std::string intDoc = std::string(kCommon) + "    :param value: Integer value to store\n";
    const std::string doubleDoc = std::string(kCommon) + "    :param value: Double value to store\n";

    // The shared_ptr holder lets entryView's aliasing pointers and the make_shared copies be
    // returned to Python as Setting objects.
    py::class_<Setting, SettingPtr> settingClass(m, "Setting");
    r.members([=]() mutable {
        // Overloads are tried in the order defined here. In the exact round, Setting("x") takes
        // the string one, Setting(True) the bool one and Setting(5) the int32 one, while
        // Setting(1.5) passes over bool and int32 to the ExactFloat one.
        settingClass.def(py::init<>(), "\n    A setting that can hold different types of values\n")
            .def(py::init([](const std::string& value) { return Setting(std::string_view(value)); }), py::arg("value"),
                 stringDoc.c_str())
            .def(py::init([](const char* value) {
                     // None reaches here as a null text in the conversion pass.
                     if (value == nullptr) {
                         throw py::type_error("__init__(): incompatible constructor arguments: a Setting cannot hold None");
                     }
                     return Setting(value);
                 }),
                 py::arg("value"), cStringDoc.c_str())
            .def(py::init<bool>(), py::arg("value"), boolDoc.c_str())
            .def(py::init<std::int32_t>(), py::arg("value"), intDoc.c_str())
            .def(py::init([](ExactFloat value) { return Setting(value.value); }), py::arg("value"), doubleDoc.c_str())
            .def(
                "assign_string", [](Setting& s, const std::string& value) -> Setting& { return s.assignString(value); },
                py::arg("value"), py::return_value_policy::reference_internal,
                "\n    Assign string value\n    \n    :param value: String value to assign\n    :returns: Reference to self\n")
            .def("assign_bool", &Setting::assignBool, py::arg("value"), py::return_value_policy::reference_internal,
                 "\n    Assign boolean value\n    \n    :param value: Boolean value to assign\n"
                 "    :returns: Reference to self\n")
            .def("assign_int", &Setting::assignInt, py::arg("value"), py::return_value_policy::reference_internal,
                 "\n    Assign integer value\n    \n    :param value: Integer value to assign\n"
                 "    :returns: Reference to self\n")
            .def("assign_double", &Setting::assignDouble, py::arg("value"), py::return_value_policy::reference_internal,
                 "\n    Assign double value\n    \n    :param value: Double value to assign\n"
                 "    :returns: Reference to self\n")
            .def("get_type", &Setting::getType,
                 "\n    Get the type of the setting\n    \n    :returns: :class:`quavel_link.SettingType` enum value\n")
            .def("get_string_value", typedGetter(&Setting::getStringValue), "\n    Get string value\n    \n    :returns: String value\n")
            .def("get_bool_value", typedGetter(&Setting::getBoolValue), "\n    Get boolean value\n    \n    :returns: Boolean value\n")
            .def("get_int_value", typedGetter(&Setting::getIntValue), "\n    Get integer value\n    \n    :returns: Integer value\n")
            .def("get_double_value", typedGetter(&Setting::getDoubleValue),
                 "\n    Get double value\n    \n    :returns: Double value\n")
            .def("as_string", &settingText,
                 "\n    Convert value to string representation\n    \n    :returns: String representation of the value\n")
            .def("successfully_updated", &Setting::successfullyUpdated,
                 "\n    Check if setting was successfully updated\n    \n"
                 "    :returns: True if setting was successfully updated\n")
            .def("get_update_failure_reason", &Setting::getUpdateFailureReason,
                 "\n    Get reason for update failure\n    \n"
                 "    :returns: :class:`quavel_link.ErrorObject` with failure reason\n")
            .def("__str__", &settingText,
                 "\n    String representation of the setting\n    \n    :returns: String representation of the value\n")
            .def(
                "__copy__", [](const Setting& s) { return std::make_shared<Setting>(s); },
                "\n    Shallow copy of the setting\n    \n    :returns: Copy of the setting\n")
            .def(
                "__deepcopy__", [](const Setting& s, const py::dict&) { return std::make_shared<Setting>(s); },
                py::arg("memo"),
                "\n    Deep copy of the setting\n    \n    :param memo: Memoization dictionary (unused)\n"
                "    :returns: Deep copy of the setting\n");
    });
}

void registerSettingsSet(Registration& r, py::module_& m) {
    constexpr const char* kSizeDoc = "\n    Get number of settings\n    \n    :returns: Number of settings in the set\n";

    // The shared_ptr holder gives __getitem__ and __iter__ the owning SettingsSetPtr they need to
    // hand out entries that keep the set alive.
    py::class_<SettingsSet, SettingsSetPtr> settingsSetClass(m, "SettingsSet");
    r.members([=]() mutable {
        settingsSetClass.def(py::init<>(), "\n    Create an empty settings set\n")
            .def(py::init([](const std::vector<std::pair<std::string, Setting>>& settings) {
                     return setFromPairs(settings, [](const Setting& s) { return s; });
                 }),
                 // Exact pass only: converting a generator here would use it up before the next
                 // constructor sees it.
                 py::arg("settings").noconvert(),
                 "\n    Create settings set from vector of name and :class:`Setting` pairs\n    \n"
                 "    :param settings: Vector of (key, :class:`Setting`) pairs\n")
            .def(py::init([](const std::vector<std::pair<std::string, py::object>>& settings) {
                     // Every value is converted before anything is stored.
                     std::vector<std::pair<std::string, Setting>> converted;
                     // For example, [("a", 1), ("b", 2**40)] throws while converting b, and no set
                     // is returned.
                     converted.reserve(settings.size());
                     for (const auto& [key, value] : settings) {
                         converted.emplace_back(key, settingFromPyObject(value));
                     }
                     // Duplicate keys keep the first converted value, so [("k", True), ("k", 5)]
                     // gives k the BOOL setting true.
                     return setFromPairs(converted, [](const Setting& s) { return s; });
                 }),
                 py::arg("settings"),
                 "\n    Create settings set from Python list of (key, value) pairs\n    \n"
                 "    Automatically converts Python values to appropriate Setting types.\n    \n"
                 "    :param settings: List of (key, value) tuples where values can be bool, int, float, or str\n")
            .def(
                "__getitem__", [](const SettingsSetPtr& set, const std::string& key) { return entryView(set, key); },
                py::arg("key"),
                "\n    Get setting by key\n    \n    :param key: Setting key name\n"
                "    :returns: :class:`quavel_link.Setting` object\n")
            .def(
                "__setitem__", [](SettingsSet& set, const std::string& key, const Setting& value) { set[key] = value; },
                py::arg("key"), py::arg("value"),
                "\n    Set setting by key\n    \n    :param key: Setting key name\n"
                "    :param value: :class:`quavel_link.Setting` object\n")
            .def(
                "__setitem__",
                [](SettingsSet& set, const std::string& key, const py::object& value) {
                    Setting converted = settingFromPyObject(value);  // a failure leaves the set unchanged
                    // The Setting overload of __setitem__ is defined before this one, so a Setting
                    // argument is stored as is rather than being sent through settingFromPyObject
                    // and its str() fallback.
                    set[key] = std::move(converted);
                },
                py::arg("key"), py::arg("value"),
                "\n    Set setting by key with automatic type detection\n    \n"
                "    Automatically converts Python values to appropriate Setting types.\n    \n"
                "    :param key: Setting key name\n"
                "    :param value: Value to set (bool, int, float, str, or other types converted to str)\n")
            .def("__len__", &SettingsSet::size, kSizeDoc)
            .def("size", &SettingsSet::size, kSizeDoc)
            .def(
                "__iter__", [](const SettingsSetPtr& set) { return makeIterator(set); },
                "\n    Iterator over (key, setting) pairs\n    \n"
                "    :returns: Iterator yielding (key, :class:`quavel_link.Setting`) tuples\n")
            .def("all_successfully_updated", &SettingsSet::allSuccessfullyUpdated,
                 "\n    Check if all settings were successfully updated\n    \n"
                 "    :returns: True if all settings were successfully updated\n")
            .def(
                "keys", [](const SettingsSet& set) { return keysOf(set); },
                "\n    Get list of all setting keys\n    \n    :returns: List of setting key names\n")
            .def(
                "__copy__", [](const SettingsSet& set) { return std::make_shared<SettingsSet>(set); },
                "\n    Shallow copy of the settings set\n    \n    :returns: Copy of the settings set\n")
            .def(
                "__deepcopy__", [](const SettingsSet& set, const py::dict&) { return std::make_shared<SettingsSet>(set); },
                py::arg("memo"),
                "\n    Deep copy of the settings set\n    \n    :param memo: Memoization dictionary (unused)\n"
                "    :returns: Deep copy of the settings set\n");
    });
}

}  // namespace

// Setting is registered before SettingsSet. Both only create their Python types here and add
// members when their r.members callbacks run.
void init_settings(Registration& r, py::module_& m) {
    registerSetting(r, m);
    registerSettingsSet(r, m);
}

}  // namespace quavel::python
