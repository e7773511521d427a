/*
 * Exposes the dataset types to Python: a DatasetType enum built with Python's own enum module,
 * DatasetInfo, an overridable AbstractDataset, DataSet, LiveDataHeader and ColumnHeader. Each
 * pybind11 class object is created at once so the type exists in the module, while its methods are
 * added inside lambdas handed to r.members, which capture the class_ objects by copy. The enum
 * class is kept in a file-level handle that datasetTypeClass() hands back to other code. Objects
 * returned by reference, such as job info and column headers, use reference_internal so the Python
 * object they came from stays alive while they are in use.
 */
#include "registrations.hpp"

#include "dataset_references.hpp"
#include "dataset_type.hpp"

#include "datasets/dataset.hpp"
#include "quavel_json_common/json_common/protocol/live_data_header.hpp"

#include <pybind11/operators.h>

#include <cstdint>
#include <memory>

namespace quavel::python {

namespace {

// Empty until registerDatasetType runs; afterwards it owns one reference to the enum class, taken
// from a py::object via release so it is not dropped when that object goes out of scope.
py::handle datasetTypeClassStorage;

// Reachable only through a Python subclass, which cannot be instantiated without a constructor.
class PyAbstractDataset : public AbstractDataset {
public:
    // Each override forwards to the Python method of the same name with no arguments;
    // PYBIND11_OVERRIDE_PURE raises an error if the Python subclass did not define it.
    const JobInfo& getJobInfo() const override {
        PYBIND11_OVERRIDE_PURE(const JobInfo&, AbstractDataset, getJobInfo, );
    }
    std::uint64_t getRowCount() const override { PYBIND11_OVERRIDE_PURE(std::uint64_t, AbstractDataset, getRowCount, ); }
    DatasetInfo getInfo() const override { PYBIND11_OVERRIDE_PURE(DatasetInfo, AbstractDataset, getInfo, ); }
};

constexpr const char* kGetJobInfoDoc =
    "\n"
    "    Get info to the job\n"
    "    \n"
    "    :returns: object with the job info\n";

// Uses the functional Enum API, so DatasetType.DC has the value False and DatasetType.AC the value
// True; DatasetType(True) therefore yields DatasetType.AC. __module__ is set by hand because the
// class is created from C++ and should report this extension module as its home.
void registerDatasetType(py::module_& m) {
    py::list members;
    members.append(py::make_tuple("DC", false));
    members.append(py::make_tuple("AC", true));
    py::object cls = py::module_::import("enum").attr("Enum")("DatasetType", members);
    cls.attr("__module__") = m.attr("__name__");
    cls.attr("__doc__") = "\n    Enum which indicates the type of the dataset.\n";
    m.attr("DatasetType") = cls;
    // Lives as long as the process: conversions may run until the module is unloaded.
    datasetTypeClassStorage = cls.release();
}

}  // namespace

// Returns a borrowed handle without touching the reference count; it is null if called before
// init_dataset has registered the enum.
py::handle datasetTypeClass() noexcept {
    return datasetTypeClassStorage;
}

// The enum is created right away, not through r.members, so its handle is set before any queued
// member lambda runs.
void init_dataset(Registration& r, py::module_& m) {
    registerDatasetType(m);

    // Default-constructible and every field is read-write from Python; note that the last
    // attribute is spelled jobInfo, unlike the snake_case names beside it.
    py::class_<DatasetInfo> datasetInfoClass(m, "DatasetInfo");
    r.members([=]() mutable {
        datasetInfoClass.def(py::init<>())
            .def_readwrite("type", &DatasetInfo::type, "dataset type identifier")
            .def_readwrite("job_type", &DatasetInfo::job_type, "dataset type name")
            .def_readwrite("job_type_short", &DatasetInfo::job_type_short, "shortened dataset type name")
            .def_readwrite("num_rows", &DatasetInfo::num_rows, "number of rows in the dataset")
            .def_readwrite("first_time_value", &DatasetInfo::first_time_value, "first timestamp in the dataset")
            .def_readwrite("jobInfo", &DatasetInfo::jobInfo, "information about the job that created this dataset");
    });

    // The trampoline lets Python subclasses supply the three pure methods, and the shared_ptr
    // holder lets C++ and Python share ownership of datasets. No constructor is bound here.
    py::class_<AbstractDataset, PyAbstractDataset, std::shared_ptr<AbstractDataset>> abstractDatasetClass(m, "AbstractDataset");
    r.members([=]() mutable {
        abstractDatasetClass.def("get_job_info", &AbstractDataset::getJobInfo, py::return_value_policy::reference_internal,
                 kGetJobInfoDoc)
            .def("get_row_count", &AbstractDataset::getRowCount)
            .def("get_info", &AbstractDataset::getInfo,
                 "\n"
                 "    Get summary information about the dataset\n"
                 "    \n"
                 "    :returns: object with the dataset info\n");
    });

    // pybind11 needs both AbstractDataset and QXml::XmlSerializable already registered when this
    // class object is created, or module import fails.
    py::class_<DataSet, AbstractDataset, QXml::XmlSerializable, std::shared_ptr<DataSet>> dataSetClass(m, "DataSet");
    r.members([=]() mutable {
        // Redefines get_job_info on DataSet with the same doc and policy, calling getJobInfo
        // through a DataSet reference; the returned reference is tied to the dataset's Python
        // object.
        dataSetClass.def(
                "get_job_info", [](const DataSet& self) -> const JobInfo& { return self.getJobInfo(); },
                py::return_value_policy::reference_internal, kGetJobInfoDoc);
    });

    py::class_<LiveDataHeader> liveDataHeaderClass(m, "LiveDataHeader");
    r.members([=]() mutable {
        // No constructor is bound, so Python only receives headers produced by C++. Binding __eq__
        // through def also makes pybind11 set __hash__ to None, so headers are unhashable in
        // Python.
        liveDataHeaderClass.def("get_type", &LiveDataHeader::getType)
            .def("get_short_type", &LiveDataHeader::getShortType)
            .def(
                "get_columns",
                [](const LiveDataHeader& header) {
                    // Python code cannot change a header, so the columns stay where they are while
                    // the header object lives.
                    const py::object self = pythonObjectOf(header);
                    // Nothing is copied: each list entry refers to the ColumnHeader stored inside
                    // header, and the object from pythonObjectOf is passed as the keep-alive
                    // parent. A header with two columns gives two ColumnHeader objects, each
                    // keeping that parent alive.
                    py::typing::List<ColumnHeader> columns;
                    for (const ColumnHeader& column : header.getColumns()) {
                        columns.append(py::cast(&column, py::return_value_policy::reference_internal, self));
                    }
                    return columns;
                },
                "\n"
                "    Get the :class:`quavel_link.ColumnHeader` list of the job.\n"
                "    \n"
                "    The list with :class:`quavel_link.ColumnHeader` objects describe the tracks that were measured in "
                "the job.\n"
                "    \n"
                "    :returns: list with the headers of the job\n")
            .def("get_number_of_columns", &LiveDataHeader::getNumberOfColumns)
            .def(
                "__eq__",
                // The types do not take part: headers with the same columns are equal.
                [](const LiveDataHeader& a, const LiveDataHeader& b) { return a.getColumns() == b.getColumns(); },
                py::is_operator());
    });

    py::class_<ColumnHeader> columnHeaderClass(m, "ColumnHeader");
    r.members([=]() mutable {
        // The equality operator used here is ColumnHeader's operator==, the same one the header
        // __eq__ relies on element by element; as with LiveDataHeader, defining __eq__ leaves
        // ColumnHeader unhashable in Python.
        columnHeaderClass.def("get_unit", &ColumnHeader::getUnit,
                 "\n"
                 "    Get the unit of the column.\n"
                 "    \n"
                 "    :returns: unit name\n")
            .def("get_dimension", &ColumnHeader::getDimension,
                 "\n"
                 "    Get the dimension name of the column.\n"
                 "    \n"
                 "    :returns: dimension name\n")
            .def("get_urn", &ColumnHeader::getUrn,
                 "\n"
                 "    Get the urn of the column.\n"
                 "    \n"
                 "    :returns: urn\n")
            .def(py::self == py::self);
    });
}

}  // namespace quavel::python
