/*
 * Registers the steady-stairs DC job with the Python module by passing its docstring, the Python
 * names of its parameter and job classes, and nine parameter fields to the shared DC-job binder.
 * Each field pairs a Python-visible name with a member of SteadyStairsParameters. How the classes
 * are then built is decided entirely inside bindDcJob.
 */
#include "registrations.hpp"

#include "dc_job_binding.hpp"

#include "quavel_link_json/jobs/dc/jobs/dc_jobs.hpp"

namespace quavel::python {

namespace {

// The JSON example's parameter keys match the names given to parameterField below, so renaming a
// field means updating both places. The docstring also documents meta_data and stop_conditions,
// which are not among the fields listed here.
constexpr const char* kSteadyStairsJobDoc = R"(
    Steady Stairs Current Voltage Characteristic/Curves job

    Can be potentiostatic or galvanostatic.

    The job outputs slower steps, each step having a termination criterion based on a change
    tolerance; for example, voltage steps end when the current change falls below a certain value.

    Also referred to as Current Voltage Characteristic/Curves, Steady State Staircase
    Voltammetry/Galvanostatic, and IE.

    :param start_value: start value
    :param end_value: end value
    :param step_time: maximum duration of a step
    :param step_height: height of the steps
    :param hold_time: time after which the stability tolerance is checked
    :param stability_tolerance: absolute tolerance value for a change in dimension per second below which the job stops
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
                    "type": "steady_stairs",
                    "parameters": {
                        "start_value": 0.0,
                        "end_value": 1.0,
                        "step_time": 10.0,
                        "step_height": 0.1,
                        "hold_time": 1.0,
                        "stability_tolerance": 1e-06,
                        "output_data_rate": 10.0,
                        "autorange": true,
                        "current_range": 0.01
                    }
                },
                "request_id": "4c7a9e2b-8f1d-4e3a-9b6c-2d5f7a8e1c0b"
            }
)";

}  // namespace

// P only shortens the member pointers. Each parameterField ties a Python keyword to one member of
// the parameter record, for example "hold_time" to P::hold_time.
void init_steady_stairs_job(Registration& r, py::module_& m) {
    using P = SteadyStairsParameters;
    // The fourth string documents the attribute that returns the parameters. Its class reference
    // must name the same class as the first string, SteadyStairsParametersPy, or the documentation
    // link points nowhere.
    bindDcJob<SteadyStairsJob>(
        r, m, "SteadyStairsParametersPy", "SteadyStairsJob", kSteadyStairsJobDoc,
        "object with the parameters that were passed to the constructor of type :class:`quavel_link.meas.SteadyStairsParametersPy`",
        parameterField("start_value", &P::start_value),
        parameterField("end_value", &P::end_value),
        parameterField("step_time", &P::step_time),
        parameterField("step_height", &P::step_height),
        parameterField("hold_time", &P::hold_time),
        parameterField("stability_tolerance", &P::stability_tolerance),
        parameterField("output_data_rate", &P::output_data_rate),
        parameterField("autorange", &P::autorange),
        parameterField("current_range", &P::current_range));
}

}  // namespace quavel::python
