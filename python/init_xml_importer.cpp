/*
 * Exposes the XML importer to Python. Each import takes either a bytes object, viewed in place
 * through viewOf, or a filesystem path. It runs the importer call inside withoutInterpreterLock
 * and turns the Expected result into an ImportedFile-or-ErrorObject union. The typed variants
 * share two templates that add a check of the imported object's dynamic type through ofType.
 * read_file_info and deserialize follow the same pattern with their own result types.
 */
#include "registrations.hpp"

#include "conversions.hpp"
#include "interpreter_lock.hpp"
#include "xml_objects.hpp"

#include "datasets/dc_dataset.hpp"
#include "datasets/eis_dataset.hpp"
#include "measurement_files/measurement.hpp"
#include "measurement_files/qxml_importer.hpp"

#include <pybind11/stl/filesystem.h>
#include <pybind11/typing.h>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace quavel::python {

namespace {

using QXml::ImportedFile;
using QXml::QXmlImporter;

using ImportResult = py::typing::Union<ImportedFile, ErrorObject>;

// The bytes stay where they are: the argument keeps the immutable object alive for the call.
std::string_view viewOf(const py::bytes& data) {
    // PyBytes_AsStringAndSize points buffer at the bytes object's own storage and fills length. On
    // failure it returns nonzero with a Python error set, which error_already_set rethrows.
    // Embedded zero bytes are kept, because the length is taken from the object.
    char* buffer = nullptr;
    py::ssize_t length = 0;
    if (PyBytes_AsStringAndSize(data.ptr(), &buffer, &length) != 0) {
        throw py::error_already_set();
    }
    // After a successful call the length is non-negative, so the cast to size_t keeps its value.
    return {buffer, static_cast<std::size_t>(length)};
}

template <class Requested>
Expected<ImportedFile> ofType(Expected<ImportedFile>&& imported) {
    // A successful import whose object is not a Requested becomes an object type mismatch error,
    // and so does a null object, since dynamic_pointer_cast of null yields null. For example, an
    // EisDataset file requested as DcDataset ends up here. Failures and matching results pass
    // through unchanged.
    if (imported.has_value() && !std::dynamic_pointer_cast<Requested>(imported.value().object)) {
        return QXml::makeObjectTypeMismatchError();
    }
    return std::move(imported);
}

template <class Requested>
ImportResult importMemoryAs(const QXmlImporter& importer, const py::bytes& data) {
    // viewOf calls the Python C API, so it runs before and outside the withoutInterpreterLock
    // lambda, which only reads the resulting view.
    const std::string_view bytes = viewOf(data);
    return expectedToUnion(ofType<Requested>(withoutInterpreterLock([&] { return importer.importFromMemory(bytes); })));
}

template <class Requested>
ImportResult importFileAs(const QXmlImporter& importer, const std::filesystem::path& filename) {
    // pybind11 has already converted the path from its Python form before this body runs, so the
    // lambda uses only C++ data.
    return expectedToUnion(ofType<Requested>(withoutInterpreterLock([&] { return importer.importFromFile(filename); })));
}

// Shared docstring pieces, appended to each method's summary line below.
constexpr const char* kDataParam = "    :param data: The complete XML standalone file as bytes\n";
constexpr const char* kFilenameParam = "    :param filename: Full path and filename of the file to be imported\n";
constexpr const char* kImportReturns =
    "    :returns: :class:`quavel_link.xml.ImportedFile` on success, :class:`quavel_link.ErrorObject` on failure\n";

}  // namespace

