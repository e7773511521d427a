/*
 * Exposes the EIS measurement jobs and their parameter types to Python through pybind11. Field
 * descriptors built once with acField and acOptional are unpacked by std::apply into several
 * binders, so the generated-sweep job, the table entry, the table and the table job each take
 * their names, member pointers and defaults from one list. The class objects are created at once,
 * while constructors, attributes and parameters properties are added later in the callback passed
 * to r.members. A table job can be built from keywords, from a table object or from a plain dict,
 * the last parsed by spectrumFromDict and driftFromDict.
 */
#include "registrations.hpp"

#include "ac_job_binding.hpp"

#include "quavel_link_json/jobs/ac/jobs/eis_jobs.hpp"

namespace quavel::python {

namespace {

// Per-field docstrings for the table entry attributes; the newline and four-space indent put the
// second sentence on its own indented line in the Python help.
constexpr const char* kPreDuration =
    "minimum pre-conditioning time for each frequency step\n"
    "    allows longer pre-conditioning at higher frequencies";
constexpr const char* kPreWaves =
    "number of pre-conditioning sine waves before each frequency step\n"
    "    more waves for better pre-conditioning";
constexpr const char* kMeasDuration =
    "minimum recording time for each frequency step\n"
    "    allows more averages at higher frequencies";
constexpr const char* kMeasWaves =
    "minimum number of sine waves for each frequency step\n"
    "    more averages for a higher signal-to-noise ratio";
// Docstring for the table's optional drift_correction field, reaching both the parameter class and
// the plain table class through tableFields.
constexpr const char* kTableDriftDoc =
    "how much of the drift correction is applied, DriftCorrection.FULL by default. DC_ONLY drops the spectral "
    "single period estimator, OFF subtracts nothing and only reports the drift.";

// Raw string so the reStructuredText, including the indented collapse and code-block, reaches the
// Python help unchanged; it documents only the keyword constructor of EisGenerateJob.
constexpr const char* kEisGenerateDoc = R"(
    Electrochemical Impedance Spectroscopy job

    The spectrum is measured from start_frequency up to max_frequency and then back down to
    min_frequency, so min_frequency < start_frequency < max_frequency. Above 66 Hz
    points_per_decade_upper logarithmically equidistant steps are made per decade; below 66 Hz the
    density changes linearly down to points_per_decade_lower at min_frequency.

    At least meas_waves periods are always measured. If meas_duration has not been reached after
    meas_waves periods, measuring continues until it is; in the low frequency range meas_waves
    always takes longer than meas_duration.

    :param bias: DC bias for defining the operating point of the object
    :param min_frequency: lower frequency limit of the impedance spectrum
    :param max_frequency: upper frequency limit of the impedance spectrum
    :param start_frequency: starting frequency of the impedance spectrum
    :param points_per_decade_upper: number of frequency steps per decade between 66 Hz and max_frequency; the steps are logarithmically equidistant
    :param points_per_decade_lower: number of frequency steps per decade at min_frequency; logarithmic linear density from min_frequency to 66 Hz
    :param pre_duration: minimum pre-conditioning time for each frequency step; allows longer pre-conditioning at higher frequencies
    :param pre_waves: number of pre-conditioning sine waves before each frequency step; more waves for better pre-conditioning
    :param meas_duration: minimum recording time for each frequency step; allows more averages at higher frequencies
    :param meas_waves: minimum number of sine waves for each frequency step; more averages for a higher signal-to-noise ratio
    :param amplitude: corresponding AC peak amplitude
    :param drift_correction: how much of the drift correction is applied, DriftCorrection.FULL by default: FULL corrects a point measured with one period spectrally and everything above it from the period means; DC_ONLY drops the spectral estimator, so that a point measured with a single period stays uncorrected; OFF subtracts nothing and only reports the estimated drift per path
    :param meta_data: dict[str, str] with user-defined key-value pairs

    .. collapse:: WebSocket JSON Example

        .. code-block:: json

