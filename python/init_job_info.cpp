/*
 * Gives Python a JobInfo class whose methods read the fields of a job record the library has
 * filled in. The id, status, status detail, dates and user metadata are returned by value from
 * small lambdas, and the status and detail are also offered as strings through JobInfo's own
 * methods. The error and the options are instead returned by reference, bound to the JobInfo that
 * holds them. The Python type exists as soon as this function runs, but its methods are attached
 * only when the Registration calls the lambda handed to members.
 */
#include "registrations.hpp"

#include "conversions.hpp"

#include "quavel_link_json/jobs/common/jobinfo_json.hpp"

#include <pybind11/stl.h>

namespace quavel::python {

void init_job_info(Registration& r, py::module_& m) {
    // The error and the options are handed out as views that keep their JobInfo alive.
    constexpr auto view = py::return_value_policy::reference_internal;

    // Created here and not inside the deferred step, so the Python name JobInfo is registered
    // before any member step runs; the copy captured below is a second handle to this same Python
    // type.
    py::class_<JobInfo> jobInfoClass(m, "JobInfo", "\n    Class which contains information about the job.\n");
    // Captured by value and marked mutable because def is a non-const member of class_; each def
    // call returns the class_ again, which is what lets the calls chain.
    r.members([=]() mutable {
        // Getters taking a const JobInfo& hand Python a fresh value, so changing it from Python
        // does not change the record. get_error_message passes the error through readableMessage,
        // so the caller gets text instead of the ErrorObject that get_error returns.
        jobInfoClass.def(
                "get_job_id", [](const JobInfo& info) { return info.job_id; },
                "\n    Get the ID of the job that was assigned by the TQ8.\n    \n    :returns: string with the id\n")
            .def(
                "get_status", [](const JobInfo& info) { return info.status; },
                "\n    Get the status of the job.\n    \n    :returns: status object\n")
            .def("get_status_string", &JobInfo::getStatusString,
                 "\n    Get the status of the job as string.\n    \n    :returns: string with the status\n")
            .def(
                "get_status_detail", [](const JobInfo& info) { return info.status_detail; },
                "\n    Get the detailed status of the job.\n    \n    :returns: reason object\n")
            .def("get_status_detail_string", &JobInfo::getStatusDetailString,
                 "\n    Get the detailed status of the job as string.\n    \n    :returns: string with the reason\n")
            .def(
                "get_error", [](JobInfo& info) -> ErrorObject& { return info.error; }, view,
                "\n    Get the error object of the job\n    \n    :returns: object with the error details\n")
            .def(
                "get_error_message",
                [](const JobInfo& info) { return readableMessage(info.error); },
                "\n    Get the error message of the job\n    \n"
                "    :returns: string containing the error message or empty string\n")
            .def(
                "get_creation_date", [](const JobInfo& info) { return info.created; },
                "\n    Get the creation date.\n    \n    :returns: string with the date\n")
            .def(
                "get_start_date", [](const JobInfo& info) { return info.started; },
                "\n    Get the start date.\n    \n    :returns: string with the date\n")
            .def(
                "get_end_date", [](const JobInfo& info) { return info.ended; },
                "\n    Get the end date.\n    \n    :returns: string with the date\n")
            .def(
                "get_user_metadata", [](const JobInfo& info) { return info.job_meta; },
                "\n    Get the meta data.\n    \n    :returns: dict with the data\n")
            .def(
                "get_job_options", [](JobInfo& info) -> JobOptions& { return info.options; }, view,
                "\n    Get the options with which the job was executed.\n\n"
                "    Options which were not transmitted read as False.\n\n"
                "    :returns: :class:`quavel_link.JobOptions` object\n");
    });
}

}  // namespace quavel::python
