/*
 * Registers the XML measurement classes with pybind11: the format-version range, the abstract
 * XmlSerializable base, ImportedFile, QuavelFileInfo and Measurement. Each class object is created
 * at once, but its members are added later by lambdas handed to r.members, which capture copies of
 * the class handles. Docstrings assembled at run time by docWith are parked in keep, so the
 * pointers pybind11 holds stay valid. Measurement's dataset constructors share the caller's
 * dataset, while append_dataset stores a copy.
 */
#include "registrations.hpp"

#include "xml_objects.hpp"

#include "datasets/dc_dataset.hpp"
#include "datasets/eis_dataset.hpp"
#include "measurement_files/measurement.hpp"
#include "measurement_files/quavel_file_info.hpp"
#include "measurement_files/qxml_importer.hpp"
#include "measurement_files/xml_serializable.hpp"
#include "quavel_json_common/json_common/configuration/device/hardware_info.hpp"

#include <pybind11/stl.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quavel::python {

namespace {

// Registered so that a Python subclass could write itself; no constructor makes one reachable.
class PyXmlSerializable : public QXml::XmlSerializable {
public:
    // PYBIND11_OVERRIDE_PURE looks up a Python method named serializeToXml on the instance and
    // calls it; when none is defined, pybind11 raises instead of falling back to a C++ body.
    void serializeToXml(QXml::XmlSerializationContext& context) const override {
        PYBIND11_OVERRIDE_PURE(void, QXml::XmlSerializable, serializeToXml, context);
    }
};

// def_property_readonly_static takes a ready cpp_function as the getter, and that is the only
// place the property's docstring can come from.
template <class Getter>
py::cpp_function documented(Getter getter, const char* doc) {
    // The property takes its docstring from the getter, so it has to be there when it is made.
    return py::cpp_function(getter, doc);
}

using PyImportedFile = QXml::ImportedFile;

// Each parameter line ends in a newline and starts with four spaces, matching the layout of the
// hand-written docstrings it is mixed with.
constexpr const char* kHardwareInfoParamDoc =
    "    :param hardware_info: :class:`quavel_link.HardwareInfo` object to be included in the XML file\n";
constexpr const char* kDatasetParamDoc = "    :param dataset: dataset to be included in the XML file\n";

// Produces, for summary "Set X" and the dataset line, "\n    Set X\n    \n    :param dataset:
// dataset to be included in the XML file\n"; with an empty list it ends after the blank indented
// line.
std::string docWith(const char* summary, std::initializer_list<const char*> lines) {
    std::string doc = std::string("\n    ") + summary + "\n    \n";
    for (const char* line : lines) {
        doc += line;
    }
    return doc;
}

// The docstrings live as long as the module: pybind11 keeps the pointer.
const char* keep(std::string doc) {
    // The strings are held through unique_ptr because a plain vector<string> moves its elements
    // when it grows, and a short string's buffer moves with it, invalidating earlier c_str
    // pointers.
    static std::vector<std::unique_ptr<std::string>> docs;
    docs.push_back(std::make_unique<std::string>(std::move(doc)));
    return docs.back()->c_str();
}

// Both the explicit and implicit dataset constructors go through here; Dataset picks between the
// EIS and DC overloads.
template <class Dataset>
std::shared_ptr<QXml::Measurement> measurementWith(const HardwareInfo* hardwareInfo, std::shared_ptr<Dataset> dataset) {
    auto measurement = std::make_shared<QXml::Measurement>();
    // A null pointer leaves hardware_info as Measurement's default constructor set it.
    if (hardwareInfo != nullptr) {
        measurement->hardware_info = *hardwareInfo;
    }
    // The caller's dataset itself: later changes to it are part of the measurement.
    measurement->appendDataset(std::move(dataset));
    return measurement;
}

// ImportedFile gets no init, so Python only receives instances returned by the importer.
void registerImportedFile(Registration& r, py::module_& m) {
    py::class_<PyImportedFile> importedFileClass(m, "ImportedFile",
                               "\n"
                               "    An object read from a Quavel XML file, together with the file's metadata.\n"
                               "    \n"
                               "    Returned by every :class:`quavel_link.xml.QXmlImporter` import method.\n");
    // mutable is needed because def_property_readonly is non-const on the captured class copy.
    r.members([=]() mutable {
        importedFileClass.def_property_readonly(
                "object", [](const PyImportedFile& file) { return serializableToPython(file.object); },
                "The imported object.")
            .def_property_readonly(
                "file_info", [](PyImportedFile& file) -> QXml::QuavelFileInfo& { return file.file_info; },
                py::return_value_policy::reference_internal, "The ``<quavel-fileinfo>`` block of the file it came from.");
    });
}

// QuavelFileInfo is exposed with XmlSerializable as its base, so the base must be registered
// first; init_xml_measurement does that before calling this.
void registerQuavelFileInfo(Registration& r, py::module_& m) {
    using QXml::QuavelFileInfo;
    py::class_<QuavelFileInfo, QXml::XmlSerializable, std::shared_ptr<QuavelFileInfo>> quavelFileInfoClass(m, "QuavelFileInfo");
    r.members([=]() mutable {
        quavelFileInfoClass.def(py::init<>())
            .def_property_readonly_static("XML_ELEMENT_NAME",
                                          [](const py::object&) { return std::string(QuavelFileInfo::XML_ELEMENT_NAME); })
            .def_property_readonly_static("INVALID_FILE_VERSION",
                                          [](const py::object&) { return QuavelFileInfo::INVALID_FILE_VERSION; })
            .def_readwrite("type", &QuavelFileInfo::type)
            .def_readwrite("file_version", &QuavelFileInfo::file_version)
            .def_readwrite("creation_timestamp", &QuavelFileInfo::creation_timestamp)
            .def_readwrite("generator", &QuavelFileInfo::generator)
            .def_readwrite("generator_version", &QuavelFileInfo::generator_version)
            .def_readwrite("comment", &QuavelFileInfo::comment);
    });
}

// The three docstrings are built here, outside the deferred lambda, which captures only the
// pointers returned by keep.
void registerMeasurement(Registration& r, py::module_& m) {
    using QXml::Measurement;
    const char* withHardwareInfo = keep(docWith("Create an XML measurement with a hardware info", {kHardwareInfoParamDoc}));
    const char* withDataset = keep(docWith("Create an XML measurement with a dataset", {kDatasetParamDoc}));
    const char* withBoth = keep(docWith("Create an XML measurement with a hardware info and a dataset",
                                        {kHardwareInfoParamDoc, kDatasetParamDoc}));

    // pybind11 tries overloads in the order they are defined: for a one-argument call, a
    // HardwareInfo, then an EisDataset, then a DcDataset is tried.
    py::class_<Measurement, QXml::XmlSerializable, std::shared_ptr<Measurement>> measurementClass(m, "Measurement");
    r.members([=]() mutable {
        // Each dataset argument uses none(false), so passing None matches no overload and raises
        // TypeError; measurementWith therefore never receives an empty dataset.
        measurementClass.def(py::init<>())
            .def(py::init([](const HardwareInfo& hardwareInfo) { return std::make_shared<Measurement>(hardwareInfo); }),
                 py::arg("hardware_info"), withHardwareInfo)
            .def(py::init([](std::shared_ptr<EisDataset> dataset) {
                     // The template argument is spelled out because measurementWith's first
                     // parameter is given nullptr.
                     return measurementWith<EisDataset>(nullptr, std::move(dataset));
                 }),
                 py::arg("dataset").none(false), withDataset)
            .def(py::init([](std::shared_ptr<DcDataset> dataset) {
                     return measurementWith<DcDataset>(nullptr, std::move(dataset));
                 }),
                 py::arg("dataset").none(false), withDataset)
            .def(py::init([](const HardwareInfo& hardwareInfo, std::shared_ptr<EisDataset> dataset) {
                     return measurementWith<EisDataset>(&hardwareInfo, std::move(dataset));
                 }),
                 py::arg("hardware_info"), py::arg("dataset").none(false), withBoth)
            .def(py::init([](const HardwareInfo& hardwareInfo, std::shared_ptr<DcDataset> dataset) {
                     return measurementWith<DcDataset>(&hardwareInfo, std::move(dataset));
                 }),
                 py::arg("hardware_info"), py::arg("dataset").none(false), withBoth)
            .def(
                "append_dataset",
                [](Measurement& self, const EisDataset& dataset) {
                    // Unlike the constructors, this stores a new copy, so later changes to the
                    // Python dataset do not reach the measurement.
                    self.appendDataset(std::make_shared<EisDataset>(dataset));
                },
                py::arg("dataset"),
                "\n"
                "    Append the measurement with an EIS dataset\n"
                "    \n"
                "    :param dataset: EIS dataset to append\n")
            .def(
                "append_dataset",
                [](Measurement& self, const DcDataset& dataset) { self.appendDataset(std::make_shared<DcDataset>(dataset)); },
                py::arg("dataset"),
                "\n"
                "    Append the measurement with an DC dataset\n"
                "    \n"
                "    :param dataset: DC dataset to append\n")
            .def(
                "get_datasets",
                [](const Measurement& self) {
                    // Every stored dataset is cast from its shared_ptr<DataSet>, which keeps the
                    // measurement's own dataset objects behind the list elements.
                    py::typing::List<DataSet> list;
                    for (const std::shared_ptr<DataSet>& dataset : self.getDatasets()) {
                        list.append(py::cast(dataset));
                    }
                    return list;
                },
                "\n"
                "    Get the datasets included in the measurement\n"
                "    \n"
                "    :returns: list of datasets\n")
            .def(
                "set_hardware_info", [](Measurement& self, const HardwareInfo& hardwareInfo) {
                    // Replaces the whole stored hardware info by assignment; calling it again
                    // overwrites the previous value.
                    self.hardware_info = hardwareInfo;
                },
                py::arg("hardware_info"),
                keep(docWith("Set the hardware info to be included in the XML file", {kHardwareInfoParamDoc})))
            .def(
                "get_hardware_info",
                [](const Measurement& self) -> std::optional<HardwareInfo> { return self.getHardwareInfo(); },
                "\n"
                "    Get the used hardware info in the XML file\n"
                "    \n"
                "    :returns: :class:`quavel_link.HardwareInfo` object\n");
    });
}

}  // namespace

// The registration order matters: XmlSerializable is created before ImportedFile, QuavelFileInfo
// and Measurement are registered, because pybind11 rejects a class_ whose base type is not yet
// registered.
void init_xml_measurement(Registration& r, py::module_& m) {
    using QXml::XmlFormatVersion;

    // No init is defined, so the class is used only through its static properties and methods.
    py::class_<XmlFormatVersion> xmlFormatVersionClass(m, "XmlFormatVersion",
                                 "\n    The XML file format version range this library supports.\n");
    r.members([=]() mutable {
        // is_supported reduces the optional returned by checkXmlFormatVersion to a bool; the
        // string passed alongside the version has no effect on that result.
        xmlFormatVersionClass.def_property_readonly_static(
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
    });

    // PyXmlSerializable is the trampoline, so a Python subclass can override serializeToXml; the
    // shared_ptr holder matches the holders of the derived classes.
    py::class_<QXml::XmlSerializable, PyXmlSerializable, std::shared_ptr<QXml::XmlSerializable>>(
        m, "XmlSerializable", "\n    Abstract base class for XML serializable objects.\n");

    registerImportedFile(r, m);
    registerQuavelFileInfo(r, m);
    registerMeasurement(r, m);
}

}  // namespace quavel::python
