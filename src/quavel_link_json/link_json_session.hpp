#pragma once

#include "quavel_json_common/json_common/configuration/device/websocket_connection_info.hpp"
#include "quavel_json_common/json_common/configuration/device/workstation_info.hpp"
#include "quavel_json_common/json_common/configuration/device/workstation_status.hpp"
#include "quavel_json_common/json_common/configuration/settings_set.hpp"
#include "quavel_json_common/json_common/expected.hpp"
#include "quavel_json_common/json_common/jobs/job_options.hpp"
#include "quavel_json_common/json_common/jobs/queue_stop_mode.hpp"
#include "quavel_json_common/json_common/logging/error_object.hpp"
#include "quavel_json_common/json_common/protocol/event_type.hpp"
#include "quavel_json_common/json_common/resources/resource_info.hpp"
#include "quavel_link_json/events/quavel_link_event_handler.hpp"
#include "quavel_link_json/jobs/common/jobinfo_json.hpp"
#include "quavel_link_json/link_ll_session.hpp"
#include "quavel_link_json/link_status.hpp"
#include "quavel_link_json/tls_records.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace quavel {

class AbstractMeasurementJob;
class DataSet;

// The JSON session over one transport connection: request identifiers, requests with
// time-outs and reply matching, event dispatch, settings and queries. One address for its
// whole life (the transport's callbacks refer to it), so it is neither copied nor moved.
//
// Threads: the owner's thread (connect, disconnect, setters), the transport's I/O thread
// (incoming frames, status changes, every event and status callback), the timer thread
// (time-outs). A callback running on the I/O thread must not wait for this session: such calls
// fail at once with callbackNotAllowedError() instead of blocking the link.
class LinkJsonSession {
public:
    enum class CancellationReason : int { CONNECTION_LOST = 0, CANCELLED_BY_CLIENT = 1 };

    using ReplyCallback = std::function<void(const boost::json::object&)>;
    using EventCallback = std::function<void(const boost::json::object&)>;
    using SharedEventCallback = std::shared_ptr<EventCallback>;
    using StatusCallback = std::function<void(QuavelLinkConnectionStatusEnum)>;
    using CancellationHandler = std::shared_ptr<std::function<void(CancellationReason)>>;
    using DownloadSink = std::shared_ptr<std::function<void(std::string&&, std::optional<ErrorObject>)>>;
    // The identifier of a pending job's last JobInfo; "void" is used when there is none.
    using JobIdSource = std::function<std::string()>;
    // Names one scheduled time-out.
    using TimeoutTicket = std::uint64_t;
    // Creates the timer thread running the given body; replaceable so that tests can fail it.
    using ThreadStarter = std::function<std::thread(std::function<void()>)>;

    LinkJsonSession(std::string_view host, std::string_view port, int flags, std::string_view user,
                    std::string_view password);
    explicit LinkJsonSession(std::unique_ptr<LinkLlSessionAbstractFactory> factory);
    // Disconnects when the owner has not (a running thread must never outlive its session).
    // Destroyed from its status callback, it leaves its transport to a helper thread; the
    // facade retires sessions from any callback that way (a message callback is still running
    // inside the session).
    ~LinkJsonSession();

    LinkJsonSession(const LinkJsonSession&) = delete;
    LinkJsonSession& operator=(const LinkJsonSession&) = delete;

    // ---------------------------------------------------------------- lifecycle
    std::future<ErrorObject> asyncConnect();
    ErrorObject connect();
    // Code 0, or callbackNotAllowedError() when called from a callback on the I/O thread.
    ErrorObject disconnect();
    // A disconnect for good: an asyncConnect that comes after it fails with the not-connected
    // error instead of connecting (the facade's disconnect may overtake the start of a session).
    ErrorObject retire();
    // From one of its callbacks on the I/O thread, where nothing may wait for that thread: retires
    // the session and tells the transport to stop once the callback returns, without joining
    // anything. The last resort when no helper thread can take the session's disconnect.
    void retireFromCallback() noexcept;
    QuavelLinkConnectionStatusEnum getConnectionStatus();
    void setConnectionStatusCallback(StatusCallback callback);
    void setRequestTimeout(std::uint64_t milliseconds) noexcept { requestTimeout.store(milliseconds); }
    void setConnectTimeout(std::uint64_t milliseconds) noexcept { connectTimeout.store(milliseconds); }
    std::uint64_t getRequestTimeout() const noexcept { return requestTimeout.load(); }
    std::uint64_t getConnectTimeout() const noexcept { return connectTimeout.load(); }
    void setTimerThreadStarter(ThreadStarter starter);

