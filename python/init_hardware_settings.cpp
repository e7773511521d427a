// Records that describe how a workstation samples its signals: what the device reports back and
// what a script builds to configure it. Held by the smart holder, so library code can share them.
#include "registrations.hpp"

#include "element_references.hpp"

#include "hardware_settings/user_hardware_settings.hpp"
#include "quavel_json_common/json_common/configuration/hardware_settings.hpp"

#include <pybind11/stl.h>

#include <Python.h>

#include <string>
#include <utility>
#include <vector>

namespace quavel::python {

namespace {

// An empty coefficient list built from Python means the identity.
std::vector<double> orIdentity(std::vector<double> coefficients) {
    // Only the empty case is replaced. A non-empty list, even one with a single coefficient, is
    // returned unchanged.
    if (coefficients.empty()) {
        return UserPolynomial{}.coefficients;
    }
    return coefficients;
}

// Reads by index: the length is known up front, so reserve avoids regrowth. Example: [1, 2.5]
// becomes {1.0, 2.5}, and [] becomes the default UserPolynomial coefficients. An element that
// cannot convert to double makes py::cast throw, so no object is built.
std::vector<double> coefficientsOfSequence(const py::sequence& sequence) {
    std::vector<double> coefficients;
    const py::ssize_t size = py::len(sequence);
    coefficients.reserve(static_cast<std::size_t>(size));
    for (py::ssize_t i = 0; i < size; ++i) {
        coefficients.push_back(py::cast<double>(sequence[i]));
    }
    return orIdentity(std::move(coefficients));
}

// Any object passing PySequence_Check is tried as a coefficient list first, using iteration
// instead of indexing. A str also passes that check, and its characters then fail py::cast<double>
// and raise.
std::vector<double> coefficientsOfArgument(const py::object& argument) {
    if (PySequence_Check(argument.ptr()) != 0) {
        std::vector<double> coefficients;
        for (py::handle item : py::iter(argument)) {
            coefficients.push_back(py::cast<double>(item));
        }
        return orIdentity(std::move(coefficients));
    }
    // A UserPolynomial argument contributes its coefficients exactly as stored. They are not
    // passed through orIdentity.
    if (py::isinstance<UserPolynomial>(argument)) {
        return argument.cast<const UserPolynomial&>().coefficients;
    }
    // Any other argument, such as a number or None, raises Python TypeError.
    throw py::type_error("Expected sequence or UserPolynomial");
}

// Docstrings shared by Channel, Vex4Connection and PotentiostatConfiguration, so the same field
// reads the same in each class.
constexpr const char* kPolynomialDoc =
    "\n"
    "    * polynomial used to calculate the DC value of this channel\n"
    "    * it is also included in the impedance calculation\n";
constexpr const char* kNumeratorDoc = "numerator for the impedance calculation";
constexpr const char* kDenominatorDoc = "denominator for the impedance calculation";
constexpr const char* kImpedanceNameDoc = "human readable name of this impedance";
constexpr const char* kDimensionDoc = "dimension of the channel";
constexpr const char* kUnitDoc = "unit of the channel";
constexpr const char* kPotentiostaticDoc =
    "polynomial to calculate potentiostatic output for reference electrode and FRA";
constexpr const char* kGalvanostaticDoc = "polynomial to calculate galvanostatic output for FRA";

// Summary reused at the head of both the ImpedanceConfiguration and the PotentiostatConfiguration
// docstrings.
constexpr const char* kImpedanceConfigurationSummary =
    "\n"
    "    Class that contains the impedance configuration for a pair of channels.\n"
    "\n"
    "    Numerator and denominator can be any parallel signal paths. For example, the numerator does not "
    "necessarily have to be U.\n"
    "    The numerator is simply divided by the denominator as a complex number, so admittance spectra can also "
    "be measured directly.\n";

}  // namespace

// Same pattern as the hardware info registration: classh handles are created here and their
// members are added in closures passed to r.members.
void init_hardware_settings(Registration& r, py::module_& m) {
    py::classh<HardwareSettings> settings(m, "HardwareSettings",
                                          "\n"
                                          "    Class which contains the settings adopted by the TQ8.\n"
                                          "\n"
                                          "    The device has sorted the channels into synchronous and sequential "
                                          "ones.\n");
    // HardwareSettings gets no constructor or scalar field here, only four lists, all exposed
    // through defElementList.
    r.members([settings]() mutable {
        defElementList(settings, "sync_channels", &HardwareSettings::sync_channels,
                       "channels which are sampled synchronous");
        defElementList(settings, "impedance_configurations", &HardwareSettings::impedance_configurations,
                       "configuration of the channels to be divided for impedance measurements");
        defElementList(settings, "async_channels", &HardwareSettings::async_channels,
                       "\n"
                       "    * channels which are sampled sequentially after the synchronous channels\n"
                       "    * async_channels can only be measured sequentially, which slows down the internal "
                       "oversampling\n");
        defElementList(settings, "output_potentiostats", &HardwareSettings::output_potentiostats,
                       "output potentiostats to which the measurement methods are to be output");
    });

    py::classh<UserPolynomial> userPolynomialClass(m, "UserPolynomial");
    r.members([=]() mutable {
        // pybind11 tries overloads in the order they are defined. The std::vector<double> form
        // (converted via pybind11/stl.h) is attempted first, and the py::sequence form only when
        // that conversion fails. Both end in orIdentity, so UserPolynomial([]) holds the same
        // coefficients as UserPolynomial{} in C++.
        userPolynomialClass.def(py::init([](std::vector<double> coefficients) {
                     return UserPolynomial{orIdentity(std::move(coefficients))};
                 }),
                 py::arg("coefficients"),
                 "\n"
                 "    Class which contains the polynomial for the channel configuration.\n"
                 "\n"
                 "    :param coefficients: array containing the coefficients of the polynomial\n")
            .def(py::init([](const py::sequence& coefficients) {
                // This overload has no py::arg, so it matches positional calls only.
                return UserPolynomial{coefficientsOfSequence(coefficients)};
            }))
            .def("__lt__", [](const UserPolynomial& self, const UserPolynomial& other) { return self < other; });
        defRecordField(userPolynomialClass, "coefficients", &UserPolynomial::coefficients,
                       "Array containing the coefficients of the polynomial.");
    });

    py::classh<Channel> channelClass(m, "Channel");
    r.members([=]() mutable {
        // All four arguments are required. The polynomial arrives by const reference and is copied
        // into the new Channel by aggregate initialization.
        channelClass.def(py::init([](std::string uri, std::string dimension, std::string unit, const UserPolynomial& polynomial) {
                     return Channel{std::move(uri), std::move(dimension), std::move(unit), polynomial};
                 }),
                 py::arg("uri"), py::arg("dimension"), py::arg("unit"), py::arg("polynomial"),
                 "\n"
                 "    Class which contains the settings of a channel.\n"
                 "\n"
                 "    :param uri: identifier of the channel as URI\n"
                 "    :param dimension: dimension of the channel\n"
                 "    :param unit: unit of the channel\n"
                 "    :param polynomial: polynomial used to calculate the DC value of this channel, it is also included "
                 "in the impedance calculation\n");
        // Views of a job's channels carry its lock (element_references.hpp).
        defRecordField(channelClass, "uri", &Channel::uri, "identifier of the channel as URI");
        defRecordField(channelClass, "dimension", &Channel::dimension, kDimensionDoc);
        defRecordField(channelClass, "unit", &Channel::unit, kUnitDoc);
        // The nested UserPolynomial goes through defRecordMember, while the string fields above
        // use defRecordField.
        defRecordMember(channelClass, "polynomial", &Channel::polynomial, kPolynomialDoc);
    });

    // Static because the closure below reaches it directly (a static is not captured), so the
    // string and its c_str() must stay alive after this function returns.
    static const std::string impedanceDoc = std::string(kImpedanceConfigurationSummary) +
                                            "    If impedance_name is empty, the device names the impedance after the "
                                            "quotient of the two paths and reports this name back in the hardware "
                                            "settings, the live data, every dataset and every file written from it.\n"
                                            "\n"
                                            "    :param numerator: numerator for the impedance calculation\n"
                                            "    :param denominator: denominator for the impedance calculation\n"
                                            "    :param impedance_name: human readable name of this impedance\n";
    // impedance_name defaults to an empty string, so ImpedanceConfiguration("a", "b") stores
    // numerator "a", denominator "b" and impedance_name "".
    py::classh<ImpedanceConfiguration> impedanceConfigurationClass(m, "ImpedanceConfiguration");
    r.members([=]() mutable {
        impedanceConfigurationClass.def(py::init([](std::string numerator, std::string denominator, std::string impedanceName) {
                     return ImpedanceConfiguration{std::move(numerator), std::move(denominator), std::move(impedanceName)};
                 }),
                 py::arg("numerator"), py::arg("denominator"), py::arg("impedance_name") = std::string(),
                 impedanceDoc.c_str());
        defRecordField(impedanceConfigurationClass, "numerator", &ImpedanceConfiguration::numerator, kNumeratorDoc);
        defRecordField(impedanceConfigurationClass, "denominator", &ImpedanceConfiguration::denominator,
                       kDenominatorDoc);
        defRecordField(impedanceConfigurationClass, "impedance_name", &ImpedanceConfiguration::impedance_name,
                       kImpedanceNameDoc);
    });

    // This class uses plain def_readwrite rather than the record helpers. Reading numerator or
    // denominator therefore follows pybind11's default for class-typed members: a reference tied
    // to the parent object.
    py::classh<Vex4ImpedanceConfiguration> vex4ImpedanceConfigurationClass(m, "Vex4ImpedanceConfiguration");
    r.members([=]() mutable {
        vex4ImpedanceConfigurationClass.def(py::init([](const Vex4Connection& numerator, const Vex4Connection& denominator,
                             std::string impedanceName) {
                     return Vex4ImpedanceConfiguration{numerator, denominator, std::move(impedanceName)};
                 }),
                 py::arg("numerator"), py::arg("denominator"), py::arg("impedance_name") = std::string(),
                 "\n"
                 "    Class that contains the impedance configuration for a pair of VEX4 channels.\n"
                 "\n"
                 "    If impedance_name is empty, the name is derived from the VEX4 card and connector indices of the two "
                 "channels.\n"
                 "\n"
                 "    :param numerator: numerator for the impedance calculation\n"
                 "    :param denominator: denominator for the impedance calculation\n"
                 "    :param impedance_name: human readable name of this impedance\n")
            .def_readwrite("numerator", &Vex4ImpedanceConfiguration::numerator, kNumeratorDoc)
            .def_readwrite("denominator", &Vex4ImpedanceConfiguration::denominator, kDenominatorDoc)
            .def_readwrite("impedance_name", &Vex4ImpedanceConfiguration::impedance_name, kImpedanceNameDoc);
    });

    // Static for the same reason as impedanceDoc. It is assembled with operator+ from the shared
    // summary and the two polynomial docstrings.
    static const std::string potentiostatDoc = std::string(kImpedanceConfigurationSummary) +
                                               "\n"
                                               "    :param uri: identifier of the potentiostat as URI\n"
                                               "    :param potentiostatic_polynomial: " +
                                               kPotentiostaticDoc + "\n    :param galvanostatic_polynomial: " +
                                               kGalvanostaticDoc + "\n";
    // [0.0, 1.0] is the default coefficient list for both polynomial arguments. Each default is
    // its own Python list, and the [=] closure copies only the handles.
    py::list identity;
    identity.append(0.0);
    identity.append(1.0);
    py::list identityToo;
    identityToo.append(0.0);
    identityToo.append(1.0);
    py::classh<PotentiostatConfiguration> potentiostatConfigurationClass(m, "PotentiostatConfiguration");
    r.members([=]() mutable {
        // Both polynomials are taken as py::object so that either a sequence or a UserPolynomial
        // is accepted, with coefficientsOfArgument choosing the path. The potentiostatic argument
        // is converted first, so if it is invalid the call raises before the galvanostatic one is
        // read.
        potentiostatConfigurationClass.def(py::init([](std::string uri, const py::object& potentiostatic, const py::object& galvanostatic) {
                     std::vector<double> potentiostaticCoefficients = coefficientsOfArgument(potentiostatic);
                     std::vector<double> galvanostaticCoefficients = coefficientsOfArgument(galvanostatic);
                     return PotentiostatConfiguration{std::move(uri), UserPolynomial{std::move(potentiostaticCoefficients)},
                                                      UserPolynomial{std::move(galvanostaticCoefficients)}};
                 }),
                 py::arg("uri"), py::arg("potentiostatic_polynomial") = identity,
                 py::arg("galvanostatic_polynomial") = identityToo, potentiostatDoc.c_str())
            .def("__assign__",
                 // The caller's object changes, and the result is a copy in a new object.
                 [](PotentiostatConfiguration& self, std::string uri) -> PotentiostatConfiguration {
                     // The write and the copy both happen inside underViewLock, so the returned
                     // object carries the new uri.
                     return underViewLock(self, [&] {
                         // The inner lambda's return type is deduced without a reference, so
                         // returning self makes the copy inside the lock.
                         self.uri = std::move(uri);
                         return self;
                     });
                 });
        // uri and both polynomials use the record helpers, like Channel, while Vex4Connection
        // below uses plain def_readwrite.
        defRecordField(potentiostatConfigurationClass, "uri", &PotentiostatConfiguration::uri,
                       "identifier of the potentiostat as uri");
        defRecordMember(potentiostatConfigurationClass, "potentiostatic_polynomial",
                        &PotentiostatConfiguration::potentiostatic_polynomial, kPotentiostaticDoc);
        defRecordMember(potentiostatConfigurationClass, "galvanostatic_polynomial",
                        &PotentiostatConfiguration::galvanostatic_polynomial, kGalvanostaticDoc);
    });

    py::classh<PotConnection> potConnectionClass(m, "PotConnection");
    r.members([=]() mutable {
        // Parameters are std::uint64_t, so a negative Python int fails conversion and the call
        // raises TypeError.
        potConnectionClass.def(py::init([](std::uint64_t cardIndex, std::uint64_t connectorIndex) {
                     return PotConnection{cardIndex, connectorIndex};
                 }),
                 py::arg("card_index"), py::arg("connector_index"),
                 "\n"
                 "    Class which describes the connection of a potentiostat to an KRT card.\n"
                 "\n"
                 "    :param card_index: index of the card to which the potentiostat is connected\n"
                 "    :param connector_index: index of the connector on the card to which the potentiostat is connected\n")
            .def_readwrite("card_index", &PotConnection::card_index,
                           "index of the card to which the potentiostat is connected")
            .def_readwrite("connector_index", &PotConnection::connector_index,
                           "index of the connector on the card to which the potentiostat is connected");
    });

    py::classh<Vex4Connection> vex4ConnectionClass(m, "Vex4Connection");
    r.members([=]() mutable {
        // Only card_index and connector_index are required. The polynomial default
        // UserPolynomial{} is cast to a Python object when this def runs, which works because the
        // UserPolynomial classh is already created above.
        vex4ConnectionClass.def(py::init([](std::uint64_t cardIndex, std::uint64_t connectorIndex, const UserPolynomial& polynomial,
                             std::string dimension, std::string unit) {
                     // The polynomial is copied in, not passed through orIdentity. getPath is
                     // bound from the free function makeVex4ChannelPath, so its first parameter
                     // becomes self.
                     return Vex4Connection{cardIndex, connectorIndex, polynomial, std::move(dimension), std::move(unit)};
                 }),
                 py::arg("card_index"), py::arg("connector_index"), py::arg("polynomial") = UserPolynomial{},
                 py::arg("dimension") = std::string(), py::arg("unit") = std::string(),
                 "\n"
                 "    Class which contains the settings of a VEX4 channel.\n"
                 "\n"
                 "    :param card_index: index of the VEX4 card\n"
                 "    :param connector_index: index of the connector on the VEX4 card\n"
                 "    :param polynomial: polynomial used to calculate the DC value of this channel, it is also included "
                 "in the impedance calculation\n"
                 "    :param dimension: dimension of the channel\n"
                 "    :param unit: unit of the channel\n")
            .def_readwrite("card_index", &Vex4Connection::card_index, "index of the VEX4 card")
            .def_readwrite("connector_index", &Vex4Connection::connector_index, "index of the connector on the VEX4 card")
            .def_readwrite("polynomial", &Vex4Connection::polynomial, kPolynomialDoc)
            .def_readwrite("dimension", &Vex4Connection::dimension, kDimensionDoc)
            .def_readwrite("unit", &Vex4Connection::unit, kUnitDoc)
            .def("__lt__", [](const Vex4Connection& self, const Vex4Connection& other) { return self < other; })
            .def("getPath", &makeVex4ChannelPath,
                 "\n"
                 "    Get the path of the VEX4 as string.\n"
                 "\n"
                 "    :returns: the path as string\n");
    });
}

}  // namespace quavel::python
