/*
 * Binds the open circuit voltage job for Python through bindDcJob, exposing only duration and
 * output_data_rate of OcvParameters.
 */
#include "registrations.hpp"

#include "dc_job_binding.hpp"

#include "quavel_link_json/jobs/dc/jobs/dc_jobs.hpp"

namespace quavel::python {

namespace {

// In the JSON example, a duration of 60.0 with an output_data_rate of 10.0 runs for at most 60
// time units, since duration is the maximum runtime. meta_data and stop_conditions are described
// here but are not among the parameterField entries below.
constexpr const char* kOcvJobDoc = R"(
    Open Circuit Voltage job

    Also referred to as Open Circuit Potential.

    :param duration: maximum runtime
    :param output_data_rate: rate at which data is output
    :param meta_data: dict[str, str] with user-defined key-value pairs
    :param stop_conditions: list of stop condition objects from :ref:`python_stopconditions`

    .. collapse:: WebSocket JSON Example

        .. code-block:: json

            {
                "do": "/job/start",
                "job": {
                    "type": "ocv",
                    "parameters": {
                        "duration": 60.0,
                        "output_data_rate": 10.0
                    }
                },
                "request_id": "4c7a9e2b-8f1d-4e3a-9b6c-2d5f7a8e1c0b"
            }
)";

}  // namespace

void init_ocv_job(Registration& r, py::module_& m) {
    using P = OcvParameters;
    // The two field names equal the keys under "parameters" in the JSON example.
    bindDcJob<OcvJob>(
        r, m, "OcvParametersPy", "OcvJob", kOcvJobDoc,
        "object with the parameters that were passed to the constructor of type :class:`quavel_link.meas.OcvParametersPy`",
        parameterField("duration", &P::duration),
        parameterField("output_data_rate", &P::output_data_rate));
}

}  // namespace quavel::python
