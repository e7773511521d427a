/*
 * Binds two galvanostatic EIS jobs to Python. GeisVaGenerateJob measures a frequency sweep
 * generated from limits and densities, and GeisVaFrequencyTableJob measures a list of points given
 * by the caller. Each job's fields are described once in a tuple and expanded with std::apply into
 * every helper that needs them. The parameter class, the keyword constructor and the attributes
 * therefore share one name list and one order. The Python class objects are created when
 * init_geis_va_jobs runs, while their constructors, attributes and parameters properties are added
 * later in the r.members callback. The table job gets three constructors: one keyword per field, a
 * GeisVaParametersFrequencyTable object, or a plain dict. The docstrings are built from shared
 * pieces by string-literal concatenation.
 */
#include "registrations.hpp"

#include "ac_job_binding.hpp"

#include "quavel_link_json/jobs/ac/jobs/eis_jobs.hpp"

namespace quavel::python {

namespace {

// Shorter drift text than the one in kGenerateDoc; it is the field description handed to
// acOptional for the table parameters.
constexpr const char* kTableDriftDoc =
    "how much of the drift correction is applied, DriftCorrection.FULL by default. DC_ONLY drops the spectral "
    "single period estimator, OFF subtracts nothing and only reports the drift.";

// Docstring of the generated-sweep job's keyword constructor. Its :param list follows the order of
// generateFields, with meta_data added.
constexpr const char* kGenerateDoc = R"(
    Electrochemical Impedance Spectroscopy job

    The spectrum is measured from start_frequency up to max_frequency and then back down to
    min_frequency, so min_frequency < start_frequency < max_frequency. Above 66 Hz
    points_per_decade_upper logarithmically equidistant steps are made per decade; below 66 Hz the
    density changes linearly down to points_per_decade_lower at min_frequency.

    At least meas_waves periods are always measured. If meas_duration has not been reached after
    meas_waves periods, measuring continues until it is; in the low frequency range meas_waves
    always takes longer than meas_duration.

    :param bias: DC current bias for defining the operating point of the object
    :param min_frequency: lower frequency limit of the impedance spectrum
    :param max_frequency: upper frequency limit of the impedance spectrum
    :param start_frequency: starting frequency of the impedance spectrum
    :param points_per_decade_upper: number of frequency steps per decade between 66 Hz and max_frequency; the steps are logarithmically equidistant
    :param points_per_decade_lower: number of frequency steps per decade at min_frequency; logarithmic linear density from min_frequency to 66 Hz
    :param pre_duration: minimum pre-conditioning time for each frequency step; allows longer pre-conditioning at higher frequencies
    :param pre_waves: number of pre-conditioning sine waves before each frequency step; more waves for better pre-conditioning
    :param meas_duration: minimum recording time for each frequency step; allows more averages at higher frequencies
    :param meas_waves: minimum number of sine waves for each frequency step; more averages for a higher signal-to-noise ratio
    :param amplitude: corresponding AC voltage peak amplitude
    :param minimum_current_amplitude: minimum current amplitude that will be used for the measurement
    :param maximum_current_amplitude: maximum current amplitude that will be used for the measurement
    :param drift_correction: how much of the drift correction is applied, DriftCorrection.FULL by default: FULL corrects a point measured with one period spectrally and everything above it from the period means; DC_ONLY drops the spectral estimator, so that a point measured with a single period stays uncorrected; OFF subtracts nothing and only reports the estimated drift per path
    :param meta_data: dict[str, str] with user-defined key-value pairs

    .. collapse:: WebSocket JSON Example

        .. code-block:: json

