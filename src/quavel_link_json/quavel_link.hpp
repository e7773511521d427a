#pragma once

// The public connection object: keeps everything that must survive a reconnect and owns at
// most one session, which it builds at connect and lets go at disconnect.
//
// Threads: any call may come from any thread, also while other calls run. Each call works on
// the session it found when it began and shares its ownership until it returns; a disconnect
// (or the connect that replaces the session) ends the calls still running in the old one with
// an error, and the last owner destroys it, never on the session's own I/O thread. One connect
// runs at a time (a callback on an I/O thread that would have to wait for another is refused);
// a disconnect never waits for one. Handlers and the status callback run on the session's I/O
// thread.

#include "quavel_json_common/json_common/configuration/device/websocket_connection_info.hpp"
#include "quavel_json_common/json_common/configuration/device/workstation_info.hpp"
#include "quavel_json_common/json_common/configuration/device/workstation_status.hpp"
#include "quavel_json_common/json_common/configuration/settings_set.hpp"
#include "quavel_json_common/json_common/expected.hpp"
#include "quavel_json_common/json_common/jobs/queue_stop_mode.hpp"
#include "quavel_json_common/json_common/logging/error_object.hpp"
#include "quavel_json_common/json_common/resources/resource_info.hpp"
#include "quavel_json_common/json_common/resources/resource_type.hpp"
#include "quavel_link_json/events/quavel_link_event_handler.hpp"
#include "quavel_link_json/jobs/common/jobinfo_json.hpp"
#include "quavel_link_json/link_status.hpp"
#include "quavel_link_json/tls_records.hpp"

#include <cstdint>
#include <atomic>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace quavel {

class AbstractMeasurementJob;
class DataSet;
class LinkJsonSession;

class QuavelLink {
public:
    using StatusCallback = std::function<void(QuavelLinkConnectionStatusEnum)>;

    QuavelLink(std::string hostname, std::string port, std::int32_t flags = 0, std::string httpUser = {},
               std::string httpPassword = {});
    // Disconnects a session that is still there and, unless on an I/O thread, waits (bounded) for
    // the helper threads that took its sessions' teardown off their I/O threads.
    virtual ~QuavelLink();

    QuavelLink(const QuavelLink&) = delete;
    QuavelLink& operator=(const QuavelLink&) = delete;

    // ALREADY_CONNECTED while connected; otherwise a new session replaces the old one. A failed
    // connect leaves no session behind; one that a disconnect overtakes returns the not-connected
    // error.
    virtual ErrorObject connect();
    // Calls still running in the session end with the not-connected or connection-closed error.
    virtual void disconnect();
    // Without a session the job is marked failed with NOT_CONNECTED.
    virtual ErrorObject doJob(AbstractMeasurementJob& job);
    virtual Expected<std::shared_ptr<DataSet>> getJobResultData(AbstractMeasurementJob& job);
    virtual ErrorObject waitForJobToFinish(AbstractMeasurementJob& job);
    virtual ErrorObject checkJobParameters(AbstractMeasurementJob& job);
    virtual void sendStop(QueueStopModeEnum mode);
    // Without a session every setting is marked not updated with the not-connected error, so
    // that no flag of an earlier update reads as success.
    virtual void updateSettings(SettingsSet& settings);
    virtual Expected<SettingsSet> getSettings();
    virtual Expected<std::vector<JobInfo>> getJobInfoList(bool excludeFinished);
    virtual Expected<JobInfo> getJobInfo(AbstractMeasurementJob& job);
    virtual Expected<WorkstationInfo> getWorkstationInfo();
    virtual Expected<WorkstationStatus> getWorkstationStatus();
    virtual Expected<WebsocketConnectionInfo> getOwnConnectionInfo();
    virtual Expected<std::vector<WebsocketConnectionInfo>> getEcwConnectionList();
    virtual ErrorObject dropEcwConnection(const WebsocketConnectionInfo& connection);
    // With a session these two always hold a Resource; a failed creation is an invalid one.
    virtual Expected<Resource> createResource(ResourceTypeEnum type, std::string_view name);
    virtual Expected<Resource> createResourceFromFile(ResourceTypeEnum type, const std::filesystem::path& file,
                                                      std::string_view name);
    virtual ErrorObject appendToResource(const Resource& resource, std::span<const std::uint8_t> bytes);
    virtual ErrorObject retrieveResource(const Resource& resource, std::vector<std::uint8_t>& bytes,
                                         std::uint64_t limit, std::uint64_t offset);
    virtual ErrorObject retrieveFullResource(Resource& resource, std::string& content, std::uint64_t maximumSize);
    virtual ErrorObject downloadResourceToFile(const Resource& resource, const std::filesystem::path& file);
    virtual ErrorObject deleteResource(const Resource& resource);
    virtual Expected<std::vector<Resource>> getAvailableResources(ResourceTypeEnum type);
    virtual ErrorObject getUpdatedResourceInfo(Resource& resource);
    virtual QuavelLinkConnectionStatusEnum getConnectionStatus();
    virtual bool isConnected();

