#pragma once

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <boost/json/value_from.hpp>

namespace quavel {

struct JobOptions {
    // Run at once instead of entering the workstation's job queue.
    bool bypass_queue = false;
    // The workstation keeps no result data (live data still arrives).
    bool discard_result_data = false;

    friend bool operator==(const JobOptions&, const JobOptions&) = default;
};

// Only JSON booleans count; anything else reads as false.
JobOptions jobOptionsFromJson(const boost::json::object& object);

// Only options that are set are written, so default options give {}.
void tag_invoke(boost::json::value_from_tag, boost::json::value& jv, const JobOptions& options);

}  // namespace quavel
