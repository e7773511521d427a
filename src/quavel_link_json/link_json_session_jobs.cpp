#include "quavel_link_json/link_json_session.hpp"

#include "quavel_json_common/json_common/logging/error_factory.hpp"
#include "quavel_link_json/jobs/common/jobrequest_json.hpp"
#include "quavel_link_json/jobs/measurementjob.hpp"
#include "quavel_link_json/link_json_text.hpp"

#include <boost/json/value_from.hpp>
#include <boost/json/value_to.hpp>

#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace quavel {

namespace {

std::string_view view(const boost::json::string& s) {
    return {s.data(), s.size()};
}

ErrorObject jobIdNotFound(const std::string& jobId) {
    return ErrorFactory::makeError<ErrorCodeEnum::ID_NOT_FOUND>("job", "job_id", jobId);
}

// A promise that only its first completion sets: several threads may race to end one wait.
template <class T>
class OnceResult {
public:
    std::future<T> future() { return promise_.get_future(); }
    void complete(T value) {
        std::call_once(once_, [&] { promise_.set_value(std::move(value)); });
    }

private:
    std::once_flag once_;
    std::promise<T> promise_;
};

// Unregisters a job's live-data callbacks on every way out of a run, so that no callback of
// the session keeps pointing at a job whose result processing failed.
class EventHandlersGuard {
public:
    EventHandlersGuard(AbstractMeasurementJob& job, LinkJsonSession& session) : job_(job), session_(session) {}
    ~EventHandlersGuard() {
        if (active_) remove();
    }
    EventHandlersGuard(const EventHandlersGuard&) = delete;
    EventHandlersGuard& operator=(const EventHandlersGuard&) = delete;

    void release() {
        active_ = false;
        job_.removeEventHandlers(session_);
    }

private:
    void remove() noexcept {
        try {
            job_.removeEventHandlers(session_);
        } catch (...) {
            // An error already on its way out must not be replaced.
        }
    }

    AbstractMeasurementJob& job_;
    LinkJsonSession& session_;
    bool active_ = true;
};

// Records how the job ended. The job keeps what the device's final word may leave out (a listed
// job can come without its parameters), and a job started again meanwhile is left alone.
void recordEnd(AbstractMeasurementJob& job, const JobInfo& final) {
    JobInfo info = job.getLastJobInfo();
    if (info.job_id != final.job_id) return;
    info.status = final.status;
    info.status_detail = final.status_detail;
    info.error = final.error;
    if (!final.started.empty()) info.started = final.started;
    if (!final.ended.empty()) info.ended = final.ended;
    job.setLastJobInfo(info);
}

}  // namespace

ErrorObject LinkJsonSession::doJob(AbstractMeasurementJob& job) {
    if (inIoCallback()) {
        ErrorObject error = callbackNotAllowedError();
        job.setJobError(error, JobStatusDetailEnum::FAILED_TO_CREATE);
        return error;
    }
    job.setEventHandlers(*this);
    EventHandlersGuard guard(job, *this);

    const JobOptions options = job.getJobOptions();
    const boost::json::object metaData = job.getMetaDataObject();
    const boost::json::array stopConditions = job.getStopConditionsArray();
    const boost::json::object parameters = job.getParameterObject();
    const std::string name = job.getJobName();

    const boost::json::object done = doControlJob(name, parameters, stopConditions, metaData, options, &job);
    job.processJobResult(done);
    guard.release();
    return job.getLastJobInfo().error;
}

boost::json::object LinkJsonSession::doControlJob(const std::string& jobName, const boost::json::object& parameters,
                                                  const boost::json::array& stopConditions,
                                                  const boost::json::object& metaData, const JobOptions& options,
                                                  AbstractMeasurementJob* job) {
    if (inIoCallback()) {
        // The job-done message could only be read by this very thread.
        return makeJobDone(makeRequestId(), "void", "FAILED_TO_CREATE",
                           boost::json::value_from(callbackNotAllowedError()).as_object());
    }
    auto result = std::make_shared<OnceResult<boost::json::object>>();
    auto future = result->future();
    doControlJob(
        jobName, parameters, [result](const boost::json::object& message) { result->complete(message); },
        stopConditions, metaData, options, job);
    return future.get();
}

void LinkJsonSession::doControlJob(const std::string& jobName, const boost::json::object& parameters,
                                   ReplyCallback jobDoneCallback, const boost::json::array& stopConditions,
                                   const boost::json::object& metaData, const JobOptions& options,
                                   AbstractMeasurementJob* job) {
    const std::string requestId = makeRequestId();
    JobIdSource jobId;
    if (job) jobId = [job] { return job->getLastJobInfo().job_id; };
    addPendingJob(requestId, std::move(jobDoneCallback), std::move(jobId));

    boost::json::object request = makeJobRequestObject("/job/start", jobName, parameters, stopConditions, metaData, options);
    request["request_id"] = requestId;
    const std::string text = serializeOutgoingJson(request);

    auto onStartReply = [this, requestId, job](const boost::json::object& reply) {
        if (!wasSuccessful(reply)) {
            deliverJobDone(requestId, makeFailedStartJobDone(requestId, reply));
            return;
        }
        const auto* info = reply.if_contains("job_info");
        if (!job || !info || !info->is_object()) return;
        JobInfo read;
        try {
            read = jobInfoFromJson(info->get_object());
        } catch (const std::exception& e) {
            // Job information the reader refuses leaves the job's own; the job-done message
            // still ends the run.
            std::fprintf(stderr, "job information of the start reply dropped: %s\n", e.what());
            return;
        }
        // Under the lock the entry proves that the waiting caller has not returned, so the job
        // still exists.
        std::lock_guard lock(pendingJobsMutex);
        if (pendingJobs.find(requestId) != pendingJobs.end()) job->setLastJobInfo(read);
    };
    sendSerializedRequest(requestId, text, std::move(onStartReply), static_cast<int>(effectiveTimeout(-1).count()));
}