void init_xml_importer(Registration& r, py::module_& m) {
    // shared_ptr holder, as for QXmlExporter.
    py::class_<QXmlImporter, std::shared_ptr<QXmlImporter>> qXmlImporterClass(m, "QXmlImporter");
    r.members([=]() mutable {
        qXmlImporterClass.def(py::init<>(),
                 "\n"
                 "    Class to import datasets from Quavel XML format.\n"
                 "    \n"
                 "    Every method returns the imported data on success or a :class:`quavel_link.ErrorObject` on\n"
                 "    failure. A file whose file-version lies outside the supported range\n"
                 "    (:class:`quavel_link.xml.XmlFormatVersion`) is rejected with the error code\n"
                 "    ``FILE_VERSION_NOT_SUPPORTED`` rather than misread.\n")
            .def(
                "import_from_memory",
                [](const QXmlImporter& self, const py::bytes& data) -> ImportResult {
                    const std::string_view bytes = viewOf(data);
                    // Untyped import: whatever object type the file holds is returned without a
                    // type check.
                    return expectedToUnion(withoutInterpreterLock([&] { return self.importFromMemory(bytes); }));
                },
                py::arg("data"),
                (std::string("\n    Create an XmlSerializable from bytes in memory.\n    \n") + kDataParam + kImportReturns)
                    .c_str())
            .def(
                "import_from_file",
                [](const QXmlImporter& self, const std::filesystem::path& filename) -> ImportResult {
                    return expectedToUnion(withoutInterpreterLock([&] { return self.importFromFile(filename); }));
                },
                py::arg("filename"),
                (std::string("\n    Create an XmlSerializable from a file.\n    \n") + kFilenameParam + kImportReturns)
                    .c_str())
            .def("import_from_memory_as_measurement", &importMemoryAs<QXml::Measurement>, py::arg("data"),
                 (std::string("\n    Create a Measurement from bytes in memory.\n    \n") + kDataParam + kImportReturns)
                     .c_str())
            .def("import_from_memory_as_dc_dataset", &importMemoryAs<DcDataset>, py::arg("data"),
                 (std::string("\n    Create a DcDataset from bytes in memory.\n    \n") + kDataParam + kImportReturns)
                     .c_str())
            .def("import_from_memory_as_eis_dataset", &importMemoryAs<EisDataset>, py::arg("data"),
                 (std::string("\n    Create an EisDataset from bytes in memory.\n    \n") + kDataParam + kImportReturns)
                     .c_str())
            .def("import_from_file_as_measurement", &importFileAs<QXml::Measurement>, py::arg("filename"),
                 (std::string("\n    Create a Measurement from a file.\n    \n") + kFilenameParam + kImportReturns).c_str())
            .def("import_from_file_as_dc_dataset", &importFileAs<DcDataset>, py::arg("filename"),
                 (std::string("\n    Create a DcDataset from a file.\n    \n") + kFilenameParam + kImportReturns).c_str())
            .def("import_from_file_as_eis_dataset", &importFileAs<EisDataset>, py::arg("filename"),
                 (std::string("\n    Create an EisDataset from a file.\n    \n") + kFilenameParam + kImportReturns)
                     .c_str())
            .def(
                "read_file_info",
                [](const QXmlImporter& self, const std::filesystem::path& filename)
                    -> py::typing::Union<QXml::QuavelFileInfo, ErrorObject> {
                    // Yields a QuavelFileInfo rather than an ImportedFile, through the same lock
                    // handling and union conversion as the imports.
                    return expectedToUnion(withoutInterpreterLock([&] { return self.readFileInfo(filename); }));
                },
                py::arg("filename"),
                "\n"
                "    Read only the ``<quavel-fileinfo>`` block of a file.\n"
                "    \n"
                "    Only the beginning of the file is read, so this stays fast for multi-gigabyte datasets.\n"
                "    Unlike the imports it does not reject unsupported format versions, since reporting the\n"
                "    version of a file that this library cannot read is its point; check the version with\n"
                "    :meth:`quavel_link.xml.XmlFormatVersion.is_supported`.\n"
                "    \n"
                "    :param filename: Full path and filename of the file to inspect\n"
                "    :returns: :class:`quavel_link.xml.QuavelFileInfo` on success, :class:`quavel_link.ErrorObject` on "
                "failure\n")
            .def(
                "deserialize",
                [](const QXmlImporter& self, const py::bytes& data)
                    -> py::typing::Union<QXml::XmlSerializable, ErrorObject> {
                    const std::string_view bytes = viewOf(data);
                    Expected<std::shared_ptr<QXml::XmlSerializable>> object =
                        withoutInterpreterLock([&] { return self.deserialize(bytes); });
                    if (!object.has_value()) {
                        // The error is cast to Python directly rather than through
                        // expectedToUnion, because success takes its own path below.
                        return py::cast(std::move(object).error());
                    }
                    // The shared_ptr is moved out and passed to serializableToPython, which builds
                    // the returned Python object instead of a plain cast of the XmlSerializable
                    // base.
                    return serializableToPython(std::move(object).value());
                },
                py::arg("data"),
                "\n"
                "    Deserialize a plain XmlSerializable XML element from bytes.\n"
                "    \n"
                "    The element carries no ``<quavel-fileinfo>`` block, so the current format version is\n"
                "    assumed, which is what :meth:`quavel_link.xml.QXmlExporter.serialize` writes.\n"
                "    \n"
                "    :param data: Bytes containing the XML element\n"
                "    :returns: the object on success, :class:`quavel_link.ErrorObject` on failure\n");
    });
}

}  // namespace quavel::python
