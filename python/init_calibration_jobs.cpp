// The service jobs of the `calibration` submodule that read the filter usage matrix and read or
// set the mesh file. They follow the control-job pattern; their docstrings only warn.
#include "control_job_binding.hpp"
#include "registrations.hpp"

#include "quavel_link_json/jobs/calibration/jobs/calibration_jobs.hpp"

#include <pybind11/stl.h>

#include <cstddef>
#include <vector>

namespace quavel::python {

void init_get_mesh_json_file_job(py::module_& m) {
    using Job = GetMeshJsonFileJob;
    ControlJobClass<Job> cls(m, "GetMeshJsonFileJob");
    defControlInit<Job>(cls, "\n    GetMeshJsonFileJob job - No customer should call this job\n");
    cls.def(
        "get_job_result",
        [](const Job& job) {
            std::vector<std::byte> content = job.getJobResult();
            return py::bytes(reinterpret_cast<const char*>(content.data()), content.size());
        },
        "\n    Get the queried mesh file contents.\n\n    :returns: bytes object with the file contents\n");
}

void init_set_mesh_json_file_job(py::module_& m) {
    using Job = SetMeshJsonFileJob;
    // No JSON example: the field's example text is never shown.
    auto resource = controlField("resource_id", &SetMeshJsonFileParameters::resource_id, "", "\"\"");
    bindControlParameters<Job>(m, "SetMeshJsonFileParametersPy", resource);
    ControlJobClass<Job> cls(m, "SetMeshJsonFileJob");
    defControlInit<Job>(cls, "\n    SetMeshJsonFileJob - No customer should call this job\n", resource);
    defControlParameters<Job>(cls, "SetMeshJsonFileParametersPy", "calibration");
}

void init_get_filter_usage_matrix_job(py::module_& m) {
    py::class_<FilterUsageMatrix>(m, "FilterUsageMatrix")
        .def(py::init<>())
        .def_readwrite("matrix", &FilterUsageMatrix::matrix, "filter matrix");
    using Job = GetFilterUsageMatrixJob;
    auto path = controlField("vex4_path", &GetFilterUsageMatrixParameters::vex4_path, "", "\"\"");
    bindControlParameters<Job>(m, "GetFilterUsageMatrixParametersPy", path);
    ControlJobClass<Job> cls(m, "GetFilterUsageMatrixJob");
    defControlInit<Job>(cls, "\n    GetFilterUsageMatrixJob job - No customer should call this job\n", path);
    defControlParameters<Job>(cls, "GetFilterUsageMatrixParametersPy", "calibration");
    defJobResult(cls, "\n    ");
}

}  // namespace quavel::python
