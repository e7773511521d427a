/*
 * Binds the ramp job for Python through bindDcJob: a linear or staircase sweep from start_value to
 * end_value. Its seven RampParameters members become parameter fields named exactly as the keys of
 * the JSON example.
 */
#include "registrations.hpp"

#include "dc_job_binding.hpp"

#include "quavel_link_json/jobs/dc/jobs/dc_jobs.hpp"

namespace quavel::python {

namespace {

constexpr const char* kRampJobDoc = R"(
    Ramp job

    Can be potentiostatic or galvanostatic.

    Also referred to as Linear Sweep Voltammetry (LSV), Linear Sweep Galvanostatic, Staircase
    Voltammetry/Galvanostatic, and Current Voltage Characteristic/Curves.

    :param start_value: start value of the ramp
    :param end_value: end value of the ramp
    :param scan_rate: scan rate from start_value to end_value
    :param step_height: height of the steps; 0 uses the smallest step size
    :param output_data_rate: rate at which data is output
    :param autorange: enables automatic range switching; only supported for output_data_rate up to 50 Hz; for maximum measurement accuracy autoranging is switched off and current_range selected to match the object
    :param current_range: optional selection of the current range that matches the object as the maximum absolute current, if autoranging is disabled
    :param meta_data: dict[str, str] with user-defined key-value pairs
    :param stop_conditions: list of stop condition objects from :ref:`python_stopconditions`

    .. collapse:: WebSocket JSON Example

        .. code-block:: json

            {
                "do": "/job/start",
                "job": {
                    "type": "ramp",
                    "parameters": {
                        "start_value": 0.0,
                        "end_value": 1.0,
                        "scan_rate": 0.1,
                        "step_height": 0.0,
                        "output_data_rate": 25.0,
                        "autorange": true,
                        "current_range": 0.01
                    }
                },
                "request_id": "4c7a9e2b-8f1d-4e3a-9b6c-2d5f7a8e1c0b"
            }
)";

}  // namespace

void init_ramp_job(Registration& r, py::module_& m) {
    using P = RampParameters;
    // The names given to parameterField equal the parameters keys of the JSON example, one entry
    // per key, in the same order. current_range only matters, per the docstring, while autorange
    // is false.
    bindDcJob<RampJob>(
        r, m, "RampParametersPy", "RampJob", kRampJobDoc,
        "object with the parameters that were passed to the constructor of type :class:`quavel_link.meas.RampParametersPy`",
        parameterField("start_value", &P::start_value),
        parameterField("end_value", &P::end_value),
        parameterField("scan_rate", &P::scan_rate),
        parameterField("step_height", &P::step_height),
        parameterField("output_data_rate", &P::output_data_rate),
        parameterField("autorange", &P::autorange),
        parameterField("current_range", &P::current_range));
}

}  // namespace quavel::python
