#include "quavel_link_json/quavel_link.hpp"

#include "datasets/dataset.hpp"
#include "quavel_json_common/json_common/logging/error_factory.hpp"
#include "quavel_link_json/jobs/measurementjob.hpp"
#include "quavel_link_json/link_json_session.hpp"

#include <system_error>
#include <thread>
#include <utility>

#ifndef QUAVEL_LINK_REVISION
#error "QUAVEL_LINK_REVISION must be defined by the build"
#endif

namespace quavel {

namespace {

// Disconnects and destroys a session. A callback on the session's own I/O thread (one that
// reconnects or drops the link) cannot wait for that thread, and the session must outlive the
// callback still running in it: a helper thread disconnects and deletes it once the callback
// has returned.
void retireSession(std::unique_ptr<LinkJsonSession>& session) {
    if (!session) return;
    if (!session->inIoCallback()) {
        session->disconnect();
        session.reset();
        return;
    }
    LinkJsonSession* doomed = session.release();
    try {
        std::thread([doomed] {
            doomed->disconnect();
            delete doomed;
        }).detach();
    } catch (const std::system_error&) {
        // Without a thread it is leaked: still better than freeing what the callback uses.
    }
}

}  // namespace

// ---------------------------------------------------------------- QuavelLink

QuavelLink::QuavelLink(std::string hostname_, std::string port_, std::int32_t flags_, std::string httpUser_,
                       std::string httpPassword_)
    : flags(flags_),
      hostname(std::move(hostname_)),
      port(std::move(port_)),
      httpUser(std::move(httpUser_)),
      httpPassword(std::move(httpPassword_)) {}

QuavelLink::~QuavelLink() {
    retireSession(session);
}

ErrorObject QuavelLink::notConnectedError() {
    return ErrorFactory::makeError<ErrorCodeEnum::CONNECTION_NOT_ESTABLISHED>();
}

ErrorObject QuavelLink::connect() {
    if (session) {
        if (session->getConnectionStatus() == QuavelLinkConnectionStatusEnum::CONNECTED) {
            return ErrorObject(ErrorCodeEnum::ALREADY_CONNECTED, "already connected");
        }
    }
    // The old session goes now: its threads must not outlive its replacement's start (unless
    // this runs in one of its callbacks, which it then outlives briefly).
    retireSession(session);
    session = std::make_unique<LinkJsonSession>(hostname, port, flags, httpUser, httpPassword);
    if ((flags & static_cast<std::int32_t>(QuavelLinkConnectionFlags::USE_SSL)) != 0) {
        session->tlsConfiguration = tlsConfiguration;
    }
    session->setRequestTimeout(requestTimeout);
    session->setConnectTimeout(connectTimeout);
    for (const auto& handler : eventHandlers) session->setEventHandler(handler);
    session->setConnectionStatusCallback(connectionStatusCallback);

    ErrorObject error = session->connect();
    lastVerificationResult = session->getLastVerificationResult();
    if (!error.isNone()) {
        disconnect();
        return error;
    }
    return ErrorObject{};
}

void QuavelLink::disconnect() {
    if (!session) return;
    retireSession(session);
}

ErrorObject QuavelLink::doJob(AbstractMeasurementJob& job) {
    if (!session) {
        ErrorObject error = notConnectedError();
        job.setJobError(error, JobStatusDetailEnum::NOT_CONNECTED);
        return error;
    }
    return session->doJob(job);
}

Expected<std::shared_ptr<DataSet>> QuavelLink::getJobResultData(AbstractMeasurementJob& job) {
    if (!session) return notConnectedError();
    return session->getJobResultData(job);
}

ErrorObject QuavelLink::waitForJobToFinish(AbstractMeasurementJob& job) {
    if (!session) return notConnectedError();
    return session->waitForJobToFinish(job);
}

ErrorObject QuavelLink::checkJobParameters(AbstractMeasurementJob& job) {
    if (!session) return notConnectedError();
    return session->checkJobParameters(job);
}

void QuavelLink::sendStop(QueueStopModeEnum mode) {
    if (session) session->sendStop(mode);
}

void QuavelLink::updateSettings(SettingsSet& settings) {
    if (session) {
        session->updateSettings(settings);
        return;
    }
    for (auto& entry : settings) {
        entry.second.setSuccessfullyUpdated(false);
        entry.second.setUpdateFailureReason(notConnectedError());
    }
}

Expected<SettingsSet> QuavelLink::getSettings() {
    if (!session) return notConnectedError();
    return session->getAllSettings();
}

Expected<std::vector<JobInfo>> QuavelLink::getJobInfoList(bool excludeFinished) {
    if (!session) return notConnectedError();
    return session->getJobInfoList(excludeFinished);
}

Expected<JobInfo> QuavelLink::getJobInfo(AbstractMeasurementJob& job) {
    if (!session) return notConnectedError();
    return session->getJobInfo(job.getLastJobInfo().job_id);
}

Expected<WorkstationInfo> QuavelLink::getWorkstationInfo() {
    if (!session) return notConnectedError();
    return session->getWorkstationInfo();
}

Expected<WorkstationStatus> QuavelLink::getWorkstationStatus() {
    if (!session) return notConnectedError();
    return session->getWorkstationStatus();
}

Expected<WebsocketConnectionInfo> QuavelLink::getOwnConnectionInfo() {
    if (!session) return notConnectedError();
    return session->getOwnConnectionInfo();
}

Expected<std::vector<WebsocketConnectionInfo>> QuavelLink::getEcwConnectionList() {
    if (!session) return notConnectedError();
    return session->getEcwConnectionList();
}

ErrorObject QuavelLink::dropEcwConnection(const WebsocketConnectionInfo& connection) {
    if (!session) return notConnectedError();
    return session->dropEcwConnection(connection);
}

Expected<Resource> QuavelLink::createResource(ResourceTypeEnum type, std::string_view name) {
    if (!session) return notConnectedError();
    return session->createResource(type, name);
}

Expected<Resource> QuavelLink::createResourceFromFile(ResourceTypeEnum type, const std::filesystem::path& file,
                                                      std::string_view name) {
    if (!session) return notConnectedError();
    return session->createResourceFromFile(type, file, name);
}

ErrorObject QuavelLink::appendToResource(const Resource& resource, std::span<const std::uint8_t> bytes) {
    if (!session) return notConnectedError();
    return session->appendToResource(resource, bytes);
}

ErrorObject QuavelLink::retrieveResource(const Resource& resource, std::vector<std::uint8_t>& bytes,
                                         std::uint64_t limit, std::uint64_t offset) {
    if (!session) return notConnectedError();
    return session->retrieveResource(resource, bytes, limit, offset);
}

ErrorObject QuavelLink::retrieveFullResource(Resource& resource, std::string& content, std::uint64_t maximumSize) {
    if (!session) return notConnectedError();
    return session->retrieveFullResource(resource, content, maximumSize);
}

ErrorObject QuavelLink::downloadResourceToFile(const Resource& resource, const std::filesystem::path& file) {
    if (!session) return notConnectedError();
    return session->downloadResourceToFile(resource, file);
}

ErrorObject QuavelLink::deleteResource(const Resource& resource) {
    if (!session) return notConnectedError();
    return session->deleteResource(resource);
}

Expected<std::vector<Resource>> QuavelLink::getAvailableResources(ResourceTypeEnum type) {
    if (!session) return notConnectedError();
    return session->getAvailableResources(type);
}

ErrorObject QuavelLink::getUpdatedResourceInfo(Resource& resource) {
    if (!session) return notConnectedError();
    return session->getUpdatedResourceInfo(resource);
}

QuavelLinkConnectionStatusEnum QuavelLink::getConnectionStatus() {
    if (!session) return QuavelLinkConnectionStatusEnum::DISCONNECTED;
    return session->getConnectionStatus();
}

bool QuavelLink::isConnected() {
    return getConnectionStatus() == QuavelLinkConnectionStatusEnum::CONNECTED;
}

void QuavelLink::cancelPendingOperations() {
    if (session) session->cancelPendingOperations(LinkJsonSession::CancellationReason::CANCELLED_BY_CLIENT);
}

// The session decides first: a call it refuses (made from a callback on its I/O thread) must not
// change the facade's set either, or the two would disagree about what a reconnect replays.
void QuavelLink::setEventHandler(const std::shared_ptr<QuavelLinkEventHandler>& handler) {
    if (session && session->setEventHandler(handler)) return;
    eventHandlers.insert(handler);
}

void QuavelLink::clearEventHandler(const std::shared_ptr<QuavelLinkEventHandler>& handler) {
    if (session && session->clearEventHandler(handler)) return;
    eventHandlers.erase(handler);
}

void QuavelLink::setConnectionStatusCallback(StatusCallback callback) {
    connectionStatusCallback = std::move(callback);
    if (session) session->setConnectionStatusCallback(connectionStatusCallback);
}

void QuavelLink::setDestinationHost(std::string hostname_, std::string port_) {
    hostname = std::move(hostname_);
    port = std::move(port_);
}

void QuavelLink::setHttpAuthenticationInfo(std::string user, std::string password) {
    httpUser = std::move(user);
    httpPassword = std::move(password);
}

void QuavelLink::setRequestTimeout(std::uint64_t milliseconds) {
    requestTimeout = milliseconds;
    if (session) session->setRequestTimeout(milliseconds);
}

Expected<WorkstationInfo> QuavelLink::id(std::uint64_t timeoutMs) {
    return LinkJsonSession::id(hostname, port, static_cast<std::int64_t>(LinkJsonSession::clampTimeout(timeoutMs).count()));
}

std::string QuavelLink::getLibraryRevision() {
    return QUAVEL_LINK_REVISION;
}

std::uint64_t QuavelLink::getSupportedProtocolVersion() noexcept {
    return 12;
}

// ---------------------------------------------------------------- QuavelLinkException

QuavelLinkException::QuavelLinkException(ErrorObject error_)
    : error(std::move(error_)), message(ErrorFormatters::defaultFormatter().format(error)) {}

// ---------------------------------------------------------------- QuavelLinkExc

namespace {

ErrorObject throwIfError(ErrorObject error) {
    if (!error.isNone()) throw QuavelLinkException(std::move(error));
    return error;
}

template <class T>
Expected<T> valueOrThrow(Expected<T>&& result) {
    if (!result.has_value()) throw QuavelLinkException(std::move(result).error());
    return std::move(result).value();
}

}  // namespace

ErrorObject QuavelLinkExc::suppressible(ErrorObject error) const {
    if (!error.isNone() && !isDoJobExceptionSuppressed(error.number)) throw QuavelLinkException(std::move(error));
    return error;
}

ErrorObject QuavelLinkExc::connect() {
    return throwIfError(QuavelLink::connect());
}

ErrorObject QuavelLinkExc::doJob(AbstractMeasurementJob& job) {
    return suppressible(QuavelLink::doJob(job));
}

Expected<std::shared_ptr<DataSet>> QuavelLinkExc::getJobResultData(AbstractMeasurementJob& job) {
    Expected<std::shared_ptr<DataSet>> result = QuavelLink::getJobResultData(job);
    if (!result.has_value()) throw QuavelLinkException(std::move(result).error());
    if (!result.value()) throw QuavelLinkException(fallbackErrorObject());
    suppressible(result.value()->getJobInfo().error);
    return result;
}

ErrorObject QuavelLinkExc::waitForJobToFinish(AbstractMeasurementJob& job) {
    return suppressible(QuavelLink::waitForJobToFinish(job));
}

ErrorObject QuavelLinkExc::checkJobParameters(AbstractMeasurementJob& job) {
    return throwIfError(QuavelLink::checkJobParameters(job));
}

Expected<SettingsSet> QuavelLinkExc::getSettings() {
    return valueOrThrow(QuavelLink::getSettings());
}

Expected<std::vector<JobInfo>> QuavelLinkExc::getJobInfoList(bool excludeFinished) {
    return valueOrThrow(QuavelLink::getJobInfoList(excludeFinished));
}

Expected<JobInfo> QuavelLinkExc::getJobInfo(AbstractMeasurementJob& job) {
    return valueOrThrow(QuavelLink::getJobInfo(job));
}

Expected<WorkstationInfo> QuavelLinkExc::getWorkstationInfo() {
    return valueOrThrow(QuavelLink::getWorkstationInfo());
}

Expected<WorkstationStatus> QuavelLinkExc::getWorkstationStatus() {
    return valueOrThrow(QuavelLink::getWorkstationStatus());
}

Expected<WebsocketConnectionInfo> QuavelLinkExc::getOwnConnectionInfo() {
    return valueOrThrow(QuavelLink::getOwnConnectionInfo());
}

Expected<std::vector<WebsocketConnectionInfo>> QuavelLinkExc::getEcwConnectionList() {
    return valueOrThrow(QuavelLink::getEcwConnectionList());
}

ErrorObject QuavelLinkExc::dropEcwConnection(const WebsocketConnectionInfo& connection) {
    return throwIfError(QuavelLink::dropEcwConnection(connection));
}

Expected<Resource> QuavelLinkExc::createResource(ResourceTypeEnum type, std::string_view name) {
    return valueOrThrow(QuavelLink::createResource(type, name));
}

Expected<Resource> QuavelLinkExc::createResourceFromFile(ResourceTypeEnum type, const std::filesystem::path& file,
                                                         std::string_view name) {
    return valueOrThrow(QuavelLink::createResourceFromFile(type, file, name));
}

ErrorObject QuavelLinkExc::appendToResource(const Resource& resource, std::span<const std::uint8_t> bytes) {
    return throwIfError(QuavelLink::appendToResource(resource, bytes));
}

ErrorObject QuavelLinkExc::retrieveResource(const Resource& resource, std::vector<std::uint8_t>& bytes,
                                            std::uint64_t limit, std::uint64_t offset) {
    return throwIfError(QuavelLink::retrieveResource(resource, bytes, limit, offset));
}

ErrorObject QuavelLinkExc::downloadResourceToFile(const Resource& resource, const std::filesystem::path& file) {
    return throwIfError(QuavelLink::downloadResourceToFile(resource, file));
}

ErrorObject QuavelLinkExc::deleteResource(const Resource& resource) {
    return throwIfError(QuavelLink::deleteResource(resource));
}

Expected<std::vector<Resource>> QuavelLinkExc::getAvailableResources(ResourceTypeEnum type) {
    return valueOrThrow(QuavelLink::getAvailableResources(type));
}

ErrorObject QuavelLinkExc::getUpdatedResourceInfo(Resource& resource) {
    return throwIfError(QuavelLink::getUpdatedResourceInfo(resource));
}

}  // namespace quavel