            {
                "do": "/job/start",
                "job": {
                    "type": "eis",
                    "parameters": {
                        "bias": 0.0,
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

// Docstring for the plain constructor of EisParametersFrequencyTableEntry.
constexpr const char* kEntryDoc = R"(
    Settings for a frequency point

    Each frequency point can be measured with its own duration and amplitude.

    At least meas_waves periods are always measured. If meas_duration has not been reached after
    meas_waves periods, measuring continues until it is; in the low frequency range meas_waves
    always takes longer than meas_duration.

    :param frequency: corresponding AC frequency
    :param amplitude: corresponding AC peak amplitude
    :param pre_duration: minimum pre-conditioning time for each frequency step; allows longer pre-conditioning at higher frequencies
    :param pre_waves: number of pre-conditioning sine waves before each frequency step; more waves for better pre-conditioning
    :param meas_duration: minimum recording time for each frequency step; allows more averages at higher frequencies
    :param meas_waves: minimum number of sine waves for each frequency step; more averages for a higher signal-to-noise ratio
)";

// A macro rather than a constexpr pointer because only literals can be joined by adjacent-literal
// concatenation at compile time; each of the four table docstrings below starts with this text and
// appends its own parameter list.
#define QUAVEL_EIS_TABLE_TEXT                                                                         \
    "\n    Electrochemical Impedance Spectroscopy job with self-specified frequency points.\n\n"         \
    "    The frequencies, amplitudes and durations of the points are chosen by the caller, so that\n" \
    "    the object can be characterised at the points that matter for it.\n\n"

// Docstring for the plain EisParametersFrequencyTable constructor: the shared text plus the three
// field parameters, without the JSON example.
constexpr const char* kTableDoc = QUAVEL_EIS_TABLE_TEXT
    "    :param bias: DC bias for defining the operating point of the object\n"
    "    :param spectrum: spectrum measurement settings, a list of "
    ":class:`quavel_link.meas.EisParametersFrequencyTableEntry`\n"
    "    :param drift_correction: how much of the drift correction is applied, DriftCorrection.FULL by default\n";

// Keyword-constructor docstring of EisFrequencyTableJob: the same parameters as kTableDoc,
// followed by a raw WebSocket JSON example joined on by literal concatenation.
constexpr const char* kTableJobDoc = QUAVEL_EIS_TABLE_TEXT
    "    :param bias: DC bias for defining the operating point of the object\n"
    "    :param spectrum: spectrum measurement settings, a list of "
    ":class:`quavel_link.meas.EisParametersFrequencyTableEntry`\n"
    "    :param drift_correction: how much of the drift correction is applied, DriftCorrection.FULL by default\n"
    R"(
    .. collapse:: WebSocket JSON Example

        .. code-block:: json

            {
                "do": "/job/start",
                "job": {
                    "type": "eis_table",
                    "parameters": {
                        "bias": 0.0,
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

// Docstring for the EisFrequencyTableJob constructor that takes an EisParametersFrequencyTable
// object.
constexpr const char* kTableObjectJobDoc = QUAVEL_EIS_TABLE_TEXT
    "    :param table: spectrum measurement settings\n";

// Docstring for the EisFrequencyTableJob constructor that takes a dict; the example shows the dict
// written out and built with a comprehension.
constexpr const char* kTableDictJobDoc = QUAVEL_EIS_TABLE_TEXT
    "    :param table: a dictionary with values like the following example\n"
    R"(
    .. code-block:: python

        table = {
            "bias": 0.0,
            "spectrum": [
                {"frequency": 1000.0, "amplitude": 0.01, "pre_duration": 0.1, "pre_waves": 1, "meas_duration": 1.0, "meas_waves": 5},
                {"frequency": 100.0, "amplitude": 0.01, "pre_duration": 0.1, "pre_waves": 1, "meas_duration": 1.0, "meas_waves": 5},
                {"frequency": 10.0, "amplitude": 0.01, "pre_duration": 0.1, "pre_waves": 1, "meas_duration": 1.0, "meas_waves": 3},
            ],
        }

        frequencies = [1000.0, 100.0, 10.0]
        table = {
            "bias": 0.0,
            "spectrum": [
                {"frequency": f, "amplitude": 0.01, "pre_duration": 0.1, "pre_waves": 1, "meas_duration": 1.0, "meas_waves": 3}
                for f in frequencies
            ],
        }
)";

}  // namespace

// The spectrum of a table dict: each point a dict (or made one by dict), its keys read in this order.
std::vector<EisParametersFrequencyTableEntry> spectrumFromDict(const py::dict& table) {
    std::vector<EisParametersFrequencyTableEntry> spectrum;
    // Indexing a py::dict with an absent key raises KeyError in Python, so a table without
    // "spectrum" fails here rather than giving an empty spectrum.
    py::object points = table[py::str("spectrum")];
    // Any Python iterable is accepted; points are appended in iteration order, and an empty
    // iterable returns an empty vector.
    for (py::handle item : py::iter(points)) {
        const py::dict point = asDict(item);
        // Value-initialised so the entry starts zeroed, though all six fields are then assigned.
        EisParametersFrequencyTableEntry entry{};
        // Wave counts are read as std::uint64_t; durations, amplitude and frequency are read as
        // double.
        entry.meas_waves = dictItem<std::uint64_t>(point, "meas_waves");
        entry.meas_duration = dictItem<double>(point, "meas_duration");
        entry.pre_waves = dictItem<std::uint64_t>(point, "pre_waves");
        entry.pre_duration = dictItem<double>(point, "pre_duration");
        entry.amplitude = dictItem<double>(point, "amplitude");
        entry.frequency = dictItem<double>(point, "frequency");
        spectrum.push_back(entry);
    }
    return spectrum;
}

// Returns DriftCorrection::FULL when the key is absent, the same default that acOptional gives the
// table's field, so a dict without the key behaves like a keyword call that omits it.
DriftCorrection driftFromDict(const py::dict& table) {
    if (table.contains("drift_correction")) {
        return dictItem<DriftCorrection>(table, "drift_correction");
    }
    return DriftCorrection::FULL;
}

// G, T and E shorten the parameter type names used in the member pointers below.
void init_eis_jobs(Registration& r, py::module_& m) {
    using G = EisParametersGenerate;
    using T = EisParametersFrequencyTable;
    using E = EisParametersFrequencyTableEntry;

    // Eleven required fields plus optional drift_correction defaulting to FULL; this one tuple
    // feeds both the parameter class and the job's keyword constructor, so a field added here
    // appears in both.
    const auto generateFields = std::make_tuple(
        acField("bias", &G::bias), acField("min_frequency", &G::min_frequency),
        acField("max_frequency", &G::max_frequency), acField("start_frequency", &G::start_frequency),
        acField("points_per_decade_upper", &G::points_per_decade_upper),
        acField("points_per_decade_lower", &G::points_per_decade_lower), acField("pre_duration", &G::pre_duration),
        acField("pre_waves", &G::pre_waves), acField("meas_duration", &G::meas_duration),
        acField("meas_waves", &G::meas_waves), acField("amplitude", &G::amplitude),
        acOptional("drift_correction", &G::drift_correction, DriftCorrection::FULL));
    // Unlike generateFields these descriptors carry docstrings, and the tuple is reused by
    // bindAcParameterClass, defPlainInit, bindPlainAttributes and defKeywordInit, which keeps the
    // table's three fields in step across the parameter class, the plain class and the job.
    const auto tableFields = std::make_tuple(
        acField("bias", &T::bias, "DC bias for defining the operating point of the object"),
        acField("spectrum", &T::spectrum, "spectrum measurement settings"),
        acOptional("drift_correction", &T::drift_correction, DriftCorrection::FULL, kTableDriftDoc));

    // std::apply unpacks the tuple into one variadic call, binding the parameter class under the
    // Python name EisParametersGeneratePy keyed on the job type.
    std::apply([&](auto... f) { bindAcParameterClass<EisGenerateJob>(r, m, "EisParametersGeneratePy", false, f...); },
               generateFields);
    std::apply(
        [&](auto... f) { bindAcParameterClass<EisFrequencyTableJob>(r, m, "EisParametersFrequencyTablePy", false, f...); },
        tableFields);

    // Every class is registered before any member is defined, so signatures built in the callback
    // can name each type by its Python name; pybind11 needs AbstractMeasurementJob already
    // registered as the base.
    py::class_<EisGenerateJob, AbstractMeasurementJob> generateJob(m, "EisGenerateJob");
    py::class_<E> entry(m, "EisParametersFrequencyTableEntry");
    py::class_<T> table(m, "EisParametersFrequencyTable");
    py::class_<EisFrequencyTableJob, AbstractMeasurementJob> tableJob(m, "EisFrequencyTableJob");

    // Captured by copy so the callback does not depend on this function's locals still being alive
    // when it runs; mutable because def and the binders modify the copied handles, which refer to
    // the same Python types.
    r.members([=]() mutable {
        std::apply([&](auto... f) { defKeywordInit(generateJob, kEisGenerateDoc, f...); }, generateFields);
        // The docstring names the Python parameter class bound above for this job type.
        defParametersProperty(generateJob,
                              "object with the parameters that were passed to the constructor of type "
                              ":class:`quavel_link.meas.EisParametersGeneratePy`");

        // Built inside the callback because only the entry's bindings use it; every entry field is
        // required, with no acOptional default.
        const auto entryFields = std::make_tuple(
            acField("frequency", &E::frequency, "corresponding AC frequency"),
            acField("amplitude", &E::amplitude, "corresponding AC peak amplitude"),
            acField("pre_duration", &E::pre_duration, kPreDuration), acField("pre_waves", &E::pre_waves, kPreWaves),
            acField("meas_duration", &E::meas_duration, kMeasDuration), acField("meas_waves", &E::meas_waves, kMeasWaves));
        // The constructor and the attributes on the next line take the same descriptors, so their
        // names and types match.
        std::apply([&](auto... f) { defPlainInit(entry, kEntryDoc, f...); }, entryFields);
        std::apply([&](auto... f) { bindPlainAttributes(entry, f...); }, entryFields);

        // The plain table class gets the same three fields as its parameter class, including the
        // FULL default for drift_correction.
        std::apply([&](auto... f) { defPlainInit(table, kTableDoc, f...); }, tableFields);
        std::apply([&](auto... f) { bindPlainAttributes(table, f...); }, tableFields);

        // Three constructors are registered here, and pybind11 tries overloads in registration
        // order: keywords, then a table object, then a dict.
        std::apply([&](auto... f) { defKeywordInit(tableJob, kTableJobDoc, f...); }, tableFields);
        // meta_data defaults to an empty dict and is turned into the job's metadata by
        // metaDataFrom.
        tableJob.def(py::init([](const T& parameters, const py::dict& metaData) {
                         return std::make_unique<EisFrequencyTableJob>(parameters, metaDataFrom(metaData));
                     }),
                     py::arg("table"), py::arg("meta_data") = py::dict(), kTableObjectJobDoc);
        tableJob.def(py::init([](const py::dict& dict, const py::dict& metaData) {
                         // Every field is then set from the dict: bias is required, spectrum comes
                         // from spectrumFromDict, drift_correction falls back to FULL; e.g.
                         // {"bias": 0.0, "spectrum": []} gives a table with no points and full
                         // drift correction.
                         T parameters{};
                         parameters.bias = dictItem<double>(dict, "bias");
                         parameters.spectrum = spectrumFromDict(dict);
                         parameters.drift_correction = driftFromDict(dict);
                         return std::make_unique<EisFrequencyTableJob>(parameters, metaDataFrom(metaData));
                     }),
                     py::arg("table"), py::arg("meta_data") = py::dict(), kTableDictJobDoc);
        defParametersProperty(tableJob,
                              "object with the parameters that were passed to the constructor of type "
                              ":class:`quavel_link.meas.EisParametersFrequencyTablePy`");
    });
}

}  // namespace quavel::python