    // ---------------------------------------------------------------- requests and replies
    // Blocking: the reply, or a made-up failed reply; never throws for transport problems.
    // A time-out below 1 means the session's request time-out.
    boost::json::object sendRequest(const boost::json::object& request, int timeoutMs = -1);
    // The callback runs exactly once, on whichever thread settles the request.
    void sendRequest(boost::json::object request, ReplyCallback callback, int timeoutMs = -1);
    // The text already carries requestId; the time-out is used as given (clamped).
    void sendSerializedRequest(const std::string& requestId, const std::string& text, ReplyCallback callback,
                               int timeoutMs);
    void addPendingReply(const std::string& requestId, ReplyCallback callback, int timeoutMs);
    void deliverReply(const std::string& requestId, const boost::json::object& message);
    // Parses and dispatches one text message; never throws.
    void dispatchIncommingJson(std::string_view text);
    void handleReply(const boost::json::object& message);
    static bool wasSuccessful(const boost::json::object& reply);
    // A fresh lower-case version-4 UUID text.
    std::string makeRequestId();

    // {"type": "REPLY", "request_id", "status": "FAILED", "error"}.
    static boost::json::object makeFailedReply(const std::string& requestId, boost::json::object error);
    // The time-out in milliseconds that a request with timeoutMs waits: below 1 means the
    // session's request time-out; anything beyond the signed 32-bit range is clamped to it.
    std::chrono::milliseconds effectiveTimeout(std::int64_t timeoutMs) const noexcept;
    static std::chrono::milliseconds clampTimeout(std::uint64_t milliseconds) noexcept;
    // UNEXPECTED_EXCEPTION saying that the call is not allowed from a callback.
    static ErrorObject callbackNotAllowedError();
    // True while this thread runs one of this session's transport callbacks.
    bool inIoCallback() const noexcept;
    // True while this thread runs a transport callback of any session.
    static bool inAnyIoCallback() noexcept;

    // ---------------------------------------------------------------- jobs (hooks)
    // The job-done side of job execution: the start request registers its entry here.
    void addPendingJob(const std::string& requestId, ReplyCallback jobDoneCallback, JobIdSource jobId = {});
    void deliverJobDone(const std::string& requestId, const boost::json::object& message);
    void handleJobDone(const boost::json::object& message);
    // The job-done message made up when a "/job/start" reply is not successful. A reply
    // without a string "status", or without an "error" object, gives JSON_MALFORMED.
    static boost::json::object makeFailedStartJobDone(const std::string& requestId,
                                                      const boost::json::object& reply);
    // {"type": "JOB_DONE", "error", "request_id", "job_info": {job_id, "FAILED", detail, error}}.
    static boost::json::object makeJobDone(const std::string& requestId, const std::string& jobId,
                                           std::string_view statusDetail, const boost::json::object& error);
    void addCancellationHandler(const CancellationHandler& handler);
    void removeCancellationHandler(const CancellationHandler& handler);
    // Fails every pending reply, job, waiter and download; sends nothing to the workstation.
    void cancelPendingOperations(CancellationReason reason);

    // ---------------------------------------------------------------- downloads (hooks)
    // Refused (false) while another sink is pending: replacing it would leave its caller
    // waiting for ever.
    bool installDownloadSink(DownloadSink sink);
    // Calls and removes the sink, when one is installed; returns whether one was.
    bool completeDownload(std::string&& data, std::optional<ErrorObject> error);
    void handleBinaryMessage(std::string&& data);
    // Tells the transport the size of the download frame now awaited (0: none).
    void expectBinaryMessage(std::uint64_t bytes);
    // Runs onExpiry on the timer thread after the time-out unless disconnect or cancelTimeout
    // comes first.
    TimeoutTicket scheduleTimeout(std::chrono::milliseconds timeout, std::function<void()> onExpiry);
    // Drops a time-out that is no longer needed, so that a settled request holds nothing until
    // its time-out would have expired; unknown or expired tickets are ignored.
    void cancelTimeout(TimeoutTicket ticket);

    // ---------------------------------------------------------------- events
    // Each returns callbackNotAllowedError() when called from a callback on the I/O thread.
    ErrorObject setEventHandler(const std::shared_ptr<QuavelLinkEventHandler>& handler);
    ErrorObject clearEventHandler(const std::shared_ptr<QuavelLinkEventHandler>& handler);
    ErrorObject addEventCallback(EventTypeEnum type, const SharedEventCallback& callback);
    ErrorObject removeEventCallback(EventTypeEnum type, const SharedEventCallback& callback);
    void handleEvent(const boost::json::object& message);

    // ---------------------------------------------------------------- settings
    Expected<SettingsSet> getAllSettings();
    boost::json::object updateSettings(SettingsSet& settings);

