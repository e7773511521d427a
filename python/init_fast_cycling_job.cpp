/*
 * Registers the fast cycling DC job and its parameter class with Python through bindDcJob. The
 * call passes the Python names of both classes, the job docstring, the text for the parameters
 * property and one parameterField per member of FastCyclingParameters. Each parameterField pairs a
 * Python keyword with a member pointer, so the names given there are the ones the job's keywords
 * and the docstring use.
 */
#include "registrations.hpp"

#include "dc_job_binding.hpp"

#include "quavel_link_json/jobs/dc/jobs/dc_jobs.hpp"

namespace quavel::python {

namespace {

// Raw literal that starts with a newline and four-space indentation, the same layout the other
// docstrings here use. The :param lines for first_step through lower_turn_boundary match the names
// passed to parameterField below. The JSON block shows the same parameters as sent over the
// WebSocket.
constexpr const char* kFastCyclingJobDoc = R"(
    Fast Cycling job

    Polarization is suitable for slow cycling processes. For charging processes on the order of
    seconds the dead time between separate jobs can no longer be ignored, so this job runs the whole
    cycling itself, driving the cell back and forth with steps (jumps), for example between two
    voltage limits.

    The cycling runs potentiostatically or galvanostatically; the parameters are described for the
    potentiostatic case. If the potentiostat was switched on galvanostatically, the cycling runs
    galvanostatically, and for example first_step becomes a current and upper_turn_boundary a
    voltage.

    The measurement jumps to first_step and holds it until step_time is reached or, when
    turn_limit_check is on, until a turn boundary is crossed; then it jumps to second_step, and so
    on. A full cycle is first_step then second_step, so num_cycles 0.5 performs only first_step.
    After the last step the output is set to end_value, which holds the cell at a fixed DC value, a
    voltage or a current depending on the mode.

    :param first_step: first applied bias value
    :param second_step: second applied bias value
    :param end_value: protective value that the output is driven to after the last step
    :param step_time: maximum hold duration of a step
    :param output_data_rate: rate at which data is output
    :param num_cycles: number of full cycles (a jump to first_step and then to second_step); half cycles with .5
    :param autorange: enables automatic range switching; only supported for output_data_rate up to 50 Hz; for best accuracy autoranging is switched off and current_range matched to the object's current
    :param current_range: current range matching the object as the maximum absolute current, used when autoranging is off
    :param turn_limit_check: whether a step is changed early at the turn boundaries; when off, every step runs the full step_time
    :param upper_turn_boundary: upper reversal current limit at which the step is changed
    :param lower_turn_boundary: lower reversal current limit at which the step is changed
    :param meta_data: dict[str, str] with user-defined key-value pairs
    :param stop_conditions: list of stop condition objects from :ref:`python_stopconditions`

    .. collapse:: WebSocket JSON Example

        .. code-block:: json

            {
                "do": "/job/start",
                "job": {
                    "type": "fast_cycling",
                    "parameters": {
                        "first_step": 1.0,
                        "second_step": -1.0,
                        "end_value": 0.0,
                        "step_time": 5.0,
                        "output_data_rate": 10.0,
                        "num_cycles": 10.0,
                        "autorange": true,
                        "current_range": 0.01,
                        "turn_limit_check": true,
                        "upper_turn_boundary": 0.01,
                        "lower_turn_boundary": -0.01
                    }
                },
                "request_id": "4c7a9e2b-8f1d-4e3a-9b6c-2d5f7a8e1c0b"
            }
)";

}  // namespace

// P is only a short name for the member pointers; every field passed is a member of
// FastCyclingParameters.
void init_fast_cycling_job(Registration& r, py::module_& m) {
    using P = FastCyclingParameters;
    // The template argument selects the job type whose parameters are bound; the field list covers
    // eleven members, from first_step to lower_turn_boundary.
    bindDcJob<FastCyclingJob>(
        r, m, "FastCyclingParametersPy", "FastCyclingJob", kFastCyclingJobDoc,
        "object with the parameters that were passed to the constructor of type :class:`quavel_link.meas.FastCyclingParametersPy`",
        parameterField("first_step", &P::first_step),
        parameterField("second_step", &P::second_step),
        parameterField("end_value", &P::end_value),
        parameterField("step_time", &P::step_time),
        parameterField("output_data_rate", &P::output_data_rate),
        parameterField("num_cycles", &P::num_cycles),
        parameterField("autorange", &P::autorange),
        parameterField("current_range", &P::current_range),
        parameterField("turn_limit_check", &P::turn_limit_check),
        parameterField("upper_turn_boundary", &P::upper_turn_boundary),
        parameterField("lower_turn_boundary", &P::lower_turn_boundary));
}

}  // namespace quavel::python
