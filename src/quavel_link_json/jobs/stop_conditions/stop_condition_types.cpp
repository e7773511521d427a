/*
 * Defines the six stop-condition type names; the factory keys its builders by these strings and
 * each StopCondition returns one as its type.
 */
#include "quavel_link_json/jobs/stop_conditions/stop_conditions.hpp"

namespace quavel {

const std::string StopConditionTypes::min = "min";
const std::string StopConditionTypes::max = "max";
const std::string StopConditionTypes::min_max = "min_max";
const std::string StopConditionTypes::integrating = "integrating";
const std::string StopConditionTypes::stability_tolerance = "stability_tolerance";
const std::string StopConditionTypes::in_range = "in_range";

}  // namespace quavel
