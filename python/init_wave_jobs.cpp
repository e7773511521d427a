/*
 * Registers the wave and wave-file jobs with Python as two parameter classes and two job classes,
 * built from WaveParameters and WaveFileParameters. Each job kind has one tuple of field
 * descriptors, and that same tuple is unpacked twice: once for the parameter class and once for
 * the job class, so both expose the same names and defaults. The two jobs differ only in their
 * value source, an inline values list or a resource_id, and in their docstrings; the other five
 * fields match.
 */
#include "registrations.hpp"

#include "dc_job_binding.hpp"

#include "quavel_link_json/jobs/dc/jobs/dc_jobs.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace quavel::python {

namespace {

// Docstring for the Python WaveJob class, passed to bindJobClass together with waveFields. The
// parameters it documents follow the tuple's order, but meta_data and stop_conditions are not in
// the tuple.
constexpr const char* kWaveJobDoc = R"(
    Wave job

    Can be potentiostatic or galvanostatic. Meant for outputting arbitrary, fast sequences of
    current or voltage values; current and voltage cannot be mixed. For slow processes use the ramp
    job (:class:`quavel_link.meas.RampJob`) and the polarization job
    (:class:`quavel_link.meas.PogaJob`) instead.

    :param output_data_rate: rate at which the measured data is output (measured internally oversampled)
    :param value_rate: rate at which the current or voltage values are output
    :param repetitions: number of times the values are output one after the other; 1 outputs the pattern once
    :param current_range: selection of the current range that matches the object as the maximum absolute current
    :param values: list of the current or voltage values, output at value_rate
    :param bias: constant offset added to every entry of values, defaults to 0.0
    :param meta_data: dict[str, str] with user-defined key-value pairs
    :param stop_conditions: list of stop condition objects from :ref:`python_stopconditions`

    .. collapse:: WebSocket JSON Example

        .. code-block:: json

            {
                "do": "/job/start",
                "job": {
                    "type": "wave",
                    "parameters": {
                        "output_data_rate": 1000.0,
                        "value_rate": 100.0,
                        "repetitions": 1,
                        "current_range": 0.01,
                        "values": [0.0, 0.5, 1.0, 0.5, 0.0],
                        "bias": 0.0
                    }
                },
                "request_id": "4c7a9e2b-8f1d-4e3a-9b6c-2d5f7a8e1c0b"
            }
)";

// Docstring for WaveFileJob. It differs from kWaveJobDoc in naming resource_id in place of values
// and in the JSON type wave_file, matching the waveFileFields tuple.
constexpr const char* kWaveFileJobDoc = R"(
    WaveFile job

    Can be potentiostatic or galvanostatic. Meant for outputting arbitrary, fast sequences of
    current or voltage values; current and voltage cannot be mixed. For slow processes use the ramp
    job (:class:`quavel_link.meas.RampJob`) and the polarization job
    (:class:`quavel_link.meas.PogaJob`) instead.

    This variant uses a previously uploaded file with current or voltage values (see
    :meth:`quavel_link.QuavelLink.create_resource_from_file`), which can be used for large
    waveforms.

    :param output_data_rate: rate at which the measured data is output (measured internally oversampled)
    :param value_rate: rate at which the current or voltage values are output
    :param repetitions: number of times the values are output one after the other; 1 outputs the file once
    :param current_range: selection of the current range that matches the object as the maximum absolute current
    :param resource_id: identifier of the previously uploaded file with the current or voltage values, output at value_rate
    :param bias: constant offset added to every value of the file, defaults to 0.0
    :param meta_data: dict[str, str] with user-defined key-value pairs
    :param stop_conditions: list of stop condition objects from :ref:`python_stopconditions`

    .. collapse:: WebSocket JSON Example

        .. code-block:: json

            {
                "do": "/job/start",
                "job": {
                    "type": "wave_file",
                    "parameters": {
                        "output_data_rate": 1000.0,
                        "value_rate": 100.0,
                        "repetitions": 1,
                        "current_range": 0.01,
                        "resource_id": "f81d4fae-7dec-11d0-a765-00a0c91e6bf6",
                        "bias": 0.0
                    }
                },
                "request_id": "4c7a9e2b-8f1d-4e3a-9b6c-2d5f7a8e1c0b"
            }
)";

}  // namespace

void init_wave_jobs(Registration& r, py::module_& m) {
    using W = WaveParameters;
    using F = WaveFileParameters;
    // Six descriptors, each pairing a Python-visible name with a WaveParameters member pointer.
    // Only bias passes a third argument, 0.0, the default its docstring promises. The tuple is
    // built once and reused, so renaming a field here renames it in both the parameter class and
    // the job class.
    const auto waveFields = std::make_tuple(
        parameterField("output_data_rate", &W::output_data_rate), parameterField("value_rate", &W::value_rate),
        parameterField("repetitions", &W::repetitions), parameterField("current_range", &W::current_range),
        parameterField("values", &W::values), parameterField("bias", &W::bias, 0.0));
    // Same layout as waveFields but over WaveFileParameters, with resource_id in the fifth slot
    // where values sits for the wave job.
    const auto waveFileFields = std::make_tuple(
        parameterField("output_data_rate", &F::output_data_rate), parameterField("value_rate", &F::value_rate),
        parameterField("repetitions", &F::repetitions), parameterField("current_range", &F::current_range),
        parameterField("resource_id", &F::resource_id), parameterField("bias", &F::bias, 0.0));

    // Both parameter classes before both job classes.
    std::apply([&](auto... fields) { bindParameterClass<WaveJob>(r, m, "WaveParametersPy", fields...); }, waveFields);
    // std::apply expands the six-element tuple into the variadic fields pack, so
    // bindParameterClass receives six separate descriptors rather than one tuple. The WaveFileJob
    // template argument selects the job this parameter class belongs to.
    std::apply([&](auto... fields) { bindParameterClass<WaveFileJob>(r, m, "WaveFileParametersPy", fields...); },
               waveFileFields);
    // The job classes are handed the same tuples again, so their constructor fields line up with
    // the parameter classes registered just above.
    std::apply(
        [&](auto... fields) {
            // The string before fields documents the parameters attribute and names
            // WaveParametersPy, the Python name given to the parameter class above.
            bindJobClass<WaveJob>(r, m, "WaveJob", kWaveJobDoc,
                                  "object with the parameters that were passed to the constructor of type "
                                  ":class:`quavel_link.meas.WaveParametersPy`",
                                  fields...);
        },
        waveFields);
    std::apply(
        [&](auto... fields) {
            // Mirrors the WaveJob binding with kWaveFileJobDoc and waveFileFields; a field added
            // to only one tuple appears only on that job.
            bindJobClass<WaveFileJob>(r, m, "WaveFileJob", kWaveFileJobDoc,
                                      "object with the parameters that were passed to the constructor of type "
                                      ":class:`quavel_link.meas.WaveFileParametersPy`",
                                      fields...);
        },
        waveFileFields);
}

}  // namespace quavel::python
