#include "quavel_link_json/quavel_link.hpp"

#include "datasets/dataset.hpp"
#include "quavel_json_common/json_common/logging/error_factory.hpp"
#include "quavel_link_json/helper_threads.hpp"
#include "quavel_link_json/jobs/measurementjob.hpp"
#include "quavel_link_json/link_json_session.hpp"

#include <future>
#include <system_error>
#include <thread>
#include <utility>

#ifndef QUAVEL_LINK_REVISION
#error "QUAVEL_LINK_REVISION must be defined by the build"
#endif

namespace quavel {

namespace {

using Status = QuavelLinkConnectionStatusEnum;

// The last owner of a session destroys it, except on the session's own I/O thread (inside one
// of its callbacks), which the destruction would have to join while the callback still runs in
// the session: a helper thread of the link destroys it once the callback has returned.
struct SessionDeleter {
    std::uint64_t owner;
    void operator()(LinkJsonSession* doomed) const noexcept {
        if (!doomed->inIoCallback()) {
            delete doomed;
            return;
        }
        try {
            helper_threads::start(owner, [doomed] { delete doomed; });
        } catch (...) {
            // Without a thread it is leaked, disconnected: still better than freeing what the
            // callback uses.
            doomed->retireFromCallback();
        }
    }
};

// Disconnects a session that the facade has let go, so that the calls still running in it end
// now; their copies keep it alive until they have returned. Retired rather than disconnected: a
// connect that published it and is about to start it must not connect it after all. A callback
// on its own I/O thread cannot wait for that thread: a helper thread of the link (owner)
// disconnects it once the callback has returned.
void retire(std::shared_ptr<LinkJsonSession> old, std::uint64_t owner) {
    if (!old) return;
    if (!old->inIoCallback()) {
        old->retire();
        return;
    }
    try {
        // A copy: the helper's goes with it when no thread can be started.
        helper_threads::start(owner, [old]() mutable {
            old->retire();
            old.reset();
        });
    } catch (...) {
        // Without a thread it is disconnected here, as far as its own thread allows; it goes
        // with the last copy, which the deleter keeps off the I/O thread.
        old->retireFromCallback();
    }
}

ErrorObject alreadyConnectedError() {
    return ErrorObject(ErrorCodeEnum::ALREADY_CONNECTED, "already connected");
}

}  // namespace

// ---------------------------------------------------------------- QuavelLink

QuavelLink::QuavelLink(std::string hostname_, std::string port_, std::int32_t flags_, std::string httpUser_,
                       std::string httpPassword_)
    : helperOwner(helper_threads::newOwner()),
      flags(flags_),
      hostname(std::move(hostname_)),
      port(std::move(port_)),
      httpUser(std::move(httpUser_)),
      httpPassword(std::move(httpPassword_)) {}

QuavelLink::~QuavelLink() {
    QuavelLink::disconnect();
    // Its sessions' helper threads end with it. On an I/O thread such a thread may be waiting for
    // this very thread: they are left to the end of the process.
    if (!LinkJsonSession::inAnyIoCallback()) helper_threads::join(helperOwner);
}

ErrorObject QuavelLink::notConnectedError() {
    return ErrorFactory::makeError<ErrorCodeEnum::CONNECTION_NOT_ESTABLISHED>();
}

std::shared_ptr<LinkJsonSession> QuavelLink::currentSession() const {
    std::lock_guard lock(stateMutex);
    return session;
}

ErrorObject QuavelLink::connect() {
    if (const auto current = currentSession(); current && current->getConnectionStatus() == Status::CONNECTED) {
        return alreadyConnectedError();
    }
    // A connect waits for the I/O threads of the session it replaces and of the one it starts; a
    // callback running on such a thread must not wait for it in turn.
    // A callback that the connect itself runs (a status change of the session it replaces)
    // would wait for its own thread.
    if (connectingThread.load() == std::this_thread::get_id()) return LinkJsonSession::callbackNotAllowedError();
    std::unique_lock serial(connectMutex, std::defer_lock);
    if (LinkJsonSession::inAnyIoCallback()) {
        if (!serial.try_lock()) return LinkJsonSession::callbackNotAllowedError();
    } else {
        serial.lock();
    }
    connectingThread.store(std::this_thread::get_id());
    struct Leave {
        std::atomic<std::thread::id>& owner;
        ~Leave() { owner.store(std::thread::id()); }
    } leave{connectingThread};

    std::shared_ptr<LinkJsonSession> old;
    std::string host, service, user, password;
    std::int32_t connectFlags = 0;
    TlsConfiguration tls;
    std::uint64_t connectLimit = 0;
    {
        std::lock_guard lock(stateMutex);
        if (session && session->getConnectionStatus() == Status::CONNECTED) return alreadyConnectedError();
        // Basic authentication joins user and password with a colon, and the server splits them at
        // the first one: such a user name would log in as another user with another password.
        if (httpUser.find(':') != std::string::npos) {
            return ErrorObject(ErrorCodeEnum::PARAMETER_FORMAT_INVALID,
                               "parameter '{0}' has an invalid format: a user name for HTTP Basic authentication "
                               "cannot contain '{1}'",
                               "http_user", ":");
        }
        old = std::move(session);
        host = hostname;
        service = port;
        user = httpUser;
        password = httpPassword;
        connectFlags = flags.load();
        tls = tlsConfiguration;
        connectLimit = connectTimeout;
    }
    // The old session goes now: its threads must not outlive its replacement's start (unless
    // this runs in one of its callbacks, which it then outlives briefly).
    retire(std::move(old), helperOwner);

    // Set up while nobody else can reach it; published with the settings of that moment.
    std::shared_ptr<LinkJsonSession> fresh(new LinkJsonSession(host, service, connectFlags, user, password),
                                           SessionDeleter{helperOwner});
    if ((connectFlags & static_cast<std::int32_t>(QuavelLinkConnectionFlags::USE_SSL)) != 0) {
        fresh->tlsConfiguration = tls;
    }
    fresh->setConnectTimeout(connectLimit);
    {
        // Handlers are replayed outside the lock until a pass finds the facade's set unchanged.
        std::set<EventHandler> replayed;
        std::unique_lock lock(stateMutex);
        while (replayed != eventHandlers) {
            const std::set<EventHandler> wanted = eventHandlers;
            lock.unlock();
            for (const auto& handler : replayed) {
                if (!wanted.contains(handler)) fresh->clearEventHandler(handler);
            }
            for (const auto& handler : wanted) {
                if (!replayed.contains(handler)) fresh->setEventHandler(handler);
            }
            replayed = wanted;
            lock.lock();
        }
        fresh->setRequestTimeout(requestTimeout);
        const std::uint64_t generation = ++sessionsPublished;
        fresh->setConnectionStatusCallback(forGeneration(connectionStatusCallback, generation));
        session = fresh;
        sessionGeneration = generation;
    }

    // Published before it starts, so that a disconnect from another thread can abandon the start.
    std::future<ErrorObject> started = fresh->asyncConnect();
    bool replaced = currentSession() != fresh;
    ErrorObject error = replaced ? notConnectedError() : started.get();
    {
        std::lock_guard lock(stateMutex);
        lastVerificationResult = fresh->getLastVerificationResult();
        replaced = session != fresh;
    }
    if (replaced) {
        // A disconnect took it meanwhile, maybe before it started.
        retire(std::move(fresh), helperOwner);
        return notConnectedError();
    }
    if (!error.isNone()) {
        disconnect();
        return error;
    }
    return ErrorObject{};
}

void QuavelLink::disconnect() {
    std::shared_ptr<LinkJsonSession> old;
    {
        std::lock_guard lock(stateMutex);
        old = std::move(session);
    }
    retire(std::move(old), helperOwner);
}

ErrorObject QuavelLink::doJob(AbstractMeasurementJob& job) {
    const auto current = currentSession();
    if (!current) {
        ErrorObject error = notConnectedError();
        job.setJobError(error, JobStatusDetailEnum::NOT_CONNECTED);
        return error;
    }
    return current->doJob(job);
}

Expected<std::shared_ptr<DataSet>> QuavelLink::getJobResultData(AbstractMeasurementJob& job) {
    const auto current = currentSession();
    if (!current) return notConnectedError();
    return current->getJobResultData(job);
}

ErrorObject QuavelLink::waitForJobToFinish(AbstractMeasurementJob& job) {
    const auto current = currentSession();
    if (!current) return notConnectedError();
    return current->waitForJobToFinish(job);
}

ErrorObject QuavelLink::checkJobParameters(AbstractMeasurementJob& job) {
    const auto current = currentSession();
    if (!current) return notConnectedError();
    return current->checkJobParameters(job);
}

void QuavelLink::sendStop(QueueStopModeEnum mode) {
    if (const auto current = currentSession()) current->sendStop(mode);
}

void QuavelLink::updateSettings(SettingsSet& settings) {
    if (const auto current = currentSession()) {
        current->updateSettings(settings);
        return;
    }
    for (auto& entry : settings) {
        entry.second.setSuccessfullyUpdated(false);
        entry.second.setUpdateFailureReason(notConnectedError());
    }
}

Expected<SettingsSet> QuavelLink::getSettings() {
    const auto current = currentSession();
    if (!current) return notConnectedError();
    return current->getAllSettings();
}

Expected<std::vector<JobInfo>> QuavelLink::getJobInfoList(bool excludeFinished) {
    const auto current = currentSession();
    if (!current) return notConnectedError();
    return current->getJobInfoList(excludeFinished);
}

Expected<JobInfo> QuavelLink::getJobInfo(AbstractMeasurementJob& job) {
    const auto current = currentSession();
    if (!current) return notConnectedError();
    return current->getJobInfo(job.getLastJobInfo().job_id);
}

Expected<WorkstationInfo> QuavelLink::getWorkstationInfo() {
    const auto current = currentSession();
    if (!current) return notConnectedError();
    return current->getWorkstationInfo();
}

Expected<WorkstationStatus> QuavelLink::getWorkstationStatus() {
    const auto current = currentSession();
    if (!current) return notConnectedError();
    return current->getWorkstationStatus();
}

Expected<WebsocketConnectionInfo> QuavelLink::getOwnConnectionInfo() {
    const auto current = currentSession();
    if (!current) return notConnectedError();
    return current->getOwnConnectionInfo();
}

Expected<std::vector<WebsocketConnectionInfo>> QuavelLink::getEcwConnectionList() {
    const auto current = currentSession();
    if (!current) return notConnectedError();
    return current->getEcwConnectionList();
}

ErrorObject QuavelLink::dropEcwConnection(const WebsocketConnectionInfo& connection) {
    const auto current = currentSession();
    if (!current) return notConnectedError();
    return current->dropEcwConnection(connection);
}

Expected<Resource> QuavelLink::createResource(ResourceTypeEnum type, std::string_view name) {
    const auto current = currentSession();
    if (!current) return notConnectedError();
    return current->createResource(type, name);
}

Expected<Resource> QuavelLink::createResourceFromFile(ResourceTypeEnum type, const std::filesystem::path& file,
                                                      std::string_view name) {
    const auto current = currentSession();
    if (!current) return notConnectedError();
    return current->createResourceFromFile(type, file, name);
}

ErrorObject QuavelLink::appendToResource(const Resource& resource, std::span<const std::uint8_t> bytes) {
    const auto current = currentSession();
    if (!current) return notConnectedError();
    return current->appendToResource(resource, bytes);
}

ErrorObject QuavelLink::retrieveResource(const Resource& resource, std::vector<std::uint8_t>& bytes,
                                         std::uint64_t limit, std::uint64_t offset) {
    const auto current = currentSession();
    if (!current) return notConnectedError();
    return current->retrieveResource(resource, bytes, limit, offset);
}

ErrorObject QuavelLink::retrieveFullResource(Resource& resource, std::string& content, std::uint64_t maximumSize) {
    const auto current = currentSession();
    if (!current) return notConnectedError();
    return current->retrieveFullResource(resource, content, maximumSize);
}

ErrorObject QuavelLink::downloadResourceToFile(const Resource& resource, const std::filesystem::path& file) {
    const auto current = currentSession();
    if (!current) return notConnectedError();
    return current->downloadResourceToFile(resource, file);
}

ErrorObject QuavelLink::deleteResource(const Resource& resource) {
    const auto current = currentSession();
    if (!current) return notConnectedError();
    return current->deleteResource(resource);
}

Expected<std::vector<Resource>> QuavelLink::getAvailableResources(ResourceTypeEnum type) {
    const auto current = currentSession();
    if (!current) return notConnectedError();
    return current->getAvailableResources(type);
}

ErrorObject QuavelLink::getUpdatedResourceInfo(Resource& resource) {
    const auto current = currentSession();
    if (!current) return notConnectedError();
    return current->getUpdatedResourceInfo(resource);
}

QuavelLinkConnectionStatusEnum QuavelLink::getConnectionStatus() {
    const auto current = currentSession();
    if (!current) return Status::DISCONNECTED;
    return current->getConnectionStatus();
}

bool QuavelLink::isConnected() {
    return getConnectionStatus() == Status::CONNECTED;
}

void QuavelLink::cancelPendingOperations() {
    if (const auto current = currentSession()) {
        current->cancelPendingOperations(LinkJsonSession::CancellationReason::CANCELLED_BY_CLIENT);
    }
}

bool QuavelLink::callsUnderWay() const {
    if (connectingThread.load() != std::thread::id()) return true;
    // Each call holds a copy of the session while it runs in it.
    std::lock_guard lock(stateMutex);
    return session.use_count() > 1;
}

void QuavelLink::setEventHandler(const std::shared_ptr<QuavelLinkEventHandler>& handler) {
    changeEventHandler(handler, true);
}

void QuavelLink::clearEventHandler(const std::shared_ptr<QuavelLinkEventHandler>& handler) {
    changeEventHandler(handler, false);
}

// The facade's set decides, and the session follows it. A change made from a callback on the
// session's I/O thread is refused by the session, and then the set stays as it is too, or the
// two would disagree about what a reconnect replays. The session's handler lock waits for the
// handlers running, so it is taken outside the facade's lock; a pass that finds the set or the
// session changed meanwhile (another thread's change, a connect) applies the set's word again.
void QuavelLink::changeEventHandler(const EventHandler& handler, bool add) {
    if (const auto current = currentSession(); current && current->inIoCallback()) {
        (void)(add ? current->setEventHandler(handler) : current->clearEventHandler(handler));
        return;
    }
    {
        std::lock_guard lock(stateMutex);
        if (add) {
            eventHandlers.insert(handler);
        } else {
            eventHandlers.erase(handler);
        }
    }
    // Session copies are let go outside the lock: the last one destroys the session.
    for (;;) {
        std::shared_ptr<LinkJsonSession> target;
        bool wanted = false;
        {
            std::lock_guard lock(stateMutex);
            target = session;
            wanted = eventHandlers.contains(handler);
        }
        if (!target) return;
        (void)(wanted ? target->setEventHandler(handler) : target->clearEventHandler(handler));
        bool settled = false;
        {
            std::lock_guard lock(stateMutex);
            settled = session == target && eventHandlers.contains(handler) == wanted;
        }
        if (settled) return;
    }
}

void QuavelLink::setConnectionStatusCallback(StatusCallback callback) {
    StatusCallback replaced;  // released after the lock: it may hold the last reference to a Python callable
    std::lock_guard lock(stateMutex);
    replaced = std::exchange(connectionStatusCallback, std::move(callback));
    if (session) session->setConnectionStatusCallback(forGeneration(connectionStatusCallback, sessionGeneration));
}

// A retired session may still report (its DISCONNECTED comes once its I/O thread is done), and
// after a newer session's reports that would be stale: a session reports unless a newer one has
// reported. So the DISCONNECTED of a disconnect still arrives, also when the connect that
// follows it fails before its session reports anything. A report already under way when a
// newer one begins is not held back.
QuavelLink::StatusCallback QuavelLink::forGeneration(StatusCallback callback, std::uint64_t generation) const {
    if (!callback) return {};
    return [reported = lastReporter, generation, callback = std::move(callback)](Status status) {
        std::uint64_t latest = reported->load();
        while (latest <= generation) {
            if (reported->compare_exchange_weak(latest, generation)) {
                callback(status);
                return;
            }
        }
    };
}

void QuavelLink::setDestinationHost(std::string hostname_, std::string port_) {
    std::lock_guard lock(stateMutex);
    hostname = std::move(hostname_);
    port = std::move(port_);
}

void QuavelLink::setHttpAuthenticationInfo(std::string user, std::string password) {
    std::lock_guard lock(stateMutex);
    httpUser = std::move(user);
    httpPassword = std::move(password);
}

void QuavelLink::sslSetTlsConfiguration(const TlsConfiguration& configuration) {
    std::lock_guard lock(stateMutex);
    tlsConfiguration = configuration;
}

TlsVerificationResult QuavelLink::sslGetLastVerificationResult() const {
    std::lock_guard lock(stateMutex);
    return lastVerificationResult;
}

void QuavelLink::setRequestTimeout(std::uint64_t milliseconds) {
    std::lock_guard lock(stateMutex);
    requestTimeout = milliseconds;
    if (session) session->setRequestTimeout(milliseconds);
}

Expected<WorkstationInfo> QuavelLink::id(std::uint64_t timeoutMs) {
    std::string host, service;
    {
        std::lock_guard lock(stateMutex);
        host = hostname;
        service = port;
    }
    return LinkJsonSession::id(host, service, static_cast<std::int64_t>(LinkJsonSession::clampTimeout(timeoutMs).count()));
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
