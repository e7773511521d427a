/*
 * Sends settings requests to the workstation and converts between its JSON and a SettingsSet, in
 * one direction for reading and the other for writing.
 */
#include "quavel_link_json/link_json_session.hpp"

#include "quavel_json_common/json_common/logging/error_factory.hpp"

namespace quavel {

Expected<SettingsSet> LinkJsonSession::getAllSettings() {
    const boost::json::object reply = sendRequest(boost::json::object{{"do", "/settings/get"}}, -1);
    if (!wasSuccessful(reply)) return errorFromReply(reply);
    // A successful reply without a "settings" object is reported as JSON_MALFORMED, not read as an
    // empty set.
    const auto* settings = reply.if_contains("settings");
    if (!settings || !settings->is_object()) {
        return ErrorFactory::makeError<ErrorCodeEnum::JSON_MALFORMED>("incomplete json object received");
    }
    return settingsFromJson(settings->get_object());
}

// Returns the raw reply, not an Expected, so the caller judges success; updateSettingsVector is
// given the reply and the caller's settings.
boost::json::object LinkJsonSession::updateSettings(SettingsSet& settings) {
    boost::json::object request;
    request["do"] = "/settings/set";
    request["settings"] = settingsToJson(settings);
    boost::json::object reply = sendRequest(request, -1);
    updateSettingsVector(reply, settings);
    return reply;
}

}  // namespace quavel