    // Safe from any thread while another call blocks: fails every pending operation of the
    // session with STOPPED_MANUALLY; the jobs on the workstation go on.
    void cancelPendingOperations();
    // Whether a connect, or a call in the session, is under way on some thread (a moment's view).
    bool callsUnderWay() const;
    void setEventHandler(const std::shared_ptr<QuavelLinkEventHandler>& handler);
    void clearEventHandler(const std::shared_ptr<QuavelLinkEventHandler>& handler);
    void setConnectionStatusCallback(StatusCallback callback);
    // Each takes effect at the next connect.
    void setDestinationHost(std::string hostname, std::string port);
    void setHttpAuthenticationInfo(std::string user, std::string password);
    void setFlag(std::int32_t bits) noexcept { flags.fetch_or(bits); }
    void clearFlag(std::int32_t bits) noexcept { flags.fetch_and(~bits); }
    bool testFlag(std::int32_t bits) const noexcept { return (bits & flags.load()) == bits; }
    void sslSetTlsConfiguration(const TlsConfiguration& configuration);
    // Applies at once to a session and to every later one.
    void setRequestTimeout(std::uint64_t milliseconds);
    // A copy: a connect on another thread may replace it at any time.
    TlsVerificationResult sslGetLastVerificationResult() const;
    // Needs no connection.
    Expected<WorkstationInfo> id(std::uint64_t timeoutMs);

    static std::string getLibraryRevision();
    static std::uint64_t getSupportedProtocolVersion() noexcept;

protected:
    static ErrorObject notConnectedError();

private:
    using EventHandler = std::shared_ptr<QuavelLinkEventHandler>;

    std::shared_ptr<LinkJsonSession> currentSession() const;
    StatusCallback forGeneration(StatusCallback callback, std::uint64_t generation) const;
    void changeEventHandler(const EventHandler& handler, bool add);

    // Tags the helper threads that tear down this link's sessions.
    const std::uint64_t helperOwner;
    // One connect at a time; disconnect never takes it.
    std::mutex connectMutex;
    std::atomic<std::thread::id> connectingThread{};
    // Guards the members below (flags are atomic). Held only for moments: never while a call
    // waits for the workstation or a thread, never around a call of a session that might, and
    // no copy of the session is let go under it (the last one destroys the session).
    mutable std::mutex stateMutex;
    std::shared_ptr<LinkJsonSession> session;
    // Sessions are numbered as they are published. The number of the latest that reported a
    // status change is shared with the status callbacks given to the sessions, which may outlive
    // the facade.
    std::uint64_t sessionsPublished = 0;
    std::uint64_t sessionGeneration = 0;
    std::shared_ptr<std::atomic<std::uint64_t>> lastReporter = std::make_shared<std::atomic<std::uint64_t>>(0);
    std::set<EventHandler> eventHandlers;
    StatusCallback connectionStatusCallback;
    std::atomic<std::int32_t> flags;
    std::string hostname;
    std::string port;
    std::string httpUser;
    std::string httpPassword;
    std::uint64_t requestTimeout = 1000;
    std::uint64_t connectTimeout = 1500;
    TlsConfiguration tlsConfiguration{};
    TlsVerificationResult lastVerificationResult{};
};

