/*
 * Turns calibration job replies into results and calibration parameters into their wire form. Each
 * reply reader starts from the "result" object of the message and returns without a change when it
 * is missing. The data job keeps one value per kind behind a mutex, and the single-value jobs hand
 * their decoded result to setJobResult.
 */
#include "quavel_link_json/jobs/calibration/jobs/calibration_jobs.hpp"

#include "quavel_json_common/json_common/base64.hpp"

#include <fmt/format.h>

#include <stdexcept>
#include <utility>

namespace quavel {

namespace {

// Returns null when "result" is absent or not an object; every reader treats that as no reply to
// take.
const boost::json::object* resultObject(const boost::json::object& message) {
    const auto* result = message.if_contains("result");
    return result != nullptr ? result->if_object() : nullptr;
}

[[noreturn]] void raise(JsonConversionError e) { throw boost::system::system_error(make_error_code(e)); }

// Each missing or invalid piece throws std::runtime_error with its own text, which
// GetMeshJsonFileJob wraps. The decoded characters are copied one by one into std::byte.
std::vector<std::byte> decodeMeshFile(const boost::json::object& result) {
    const auto* file = result.if_contains("file");
    if (file == nullptr || !file->is_object()) throw std::runtime_error("No valid 'file' object found");
    const auto* content = file->get_object().if_contains("content");
    if (content == nullptr || !content->is_string()) {
        throw std::runtime_error("No valid 'content' field found in file object");
    }
    const auto& text = content->get_string();
    auto decoded = base64Decode(std::string_view(text.data(), text.size()));
    if (!decoded) throw std::runtime_error("invalid base64 content");
    std::vector<std::byte> bytes(decoded->size());
    for (std::size_t i = 0; i < decoded->size(); ++i) bytes[i] = static_cast<std::byte>((*decoded)[i]);
    return bytes;
}

}  // namespace

// The range from DUMP to REFERENCE_ADC inclusive is taken as the table. A cast value below or
// above it, e.g. -1, throws "unknown calibration type -1".
std::string checkedCalibrationTypeToString(CalibrationTypesEnum type) {
    const auto value = static_cast<std::int32_t>(type);
    if (value < static_cast<std::int32_t>(CalibrationTypesEnum::DUMP) ||
        value > static_cast<std::int32_t>(CalibrationTypesEnum::REFERENCE_ADC)) {
        throw std::invalid_argument(fmt::format("unknown calibration type {}", value));
    }
    return calibrationTypeToString(type);
}

CalibrateParametersString toCalibrateParametersString(const CalibrateParameters& parameters) {
    return CalibrateParametersString{checkedCalibrationTypeToString(parameters.calibration_type),
                                     parameters.calibration_path, parameters.indexes, parameters.paths};
}

// A missing result, data, type or value, a null or bool value, and an unknown type text all return
// without changing anything.
void GetCalibrationDataJob::extractJobResult(const boost::json::object& message) {
    const auto* result = resultObject(message);
    if (result == nullptr) return;
    const auto* data = result->if_contains("data");
    if (data == nullptr || !data->is_object()) return;
    const auto* type = data->get_object().if_contains("type");
    if (type == nullptr || !type->is_string()) return;
    const auto* value = data->get_object().if_contains("value");
    if (value == nullptr || value->is_null() || value->is_bool()) return;

    const auto& text = type->get_string();
    // Converted into temporaries first: a failed conversion leaves type and value as they were.
    if (text == "float") {
        // Only a JSON double is accepted. With type "float", a value of 3 is held as an integer
        // and throws not_double, while 3.0 is read.
        if (!value->is_double()) raise(JsonConversionError::not_double);
        const double read = value->get_double();
        // The lock is held only for the two assignments, after the conversion, so readers see the
        // type and its value change together.
        std::lock_guard lock(resultMutex);
        dataType = CalibrationDataTypeEnum::FLOAT;
        floatData = read;
    } else if (text == "float_vector") {
        auto read = readJson<std::vector<double>>(*value);
        std::lock_guard lock(resultMutex);
        dataType = CalibrationDataTypeEnum::FLOAT_VECTOR;
        floatVectorData = std::move(read);
    } else if (text == "spectra") {
        auto read = spectrumFromJson(*value);
        std::lock_guard lock(resultMutex);
        dataType = CalibrationDataTypeEnum::SPECTRA;
        spectraData = std::move(read);
    } else if (text == "string") {
        if (!value->is_string()) raise(JsonConversionError::not_string);
        const auto& s = value->get_string();
        // Up to a first NUL, as a C string would hold it.
        std::string read(s.data(), s.size());
        if (const auto nul = read.find('\0'); nul != std::string::npos) read.resize(nul);
        std::lock_guard lock(resultMutex);
        dataType = CalibrationDataTypeEnum::STRING;
        stringData = std::move(read);
    }
}

CalibrationDataTypeEnum GetCalibrationDataJob::getCalibrationDataType() const {
    // Each getter returns a copy taken under the same mutex, so no caller holds a reference into
    // the job while a reply is being stored.
    std::lock_guard lock(resultMutex);
    return dataType;
}
double GetCalibrationDataJob::getFloatData() const {
    std::lock_guard lock(resultMutex);
    return floatData;
}
std::vector<double> GetCalibrationDataJob::getFloatVectorData() const {
    std::lock_guard lock(resultMutex);
    return floatVectorData;
}
CalibrationSpectrum GetCalibrationDataJob::getSpectraData() const {
    std::lock_guard lock(resultMutex);
    return spectraData;
}
std::string GetCalibrationDataJob::getStringData() const {
    std::lock_guard lock(resultMutex);
    return stringData;
}

void GetFilterUsageMatrixJob::extractJobResult(const boost::json::object& message) {
    if (const auto* result = resultObject(message)) {
        // The result object is copied into a boost::json::value for value_to. A failed conversion
        // throws before setJobResult, so the earlier result stays.
        setJobResult(boost::json::value_to<FilterUsageMatrix>(boost::json::value(*result)));
    }
}

void GetMeshJsonFileJob::extractJobResult(const boost::json::object& message) {
    const auto* result = resultObject(message);
    if (result == nullptr) return;
    std::vector<std::byte> bytes;
    // The bytes are set only after a successful decode. Any std::exception from decoding is
    // rethrown with the prefix added to its message.
    try {
        bytes = decodeMeshFile(*result);
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string("Failed to decode file content: ") + e.what());
    }
    setJobResult(std::move(bytes));
}

}  // namespace quavel
