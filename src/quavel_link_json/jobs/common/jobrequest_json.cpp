/*
 * Builds the JSON request that starts a job: type, parameters, stop conditions and metadata nested
 * under "job", the action path under "do", and the serialized options merged in as top-level
 * members.
 */
#include "quavel_link_json/jobs/common/jobrequest_json.hpp"

#include <boost/json/value_from.hpp>

namespace quavel {

boost::json::object makeJobRequestObject(std::string_view path, const std::string& type,
                                         const boost::json::object& parameters,
                                         const boost::json::array& stopConditions,
                                         const boost::json::object& metaData, const JobOptions& options) {
    boost::json::object job;
    job["type"] = type;
    job["parameters"] = parameters;
    job["stop_conditions"] = stopConditions;
    job["job_meta"] = metaData;

    boost::json::object request;
    request["do"] = boost::json::string_view(path.data(), path.size());
    request["job"] = std::move(job);

    // The options must serialize to an object, because as_object throws otherwise. An option key
    // equal to "do" or "job" would overwrite that member.
    const boost::json::value written = boost::json::value_from(options);
    for (const auto& member : written.as_object()) {
        request[member.key()] = member.value();
    }
    return request;
}

}  // namespace quavel
