/*
 * Reads and writes the two job option flags; a flag is true only when its key holds boolean true,
 * and is written only when set, so absent and false mean the same.
 */
#include "quavel_json_common/json_common/jobs/job_options.hpp"

namespace quavel {

namespace {

// Any other kind, such as the string "true" or 1, counts as false.
bool flag(const boost::json::object& object, boost::json::string_view key) {
    const auto* field = object.if_contains(key);
    return field != nullptr && field->is_bool() && field->get_bool();
}

}  // namespace

JobOptions jobOptionsFromJson(const boost::json::object& object) {
    JobOptions options;
    options.bypass_queue = flag(object, "bypass_queue");
    options.discard_result_data = flag(object, "discard_result_data");
    return options;
}

void tag_invoke(boost::json::value_from_tag, boost::json::value& jv, const JobOptions& options) {
    boost::json::object object;
    if (options.bypass_queue) {
        object["bypass_queue"] = true;
    }
    if (options.discard_result_data) {
        object["discard_result_data"] = true;
    }
    jv = std::move(object);
}

}  // namespace quavel
