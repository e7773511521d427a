/*
 * Exposes the snapshot importer to Python as QrbImporter, with a bytes-based and a path-based
 * import each for any dataset, for DC datasets only and for EIS datasets only. Each import method
 * first turns its argument into a form the importer takes: a byte view through viewOf, or a path
 * through the pybind11 filesystem caster. It then runs the importer call inside
 * withoutInterpreterLock and hands the result to expectedToUnion. The return types are ResultOf
 * unions, so Python signatures show the dataset type or an ErrorObject. The class object is
 * created when init_qrb_importer runs, while its constructor and methods are attached later by the
 * callback handed to r.members.
 */
#include "registrations.hpp"

#include "conversions.hpp"
#include "interpreter_lock.hpp"

#include "datasets/dc_dataset.hpp"
#include "datasets/eis_dataset.hpp"
#include "quavel_link_json/qrb/qrb_importer.hpp"

#include <pybind11/stl/filesystem.h>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <span>
#include <utility>

namespace quavel::python {

namespace {

// The bytes object's own storage: bytes are immutable, and the argument keeps the object alive
// for the whole call, so the view needs no copy and stays valid without the interpreter lock.
std::span<const std::byte> viewOf(const py::bytes& data) {
    // The C API fills buffer and length; buffer then points at the object's internal storage,
    // which the view only reads.
    char* buffer = nullptr;
    Py_ssize_t length = 0;
    // A non-zero return comes with a Python error already set, which error_already_set takes over
    // and rethrows, so the caller sees the original Python exception.
    if (PyBytes_AsStringAndSize(data.ptr(), &buffer, &length) != 0) {
        throw py::error_already_set();
    }
    // length is never negative on success, so the cast to std::size_t keeps its value. Empty bytes
    // give a view of size 0.
    return {reinterpret_cast<const std::byte*>(buffer), static_cast<std::size_t>(length)};
}

// Return type that appears in the Python signature as a union of the requested dataset type and
// ErrorObject.
template <class T>
using ResultOf = py::typing::Union<T, ErrorObject>;

}  // namespace

void init_qrb_importer(Registration& r, py::module_& m) {
    using Path = std::filesystem::path;

    // The py::class_ object is copied into the members callback by value. A copy only refers to
    // the same Python type object, so the later def calls still attach to QrbImporter.
    py::class_<QrbImporter> qrbImporterClass(
        m, "QrbImporter",
        "\n"
        "    Importer for \"With Header\" snapshot files with the ``.qrb`` extension.\n"
        "    \n"
        "    Such a file is produced by the resource browser of the data acquisition system\n"
        "    (\"index.html\" -> resource list -> \"With Header\" download) and is a self-contained\n"
        "    snapshot of a job result. A DATASET_DC file yields a :class:`quavel_link.DcDataset`,\n"
        "    a DATASET_AC file an :class:`quavel_link.EisDataset`.\n"
        "    \n"
        "    A file written by an older protocol version than the library is read with the layout of\n"
        "    its version; a file written by a newer protocol version is rejected with the error code\n"
        "    :attr:`quavel_link.ErrorCodeEnum.PROTOCOL_VERSION_MISMATCH`.\n"
        "    \n"
        "    All failures are reported as :class:`quavel_link.ErrorObject`, no exceptions are raised.\n");
    // mutable is needed because def is a non-const member of py::class_, and the lambda calls it
    // on its captured copy.
    r.members([=]() mutable {
        // Without an argument the importer rejects files of a newer protocol version, per the
        // docstring. set_ignore_protocol_version_mismatch changes that after construction.
        qrbImporterClass.def(py::init<bool>(), py::arg("ignore_protocol_version_mismatch") = false,
                 "\n"
                 "    Create an importer for ``.qrb`` files.\n"
                 "    \n"
                 "    :param ignore_protocol_version_mismatch: If True, files written by a newer protocol version than\n"
                 "        the library are imported anyway instead of being rejected with\n"
                 "        :attr:`quavel_link.ErrorCodeEnum.PROTOCOL_VERSION_MISMATCH`. Files written by an older\n"
                 "        protocol version are imported either way.\n")
            .def(
                "import_from_memory",
                [](const QrbImporter& self, const py::bytes& data) -> ResultOf<DataSet> {
                    // viewOf uses the C API and may throw a Python error, so it runs before the
                    // lambda given to withoutInterpreterLock. The lambda captures the finished
                    // view by reference for the importer call.
                    const auto view = viewOf(data);
                    return expectedToUnion(withoutInterpreterLock([&] { return self.importFromMemory(view); }));
                },
                py::arg("data"),
                "\n"
                "    Import a ``.qrb`` snapshot held in memory.\n"
                "    \n"
                "    :param data: the complete ``.qrb`` container as bytes\n"
                "    :returns: :class:`quavel_link.DataSet` (a :class:`quavel_link.DcDataset` or an\n"
                "        :class:`quavel_link.EisDataset`) on success, :class:`quavel_link.ErrorObject` on failure\n")
            .def(
                "import_from_file",
                [](const QrbImporter& self, const Path& filename) -> ResultOf<DataSet> {
                    // The pybind11 filesystem caster has already converted the path from str or
                    // os.PathLike before this body runs, so no Python object is touched inside the
                    // lambda.
                    return expectedToUnion(withoutInterpreterLock([&] { return self.importFromFile(filename); }));
                },
                py::arg("filename"),
                "\n"
                "    Import a ``.qrb`` snapshot from a file.\n"
                "    \n"
                "    :param filename: full path and filename of the file to be imported\n"
                "    :returns: :class:`quavel_link.DataSet` (a :class:`quavel_link.DcDataset` or an\n"
                "        :class:`quavel_link.EisDataset`) on success, :class:`quavel_link.ErrorObject` on failure\n")
            .def(
                "import_from_memory_as_dc_dataset",
                [](const QrbImporter& self, const py::bytes& data) -> ResultOf<DcDataset> {
                    const auto view = viewOf(data);
                    // Same pattern as import_from_memory but with a DcDataset result. Per the
                    // docstring, a snapshot that holds no DC dataset ends in the ErrorObject
                    // branch instead.
                    return expectedToUnion(withoutInterpreterLock([&] { return self.importFromMemoryAsDcDataset(view); }));
                },
                py::arg("data"),
                "\n"
                "    Import a ``.qrb`` snapshot held in memory as a :class:`quavel_link.DcDataset`.\n"
                "    \n"
                "    :param data: the complete ``.qrb`` container as bytes\n"
                "    :returns: :class:`quavel_link.DcDataset` on success, :class:`quavel_link.ErrorObject` on failure,\n"
                "        also when the file does not contain a DC dataset\n")
            .def(
                "import_from_file_as_dc_dataset",
                [](const QrbImporter& self, const Path& filename) -> ResultOf<DcDataset> {
                    // The file counterpart of import_from_memory_as_dc_dataset; only the importer
                    // method called differs.
                    return expectedToUnion(withoutInterpreterLock([&] { return self.importFromFileAsDcDataset(filename); }));
                },
                py::arg("filename"),
                "\n"
                "    Import a ``.qrb`` snapshot from a file as a :class:`quavel_link.DcDataset`.\n"
                "    \n"
                "    :param filename: full path and filename of the file to be imported\n"
                "    :returns: :class:`quavel_link.DcDataset` on success, :class:`quavel_link.ErrorObject` on failure,\n"
                "        also when the file does not contain a DC dataset\n")
            .def(
                "import_from_memory_as_eis_dataset",
                [](const QrbImporter& self, const py::bytes& data) -> ResultOf<EisDataset> {
                    const auto view = viewOf(data);
                    // As in the DC variant, except that the importer call asks for an EisDataset,
                    // so a snapshot without an AC dataset yields the ErrorObject branch.
                    return expectedToUnion(withoutInterpreterLock([&] { return self.importFromMemoryAsEisDataset(view); }));
                },
                py::arg("data"),
                "\n"
                "    Import a ``.qrb`` snapshot held in memory as an :class:`quavel_link.EisDataset`.\n"
                "    \n"
                "    :param data: the complete ``.qrb`` container as bytes\n"
                "    :returns: :class:`quavel_link.EisDataset` on success, :class:`quavel_link.ErrorObject` on failure,\n"
                "        also when the file does not contain an AC dataset\n")
            .def(
                "import_from_file_as_eis_dataset",
                [](const QrbImporter& self, const Path& filename) -> ResultOf<EisDataset> {
                    // The path-based EIS import; its lock handling and result conversion match the
                    // other five import methods.
                    return expectedToUnion(withoutInterpreterLock([&] { return self.importFromFileAsEisDataset(filename); }));
                },
                py::arg("filename"),
                "\n"
                "    Import a ``.qrb`` snapshot from a file as an :class:`quavel_link.EisDataset`.\n"
                "    \n"
                "    :param filename: full path and filename of the file to be imported\n"
                "    :returns: :class:`quavel_link.EisDataset` on success, :class:`quavel_link.ErrorObject` on failure,\n"
                "        also when the file does not contain an AC dataset\n")
            .def("set_ignore_protocol_version_mismatch", &QrbImporter::setIgnoreProtocolVersionMismatch,
                 py::arg("ignore"),
                 "\n"
                 "    Enable or disable rejecting files written by a newer protocol version than the library.\n"
                 "    \n"
                 "    Files written by an older protocol version are always imported, with the layout of their version.\n"
                 "    \n"
                 "    :param ignore: True to import files of a newer protocol version anyway\n")
            .def("get_ignore_protocol_version_mismatch", &QrbImporter::getIgnoreProtocolVersionMismatch,
                 "\n"
                 "    Check whether files written by a newer protocol version are imported anyway.\n"
                 "    \n"
                 "    :returns: True if the protocol version check is disabled\n");
    });
}

}  // namespace quavel::python