ErrorObject LinkJsonSession::checkJobParameters(AbstractMeasurementJob& job) {
    if (inIoCallback()) return callbackNotAllowedError();
    const JobOptions options = job.getJobOptions();
    const boost::json::object metaData = job.getMetaDataObject();
    const boost::json::array stopConditions = job.getStopConditionsArray();
    const boost::json::object parameters = job.getParameterObject();
    const std::string name = job.getJobName();

    const boost::json::object reply = sendRequest(
        makeJobRequestObject("/job/check_parameters", name, parameters, stopConditions, metaData, options), -1);
    const auto* status = reply.if_contains("status");
    if (!status || !status->is_string()) {
        return ErrorFactory::makeError<ErrorCodeEnum::JSON_MALFORMED>("reply status invalid");
    }
    if (view(status->get_string()) == "SUCCESS") return ErrorObject{};
    const auto* error = reply.if_contains("error");
    if (error && error->is_object()) return boost::json::value_to<ErrorObject>(*error);
    return ErrorFactory::makeError<ErrorCodeEnum::JSON_OBJECT_EXPECTED>();
}

ErrorObject LinkJsonSession::waitForJobToFinish(AbstractMeasurementJob& job) {
    if (inIoCallback()) return callbackNotAllowedError();
    const std::string jobId = job.getLastJobInfo().job_id;
    if (jobId.size() <= 4) {
        ErrorObject error = jobIdNotFound(jobId);
        job.setJobError(error, JobStatusDetailEnum::RUNTIME_ERROR);
        return error;
    }

    // The job's final information is stored in the job too: a wait after an interrupted do_job
    // must leave the job saying how it really ended.
    struct Outcome {
        ErrorObject error;
        std::optional<JobInfo> final;
    };
    auto result = std::make_shared<OnceResult<Outcome>>();
    auto future = result->future();
    // Only "job_id" and "error" must be readable: job information the full reader refuses (metadata
    // that is no text, parameters of another layout) still ends the wait, without being stored.
    auto onDone = [result, jobId](const boost::json::object& event) {
        const auto* info = event.if_contains("job_info");
        if (!info || !info->is_object()) return;
        const auto* id = info->get_object().if_contains("job_id");
        if (!id || !id->is_string() || view(id->get_string()) != jobId) return;
        std::optional<JobInfo> final;
        try {
            final = jobInfoFromJson(info->get_object());
        } catch (const std::exception&) {
        }
        const auto* error = info->get_object().if_contains("error");
        try {
            result->complete(Outcome{
                error && error->is_object() ? boost::json::value_to<ErrorObject>(*error) : ErrorObject{},
                std::move(final)});
        } catch (const std::exception& e) {
            result->complete(Outcome{ErrorFactory::makeError<ErrorCodeEnum::JSON_MALFORMED>(e.what()), {}});
        }
    };
    auto doneHandler = std::make_shared<QuavelLinkEventHandler>(
        EventTypeEnum::JOB_DONE, std::make_shared<QuavelLinkEventHandler::Callback>(std::move(onDone)));
    auto cancellationHandler = std::make_shared<std::function<void(CancellationReason)>>(
        [result](CancellationReason reason) {
            result->complete(Outcome{reason == CancellationReason::CANCELLED_BY_CLIENT
                                         ? ErrorFactory::makeError<ErrorCodeEnum::STOPPED_MANUALLY>()
                                         : ErrorFactory::makeError<ErrorCodeEnum::CONNECTION_WAS_CLOSED>(),
                                     {}});
        });

    // Both are registered before the list is fetched, so a job that ends meanwhile still ends
    // the wait.
    setEventHandler(doneHandler);
    addCancellationHandler(cancellationHandler);
    struct Unregister {
        LinkJsonSession& session;
        const CancellationHandler& cancellation;
        const std::shared_ptr<QuavelLinkEventHandler>& done;
        ~Unregister() {
            session.removeCancellationHandler(cancellation);
            session.clearEventHandler(done);
        }
    } unregister{*this, cancellationHandler, doneHandler};

    const Expected<std::vector<JobInfo>> list = getJobInfoList(false);
    if (!list.has_value()) return list.error();
    for (const JobInfo& info : list.value()) {
        if (info.job_id != jobId) continue;
        if (info.status == JobStatusEnum::PENDING || info.status == JobStatusEnum::RUNNING) {
            Outcome outcome = future.get();
            if (outcome.final) recordEnd(job, *outcome.final);
            return outcome.error;
        }
        recordEnd(job, info);
        return info.error;
    }
    ErrorObject error = jobIdNotFound(jobId);
    job.setJobError(error, JobStatusDetailEnum::RUNTIME_ERROR);
    return error;
}

std::string_view LinkJsonSession::stopFrame(QueueStopModeEnum mode) noexcept {
    switch (mode) {
    case QueueStopModeEnum::QUEUE_STOP_MODE_FLUSH:
        return R"({"do":"/stop","queue":"flush"})";
    case QueueStopModeEnum::QUEUE_STOP_MODE_CONTINUE:
        return R"({"do":"/stop","queue":"continue"})";
    default:
        return R"({"do":"/stop"})";
    }
}

void LinkJsonSession::sendStop(QueueStopModeEnum mode) {
    // Fire and forget: a stop that cannot be queued has no one to tell.
    sendText(std::string(stopFrame(mode)));
}

}  // namespace quavel
