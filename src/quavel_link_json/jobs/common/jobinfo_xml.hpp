#pragma once

// The "job-info" element of a measurement file: the job information of the job that produced a
// section, with its typed parameters, stop conditions, metadata, options and last error.
// Reading never fails: missing or unreadable parts fall back to their defaults.

#include "quavel_link_json/jobs/common/jobinfo_json.hpp"

#include <memory>
#include <vector>

namespace tinyxml2 {
class XMLElement;
}

namespace quavel {

void writeJobInfoElement(const JobInfo& jobInfo, tinyxml2::XMLElement* parent);
// "options" with one "option" per option that is true; nothing when none is.
void appendJobOptionsElement(const JobOptions& options, tinyxml2::XMLElement* jobInfoElement);
void writeLastErrorElement(const ErrorObject& error, tinyxml2::XMLElement* jobInfoElement);

// Status and status detail that name no enumerator give UNKNOWN and FAILED_TO_CREATE.
JobInfo readJobInfoElement(const tinyxml2::XMLElement* element);
// The error by its "code" name (the number is derived from it); UNKNOWN_ERR when there is none.
ErrorObject readLastErrorElement(const tinyxml2::XMLElement* element);
std::vector<std::shared_ptr<AbstractStopCondition>> readStopConditionsElement(const tinyxml2::XMLElement* element);

}  // namespace quavel
