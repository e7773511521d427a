#pragma once

#include "quavel_json_common/json_common/jobs/job_options.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <string>
#include <string_view>

namespace quavel {

// {"do": path, "job": {"type", "parameters", "stop_conditions", "job_meta"}} followed by the options
// that are set, at the top level. The session adds "request_id".
boost::json::object makeJobRequestObject(std::string_view path, const std::string& type,
                                         const boost::json::object& parameters,
                                         const boost::json::array& stopConditions,
                                         const boost::json::object& metaData, const JobOptions& options);

}  // namespace quavel
