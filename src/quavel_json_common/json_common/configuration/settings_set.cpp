/*
 * Holds named device settings and converts them to and from the JSON of the settings requests.
 * settingsFromJson builds a set from a "/settings/get" reply, and settingsToJson writes one for
 * "/settings/set". updateSettingsVector then marks each sent setting with the outcome from that
 * request's reply, matching results by the same names.
 */
#include "quavel_json_common/json_common/configuration/settings_set.hpp"

#include <boost/json/value_to.hpp>

namespace quavel {

Setting& SettingsSet::operator[](std::string_view name) {
    // The lookup comes first, so an existing setting keeps its value and update outcome. Returned
    // references stay valid when other names are inserted, since std::unordered_map does not move
    // its elements on rehash.
    auto it = settings_.find(std::string(name));
    if (it == settings_.end()) {
        it = settings_.emplace(std::string(name), Setting()).first;
    }
    return it->second;
}

bool SettingsSet::allSuccessfullyUpdated() const noexcept {
    for (const auto& [name, setting] : settings_) {
        if (!setting.successfullyUpdated()) {
            return false;
        }
    }
    return true;
}

boost::json::object settingsToJson(const SettingsSet& settings) {
    boost::json::object object;
    for (const auto& [name, setting] : settings) {
        switch (setting.getType()) {
        case Setting::Type::BOOL: object[name] = setting.getBoolValue(); break;
        // Widened to std::int64_t, the signed integer kind that boost::json stores.
        case Setting::Type::INT: object[name] = static_cast<std::int64_t>(setting.getIntValue()); break;
        case Setting::Type::DOUBLE: object[name] = setting.getDoubleValue(); break;
        case Setting::Type::STRING: object[name] = setting.getStringValue(); break;
        default: break;
        }
    }
    return object;
}

SettingsSet settingsFromJson(const boost::json::object& settings) {
    SettingsSet set;
    for (const auto& member : settings) {
        const std::string_view name(member.key().data(), member.key().size());
        const auto& value = member.value();
        // Each JSON kind picks one Setting type, so an integral number written as 2.0 arrives as
        // double_ and becomes a DOUBLE setting.
        switch (value.kind()) {
        case boost::json::kind::string: {
            const auto& s = value.get_string();
            set[name].assignString(std::string_view(s.data(), s.size()));
            break;
        }
        case boost::json::kind::bool_: set[name].assignBool(value.get_bool()); break;
        case boost::json::kind::int64:
            // The device's integers are 32-bit; a wider value keeps its low 32 bits.
            set[name].assignInt(static_cast<std::int32_t>(static_cast<std::uint32_t>(value.get_int64())));
            break;
        case boost::json::kind::double_: set[name].assignDouble(value.get_double()); break;
        default: break;
        }
    }
    return set;
}

namespace {

ErrorObject errorOf(const boost::json::object& object) {
    if (const auto* error = object.if_contains("error"); error != nullptr && error->is_object()) {
        return boost::json::value_to<ErrorObject>(*error);
    }
    return fallbackErrorObject();
}

}  // namespace

void updateSettingsVector(const boost::json::object& reply, SettingsSet& settings) {
    const auto* resultsValue = reply.if_contains("settings");
    // Without a "settings" object the whole request failed. Every sent setting is marked failed
    // with the reply's "error" object, or with fallbackErrorObject() when there is none.
    if (resultsValue == nullptr || !resultsValue->is_object()) {
        const ErrorObject error = errorOf(reply);
        for (auto& [name, setting] : settings) {
            setting.setSuccessfullyUpdated(false);
            setting.setUpdateFailureReason(error);
        }
        return;
    }
    const auto& results = resultsValue->get_object();
    for (auto& [name, setting] : settings) {
        const auto* result = results.if_contains(name);
        // A setting with no result object or no string status is left as it was, flag and reason
        // alike.
        if (result == nullptr || !result->is_object()) {
            continue;
        }
        const auto* status = result->get_object().if_contains("status");
        if (status == nullptr || !status->is_string()) {
            continue;
        }
        // Any status text other than "SUCCESS" counts as failure, with the error taken from that
        // result's own "error" member.
        if (status->get_string() == "SUCCESS") {
            setting.setSuccessfullyUpdated(true);
        } else {
            setting.setSuccessfullyUpdated(false);
            setting.setUpdateFailureReason(errorOf(result->get_object()));
        }
    }
}

}  // namespace quavel
