/*
 * Registers the differential pulse voltammetry job with Python through one call to bindDcJob. That
 * call receives the job type DpvJob, the Python names of the parameter class and the job class,
 * the docstring, a description of the parameters object and one parameterField per DpvParameters
 * member. Apart from init_dpv_job, the file holds only the docstring constant, kept in an
 * anonymous namespace so it stays local to this file.
 */
#include "registrations.hpp"

#include "dc_job_binding.hpp"

#include "quavel_link_json/jobs/dc/jobs/dc_jobs.hpp"

namespace quavel::python {

namespace {

// A raw string literal, so the reST indentation and the embedded JSON example reach Python exactly
// as written; the :param entries follow the same order as the parameterField calls in
// init_dpv_job.
constexpr const char* kDpvJobDoc = R"(
    Differential Pulse Voltammetry job

    :param start_value: starting DC value
    :param step_value: value of each step of the staircase function
    :param pulse_value: absolute value of each pulse added to the staircase potential
    :param end_value: maximum DC value of the last step and pulse
    :param step_time: duration of each step of the staircase; should be at least twice as long as the pulse duration
    :param pulse_time: duration of each pulse
    :param invert_pulse: inverts the pulse direction
    :param output_data_rate: rate at which data is output
    :param current_range: current range that matches the object as the maximum absolute current
    :param meta_data: dict[str, str] with user-defined key-value pairs
    :param stop_conditions: list of stop condition objects from :ref:`python_stopconditions`

    .. collapse:: WebSocket JSON Example

        .. code-block:: json

            {
                "do": "/job/start",
                "job": {
                    "type": "dpv",
                    "parameters": {
                        "start_value": 0.0,
                        "step_value": 0.005,
                        "pulse_value": 0.025,
                        "end_value": 0.5,
                        "step_time": 0.1,
                        "pulse_time": 0.025,
                        "invert_pulse": false,
                        "output_data_rate": 200.0,
                        "current_range": 0.001
                    }
                },
                "request_id": "4c7a9e2b-8f1d-4e3a-9b6c-2d5f7a8e1c0b"
            }
)";

}  // namespace

void init_dpv_job(Registration& r, py::module_& m) {
    using P = DpvParameters;
    // The name DpvParametersPy also appears inside the description sentence with its module path,
    // so renaming the Python class means editing both; meta_data and stop_conditions are
    // documented in the docstring but get no parameterField here.
    bindDcJob<DpvJob>(
        r, m, "DpvParametersPy", "DpvJob", kDpvJobDoc,
        "object with the parameters that were passed to the constructor of type :class:`quavel_link.meas.DpvParametersPy`",
        parameterField("start_value", &P::start_value),
        parameterField("step_value", &P::step_value),
        parameterField("pulse_value", &P::pulse_value),
        parameterField("end_value", &P::end_value),
        parameterField("step_time", &P::step_time),
        parameterField("pulse_time", &P::pulse_time),
        parameterField("invert_pulse", &P::invert_pulse),
        parameterField("output_data_rate", &P::output_data_rate),
        parameterField("current_range", &P::current_range));
}

}  // namespace quavel::python