// Raised by QuavelLinkExc: the error that caused it, and its formatted message.
class QuavelLinkException : public std::exception {
public:
    explicit QuavelLinkException(ErrorObject error);
    const char* what() const noexcept override { return message.c_str(); }

    ErrorObject error;
    std::string message;
};

// Raises QuavelLinkException where QuavelLink returns an error; the job operations return
// instead for the codes in the suppressed set.
class QuavelLinkExc : public QuavelLink {
public:
    using QuavelLink::QuavelLink;
    ~QuavelLinkExc() override = default;

    ErrorObject connect() override;
    ErrorObject doJob(AbstractMeasurementJob& job) override;
    Expected<std::shared_ptr<DataSet>> getJobResultData(AbstractMeasurementJob& job) override;
    ErrorObject waitForJobToFinish(AbstractMeasurementJob& job) override;
    ErrorObject checkJobParameters(AbstractMeasurementJob& job) override;
    Expected<SettingsSet> getSettings() override;
    Expected<std::vector<JobInfo>> getJobInfoList(bool excludeFinished) override;
    Expected<JobInfo> getJobInfo(AbstractMeasurementJob& job) override;
    Expected<WorkstationInfo> getWorkstationInfo() override;
    Expected<WorkstationStatus> getWorkstationStatus() override;
    Expected<WebsocketConnectionInfo> getOwnConnectionInfo() override;
    Expected<std::vector<WebsocketConnectionInfo>> getEcwConnectionList() override;
    ErrorObject dropEcwConnection(const WebsocketConnectionInfo& connection) override;
    Expected<Resource> createResource(ResourceTypeEnum type, std::string_view name) override;
    Expected<Resource> createResourceFromFile(ResourceTypeEnum type, const std::filesystem::path& file,
                                              std::string_view name) override;
    ErrorObject appendToResource(const Resource& resource, std::span<const std::uint8_t> bytes) override;
    ErrorObject retrieveResource(const Resource& resource, std::vector<std::uint8_t>& bytes, std::uint64_t limit,
                                 std::uint64_t offset) override;
    ErrorObject downloadResourceToFile(const Resource& resource, const std::filesystem::path& file) override;
    ErrorObject deleteResource(const Resource& resource) override;
    Expected<std::vector<Resource>> getAvailableResources(ResourceTypeEnum type) override;
    ErrorObject getUpdatedResourceInfo(Resource& resource) override;

    void suppressDoJobException(ErrorCodeEnum code) {
        std::lock_guard lock(suppressedMutex);
        suppressedDoJobErrors.insert(key(code));
    }
    void enableDoJobException(ErrorCodeEnum code) {
        std::lock_guard lock(suppressedMutex);
        suppressedDoJobErrors.erase(key(code));
    }
    bool isDoJobExceptionSuppressed(ErrorCodeEnum code) const {
        std::lock_guard lock(suppressedMutex);
        return suppressedDoJobErrors.count(key(code)) != 0;
    }

private:
    static std::uint64_t key(ErrorCodeEnum code) noexcept { return static_cast<std::uint64_t>(code); }
    ErrorObject suppressible(ErrorObject error) const;

    mutable std::mutex suppressedMutex;
    std::set<std::uint64_t> suppressedDoJobErrors{key(ErrorCodeEnum::STOP_CONDITION_TRIGGERED),
                                                  key(ErrorCodeEnum::STOPPED_MANUALLY)};
};

}  // namespace quavel