    // ---------------------------------------------------------------- queries
    Expected<std::vector<JobInfo>> getJobInfoList(bool excludeFinished);
    Expected<JobInfo> getJobInfo(const std::string& jobId);
    Expected<WorkstationInfo> getWorkstationInfo();
    // The conversion error of an unfit answer is thrown (boost::system::system_error).
    Expected<WorkstationStatus> getWorkstationStatus();
    Expected<WebsocketConnectionInfo> getOwnConnectionInfo();
    Expected<std::vector<WebsocketConnectionInfo>> getEcwConnectionList();
    ErrorObject dropEcwConnection(const WebsocketConnectionInfo& connection);
    static Expected<WorkstationInfo> id(std::string_view host, std::string_view port, std::int64_t timeoutMs);
    // Cached after the first successful "/id"; 0 (not cached) while the query fails.
    std::uint64_t getWorkstationProtocolVersion();
    static ErrorObject errorFromReply(const boost::json::object& reply);

    // ================================================================ job execution
    // The job is not owned: it must outlive the call. The blocking calls wait for the job-done
    // message (real or made up at refusal, time-out of the start reply, connection loss or
    // cancellation), so on the I/O thread each fails at once with callbackNotAllowedError().

    // A copy of the error in the job's last JobInfo after the run. The job's live-data callbacks
    // are removed on every way out, also when processJobResult throws (the error then goes on).
    ErrorObject doJob(AbstractMeasurementJob& job);
    // The job-done message, real or made up.
    boost::json::object doControlJob(const std::string& jobName, const boost::json::object& parameters,
                                     const boost::json::array& stopConditions, const boost::json::object& metaData,
                                     const JobOptions& options, AbstractMeasurementJob* job);
    // The callback runs exactly once with the job-done message, on whichever thread ends the job.
    void doControlJob(const std::string& jobName, const boost::json::object& parameters, ReplyCallback jobDoneCallback,
                      const boost::json::array& stopConditions, const boost::json::object& metaData,
                      const JobOptions& options, AbstractMeasurementJob* job);
    ErrorObject checkJobParameters(AbstractMeasurementJob& job);
    // Waits for a job started by any client, known by the identifier in its last JobInfo.
    ErrorObject waitForJobToFinish(AbstractMeasurementJob& job);
    // Sent without identifier; no reply. Nothing happens without a transport.
    void sendStop(QueueStopModeEnum mode);
    static std::string_view stopFrame(QueueStopModeEnum mode) noexcept;
    // ================================================================ end of job execution

    // ================================================================ resources
    // Requests go to "/<TYPE>/<operation>", TYPE the ResourceTypeEnum name; a value without a
    // name is refused before anything is sent. Every operation waits for its replies, so on the
    // I/O thread each fails at once with callbackNotAllowedError(). One whole download at a
    // time per session: a second one while the first is pending is refused.

    // Bytes read from a local file per upload step.
    static constexpr std::size_t UPLOAD_BLOCK_SIZE = 0x400000;
    static constexpr std::uint64_t DEFAULT_DOWNLOAD_TIMEOUT_MS = 120000;

    // An invalid Resource on any failure.
    Resource createResource(ResourceTypeEnum type, std::string_view name);
    // An empty name names the resource after the file. Appended chunks stay on the workstation
    // when a later one fails.
    Resource createResourceFromFile(ResourceTypeEnum type, const std::filesystem::path& file, std::string_view name);
    // Chunks of at most Resource::DATA_CHUNK_SIZE_LIMIT bytes, one after the other.
    ErrorObject appendToResource(const Resource& resource, std::span<const std::uint8_t> bytes);
    // Appends up to limit bytes (0: to the end) from offset to `bytes`, in chunks. A chunk that
    // brings no bytes while more are expected is an error. A "resource_total_size" that is no
    // unsigned 64-bit number throws boost::system::system_error.
    ErrorObject retrieveResource(const Resource& resource, std::vector<std::uint8_t>& bytes, std::uint64_t limit,
                                 std::uint64_t offset);
    // The whole content as one binary frame, moved into `content`. A handle of size 0 is
    // refreshed first; maximumSize 0 means no maximum.
    ErrorObject retrieveFullResource(Resource& resource, std::string& content, std::uint64_t maximumSize = 0);
    ErrorObject downloadResourceToFile(const Resource& resource, const std::filesystem::path& file);
    ErrorObject deleteResource(const Resource& resource);
    // A list the conversion refuses throws boost::system::system_error.
    Expected<std::vector<Resource>> getAvailableResources(ResourceTypeEnum type);
    // Replaces every field of the handle; a reply about another identifier leaves it alone.
    ErrorObject getUpdatedResourceInfo(Resource& resource);
    // How long a whole download waits for its binary frame; set it before downloading.
    void setDownloadTimeout(std::uint64_t milliseconds) noexcept { downloadTimeout.store(milliseconds); }
    std::uint64_t getDownloadTimeout() const noexcept { return downloadTimeout.load(); }
    // ================================================================ end of resources