            {
                "do": "/job/start",
                "job": {
                    "type": "geis_va",
                    "parameters": {
                        "bias": 0.0,
                        "minimum_current_amplitude": 0.001,
                        "maximum_current_amplitude": 1.0,
                        "frequency_range": {
                            "type": "generate",
                            "min_frequency": 100.0,
                            "max_frequency": 1000000.0,
                            "start_frequency": 10000.0,
                            "points_per_decade_upper": 20,
                            "points_per_decade_lower": 5,
                            "pre_duration": 0.1,
                            "pre_waves": 1,
                            "meas_duration": 1.0,
                            "meas_waves": 5,
                            "amplitude": 0.01
                        }
                    }
                },
                "request_id": "4c7a9e2b-8f1d-4e3a-9b6c-2d5f7a8e1c0b"
            }
)";

// Macros rather than constants because only adjacent string literals concatenate at compile time.
// This lets each document below stay a single constexpr literal.
#define QUAVEL_GEIS_POINTS_TEXT                                                                       \
    "    The frequencies, amplitudes and durations of the points are chosen by the caller, so that\n" \
    "    the object can be characterised at the points that matter for it.\n\n"

// Parameter lines shared by the table class docstring and the table job's keyword constructor, in
// the order of tableFields.
#define QUAVEL_GEIS_PARAMS                                                                                  \
    "    :param bias: DC current bias for defining the operating point of the object\n"                       \
    "    :param minimum_current_amplitude: minimum current amplitude that will be used for the measurement\n" \
    "    :param maximum_current_amplitude: maximum current amplitude that will be used for the measurement\n" \
    "    :param spectrum: spectrum measurement settings, a list of "                                          \
    ":class:`quavel_link.meas.EisParametersFrequencyTableEntry`\n"                                           \
    "    :param drift_correction: how much of the drift correction is applied, DriftCorrection.FULL by default\n"

// Docstring for the plain init of GeisVaParametersFrequencyTable; it has no meta_data line because
// that class takes none.
constexpr const char* kTableDoc =
    "\n    Galvanostatic Electrochemical Impedance Spectroscopy parameters with self-specified frequency points.\n\n"
    QUAVEL_GEIS_POINTS_TEXT QUAVEL_GEIS_PARAMS;

// Title shared by the three table job constructors' docstrings.
#define QUAVEL_GEIS_JOB_TITLE "\n    Electrochemical Impedance Spectroscopy job with self-specified frequency points.\n\n"
#define QUAVEL_META_LINE "    :param meta_data: dict[str, str] with user-defined key-value pairs\n"

// Docstring for the keyword constructor of the table job: the shared title, text and parameters,
// meta_data, then the WebSocket JSON example.
constexpr const char* kTableJobDoc = QUAVEL_GEIS_JOB_TITLE QUAVEL_GEIS_POINTS_TEXT QUAVEL_GEIS_PARAMS QUAVEL_META_LINE
    R"(
    .. collapse:: WebSocket JSON Example

        .. code-block:: json

            {
                "do": "/job/start",
                "job": {
                    "type": "geis_va_table",
                    "parameters": {
                        "bias": 0.0,
                        "minimum_current_amplitude": 0.001,
                        "maximum_current_amplitude": 1.0,
                        "frequency_range": {
                            "type": "table",
                            "spectrum": [
                                {"frequency": 1000.0, "amplitude": 0.01, "pre_duration": 0.1, "pre_waves": 1, "meas_duration": 1.0, "meas_waves": 5},
                                {"frequency": 100.0, "amplitude": 0.01, "pre_duration": 0.1, "pre_waves": 1, "meas_duration": 1.0, "meas_waves": 5}
                            ]
                        }
                    }
                },
                "request_id": "4c7a9e2b-8f1d-4e3a-9b6c-2d5f7a8e1c0b"
            }
)";

// Docstring for the constructor that takes a ready table object and meta_data.
constexpr const char* kTableObjectJobDoc = QUAVEL_GEIS_JOB_TITLE QUAVEL_GEIS_POINTS_TEXT
    "    :param table: spectrum measurement settings\n" QUAVEL_META_LINE;

// Docstring for the dict constructor. Its two examples build the same kind of dict literally and
// with a comprehension over frequencies.
constexpr const char* kTableDictJobDoc = QUAVEL_GEIS_JOB_TITLE QUAVEL_GEIS_POINTS_TEXT
    "    :param table: a dictionary with values like the following example\n" QUAVEL_META_LINE
    R"(
    .. code-block:: python

        table = {
            "bias": 0.0,
            "minimum_current_amplitude": 0.001,
            "maximum_current_amplitude": 1,
            "spectrum": [
                {"frequency": 1000.0, "amplitude": 0.01, "pre_duration": 0.1, "pre_waves": 1, "meas_duration": 1.0, "meas_waves": 5},
                {"frequency": 100.0, "amplitude": 0.01, "pre_duration": 0.1, "pre_waves": 1, "meas_duration": 1.0, "meas_waves": 5},
                {"frequency": 10.0, "amplitude": 0.01, "pre_duration": 0.1, "pre_waves": 1, "meas_duration": 1.0, "meas_waves": 3},
            ],
        }

        frequencies = [1000.0, 100.0, 10.0]
        table = {
            "bias": 0.0,
            "minimum_current_amplitude": 0.001,
            "maximum_current_amplitude": 1,
            "spectrum": [
                {"frequency": f, "amplitude": 0.01, "pre_duration": 0.1, "pre_waves": 1, "meas_duration": 1.0, "meas_waves": 3}
                for f in frequencies
            ],
        }
)";

}  // namespace

