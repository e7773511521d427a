/*
 * Registers the cyclic voltammetry job for Python by handing the shared DC job binder a docstring,
 * the Python names of the parameter and job classes, and one parameterField per CvParameters
 * member. Each parameterField pairs a Python-facing keyword with a member pointer into
 * CvParameters, so the binder reaches the struct fields without code written for this job alone.
 * Nothing is stored here; all work goes through the Registration and module passed in.
 */
#include "registrations.hpp"

#include "dc_job_binding.hpp"

#include "quavel_link_json/jobs/dc/jobs/dc_jobs.hpp"

namespace quavel::python {

namespace {

// Raw string so the reStructuredText markup, the collapse block and the indented JSON sample keep
// their layout verbatim. The parameter names listed here and the JSON keys are the same strings
// used in the parameterField calls below, so a rename has to change both places or the
// documentation drifts from the binding.
constexpr const char* kCvJobDoc = R"(
    Cyclic Voltammetry job

    The parameters are described for the potentiostatic case. If the potentiostat was switched on
    galvanostatically, the job runs galvanostatically: the potential parameters become currents and
    the current parameters become voltages, for example start_value becomes a current and
    upper_turn_boundary a voltage.

    :param start_value: starting potential
    :param first_vertex: first reversing potential
    :param second_vertex: second reversing potential
    :param end_value: ending potential
    :param scan_rate: magnitude of the scan slew rate, ΔE/Δt
    :param output_data_rate: rate at which data is output
    :param num_cycles: number of full cycles (from the first potential to the second and back to the first); half cycles with .5
    :param autorange: enables automatic range switching; only supported for output_data_rate up to 50 Hz; for best accuracy autoranging is switched off and current_range matched to the object's current
    :param current_range: current range matching the object as the maximum absolute current, used when autoranging is off
    :param turn_limit_check: whether turn limit checks are performed
    :param upper_turn_boundary: upper reversal current limit at which the scan is reversed
    :param lower_turn_boundary: lower reversal current limit at which the scan is reversed
    :param step_height: height of the steps; 0 uses the smallest step size
    :param ir_drop: ohmic value for iR drop compensation; 0 disables it
    :param meta_data: dict[str, str] with user-defined key-value pairs
    :param stop_conditions: list of stop condition objects from :ref:`python_stopconditions`

    .. collapse:: WebSocket JSON Example

        .. code-block:: json

            {
                "do": "/job/start",
                "job": {
                    "type": "cv",
                    "parameters": {
                        "start_value": 0.0,
                        "first_vertex": 1.0,
                        "second_vertex": -1.0,
                        "end_value": 0.0,
                        "scan_rate": 0.1,
                        "output_data_rate": 25.0,
                        "num_cycles": 2.5,
                        "autorange": true,
                        "current_range": 0.01,
                        "turn_limit_check": false,
                        "upper_turn_boundary": 0.01,
                        "lower_turn_boundary": -0.01,
                        "step_height": 0.0,
                        "ir_drop": 0.0
                    }
                },
                "request_id": "4c7a9e2b-8f1d-4e3a-9b6c-2d5f7a8e1c0b"
            }
)";

}  // namespace

// Called with the module's Registration; the P alias only shortens the member pointers in the
// field list.
void init_cv_job(Registration& r, py::module_& m) {
    using P = CvParameters;
    // CvJob selects the job type the binder wraps. The string after kCvJobDoc names the parameter
    // class as quavel_link.meas.CvParametersPy, so it has to follow any change to the first name
    // passed here. The fourteen fields follow the order of the first fourteen :param entries;
    // meta_data and stop_conditions get no parameterField in this list.
    bindDcJob<CvJob>(
        r, m, "CvParametersPy", "CvJob", kCvJobDoc,
        "object with the parameters that were passed to the constructor of type :class:`quavel_link.meas.CvParametersPy`",
        parameterField("start_value", &P::start_value), parameterField("first_vertex", &P::first_vertex),
        parameterField("second_vertex", &P::second_vertex), parameterField("end_value", &P::end_value),
        parameterField("scan_rate", &P::scan_rate), parameterField("output_data_rate", &P::output_data_rate),
        parameterField("num_cycles", &P::num_cycles), parameterField("autorange", &P::autorange),
        parameterField("current_range", &P::current_range), parameterField("turn_limit_check", &P::turn_limit_check),
        parameterField("upper_turn_boundary", &P::upper_turn_boundary),
        parameterField("lower_turn_boundary", &P::lower_turn_boundary), parameterField("step_height", &P::step_height),
        parameterField("ir_drop", &P::ir_drop));
}

}  // namespace quavel::python
