#pragma once

// The workstation's description of a job, and its reading from JSON.

#include "quavel_json_common/json_common/jobs/job_options.hpp"
#include "quavel_json_common/json_common/jobs/job_status.hpp"
#include "quavel_json_common/json_common/logging/error_object.hpp"
#include "quavel_link_json/jobs/parameter_object_json.hpp"
#include "quavel_link_json/jobs/stop_conditions/abstract_stop_condition.hpp"

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quavel {

// Copies share the parameter structure and the stop conditions.
struct JobInfo {
    using MetaData = std::map<std::string, std::string>;
    using StopConditions = std::vector<std::shared_ptr<AbstractStopCondition>>;

    std::string job_id;
    JobStatusEnum status = JobStatusEnum::UNKNOWN;
    JobStatusDetailEnum status_detail = JobStatusDetailEnum::FAILED_TO_CREATE;
    std::string created;
    std::string started;
    std::string ended;
    MetaData job_meta;
    ErrorObject error;
    std::string type;
    std::shared_ptr<MeasurementParameters> parameters;
    StopConditions stop_conditions;
    JobOptions options;

    JobInfo() = default;
    JobInfo(std::string_view jobId, JobStatusEnum status, JobStatusDetailEnum statusDetail, std::string_view created,
            std::string_view started, std::string_view ended, const MetaData& jobMeta, ErrorObject error,
            std::string_view type, std::shared_ptr<MeasurementParameters> parameters, StopConditions stopConditions,
            const JobOptions& options);

    // The enumerator name; a value outside the enumeration gives its decimal number.
    std::string getStatusString() const;
    std::string getStatusDetailString() const;

    void setStatus(ErrorObject error, JobStatusDetailEnum statusDetail, JobStatusEnum status);

    // Non-owning; nullptr when there are no parameters.
    MeasurementParameters* getParameters() const noexcept { return parameters.get(); }
};

// A value that is not an object, or an object without a string "job_id", gives the default JobInfo.
// Missing or mistyped members keep their defaults. Throws boost::system::system_error for a
// non-string "job_meta" member and for parameters or stop conditions that their builder cannot read.
JobInfo jobInfoFromJson(const boost::json::object& object);
JobInfo jobInfoFromJson(const boost::json::value& value);

}  // namespace quavel
