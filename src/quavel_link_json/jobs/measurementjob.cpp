/*
 * Implements the state shared by all jobs: metaData and lastJobInfo live under stateMutex and
 * leave it only as copies, stopConditions is const and read without the lock, and jobOptions is
 * handed out by reference with no lock. The JSON reader, extractJobResult and the error formatter
 * all run outside the lock.
 */
#include "quavel_link_json/jobs/measurementjob.hpp"

namespace quavel {

MeasurementJob::MeasurementJob(const MetaData& metaData, const JobOptions& options, StopConditions stopConditions)
    : metaData(metaData), stopConditions(std::move(stopConditions)), jobOptions(options) {}

void MeasurementJob::processJobResult(const boost::json::object& message) {
    // Without a "job_info" object the last information stays as it was, and extractJobResult still
    // runs.
    if (const auto* info = message.if_contains("job_info"); info != nullptr && info->is_object()) {
        // Read before locking: the reader may throw and rebuilds parameters through the factories.
        JobInfo read = jobInfoFromJson(info->get_object());
        std::lock_guard lock(stateMutex);
        lastJobInfo = std::move(read);
    }
    // Called after the lock is released, so an override may use the getters without deadlocking on
    // the non-recursive mutex.
    extractJobResult(message);
}

JobInfo MeasurementJob::getLastJobInfo() const {
    std::lock_guard lock(stateMutex);
    return lastJobInfo;
}

void MeasurementJob::setLastJobInfo(const JobInfo& info) {
    // The copy is made before locking so the allocation stays outside the critical section;
    // setMetaData does the same.
    JobInfo copy = info;
    std::lock_guard lock(stateMutex);
    lastJobInfo = std::move(copy);
}

JobStatusEnum MeasurementJob::getLastJobStatus() const {
    std::lock_guard lock(stateMutex);
    return lastJobInfo.status;
}

std::string MeasurementJob::getLastJobErrorMessage() const {
    ErrorObject error;
    {
        std::lock_guard lock(stateMutex);
        // Only the error is copied under the lock; formatting happens after it is released.
        error = lastJobInfo.error;
    }
    return ErrorFormatters::defaultFormatter().format(error);
}

bool MeasurementJob::wasSuccessful() const { return getLastJobStatus() == JobStatusEnum::FINISHED; }

void MeasurementJob::setMetaData(const MetaData& newMetaData) {
    MetaData copy = newMetaData;
    std::lock_guard lock(stateMutex);
    metaData = std::move(copy);
}

AbstractMeasurementJob::MetaData MeasurementJob::getMetaData() const {
    std::lock_guard lock(stateMutex);
    return metaData;
}

boost::json::object MeasurementJob::getMetaDataObject() const {
    boost::json::object object;
    std::lock_guard lock(stateMutex);
    // Entries come out in std::map key order, so the object's keys are sorted.
    for (const auto& [key, value] : metaData) {
        object[key] = value;
    }
    return object;
}

boost::json::array MeasurementJob::getStopConditionsArray() const {
    boost::json::array array;
    // No lock: the list is const after construction.
    for (const auto& condition : stopConditions) {
        if (!condition) continue;
        boost::json::object element;
        element["type"] = condition->getType();
        element["parameters"] = condition->getParameterObject();
        array.push_back(std::move(element));
    }
    return array;
}

void MeasurementJob::setJobError(ErrorObject error, JobStatusDetailEnum detail) {
    std::lock_guard lock(stateMutex);
    lastJobInfo.status = JobStatusEnum::FAILED;
    lastJobInfo.status_detail = detail;
    lastJobInfo.error = std::move(error);
}

JobOptions& MeasurementJob::getJobOptions() { return jobOptions; }

// 2 is the category for jobs that are neither impedance nor DC; the method is virtual so other
// jobs can give theirs.
int MeasurementJob::getDatasetType() const { return 2; }

void MeasurementJob::extractJobResult(const boost::json::object&) {}

}  // namespace quavel
