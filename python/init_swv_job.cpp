/*
 * Registers the square wave voltammetry job with Python through the shared DC-job binder. It
 * passes the docstring, the names of the parameter and job classes, and seven parameter fields.
 */
#include "registrations.hpp"

#include "dc_job_binding.hpp"

#include "quavel_link_json/jobs/dc/jobs/dc_jobs.hpp"

namespace quavel::python {

namespace {

constexpr const char* kSwvJobDoc = R"(
    Square Wave Voltammetry job

    :param start_value: starting DC value
    :param step_value: value of each step of the staircase function
    :param amplitude: rectangle amplitude of the differential pulse added to the staircase potential
    :param end_value: maximum DC potential of the last step and pulse
    :param period: duration of each differential pulse period; each pulse is half of the period time
    :param output_data_rate: rate at which data is output
    :param current_range: selection of the current range that matches the object as the maximum absolute current
    :param meta_data: dict[str, str] with user-defined key-value pairs
    :param stop_conditions: list of stop condition objects from :ref:`python_stopconditions`

    .. collapse:: WebSocket JSON Example

        .. code-block:: json

            {
                "do": "/job/start",
                "job": {
                    "type": "swv",
                    "parameters": {
                        "start_value": 0.0,
                        "step_value": 0.005,
                        "amplitude": 0.025,
                        "end_value": 0.5,
                        "period": 0.04,
                        "output_data_rate": 200.0,
                        "current_range": 0.001
                    }
                },
                "request_id": "4c7a9e2b-8f1d-4e3a-9b6c-2d5f7a8e1c0b"
            }
)";

}  // namespace

// P only shortens the member pointers into SwvParameters.
void init_swv_job(Registration& r, py::module_& m) {
    using P = SwvParameters;
    // Unlike the steady-stairs job, there is no autorange field here, so current_range is the only
    // range setting passed.
    bindDcJob<SwvJob>(
        r, m, "SwvParametersPy", "SwvJob", kSwvJobDoc,
        "object with the parameters that were passed to the constructor of type :class:`quavel_link.meas.SwvParametersPy`",
        parameterField("start_value", &P::start_value),
        parameterField("step_value", &P::step_value),
        parameterField("amplitude", &P::amplitude),
        parameterField("end_value", &P::end_value),
        parameterField("period", &P::period),
        parameterField("output_data_rate", &P::output_data_rate),
        parameterField("current_range", &P::current_range));
}

}  // namespace quavel::python
