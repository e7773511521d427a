/*
 * Gives Python a JobOptions class with a keyword constructor and two boolean attributes that can
 * be read and written, bypass_queue and discard_result_data. The Python type is created at once,
 * and its constructor and attributes are attached later by the deferred members step of the
 * Registration.
 */
#include "registrations.hpp"

#include "quavel_json_common/json_common/jobs/job_options.hpp"

namespace quavel::python {

void init_job_options(Registration& r, py::module_& m) {
    py::class_<JobOptions> jobOptionsClass(
        m, "JobOptions",
        "\n"
        "    Options which apply to the execution of a job, not to its measurement parameters.\n"
        "\n"
        "    An instance is passed to :meth:`quavel_link.AbstractMeasurementJob.set_job_options` before the job\n"
        "    is handed to :meth:`quavel_link.QuavelLink.do_job`. Only options which are set are transmitted to\n"
        "    the TQ8, an absent option means False.\n");
    r.members([=]() mutable {
        // The factory builds the aggregate in member order, so bypass_queue has to stay the first
        // member of JobOptions and discard_result_data the second. Both default to false, so
        // JobOptions() with no arguments gives options that are all off.
        jobOptionsClass.def(py::init([](bool bypassQueue, bool discardResultData) { return JobOptions{bypassQueue, discardResultData}; }),
                 py::arg("bypass_queue") = false, py::arg("discard_result_data") = false,
                 "\n"
                 "    Create a set of job options.\n"
                 "\n"
                 "    :param bypass_queue: The job is not appended to the job queue but executed right away. The TQ8 "
                 "rejects the job with :attr:`quavel_link.ErrorCodeEnum.QUEUE_BYPASS_NOT_ALLOWED` if this is not "
                 "permitted.\n"
                 "    :param discard_result_data: The TQ8 does not store the result data of the job, so no job result "
                 "resource is created. Live data events are still sent, but "
                 ":meth:`quavel_link.QuavelLink.get_job_result_data` fails with "
                 ":attr:`quavel_link.ErrorCodeEnum.RESULT_DATA_DISCARDED`.\n")
            .def_readwrite("bypass_queue", &JobOptions::bypass_queue,
                           "the job is not appended to the job queue but executed right away")
            .def_readwrite("discard_result_data", &JobOptions::discard_result_data,
                           "the TQ8 does not store the result data of the job");
    });
}

}  // namespace quavel::python
