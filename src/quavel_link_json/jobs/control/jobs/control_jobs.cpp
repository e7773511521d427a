/*
 * Instantiates the serializable parameter records of the control jobs and reads the typed results
 * of the query jobs from their job-done message. Each extractJobResult first looks up the
 * message's "result" object through resultObject. It calls setJobResult only when the part it
 * needs is present and of the right kind, and returning early leaves the stored result unchanged.
 */
#include "quavel_link_json/jobs/control/jobs/control_jobs.hpp"

#include <cmath>
#include <cstdint>
#include <limits>

namespace quavel {

namespace {

// The job-done message's "result" object, or null when there is none.
const boost::json::object* resultObject(const boost::json::object& message) {
    const auto* result = message.if_contains("result");
    // Null both when "result" is absent and when it is present but not an object, such as null or
    // a string.
    return result != nullptr ? result->if_object() : nullptr;
}

// Boolean, then a whole number within 32 bits, then any other number, then text; nothing for
// null, arrays and objects.
bool propertyValueFromJson(const boost::json::value& v, HardwarePropertyValue& out) {
    switch (v.kind()) {
    case boost::json::kind::bool_: out = v.get_bool(); return true;
    case boost::json::kind::int64:
    case boost::json::kind::uint64:
    case boost::json::kind::double_: {
        std::int32_t integer = 0;
        if (!json_detail::readInteger(v, integer)) {
            out = integer;
        } else {
            out = v.to_number<double>();
        }
        return true;
    }
    case boost::json::kind::string: out = std::string(v.get_string()); return true;
    // Null, arrays and objects give false, so the caller stores no result.
    default: return false;
    }
}

}  // namespace

// Explicit instantiations, so the member definitions for these three parameter records are emitted
// in this translation unit.
template class SerializableParameterStruct<SleepParameters>;
template class SerializableParameterStruct<BeepParameters>;
template class SerializableParameterStruct<EmptyParameters>;

void GetAdcStateJob::extractJobResult(const boost::json::object& message) {
    if (const auto* result = resultObject(message)) setJobResult(readJson<AdcStateInfo>(*result));
}

void GetDateTimeJob::extractJobResult(const boost::json::object& message) {
    const auto* result = resultObject(message);
    if (result == nullptr) return;
    if (const auto* datetime = result->if_contains("datetime"); datetime != nullptr && datetime->is_string()) {
        setJobResult(std::string(datetime->get_string()));
    }
}

void GetHardwareInfoJob::extractJobResult(const boost::json::object& message) {
    if (const auto* result = resultObject(message)) setJobResult(readJson<HardwareInfo>(*result));
}

void GetHardwarePropertyJob::extractJobResult(const boost::json::object& message) {
    const auto* result = resultObject(message);
    if (result == nullptr) return;
    const auto* value = result->if_contains("value");
    // The false initial value is only a placeholder and is never stored: setJobResult runs only
    // after propertyValueFromJson succeeds and overwrites it.
    HardwarePropertyValue read{false};
    if (value != nullptr && propertyValueFromJson(*value, read)) setJobResult(std::move(read));
}

void GetHardwareSettingsJob::extractJobResult(const boost::json::object& message) {
    if (const auto* result = resultObject(message)) setJobResult(readJson<HardwareSettings>(*result));
}

void GetPotentiostatStateJob::extractJobResult(const boost::json::object& message) {
    if (const auto* result = resultObject(message)) setJobResult(readJson<PotentiostatState>(*result));
}

void SwitchOnJob::extractJobResult(const boost::json::object& message) {
    if (const auto* result = resultObject(message)) setJobResult(readJson<SwitchOnInfo>(*result));
}

void MeasureIntegralJob::extractJobResult(const boost::json::object& message) {
    const auto* result = resultObject(message);
    if (result == nullptr) return;
    if (const auto* value = result->if_contains("value"); value != nullptr && value->is_number()) {
        // Integer kinds count as numbers too: a "value" of 3 is stored as 3.0.
        setJobResult(value->to_number<double>());
    }
}

}  // namespace quavel
