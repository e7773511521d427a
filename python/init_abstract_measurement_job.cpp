#include "registrations.hpp"

#include "conversions.hpp"

#include "quavel_json_common/json_common/jobs/job_options.hpp"
#include "quavel_link_json/jobs/common/jobinfo_json.hpp"
#include "quavel_link_json/jobs/measurementjob.hpp"

namespace quavel::python {

void init_abstract_measurement_job(Registration& r, py::module_& m) {
    // Every job class derives from this one and shares its default (unique) holder: a job belongs
    // to its Python object alone and the link only borrows it for the length of a call.
    py::class_<AbstractMeasurementJob> abstractMeasurementJobClass(m, "AbstractMeasurementJob",
                                       "\n"
                                       "    Abstract base class from which all jobs are derived.\n"
                                       "\n"
                                       "    Each job is an instantiation of a template which is derived from this class.\n");
    r.members([=]() mutable {
        abstractMeasurementJobClass.def("was_successful", &AbstractMeasurementJob::wasSuccessful,
                 "\n"
                 "    Get status if the last job was successful.\n"
                 "    \n"
                 "    The job must have been previously executed with :meth:`quavel_link.QuavelLink.do_job`.\n"
                 "    \n"
                 "    :returns: True if job was successful\n")
            .def("get_last_job_error_message",
                 [](const AbstractMeasurementJob& job) { return readableText(job.getLastJobErrorMessage()); },
                 "\n"
                 "    Get the last job error message when failing.\n"
                 "    \n"
                 "    The job must have been previously executed with :meth:`quavel_link.QuavelLink.do_job`.\n"
                 "    \n"
                 "    :returns: string containing the error message or empty string\n")
            .def("get_last_job_status", &AbstractMeasurementJob::getLastJobStatus,
                 "\n"
                 "    Get status of the last job.\n"
                 "    \n"
                 "    The job must have been previously executed with :meth:`quavel_link.QuavelLink.do_job`.\n"
                 "    \n"
                 "    :returns: object with the job status\n")
            // A snapshot: the link's I/O thread replaces the information while a run goes on, so a
            // reference into the job could be torn or freed under the reader.
            .def("get_last_job_info", &AbstractMeasurementJob::getLastJobInfo,
                 "\n"
                 "    Get the info of the last job.\n"
                 "    \n"
                 "    The job must have been previously executed with :meth:`quavel_link.QuavelLink.do_job`.\n"
                 "    \n"
                 "    :returns: object with the job info\n")
            .def("get_job_options", &AbstractMeasurementJob::getJobOptions, py::return_value_policy::reference_internal,
                 "\n"
                 "    Get the options with which the job is executed.\n"
                 "    \n"
                 "    :returns: :class:`quavel_link.JobOptions` object\n")
            .def(
                "set_job_options",
                [](AbstractMeasurementJob& job, const JobOptions* options) {
                    // None is refused with a RuntimeError; a reference_cast_error would pass as a TypeError.
                    if (options == nullptr) {
                        throw py::cast_error("Unable to cast None to JobOptions");
                    }
                    JobOptions& target = job.getJobOptions();
                    target.bypass_queue = options->bypass_queue;
                    target.discard_result_data = options->discard_result_data;
                },
                py::arg("job_options"),
                "\n"
                "    Set the options with which the job is executed.\n"
                "    \n"
                "    The options are read when the job is started, so this has to be called before the job is handed\n"
                "    to :meth:`quavel_link.QuavelLink.do_job` or :meth:`quavel_link.QuavelLink.check_job_parameters`.\n"
                "    \n"
                "    :param job_options: :class:`quavel_link.JobOptions` object\n");
    });
}

}  // namespace quavel::python
