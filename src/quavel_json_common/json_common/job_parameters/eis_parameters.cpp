/*
 * Converts the six impedance parameter structures to and from JSON, with the sweep or table nested
 * under "frequency_range" beside the top-level bias and options. Each reader first requires an
 * object and reads the optional drift correction and multisine flag leniently. It then checks that
 * every required key holds a number before converting any of them, so a missing or ill-typed key
 * yields a default-constructed structure rather than an error. Only conversion itself throws: a
 * count that does not fit, or a bad table entry handed to the strict described reader. Writers
 * build each object key by key, relying on boost::json::object keeping insertion order.
 */
#include "quavel_json_common/json_common/job_parameters/eis_parameters.hpp"

#include <boost/system/errc.hpp>
#include <boost/system/system_error.hpp>

#include <array>
#include <string_view>
#include <utility>

namespace quavel {

namespace {

namespace json = boost::json;

// Integers of either sign and doubles all count; a null pointer, which if_contains gives for a
// missing key, is false.
bool isNumber(const json::value* v) noexcept {
    return v != nullptr && (v->is_int64() || v->is_uint64() || v->is_double());
}

template <class T>
void convert(const json::value& v, T& out) {
    // readInto reports failure by error code; throwing it here makes a failure inside the fold in
    // readNumbers abort the whole read.
    if (auto ec = json_detail::readInto(v, out)) {
        throw boost::system::system_error(ec);
    }
}

// Pairs a JSON key with the member of P it fills; field() deduces P and T, so a pack of
// differently typed fields can be passed together.
template <class P, class T>
struct Field {
    const char* key;
    T P::*member;
};

template <class P, class T>
Field<P, T> field(const char* key, T P::*member) {
    return {key, member};
}

// All keys present and numbers: converted into p in the given order (a count that does not fit
// throws). Otherwise false and p untouched.
template <class P, class... Ts>
bool readNumbers(const json::object& object, P& p, Field<P, Ts>... fields) {
    // One lookup per field, in argument order, so values[k] belongs to the k-th field.
    const std::array<const json::value*, sizeof...(Ts)> values{object.if_contains(fields.key)...};
    // Every key is checked before any conversion, which is why a false result leaves p unchanged.
    for (const json::value* v : values) {
        if (!isNumber(v)) return false;
    }
    // The comma fold runs strictly left to right, so i advances in step with the fields; a throw
    // from convert stops it with the earlier members already written.
    std::size_t i = 0;
    (convert(*values[i++], p.*(fields.member)), ...);
    return true;
}

// Unlike the lenient key checks, a non-object input is an error and throws not_object.
const json::object& requireObject(const json::value& jv) {
    const auto* object = jv.if_object();
    if (object == nullptr) {
        throw boost::system::system_error(make_error_code(JsonConversionError::not_object));
    }
    return *object;
}

// The "frequency_range" object, or null when it is missing or of another kind.
const json::object* frequencyRange(const json::object& object) {
    const auto* range = object.if_contains("frequency_range");
    return range != nullptr ? range->if_object() : nullptr;
}

// Only a JSON boolean counts; the string "true" or the number 1 gives empty.
std::optional<bool> readOptionalBool(const json::object& object, std::string_view key) {
    const auto* v = object.if_contains(key);
    if (v != nullptr && v->is_bool()) return v->get_bool();
    return std::nullopt;
}

template <class Entry>
json::array entriesArray(const std::vector<Entry>& entries) {
    json::array array;
    // Each entry goes through its own value_from conversion, giving one JSON object per entry.
    array.reserve(entries.size());
    for (const Entry& entry : entries) array.push_back(json::value_from(entry));
    return array;
}

// The ten members of a generated single-sine sweep, in wire order.
template <class P>
void writeSweep(json::object& range, const P& p) {
    // The object keeps insertion order, so the order of these lines is the order on the wire;
    // readSweep lists the same ten keys.
    range["min_frequency"] = p.min_frequency;
    range["max_frequency"] = p.max_frequency;
    range["start_frequency"] = p.start_frequency;
    range["points_per_decade_upper"] = p.points_per_decade_upper;
    range["points_per_decade_lower"] = p.points_per_decade_lower;
    range["pre_duration"] = p.pre_duration;
    range["pre_waves"] = p.pre_waves;
    range["meas_duration"] = p.meas_duration;
    range["meas_waves"] = p.meas_waves;
    range["amplitude"] = p.amplitude;
}

template <class P>
bool readSweep(const json::object& range, P& p) {
    // All ten keys must be numbers before any is converted; a count such as pre_waves = -1 passes
    // that check and then throws in convert, because it does not fit.
    return readNumbers(range, p, field("min_frequency", &P::min_frequency), field("max_frequency", &P::max_frequency),
                       field("start_frequency", &P::start_frequency),
                       field("points_per_decade_upper", &P::points_per_decade_upper),
                       field("points_per_decade_lower", &P::points_per_decade_lower),
                       field("pre_duration", &P::pre_duration), field("pre_waves", &P::pre_waves),
                       field("meas_duration", &P::meas_duration), field("meas_waves", &P::meas_waves),
                       field("amplitude", &P::amplitude));
}

// "spectrum" must be an array; its elements are read strictly, the first failure thrown.
template <class P>
bool readSpectrum(const json::object& range, P& p) {
    const auto* spectrum = range.if_contains("spectrum");
    // A missing or non-array spectrum returns false and so leads to defaults; past this check,
    // errors throw instead.
    if (spectrum == nullptr || !spectrum->is_array()) return false;
    convert(*spectrum, p.spectrum);
    return true;
}

// Puts "type" into each range object first, so it precedes the sweep keys; the readers never look
// at it and choose the keys by the target structure.
json::object frame(const char* type) {
    json::object range;
    range["type"] = type;
    return range;
}

// The reader of the parameters whose top-level numbers come first and whose "frequency_range" is
// then read by `readRange` (readSweep or readSpectrum); any failure gives the defaults.
template <class P, class ReadRange, class... Fields>
P readRangedParameters(const json::value& jv, ReadRange readRange, Fields... fields) {
    // The drift correction is read before anything can fail but stored only on success, so a
    // failed read loses it too.
    const json::object& object = requireObject(jv);
    const auto drift = readOptionalDriftCorrection(object);
    P p{};
    const json::object* range = frequencyRange(object);
    // Short-circuit order: range presence, then the top-level numbers (converted, and possibly
    // throwing, before the range is examined), then readRange; a bias given as the string "1"
    // returns defaults.
    if (range == nullptr || !readNumbers(object, p, fields...) || !readRange(*range, p)) {
        return {};
    }
    p.drift_correction = drift;
    return p;
}

}  // namespace

std::optional<DriftCorrection> readOptionalDriftCorrection(const json::object& object) noexcept {
    const auto* v = object.if_contains("drift_correction");
    // A missing key and a non-string such as 0 both give empty, as does any text enumFromName
    // rejects.
    if (v == nullptr || !v->is_string()) return std::nullopt;
    const auto& text = v->get_string();
    DriftCorrection value{};
    if (!enumFromName(std::string_view(text.data(), text.size()), value)) return std::nullopt;
    return value;
}

void writeOptionalDriftCorrection(json::object& object, const std::optional<DriftCorrection>& value) {
    if (!value) return;
    const char* name = enumName(*value);
    // When enumName has no name for the value, the key is still written, holding the empty string.
    object["drift_correction"] = name != nullptr ? name : "";
}

// ------------------------------------------------------------------ writers

void tag_invoke(json::value_from_tag, json::value& jv, const EisParametersGenerate& p) {
    // Key order: bias, frequency_range, then drift_correction only when set, e.g.
    // {"bias":0.1,"frequency_range":{"type":"generate",...}}.
    json::object object;
    object["bias"] = p.bias;
    json::object range = frame("generate");
    writeSweep(range, p);
    object["frequency_range"] = std::move(range);
    writeOptionalDriftCorrection(object, p.drift_correction);
    jv = std::move(object);
}

void tag_invoke(json::value_from_tag, json::value& jv, const EisParametersFrequencyTable& p) {
    json::object object;
    object["bias"] = p.bias;
    json::object range = frame("table");
    range["spectrum"] = entriesArray(p.spectrum);
    object["frequency_range"] = std::move(range);
    writeOptionalDriftCorrection(object, p.drift_correction);
    jv = std::move(object);
}

void tag_invoke(json::value_from_tag, json::value& jv, const GeisVaParametersGenerate& p) {
    json::object object;
    object["bias"] = p.bias;
    // The current bounds sit at top level beside bias, not inside frequency_range.
    object["minimum_current_amplitude"] = p.minimum_current_amplitude;
    object["maximum_current_amplitude"] = p.maximum_current_amplitude;
    json::object range = frame("generate");
    writeSweep(range, p);
    object["frequency_range"] = std::move(range);
    writeOptionalDriftCorrection(object, p.drift_correction);
    jv = std::move(object);
}

void tag_invoke(json::value_from_tag, json::value& jv, const GeisVaParametersFrequencyTable& p) {
    json::object object;
    object["bias"] = p.bias;
    object["minimum_current_amplitude"] = p.minimum_current_amplitude;
    object["maximum_current_amplitude"] = p.maximum_current_amplitude;
    json::object range = frame("table");
    range["spectrum"] = entriesArray(p.spectrum);
    object["frequency_range"] = std::move(range);
    writeOptionalDriftCorrection(object, p.drift_correction);
    jv = std::move(object);
}

void tag_invoke(json::value_from_tag, json::value& jv, const EisMultisineParametersGenerate& p) {
    json::object object;
    object["bias"] = p.bias;
    json::object range = frame("generate");
    // writeSweep is not reused: amplitude comes before meas_duration here, and the four multisine
    // keys follow.
    range["min_frequency"] = p.min_frequency;
    range["max_frequency"] = p.max_frequency;
    range["start_frequency"] = p.start_frequency;
    range["points_per_decade_upper"] = p.points_per_decade_upper;
    range["points_per_decade_lower"] = p.points_per_decade_lower;
    range["pre_duration"] = p.pre_duration;
    range["pre_waves"] = p.pre_waves;
    range["amplitude"] = p.amplitude;
    range["meas_duration"] = p.meas_duration;
    range["meas_waves"] = p.meas_waves;
    range["multisine_pre_waves"] = p.multisine_pre_waves;
    range["multisine_meas_waves"] = p.multisine_meas_waves;
    range["multisine_decades"] = p.multisine_decades;
    range["multisine_starting_harmonic"] = p.multisine_starting_harmonic;
    object["frequency_range"] = std::move(range);
    // Written only when set, so an empty optional and an absent key round-trip alike.
    if (p.multisine_wave_in_result) object["multisine_wave_in_result"] = *p.multisine_wave_in_result;
    writeOptionalDriftCorrection(object, p.drift_correction);
    jv = std::move(object);
}

void tag_invoke(json::value_from_tag, json::value& jv, const EisMultiSineTable& p) {
    json::object object;
    object["bias"] = p.bias;
    json::object range = frame("table");
    // The table form has no frequency bounds; fundamental_frequency heads the range and harmonics
    // closes it.
    range["fundamental_frequency"] = p.fundamental_frequency;
    range["pre_duration"] = p.pre_duration;
    range["pre_waves"] = p.pre_waves;
    range["meas_duration"] = p.meas_duration;
    range["meas_waves"] = p.meas_waves;
    range["amplitude"] = p.amplitude;
    range["harmonics"] = entriesArray(p.harmonics);
    object["frequency_range"] = std::move(range);
    if (p.multisine_wave_in_result) object["multisine_wave_in_result"] = *p.multisine_wave_in_result;
    writeOptionalDriftCorrection(object, p.drift_correction);
    jv = std::move(object);
}

// ------------------------------------------------------------------ readers

EisParametersGenerate tag_invoke(json::value_to_tag<EisParametersGenerate>, const json::value& jv) {
    using P = EisParametersGenerate;
    const json::object& object = requireObject(jv);
    const auto drift = readOptionalDriftCorrection(object);
    P p{};
    const json::object* range = frequencyRange(object);
    // bias is only checked here, before readSweep converts, so a missing bias returns defaults
    // before any sweep count can throw; bias itself is converted last.
    if (range == nullptr || !isNumber(object.if_contains("bias")) || !readSweep(*range, p) ||
        !readNumbers(object, p, field("bias", &P::bias))) {
        return {};
    }
    p.drift_correction = drift;
    return p;
}

EisParametersFrequencyTable tag_invoke(json::value_to_tag<EisParametersFrequencyTable>, const json::value& jv) {
    using P = EisParametersFrequencyTable;
    return readRangedParameters<P>(jv, readSpectrum<P>, field("bias", &P::bias));
}

GeisVaParametersGenerate tag_invoke(json::value_to_tag<GeisVaParametersGenerate>, const json::value& jv) {
    using P = GeisVaParametersGenerate;
    // Through readRangedParameters the three top-level numbers are converted before the sweep,
    // unlike the single-sine generate reader above.
    return readRangedParameters<P>(jv, readSweep<P>, field("bias", &P::bias),
                                   field("minimum_current_amplitude", &P::minimum_current_amplitude),
                                   field("maximum_current_amplitude", &P::maximum_current_amplitude));
}

GeisVaParametersFrequencyTable tag_invoke(json::value_to_tag<GeisVaParametersFrequencyTable>, const json::value& jv) {
    using P = GeisVaParametersFrequencyTable;
    return readRangedParameters<P>(jv, readSpectrum<P>, field("bias", &P::bias),
                                   field("minimum_current_amplitude", &P::minimum_current_amplitude),
                                   field("maximum_current_amplitude", &P::maximum_current_amplitude));
}

EisMultisineParametersGenerate tag_invoke(json::value_to_tag<EisMultisineParametersGenerate>, const json::value& jv) {
    using P = EisMultisineParametersGenerate;
    const json::object& object = requireObject(jv);
    // Both optionals are read leniently and attached only after every required number has been
    // read.
    const auto waveInResult = readOptionalBool(object, "multisine_wave_in_result");
    const auto drift = readOptionalDriftCorrection(object);
    P p{};
    const json::object* range = frequencyRange(object);
    // The fourteen range keys follow writer order, with amplitude before meas_duration; the bias
    // check precedes them for the same reason as in the single-sine generate reader.
    if (range == nullptr || !isNumber(object.if_contains("bias")) ||
        !readNumbers(*range, p, field("min_frequency", &P::min_frequency), field("max_frequency", &P::max_frequency),
                     field("start_frequency", &P::start_frequency),
                     field("points_per_decade_upper", &P::points_per_decade_upper),
                     field("points_per_decade_lower", &P::points_per_decade_lower),
                     field("pre_duration", &P::pre_duration), field("pre_waves", &P::pre_waves),
                     field("amplitude", &P::amplitude), field("meas_duration", &P::meas_duration),
                     field("meas_waves", &P::meas_waves), field("multisine_pre_waves", &P::multisine_pre_waves),
                     field("multisine_meas_waves", &P::multisine_meas_waves),
                     field("multisine_decades", &P::multisine_decades),
                     field("multisine_starting_harmonic", &P::multisine_starting_harmonic)) ||
        !readNumbers(object, p, field("bias", &P::bias))) {
        return {};
    }
    p.multisine_wave_in_result = waveInResult;
    p.drift_correction = drift;
    return p;
}

EisMultiSineTable tag_invoke(json::value_to_tag<EisMultiSineTable>, const json::value& jv) {
    using P = EisMultiSineTable;
    const json::object& object = requireObject(jv);
    const auto waveInResult = readOptionalBool(object, "multisine_wave_in_result");
    const auto drift = readOptionalDriftCorrection(object);
    P p{};
    const json::object* range = frequencyRange(object);
    if (range == nullptr || !isNumber(object.if_contains("bias"))) return {};
    const auto* harmonics = range->if_contains("harmonics");
    // harmonics must be an array before any conversion, but its entries are converted strictly
    // only after the scalars, so a bad entry still throws.
    if (harmonics == nullptr || !harmonics->is_array()) return {};
    if (!readNumbers(*range, p, field("fundamental_frequency", &P::fundamental_frequency),
                     field("pre_duration", &P::pre_duration), field("pre_waves", &P::pre_waves),
                     field("meas_duration", &P::meas_duration), field("meas_waves", &P::meas_waves),
                     field("amplitude", &P::amplitude))) {
        return {};
    }
    // bias has already passed the number check, so this returns true and its result is not needed.
    readNumbers(object, p, field("bias", &P::bias));
    convert(*harmonics, p.harmonics);
    p.multisine_wave_in_result = waveInResult;
    p.drift_correction = drift;
    return p;
}

std::complex<double> tag_invoke(json::value_to_tag<std::complex<double>>, const json::value& jv) {
    const auto* object = jv.if_object();
    if (object == nullptr) {
        throw boost::system::system_error(make_error_code(JsonConversionError::not_object));
    }
    // A missing part throws out_of_range and a present non-double throws not_double;
    // {"real":1.0,"imag":2} fails with not_double because 2 is held as an integer.
    const auto part = [&](std::string_view key) {
        const auto* v = object->if_contains(key);
        if (v == nullptr) {
            throw boost::system::system_error(make_error_code(JsonConversionError::out_of_range));
        }
        if (!v->is_double()) {
            throw boost::system::system_error(make_error_code(JsonConversionError::not_double));
        }
        return v->get_double();
    };
    // real is read first, so when both parts are bad the error reports the one in real.
    const double real = part("real");
    const double imag = part("imag");
    return {real, imag};
}

}  // namespace quavel
