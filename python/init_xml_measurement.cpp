#include "registrations.hpp"

#include "measurement_files/quavel_file_info.hpp"
#include "measurement_files/xml_serializable.hpp"

#include <cstdint>
#include <memory>
#include <string>

namespace quavel::python {

namespace {

// Registered so that a Python subclass could write itself; no constructor makes one reachable.
class PyXmlSerializable : public QXml::XmlSerializable {
public:
    void serializeToXml(QXml::XmlSerializationContext& context) const override {
        PYBIND11_OVERRIDE_PURE(void, QXml::XmlSerializable, serializeToXml, context);
    }
};

template <class Getter>
py::cpp_function documented(Getter getter, const char* doc) {
    // The property takes its docstring from the getter, so it has to be there when it is made.
    return py::cpp_function(getter, doc);
}

}  // namespace

void init_xml_measurement(py::module_& m) {
    using QXml::XmlFormatVersion;

    py::class_<XmlFormatVersion>(m, "XmlFormatVersion",
                                 "\n    The XML file format version range this library supports.\n")
        .def_property_readonly_static(
            "CURRENT", documented([](const py::object&) { return XmlFormatVersion::CURRENT; },
                                  "\n    The file format version this library writes.\n"))
        .def_property_readonly_static(
            "MINIMUM_SUPPORTED", documented([](const py::object&) { return XmlFormatVersion::MINIMUM_SUPPORTED; },
                                            "\n    The oldest file format version this library can read.\n"))
        .def_static(
            "is_supported",
            [](std::uint64_t rawVersion) { return QXml::checkXmlFormatVersion(rawVersion, "").has_value(); },
            py::arg("raw_version"),
            "\n"
            "    Whether a file format version can be read by this library.\n"
            "    \n"
            "    :param raw_version: The value of the file-version element of a file\n"
            "    :returns: True if the version is within the supported range\n")
        .def_static(
            "supported_range", [] { return XmlFormatVersion::supportedRange(); },
            "\n"
            "    The supported file format version range, for messages.\n"
            "    \n"
            "    :returns: The range as a string\n");

    py::class_<QXml::XmlSerializable, PyXmlSerializable, std::shared_ptr<QXml::XmlSerializable>>(
        m, "XmlSerializable", "\n    Abstract base class for XML serializable objects.\n");
}

}  // namespace quavel::python
