#pragma once

#include "quavel_json_common/json_common/protocol/live_data_eis.hpp"

#include <boost/json/value.hpp>
#include <boost/json/value_to.hpp>

namespace quavel {

// All six keys must be arrays, else the default row. A non-array inner list (not_array) or a
// non-number value (not_number) throws boost::system::system_error.
LiveDataRowEis tag_invoke(boost::json::value_to_tag<LiveDataRowEis>, const boost::json::value& jv);

}  // namespace quavel
