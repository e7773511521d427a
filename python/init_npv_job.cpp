/*
 * Binds the normal pulse voltammetry job for Python by passing bindDcJob the job type, the Python
 * names of its parameter type and job class, the docstring, and one parameterField per
 * NpvParameters member.
 */
#include "registrations.hpp"

#include "dc_job_binding.hpp"

#include "quavel_link_json/jobs/dc/jobs/dc_jobs.hpp"

namespace quavel::python {

namespace {

// Tracing the JSON example through this text: the pulses run 0.1, 0.11, … 0.5. That is (0.5 - 0.1)
// / 0.01 = 40 steps after the first pulse, so 41 pulses, each falling back to base_value 0.0.
// step_time 0.1 is at least twice pulse_time 0.025, as the step_time note asks.
constexpr const char* kNpvJobDoc = R"(
    Normal Pulse Voltammetry job

    The waveform rests on base_value and a pulse opens every step. The first pulse is start_value
    itself and each following pulse is one step_value closer to end_value, which the last pulse
    reaches. After each pulse the waveform drops back to base_value.

    :param base_value: DC value between the pulses
    :param start_value: DC value of the first pulse
    :param step_value: value of each step of the rising pulse function
    :param end_value: DC value of the last pulse
    :param step_time: duration of each step of the staircase; should be at least twice as long as the pulse duration
    :param pulse_time: duration of each pulse
    :param output_data_rate: rate at which data is output
    :param current_range: current range that matches the object as the maximum absolute current
    :param meta_data: dict[str, str] with user-defined key-value pairs
    :param stop_conditions: list of stop condition objects from :ref:`python_stopconditions`

    .. collapse:: WebSocket JSON Example

        .. code-block:: json

            {
                "do": "/job/start",
                "job": {
                    "type": "npv",
                    "parameters": {
                        "base_value": 0.0,
                        "start_value": 0.1,
                        "step_value": 0.01,
                        "end_value": 0.5,
                        "step_time": 0.1,
                        "pulse_time": 0.025,
                        "output_data_rate": 200.0,
                        "current_range": 0.001
                    }
                },
                "request_id": "4c7a9e2b-8f1d-4e3a-9b6c-2d5f7a8e1c0b"
            }
)";

}  // namespace

void init_npv_job(Registration& r, py::module_& m) {
    using P = NpvParameters;
    // Each parameterField pairs a Python-facing name with a member pointer. The eight names equal
    // the eight keys under "parameters" in the JSON example above.
    bindDcJob<NpvJob>(
        r, m, "NpvParametersPy", "NpvJob", kNpvJobDoc,
        "object with the parameters that were passed to the constructor of type :class:`quavel_link.meas.NpvParametersPy`",
        parameterField("base_value", &P::base_value),
        parameterField("start_value", &P::start_value),
        parameterField("step_value", &P::step_value),
        parameterField("end_value", &P::end_value),
        parameterField("step_time", &P::step_time),
        parameterField("pulse_time", &P::pulse_time),
        parameterField("output_data_rate", &P::output_data_rate),
        parameterField("current_range", &P::current_range));
}

}  // namespace quavel::python
