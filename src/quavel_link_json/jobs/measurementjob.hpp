#pragma once

// The job class family: what a script hands to the link, and what the session fills in while
// the job runs.
//
// Threads: the session calls setEventHandlers, the request getters, processJobResult and
// removeEventHandlers on the caller's thread, setLastJobInfo on the transport's I/O thread, and
// other threads (Python) may read the job meanwhile. The state written during a run (last job
// information, metadata, a single-value result, live data) is guarded by the job's own locks and
// read as copies, so concurrent use never tears it. A job still belongs to one run at a time.

#include "quavel_json_common/json_common/described_json.hpp"
#include "quavel_json_common/json_common/jobs/job_options.hpp"
#include "quavel_json_common/json_common/jobs/job_status.hpp"
#include "quavel_json_common/json_common/logging/error_object.hpp"
#include "quavel_link_json/jobs/common/jobinfo_json.hpp"
#include "quavel_link_json/jobs/job_names.hpp"
#include "quavel_link_json/jobs/parameter_object_json.hpp"
#include "quavel_link_json/jobs/stop_conditions/abstract_stop_condition.hpp"

#include <boost/describe/class.hpp>
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value_from.hpp>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace quavel {

class LinkJsonSession;

class AbstractMeasurementJob {
public:
    // The parameters of the jobs that take none; sent as {}.
    struct Parameterless {};

    using MetaData = std::map<std::string, std::string>;
    using StopConditions = std::vector<std::shared_ptr<AbstractStopCondition>>;

    virtual ~AbstractMeasurementJob() = default;

    // The wire name: "type" of the job request.
    virtual const std::string& getJobName() const = 0;
    // Takes the job-done message (real or made up by the session): its "job_info" object becomes
    // the last job information, then extractJobResult runs. A conversion error propagates.
    virtual void processJobResult(const boost::json::object& message) = 0;
    virtual boost::json::object getParameterObject() const = 0;
    // A copy: the I/O thread may replace the information at any time during a run.
    virtual JobInfo getLastJobInfo() const = 0;
    virtual void setLastJobInfo(const JobInfo& info) = 0;
    virtual JobStatusEnum getLastJobStatus() const = 0;
    // The last error's message with its parameters substituted.
    virtual std::string getLastJobErrorMessage() const = 0;
    // True exactly when the last status is FINISHED.
    virtual bool wasSuccessful() const = 0;
    // Live-data registration for one run. Removal may repeat and may come before any
    // registration; the registered callables never keep the job alive and do nothing once it is
    // gone, so neither a job nor a session outliving the other leaves anything dangling.
    virtual void setEventHandlers(LinkJsonSession& session) = 0;
    virtual void removeEventHandlers(LinkJsonSession& session) = 0;
    virtual void setMetaData(const MetaData& metaData) = 0;
    virtual MetaData getMetaData() const = 0;
    // {key: value, ...} in key order.
    virtual boost::json::object getMetaDataObject() const = 0;
    // [{"type", "parameters"}, ...] in list order, empty entries skipped.
    virtual boost::json::array getStopConditionsArray() const = 0;
    // Status FAILED with the given detail and error; every other field stays.
    virtual void setJobError(ErrorObject error, JobStatusDetailEnum detail) = 0;
    // Writing through the reference changes the options of the next run.
    virtual JobOptions& getJobOptions() = 0;
    // 0 impedance jobs, 1 DC jobs, 2 the others.
    virtual int getDatasetType() const = 0;

protected:
    AbstractMeasurementJob() = default;
    AbstractMeasurementJob(const AbstractMeasurementJob&) = delete;
    AbstractMeasurementJob& operator=(const AbstractMeasurementJob&) = delete;
};

BOOST_DESCRIBE_STRUCT(AbstractMeasurementJob::Parameterless, (), ())

// The state and operations common to every job.
class MeasurementJob : public AbstractMeasurementJob {
public:
    explicit MeasurementJob(const MetaData& metaData = {}, const JobOptions& options = {},
                            StopConditions stopConditions = {});

    void processJobResult(const boost::json::object& message) override;
    JobInfo getLastJobInfo() const override;
    void setLastJobInfo(const JobInfo& info) override;
    JobStatusEnum getLastJobStatus() const override;
    std::string getLastJobErrorMessage() const override;
    bool wasSuccessful() const override;
    void setMetaData(const MetaData& metaData) override;
    MetaData getMetaData() const override;
    boost::json::object getMetaDataObject() const override;
    boost::json::array getStopConditionsArray() const override;
    void setJobError(ErrorObject error, JobStatusDetailEnum detail) override;
    JobOptions& getJobOptions() override;
    int getDatasetType() const override;

    // Reads the job's typed result from the job-done message; nothing here.
    virtual void extractJobResult(const boost::json::object& message);

    // Fixed at construction.
    const StopConditions& getStopConditions() const noexcept { return stopConditions; }

private:
    mutable std::mutex stateMutex;  // metaData and lastJobInfo
    MetaData metaData;
    const StopConditions stopConditions;
    JobInfo lastJobInfo;
    JobOptions jobOptions;
};

// A job over one parameter structure P and the JobNames constant at Name. Every concrete job is an
// instantiation or derives from one.
template <class P, const std::string* Name>
class MeasurementJobTemplate : public MeasurementJob {
public:
    using Parameters = P;
    using SerializableParameterStruct = quavel::SerializableParameterStruct<P>;

    explicit MeasurementJobTemplate(const P& parameters = P{}, const MetaData& metaData = {})
        : MeasurementJob(metaData), parameters(parameters) {}

    const std::string& getJobName() const override { return *Name; }

    // P's JSON writer must give an object; anything else raises the JSON library's error.
    boost::json::object getParameterObject() const override {
        return parameters.withFields([](const P& fields) { return boost::json::value_from(fields); }).as_object();
    }

    void setEventHandlers(LinkJsonSession&) override {}
    void removeEventHandlers(LinkJsonSession&) override {}

    // A script may change the fields at any time, also during a run: concurrent readers and
    // writers go through the structure's lock (withFields, copyFields, assignment).
    const SerializableParameterStruct& getParameters() const noexcept { return parameters; }
    SerializableParameterStruct& getParameters() noexcept { return parameters; }

protected:
    MeasurementJobTemplate(const P& parameters, const MetaData& metaData, StopConditions stopConditions)
        : MeasurementJob(metaData, JobOptions{}, std::move(stopConditions)), parameters(parameters) {}

private:
    SerializableParameterStruct parameters;
};

// A job that reads one result of type R from its job-done message. Derived jobs read it in their
// extractJobResult and store it with setJobResult.
template <class R, class P, const std::string* Name>
class SingleValueMeasurementJobTemplate : public MeasurementJobTemplate<P, Name> {
public:
    using Result = R;
    using MeasurementJobTemplate<P, Name>::MeasurementJobTemplate;

    // A copy: the result is replaced at the end of every run.
    R getJobResult() const {
        std::lock_guard lock(resultMutex);
        return result;
    }

protected:
    void setJobResult(R value) {
        std::lock_guard lock(resultMutex);
        result = std::move(value);
    }

private:
    mutable std::mutex resultMutex;
    R result{};
};

}  // namespace quavel
