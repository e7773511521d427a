#pragma once

#include "quavel_json_common/json_common/protocol/live_data_eis.hpp"

#include <boost/json/value.hpp>
#include <boost/json/value_to.hpp>

namespace quavel {

// Without a "paths_waves" array the default fragment. "offset" and "full_wave_size" read as 0 when
// absent or not numbers; a number that is no exact unsigned 64-bit value throws (not_exact).
LiveDataWavesEis tag_invoke(boost::json::value_to_tag<LiveDataWavesEis>, const boost::json::value& jv);

}  // namespace quavel