    // ================================================================ job results
    // The dataset of a finished job's JOB_RESULT resource (the first listed for its job
    // identifier): a DcDataset or an EisDataset, built from the header the resource carries and
    // its whole content. The header is checked before anything is downloaded; nothing is thrown.
    Expected<std::shared_ptr<DataSet>> getJobResultData(AbstractMeasurementJob& job);
    // ================================================================ end of job results

    // Applied to the transport's TLS implementation at each connect.
    TlsConfiguration tlsConfiguration{};
    // Copied from the TLS implementation after each connect attempt; safe to read at any time.
    TlsVerificationResult getLastVerificationResult() const;

private:
    struct TimerRuntime;
    struct PendingJob {
        ReplyCallback callback;
        JobIdSource jobId;
    };
    class IoCallbackScope;

    ErrorObject runConnectTask(AbstractLinkLlSession* connecting, std::future<QuavelLinkServiceStatusEnum>& started);
    void statusWrapper(QuavelLinkConnectionStatusEnum status);
    void stopTimerThread();
    void joinConnectTask();
    bool sendText(const std::string& text);
    // `borrowed`: the event lives in the dispatching thread's reused memory. Only callbacks known
    // to keep nothing of it see it there; the others get a copy on the heap.
    void dispatchEventCallbacks(EventTypeEnum type, const boost::json::object& event, bool borrowed = false);
    void handleEvent(const boost::json::object& message, bool borrowed);

    std::unique_ptr<LinkLlSessionAbstractFactory> factory;
    // Guards the pointer only; the transport's own operations are thread-safe.
    std::mutex transportMutex;
    AbstractLinkLlSession* transport = nullptr;
    std::mutex protocolVersionMutex;
    std::optional<std::uint64_t> cachedProtocolVersion;

    std::mutex pendingRepliesMutex;
    std::map<std::string, ReplyCallback> pendingReplies;
    std::mutex pendingJobsMutex;
    std::map<std::string, PendingJob> pendingJobs;

    std::mutex eventMutex;  // held while the callbacks of one message run
    std::map<EventTypeEnum, std::set<SharedEventCallback>> eventCallbacks;
    // Callbacks of handlers that keep nothing of an event past the call.
    std::set<SharedEventCallback> borrowingCallbacks;
    std::mutex eventHandlersMutex;  // taken before eventMutex, never while it is held
    std::set<std::shared_ptr<QuavelLinkEventHandler>> eventHandlers;

    std::mutex downloadMutex;
    DownloadSink downloadSink;
    // Downloads that timed out while their frame was still due: that many frames arriving
    // before a download's reply are dropped.
    std::uint64_t lateDownloadFrames = 0;
    bool downloadReplied = false;  // the pending download's reply came and was successful
    std::mutex cancellationMutex;
    std::set<CancellationHandler> cancellationHandlers;

    std::atomic<std::uint64_t> requestTimeout{1000};
    std::atomic<std::uint64_t> connectTimeout{1500};
    std::atomic<std::uint64_t> downloadTimeout{DEFAULT_DOWNLOAD_TIMEOUT_MS};

    std::unique_ptr<TimerRuntime> timers;
    std::thread connectTask;
    // Keeps asyncConnect and disconnect apart when they come from different threads (a
    // disconnect while the facade starts the session).
    std::mutex lifecycleMutex;
    // Set by retire; read under lifecycleMutex by asyncConnect.
    std::atomic<bool> retired{false};
    // What the transport's callbacks reach; emptied when the session is destroyed from one of
    // them, since the transport then outlives it briefly.
    std::shared_ptr<std::atomic<LinkJsonSession*>> callbackTarget =
        std::make_shared<std::atomic<LinkJsonSession*>>(this);
    // Serialises stopping the transport between the owner and a connect task that gives up.
    std::mutex transportStopMutex;
    // Written by the connect task, read by the owner.
    mutable std::mutex verificationMutex;
    TlsVerificationResult lastVerificationResult{};

    std::mutex statusCallbackMutex;
    StatusCallback connectionStatusCallback;
    std::atomic<QuavelLinkConnectionStatusEnum> lastReportedStatus{QuavelLinkConnectionStatusEnum::DISCONNECTED};
};

}  // namespace quavel