void init_geis_va_jobs(Registration& r, py::module_& m) {
    using G = GeisVaParametersGenerate;
    using T = GeisVaParametersFrequencyTable;

    // Fourteen descriptors in the keyword order of the generated job. drift_correction is
    // optional, with DriftCorrection::FULL passed as its default.
    const auto generateFields = std::make_tuple(
        acField("bias", &G::bias), acField("min_frequency", &G::min_frequency),
        acField("max_frequency", &G::max_frequency), acField("start_frequency", &G::start_frequency),
        acField("points_per_decade_upper", &G::points_per_decade_upper),
        acField("points_per_decade_lower", &G::points_per_decade_lower), acField("pre_duration", &G::pre_duration),
        acField("pre_waves", &G::pre_waves), acField("meas_duration", &G::meas_duration),
        acField("meas_waves", &G::meas_waves), acField("amplitude", &G::amplitude),
        acField("minimum_current_amplitude", &G::minimum_current_amplitude),
        acField("maximum_current_amplitude", &G::maximum_current_amplitude),
        acOptional("drift_correction", &G::drift_correction, DriftCorrection::FULL));
    // The table fields carry their own descriptions, and drift_correction uses kTableDriftDoc with
    // the same FULL default.
    const auto tableFields = std::make_tuple(
        acField("bias", &T::bias, "DC current bias for defining the operating point of the object"),
        acField("minimum_current_amplitude", &T::minimum_current_amplitude,
                "minimum current amplitude that will be used for the measurement"),
        acField("maximum_current_amplitude", &T::maximum_current_amplitude,
                "maximum current amplitude that will be used for the measurement"),
        acField("spectrum", &T::spectrum, "spectrum measurement settings"),
        acOptional("drift_correction", &T::drift_correction, DriftCorrection::FULL, kTableDriftDoc));

    // Creates the GeisVaParametersGeneratePy parameter class from the generated job's field list.
    std::apply(
        [&](auto... f) { bindAcParameterClass<GeisVaGenerateJob>(r, m, "GeisVaParametersGeneratePy", false, f...); },
        generateFields);
    // Creates GeisVaParametersFrequencyTablePy from the table fields, separately from the plain
    // GeisVaParametersFrequencyTable class bound below.
    std::apply(
        [&](auto... f) {
            bindAcParameterClass<GeisVaFrequencyTableJob>(r, m, "GeisVaParametersFrequencyTablePy", false, f...);
        },
        tableFields);

    // Both job classes name AbstractMeasurementJob as their Python base. The three classes are
    // created now so the names exist before the deferred members are added.
    py::class_<GeisVaGenerateJob, AbstractMeasurementJob> generateJob(m, "GeisVaGenerateJob");
    py::class_<T> table(m, "GeisVaParametersFrequencyTable");
    py::class_<GeisVaFrequencyTableJob, AbstractMeasurementJob> tableJob(m, "GeisVaFrequencyTableJob");

    // Captures the field tuples and class handles by copy; mutable because def modifies the
    // handles.
    r.members([=]() mutable {
        std::apply([&](auto... f) { defKeywordInit(generateJob, kGenerateDoc, f...); }, generateFields);
        defParametersProperty(generateJob,
                              "object with the parameters that were passed to the constructor of type "
                              ":class:`quavel_link.meas.GeisVaParametersGeneratePy`");

        // The plain table class gets a constructor and attributes from the same table fields. A
        // table built in Python therefore carries exactly the members the second job constructor
        // reads.
        std::apply([&](auto... f) { defPlainInit(table, kTableDoc, f...); }, tableFields);
        std::apply([&](auto... f) { bindPlainAttributes(table, f...); }, tableFields);

        // The first table job constructor takes the table fields as keywords, the same list used
        // for the table class.
        std::apply([&](auto... f) { defKeywordInit(tableJob, kTableJobDoc, f...); }, tableFields);
        // pybind11 tries constructors in the order defined. A GeisVaParametersFrequencyTable
        // argument matches here, while a dict passed as table fails this conversion and reaches
        // the next overload.
        tableJob.def(py::init([](const T& parameters, const py::dict& metaData) {
                         return std::make_unique<GeisVaFrequencyTableJob>(parameters, metaDataFrom(metaData));
                     }),
                     py::arg("table"), py::arg("meta_data") = py::dict(), kTableObjectJobDoc);
        tableJob.def(py::init([](const py::dict& dict, const py::dict& metaData) {
                         // The table is value-initialised, then filled member by member from the
                         // dict: three doubles, then the spectrum and the drift setting through
                         // their own readers.
                         T parameters{};
                         parameters.bias = dictItem<double>(dict, "bias");
                         parameters.minimum_current_amplitude = dictItem<double>(dict, "minimum_current_amplitude");
                         parameters.maximum_current_amplitude = dictItem<double>(dict, "maximum_current_amplitude");
                         parameters.spectrum = spectrumFromDict(dict);
                         parameters.drift_correction = driftFromDict(dict);
                         // The meta_data dict is converted by metaDataFrom the same way in both
                         // table-based constructors.
                         return std::make_unique<GeisVaFrequencyTableJob>(parameters, metaDataFrom(metaData));
                     }),
                     py::arg("table"), py::arg("meta_data") = py::dict(), kTableDictJobDoc);
        // Documents the property as returning the GeisVaParametersFrequencyTablePy type, the class
        // built from tableFields above.
        defParametersProperty(tableJob,
                              "object with the parameters that were passed to the constructor of type "
                              ":class:`quavel_link.meas.GeisVaParametersFrequencyTablePy`");
    });
}

}  // namespace quavel::python
