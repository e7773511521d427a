/*
 * Exposes the XML exporter and its options to Python. ExportOptions becomes a plain class with
 * three read-write fields. QXmlExporter is held by shared_ptr and built from defaults, from an
 * ExportOptions, or from the three option values. Both Python types are created immediately, while
 * their members are added in lambdas handed to r.members. The single-field setters copy the
 * options, change one field and store the copy back; serialize and serialize_as_file_standalone
 * return str or ErrorObject, whereas get_xml_element_tree raises ValueError and parses the text
 * with xml.etree.ElementTree.
 */
#include "registrations.hpp"

#include "conversions.hpp"

#include "measurement_files/qxml_exporter.hpp"
#include "measurement_files/xml_serializable.hpp"

#include <pybind11/stl/filesystem.h>
#include <pybind11/typing.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace quavel::python {

namespace {

using QXml::ExportOptions;
using QXml::QXmlExporter;
using QXml::XmlSerializable;

using TextOrError = py::typing::Union<py::str, ErrorObject>;

// Creates the ExportOptions Python type now and leaves its constructor and fields to the callback
// given to r.members.
void registerExportOptions(Registration& r, py::module_& m) {
    py::class_<ExportOptions> exportOptionsClass(m, "ExportOptions",
                              "\n    What goes into the ``<quavel-fileinfo>`` block, plus the output formatting.\n");
    // The lambda copies the py::class_ handle, which still refers to the same Python type. mutable
    // is needed because def and def_readwrite are non-const and cannot be called on the const copy
    // a plain lambda would hold.
    r.members([=]() mutable {
        exportOptionsClass.def(py::init<>())
            .def_readwrite("generator", &ExportOptions::generator, "Name of the producing application.")
            .def_readwrite("generator_version", &ExportOptions::generator_version, "Version of the producing application.")
            .def_readwrite("compact_xml", &ExportOptions::compact_xml, "Omit indentation and line breaks.");
    });
}

void registerExporter(Registration& r, py::module_& m) {
    // The shared_ptr holder matches what the factory constructors below return from
    // std::make_shared, which pybind11 requires of a factory that returns a holder.
    py::class_<QXmlExporter, std::shared_ptr<QXmlExporter>> qXmlExporterClass(m, "QXmlExporter");
    r.members([=]() mutable {
        // Three constructors follow: no arguments, a whole ExportOptions, or the three option
        // values spelled out.
        qXmlExporterClass.def(py::init<>(),
                 "\n"
                 "    Class to export datasets to Quavel XML format.\n"
                 "    \n"
                 "    The exporter always writes the current file format version\n"
                 "    (:attr:`quavel_link.xml.XmlFormatVersion.CURRENT`). There is no way to write an older\n"
                 "    version: the serializers have no version branches, so an older version stamp would\n"
                 "    contradict the payload.\n"
                 "    \n"
                 "    Options are per instance - there is no process-wide state to configure.\n")
            .def(py::init([](const ExportOptions& options) { return std::make_shared<QXmlExporter>(options); }),
                 py::arg("options"),
                 "\n"
                 "    Create an exporter with explicit options.\n"
                 "    \n"
                 "    :param options: :class:`quavel_link.xml.ExportOptions` to write with (copied)\n")
            .def(py::init([](std::string generator, std::string generatorVersion, bool compactXml) {
                     // The strings are taken by value and moved into the exporter. compact_xml
                     // defaults to false here, while set_compact_xml defaults to true.
                     return std::make_shared<QXmlExporter>(std::move(generator), std::move(generatorVersion), compactXml);
                 }),
                 py::arg("generator"), py::arg("generator_version"), py::arg("compact_xml") = false,
                 "\n"
                 "    Create an exporter that identifies your application in the written files.\n"
                 "    \n"
                 "    :param generator: Name of your application\n"
                 "    :param generator_version: Version of your application\n"
                 "    :param compact_xml: True to omit indentation and line breaks\n")
            .def(
                "get_options", [](const QXmlExporter& self) { return self.getOptions(); },
                "\n"
                "    Get the options this exporter writes with.\n"
                "    \n"
                "    :returns: a copy of the :class:`quavel_link.xml.ExportOptions`\n")
            .def(
                "set_options", [](QXmlExporter& self, const ExportOptions& options) { self.setOptions(options); },
                py::arg("options"),
                "\n"
                "    Set the options this exporter writes with.\n"
                "    \n"
                "    :param options: :class:`quavel_link.xml.ExportOptions` to write with (copied)\n")
            .def(
                "get_generator", [](const QXmlExporter& self) { return self.getOptions().generator; },
                "\n"
                "    Get the used XML generator\n"
                "    \n"
                "    :returns: name of the generator\n")
            .def(
                "set_generator",
                [](QXmlExporter& self, std::string_view generator) {
                    // Read-modify-write on a local copy keeps the other two fields. With generator
                    // A, version 1 and compact true, set_generator("B") stores B, 1 and true. The
                    // string_view is copied into the std::string field before the lambda returns.
                    ExportOptions options = self.getOptions();
                    options.generator = generator;
                    self.setOptions(std::move(options));
                },
                py::arg("generator"),
                "\n"
                "    Set the used XML generator\n"
                "    \n"
                "    This is for the customer, who can then enter his application as a generator if necessary.\n"
                "    \n"
                "    :param generator: name of the generator\n")
            .def(
                "get_generator_version", [](const QXmlExporter& self) { return self.getOptions().generator_version; },
                "\n"
                "    Get the used XML generator version\n"
                "    \n"
                "    :returns: version of the generator\n")
            .def(
                "set_generator_version",
                [](QXmlExporter& self, std::string_view generatorVersion) {
                    // Same copy, change, store sequence as set_generator, here touching only
                    // generator_version.
                    ExportOptions options = self.getOptions();
                    options.generator_version = generatorVersion;
                    self.setOptions(std::move(options));
                },
                py::arg("generator_version"),
                "\n"
                "    Set the used XML generator version\n"
                "    \n"
                "    This is for the customer, who can then enter his application as a generator if necessary.\n"
                "    \n"
                "    :param generator_version: version of the generator\n")
            .def_static("get_file_version", &QXmlExporter::getFileVersion,
                        "\n"
                        "    Get the file format version written into every standalone file.\n"
                        "    \n"
                        "    It is always :attr:`quavel_link.xml.XmlFormatVersion.CURRENT`.\n"
                        "    \n"
                        "    :returns: the file format version as an integer\n")
            .def(
                "produces_compact_xml", [](const QXmlExporter& self) { return self.getOptions().compact_xml; },
                "\n"
                "    Get the compact XML state.\n"
                "    \n"
                "    Compact XML means that unnecessary whitespace is removed.\n"
                "    \n"
                "    :returns: True if compact XML is produced\n")
            .def(
                "set_compact_xml",
                [](QXmlExporter& self, bool compactXml) {
                    // Only compact_xml changes. Because the argument defaults to true, calling
                    // set_compact_xml() with no argument turns compact output on.
                    ExportOptions options = self.getOptions();
                    options.compact_xml = compactXml;
                    self.setOptions(std::move(options));
                },
                py::arg("compact_xml") = true,
                "\n"
                "    Set compact XML format.\n"
                "    \n"
                "    Compact XML means that unnecessary whitespace is removed.\n"
                "    \n"
                "    :param compact_xml: True to produce compact XML\n")
            .def(
                "serialize",
                [](const QXmlExporter& self, const XmlSerializable& serializable) -> TextOrError {
                    // expectedToUnion turns the Expected result into the TextOrError union, so the
                    // Python caller receives a str or an ErrorObject instead of an exception.
                    return expectedToUnion(self.serialize(serializable));
                },
                py::arg("serializable"),
                "\n"
                "    Serialize a plain XmlSerializable XML element to a string.\n"
                "    \n"
                "    The text carries no ``<quavel-fileinfo>`` block; read it back with\n"
                "    :meth:`quavel_link.xml.QXmlImporter.deserialize`.\n"
                "    \n"
                "    :param serializable: object to serialize\n"
                "    :returns: the XML text, or :class:`quavel_link.ErrorObject` on failure\n")
            .def(
                "serialize_as_file_standalone",
                [](const QXmlExporter& self, const XmlSerializable& serializable, const std::string& userComment)
                    -> TextOrError { return expectedToUnion(self.serializeAsFileStandalone(serializable, userComment)); },
                py::arg("serializable"), py::arg("user_comment") = std::string(),
                "\n"
                "    Create the complete XML file content as a string.\n"
                "    \n"
                "    :param serializable: object to serialize\n"
                "    :param user_comment: comment written into the ``<quavel-fileinfo>`` block\n"
                "    :returns: the file content, or :class:`quavel_link.ErrorObject` on failure\n")
            .def(
                "save_as_file_standalone",
                [](const QXmlExporter& self, const XmlSerializable& serializable, const std::filesystem::path& filename,
                   const std::string& userComment) {
                    // The result of saveAsFileStandalone is returned without conversion.
                    // user_comment defaults to an empty string, as in
                    // serialize_as_file_standalone.
                    return self.saveAsFileStandalone(serializable, filename, userComment);
                },
                py::arg("serializable"), py::arg("filename"), py::arg("user_comment") = std::string(),
                "\n"
                "    Save the XML file standalone, creating missing parent directories.\n"
                "    \n"
                "    :param serializable: object to save\n"
                "    :param filename: Full path and filename of the file to be written\n"
                "    :param user_comment: comment written into the ``<quavel-fileinfo>`` block\n"
                "    :returns: :class:`quavel_link.ErrorObject`, which is falsy on success\n")
            .def(
                "get_xml_element_tree",
                [](const QXmlExporter& self, const XmlSerializable& serializable, const std::string& userComment) {
                    // Produces the same text as serialize_as_file_standalone, fileinfo block
                    // included, and feeds it to the Python parser below.
                    Expected<std::string> text = self.serializeAsFileStandalone(serializable, userComment);
                    if (!text.has_value()) {
                        // Unlike the other methods, this one raises. PyErr_SetObject sets
                        // ValueError with the readable message, and throwing error_already_set
                        // lets pybind11 hand that pending exception back to Python.
                        PyErr_SetObject(PyExc_ValueError, readableMessage(text.error()).ptr());
                        throw py::error_already_set();
                    }
                    // Converting to py::str decodes the text as UTF-8, so the parser receives a
                    // Python string rather than bytes.
                    py::str document(text.value());
                    // The module is looked up on each call. fromstring returns the root element,
                    // and malformed text raises the parser's own error rather than ValueError.
                    return py::module_::import("xml.etree.ElementTree").attr("fromstring")(document);
                },
                py::arg("serializable"), py::arg("user_comment") = std::string(),
                "\n"
                "    Get the XML as a Python ``xml.etree.ElementTree`` object.\n"
                "    \n"
                "    :param serializable: object to serialize\n"
                "    :param user_comment: comment written into the ``<quavel-fileinfo>`` block\n"
                "    :returns: the root element of the standalone document\n"
                "    :raises ValueError: if the object could not be serialized\n");
    });
}

}  // namespace

// Registers ExportOptions before QXmlExporter, whose constructor, get_options and set_options take
// or return it.
void init_xml_exporter(Registration& r, py::module_& m) {
    registerExportOptions(r, m);
    registerExporter(r, m);
}

}  // namespace quavel::python
