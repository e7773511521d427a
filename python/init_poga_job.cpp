/*
 * Binds the potentiostatic or galvanostatic polarization job for Python through bindDcJob. It
 * exposes bias, duration, output_data_rate, autorange and current_range of PogaParameters under
 * the same names as the JSON example's parameters keys.
 */
#include "registrations.hpp"

#include "dc_job_binding.hpp"

#include "quavel_link_json/jobs/dc/jobs/dc_jobs.hpp"

namespace quavel::python {

namespace {

// The JSON example keeps autorange true because its output_data_rate of 10.0 lies within the 50 Hz
// limit given for autoranging. By this text, its current_range of 0.01 only counts once autorange
// is false.
constexpr const char* kPogaJobDoc = R"(
    Poga Potentiostatic Galvanostatic Polarization job

    Can be potentiostatic or galvanostatic.

    Also referred to as chronopotentiometry, chronoamperometry and chronocoulometry.

    :param bias: start value (a potential or a current, depending on how the potentiostat was switched on)
    :param duration: maximum runtime
    :param output_data_rate: rate at which data is output
    :param autorange: enables automatic range switching; only supported for output_data_rate up to 50 Hz; for best accuracy autoranging is switched off and current_range matched to the object
    :param current_range: current range matching the object as the maximum absolute current, used when autoranging is off
    :param meta_data: dict[str, str] with user-defined key-value pairs
    :param stop_conditions: list of stop condition objects from :ref:`python_stopconditions`

    .. collapse:: WebSocket JSON Example

        .. code-block:: json

            {
                "do": "/job/start",
                "job": {
                    "type": "poga",
                    "parameters": {
                        "bias": 0.5,
                        "duration": 60.0,
                        "output_data_rate": 10.0,
                        "autorange": true,
                        "current_range": 0.01
                    }
                },
                "request_id": "4c7a9e2b-8f1d-4e3a-9b6c-2d5f7a8e1c0b"
            }
)";

}  // namespace

void init_poga_job(Registration& r, py::module_& m) {
    using P = PogaParameters;
    // The parameter fields follow the order of the JSON example's keys. meta_data and
    // stop_conditions appear in the docstring but are not passed as parameterField entries here.
    bindDcJob<PogaJob>(
        r, m, "PogaParametersPy", "PogaJob", kPogaJobDoc,
        "object with the parameters that were passed to the constructor of type :class:`quavel_link.meas.PogaParametersPy`",
        parameterField("bias", &P::bias),
        parameterField("duration", &P::duration),
        parameterField("output_data_rate", &P::output_data_rate),
        parameterField("autorange", &P::autorange),
        parameterField("current_range", &P::current_range));
}

}  // namespace quavel::python
