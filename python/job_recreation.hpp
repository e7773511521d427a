#pragma once

// Rebuilding the job that produced a dataset from the job information the dataset keeps.

#include <pybind11/pybind11.h>

namespace quavel {
class DcDataset;
class EisDataset;
}  // namespace quavel

namespace quavel::python {

namespace py = pybind11;

// The job as an instance of its `meas` class, or None when the type name is not one of the
// family's or the stored parameters are missing or of another job's structure.
py::object recreateOriginalDcJob(const DcDataset& dataset);
py::object recreateOriginalEisJob(const EisDataset& dataset);

}  // namespace quavel::python
