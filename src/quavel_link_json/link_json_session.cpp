#include "quavel_link_json/link_json_session.hpp"

#include "quavel_json_common/json_common/logging/error_factory.hpp"
#include "quavel_link_json/helper_threads.hpp"
#include "quavel_link_json/link_json_session_internal.hpp"
#include "quavel_link_json/link_ll_ssl_impl.hpp"

#include <boost/json/value_from.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <cstdio>
#include <exception>
#include <system_error>
#include <utility>

namespace quavel {

namespace {

// The session whose transport callback this thread is running, if any.
thread_local const LinkJsonSession* currentIoCallbackSession = nullptr;

ErrorObject mapStartResult(QuavelLinkServiceStatusEnum status, const AbstractLinkLlSession& transport) {
    using S = QuavelLinkServiceStatusEnum;
    using E = ErrorCodeEnum;
    switch (status) {
    case S::SERVICE_OK:
        return ErrorObject{};
    case S::SERVICE_DNS_ERROR:
        return ErrorObject(E::CONNECTION_DNS_ERROR, "dns error: {0}", transport.host + ":" + transport.port);
    case S::SERVICE_CONNECT_FAILED:
        return ErrorObject(E::CONNECTION_FAILED, "failed to connect");
    case S::SERVICE_TLS_SETUP_FAILED:
        return ErrorObject(E::TLS_SETUP_FAILED, "TLS setup failed");
    case S::SERVICE_TLS_HANDSHAKE_FAILED:
        return ErrorObject(E::TLS_HANDSHAKE_FAILED, "TLS handshake failed");
    case S::SERVICE_WEBSOCKET_HANDSHAKE_FAILED:
        return ErrorObject(E::FAILED_TO_ESTABLISH_WEBSOCKET_CONNECTION, "failed to establish a websocket connection");
    case S::SERVICE_UNAUTHORIZED:
        return ErrorObject(E::UNAUTHORIZED, "unauthorized");
    case S::SERVICE_PROTOCOL_VERSION_MISMATCH:
        return ErrorObject(E::PROTOCOL_VERSION_MISMATCH, "protocol version mismatch");
    default:
        return fallbackErrorObject();
    }
}

}  // namespace

// Marks the current thread as running one of this session's transport callbacks.
class LinkJsonSession::IoCallbackScope {
public:
    explicit IoCallbackScope(const LinkJsonSession* session) noexcept : previous_(currentIoCallbackSession) {
        currentIoCallbackSession = session;
    }
    ~IoCallbackScope() { currentIoCallbackSession = previous_; }
    IoCallbackScope(const IoCallbackScope&) = delete;
    IoCallbackScope& operator=(const IoCallbackScope&) = delete;

private:
    const LinkJsonSession* previous_;
};

LinkJsonSession::LinkJsonSession(std::string_view host, std::string_view port, int flags, std::string_view user,
                                 std::string_view password)
    : LinkJsonSession(std::unique_ptr<LinkLlSessionAbstractFactory>(
          makeLinkLlSessionFactory(host, port, flags, user, password))) {}

LinkJsonSession::LinkJsonSession(std::unique_ptr<LinkLlSessionAbstractFactory> factory_)
    : factory(std::move(factory_)), timers(std::make_unique<TimerRuntime>()) {
    timers->starter = [](std::function<void()> body) { return std::thread(std::move(body)); };
}

LinkJsonSession::~LinkJsonSession() {
    if (!inIoCallback()) {
        disconnect();
        return;
    }
    // Destroyed from its own callback: nothing here can wait for the transport's I/O thread.
    // Later callbacks of the transport find no session; the connect task (its start result is
    // known once callbacks run) and the timer thread (it never waits for the I/O thread) are
    // joined here; a helper thread stops and destroys the transport once this callback returns.
    callbackTarget->store(nullptr);
    joinConnectTask();
    stopTimerThread();
    AbstractLinkLlSession* orphan = nullptr;
    {
        std::lock_guard lock(transportMutex);
        orphan = std::exchange(transport, nullptr);
    }
    if (!orphan) return;
    try {
        helper_threads::start(0, [orphan, owner = std::shared_ptr<LinkLlSessionAbstractFactory>(std::move(factory))] {
            orphan->stop();
            owner->destroySession(orphan);
        });
    } catch (...) {
        // Without a thread the transport is told to stop (from its own thread that returns at
        // once) and leaked rather than destroyed on its own thread.
        orphan->stop();
    }
}

bool LinkJsonSession::inIoCallback() const noexcept {
    return currentIoCallbackSession == this;
}

bool LinkJsonSession::inAnyIoCallback() noexcept {
    return currentIoCallbackSession != nullptr;
}

ErrorObject LinkJsonSession::callbackNotAllowedError() {
    return ErrorFactory::makeError<ErrorCodeEnum::UNEXPECTED_EXCEPTION>(
        "this call waits for the link and is not allowed from a callback running on the link's I/O thread");
}

void LinkJsonSession::setTimerThreadStarter(ThreadStarter starter) {
    timers->starter = std::move(starter);
}

// ---------------------------------------------------------------- connect

void LinkJsonSession::joinConnectTask() {
    if (connectTask.joinable()) connectTask.join();
}

void LinkJsonSession::stopTimerThread() {
    if (!timers->thread.joinable()) return;
    timers->workGuard.reset();
    timers->cancelAll();
    timers->thread.join();
}

std::future<ErrorObject> LinkJsonSession::asyncConnect() {
    auto promise = std::make_shared<std::promise<ErrorObject>>();
    auto future = promise->get_future();
    if (inIoCallback()) {
        promise->set_value(callbackNotAllowedError());
        return future;
    }
    std::lock_guard lifecycle(lifecycleMutex);
    if (retired.load()) {
        promise->set_value(ErrorFactory::makeError<ErrorCodeEnum::CONNECTION_NOT_ESTABLISHED>());
        return future;
    }
    joinConnectTask();

    AbstractLinkLlSession* previous = nullptr;
    {
        std::lock_guard lock(transportMutex);
        previous = transport;
    }
    if (previous) {
        if (previous->getConnectionStatus() == QuavelLinkConnectionStatusEnum::CONNECTED) {
            promise->set_value(ErrorObject(ErrorCodeEnum::ALREADY_CONNECTED, "already connected"));
            return future;
        }
        stopTimerThread();
        {
            std::lock_guard lock(transportMutex);
            transport = nullptr;
        }
        previous->stop();
        factory->destroySession(previous);
        std::lock_guard lock(protocolVersionMutex);
        cachedProtocolVersion.reset();
    }

    AbstractLinkLlSession* fresh = nullptr;
    try {
        fresh = factory->createSession();
    } catch (...) {
        fresh = nullptr;
    }
    if (!fresh) {
        promise->set_value(
            ErrorFactory::makeError<ErrorCodeEnum::UNEXPECTED_EXCEPTION>("Unable to create connection object"));
        return future;
    }
    fresh->setTextMessageCallback([target = callbackTarget](std::string&& text) {
        LinkJsonSession* self = target->load();
        if (!self) return;
        IoCallbackScope scope(self);
        // Read only: the transport keeps the text's memory for its next message.
        self->dispatchIncommingJson(text);
    });
    fresh->setBinaryMessageCallback([target = callbackTarget](std::string&& data) {
        LinkJsonSession* self = target->load();
        if (!self) return;
        IoCallbackScope scope(self);
        self->handleBinaryMessage(std::move(data));
    });
    fresh->setConnectionStatusCallback([target = callbackTarget](QuavelLinkConnectionStatusEnum status) {
        if (LinkJsonSession* self = target->load()) self->statusWrapper(status);
    });
    fresh->connectTimeout = clampTimeout(connectTimeout.load());
    if (auto* ssl = fresh->getSslImpl()) {
        try {
            ssl->configureContext(tlsConfiguration);
        } catch (const std::exception& e) {
            factory->destroySession(fresh);
            promise->set_value(ErrorFactory::makeError<ErrorCodeEnum::UNEXPECTED_EXCEPTION>(e.what()));
            return future;
        }
    }
    lastReportedStatus.store(QuavelLinkConnectionStatusEnum::DISCONNECTED);
    {
        // Late frames of the previous connection cannot arrive on this one.
        std::lock_guard lock(downloadMutex);
        lateDownloadFrames = 0;
    }
    {
        std::lock_guard lock(transportMutex);
        transport = fresh;
    }
    // Started here, on the owner's thread, so that start and a disconnect's stop never overlap;
    // the task only waits for the result.
    std::future<QuavelLinkServiceStatusEnum> started;
    try {
        started = fresh->start();
    } catch (const std::system_error& e) {
        // The transport was never started; the owner's disconnect takes it back.
        promise->set_value(ErrorFactory::makeError<ErrorCodeEnum::UNEXPECTED_EXCEPTION>(e.what()));
        return future;
    }
    try {
        connectTask = std::thread([this, fresh, promise, started = std::move(started)]() mutable {
            ErrorObject result;
            try {
                result = runConnectTask(fresh, started);
            } catch (const std::exception& e) {
                result = ErrorFactory::makeError<ErrorCodeEnum::UNEXPECTED_EXCEPTION>(e.what());
            }
            promise->set_value(std::move(result));
        });
    } catch (const std::system_error& e) {
        // Nobody waits for the transport's start; the owner's disconnect stops it.
        promise->set_value(ErrorFactory::makeError<ErrorCodeEnum::UNEXPECTED_EXCEPTION>(e.what()));
    }
    return future;
}

ErrorObject LinkJsonSession::runConnectTask(AbstractLinkLlSession* connecting,
                                            std::future<QuavelLinkServiceStatusEnum>& started) {
    QuavelLinkServiceStatusEnum status{};
    try {
        status = started.get();
    } catch (const std::exception& e) {
        // The transport gave up without a start result (a broken promise: disconnect stopped it).
        cancelPendingOperations(CancellationReason::CONNECTION_LOST);
        return ErrorFactory::makeError<ErrorCodeEnum::UNEXPECTED_EXCEPTION>(e.what());
    }
    if (auto* ssl = connecting->getSslImpl()) {
        std::lock_guard lock(verificationMutex);
        lastVerificationResult = ssl->getVerificationResult();
    }
    ErrorObject result = mapStartResult(status, *connecting);
    if (status != QuavelLinkServiceStatusEnum::SERVICE_OK) {
        // Requests sent while the connect was under way have no time-out running: they fail now
        // rather than wait for the owner's disconnect.
        cancelPendingOperations(CancellationReason::CONNECTION_LOST);
        return result;
    }

    try {
        timers->workGuard.reset();
        timers->context.restart();
        timers->stopping = false;
        timers->workGuard.emplace(timers->context.get_executor());
        timers->thread = timers->starter([runtime = timers.get()] { runTimerContext(runtime->context); });
        if (!timers->thread.joinable()) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    } catch (const std::exception& e) {
        // Without timers no request could ever time out: do not keep the connection.
        timers->workGuard.reset();
        {
            std::lock_guard lock(transportStopMutex);
            connecting->stop();
        }
        return ErrorFactory::makeError<ErrorCodeEnum::UNEXPECTED_EXCEPTION>(e.what());
    }
    return result;
}

ErrorObject LinkJsonSession::connect() {
    return asyncConnect().get();
}

ErrorObject LinkJsonSession::retire() {
    if (inIoCallback()) return callbackNotAllowedError();
    {
        std::lock_guard lifecycle(lifecycleMutex);
        retired.store(true);
    }
    return disconnect();
}

void LinkJsonSession::retireFromCallback() noexcept {
    if (!inIoCallback()) return;
    retired.store(true);
    AbstractLinkLlSession* current = nullptr;
    {
        std::lock_guard lock(transportMutex);
        current = transport;
    }
    // Destroying the transport joins this thread, so it is still there. Whoever holds the stop
    // lock is stopping it already, maybe waiting for this thread.
    std::unique_lock stopping(transportStopMutex, std::try_to_lock);
    if (current && stopping.owns_lock()) current->stop();
}

ErrorObject LinkJsonSession::disconnect() {
    if (inIoCallback()) return callbackNotAllowedError();
    std::lock_guard lifecycle(lifecycleMutex);
    AbstractLinkLlSession* current = nullptr;
    {
        std::lock_guard lock(transportMutex);
        current = transport;
    }
    if (current && current->getConnectionStatus() == QuavelLinkConnectionStatusEnum::DISCONNECTED) {
        // A connect still under way is abandoned rather than waited for: a silent peer could
        // hold it for the whole connect time-out.
        std::lock_guard lock(transportStopMutex);
        current->stop();
    }
    joinConnectTask();
    stopTimerThread();
    AbstractLinkLlSession* previous = nullptr;
    {
        std::lock_guard lock(transportMutex);
        previous = std::exchange(transport, nullptr);
    }
    if (previous) {
        {
            std::lock_guard lock(transportStopMutex);
            previous->stop();
        }
        factory->destroySession(previous);
        {
            std::lock_guard lock(protocolVersionMutex);
            cachedProtocolVersion.reset();
        }
        // Requests sent while a connect was still under way have no time-out task running;
        // they must not wait for ever.
        cancelPendingOperations(CancellationReason::CONNECTION_LOST);
    }
    return ErrorObject{};
}

TlsVerificationResult LinkJsonSession::getLastVerificationResult() const {
    std::lock_guard lock(verificationMutex);
    return lastVerificationResult;
}

QuavelLinkConnectionStatusEnum LinkJsonSession::getConnectionStatus() {
    std::lock_guard lock(transportMutex);
    return transport ? transport->getConnectionStatus() : QuavelLinkConnectionStatusEnum::DISCONNECTED;
}

void LinkJsonSession::setConnectionStatusCallback(StatusCallback callback) {
    // The transport keeps calling the same wrapper, which reads this under its lock.
    std::lock_guard lock(statusCallbackMutex);
    connectionStatusCallback = std::move(callback);
}

void LinkJsonSession::statusWrapper(QuavelLinkConnectionStatusEnum status) {
    IoCallbackScope scope(this);
    if (status == QuavelLinkConnectionStatusEnum::DISCONNECTED) {
        cancelPendingOperations(CancellationReason::CONNECTION_LOST);
    }
    // Each change reaches the user once, however often the transport repeats it.
    if (lastReportedStatus.exchange(status) == status) return;
    StatusCallback callback;
    {
        std::lock_guard lock(statusCallbackMutex);
        callback = connectionStatusCallback;
    }
    if (!callback) return;
    try {
        callback(status);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "connection status callback failed: %s\n", e.what());
    } catch (...) {
        std::fputs("connection status callback failed\n", stderr);
    }
}

bool LinkJsonSession::sendText(const std::string& text) {
    std::lock_guard lock(transportMutex);
    if (!transport) return false;
    return transport->send(text);
}

// ---------------------------------------------------------------- cancellation and hooks

void LinkJsonSession::cancelPendingOperations(CancellationReason reason) {
    const bool lost = reason == CancellationReason::CONNECTION_LOST;
    const boost::json::object error = lost ? ErrorFactory::makeJsonError<ErrorCodeEnum::CONNECTION_WAS_CLOSED>()
                                           : ErrorFactory::makeJsonError<ErrorCodeEnum::STOPPED_MANUALLY>();
    const ErrorObject errorObject = lost ? ErrorFactory::makeError<ErrorCodeEnum::CONNECTION_WAS_CLOSED>()
                                         : ErrorFactory::makeError<ErrorCodeEnum::STOPPED_MANUALLY>();
    const std::string_view detail = lost ? "CONNECTION_LOSS" : "STOPPED_BY_USER";

    // Each registry is emptied under its lock and its callbacks run outside it, in the order
    // replies, jobs, waiters, download: a job whose start reply is still outstanding thus ends
    // through its start-reply handler first. A callback that registers anew cannot deadlock.
    std::map<std::string, ReplyCallback> replies;
    {
        std::lock_guard lock(pendingRepliesMutex);
        replies.swap(pendingReplies);
    }
    for (auto& [id, callback] : replies) {
        try {
            callback(makeFailedReply(id, error));
        } catch (...) {
        }
    }
    std::map<std::string, PendingJob> jobs;
    {
        std::lock_guard lock(pendingJobsMutex);
        jobs.swap(pendingJobs);
    }
    for (auto& [id, job] : jobs) {
        try {
            std::string jobId = job.jobId ? job.jobId() : std::string("void");
            job.callback(makeJobDone(id, jobId, detail, error));
        } catch (...) {
        }
    }
    std::set<CancellationHandler> handlers;
    {
        std::lock_guard lock(cancellationMutex);
        handlers.swap(cancellationHandlers);
    }
    for (const auto& handler : handlers) {
        try {
            if (handler && *handler) (*handler)(reason);
        } catch (...) {
        }
    }
    completeDownload(std::string(), errorObject);
}

void LinkJsonSession::addCancellationHandler(const CancellationHandler& handler) {
    std::lock_guard lock(cancellationMutex);
    cancellationHandlers.insert(handler);
}

void LinkJsonSession::removeCancellationHandler(const CancellationHandler& handler) {
    std::lock_guard lock(cancellationMutex);
    cancellationHandlers.erase(handler);
}

bool LinkJsonSession::installDownloadSink(DownloadSink sink) {
    std::lock_guard lock(downloadMutex);
    if (downloadSink) return false;
    downloadSink = std::move(sink);
    downloadReplied = false;
    return true;
}

bool LinkJsonSession::completeDownload(std::string&& data, std::optional<ErrorObject> error) {
    std::lock_guard lock(downloadMutex);
    if (!downloadSink) return false;
    DownloadSink sink = std::move(downloadSink);
    downloadSink.reset();
    try {
        if (*sink) (*sink)(std::move(data), std::move(error));
    } catch (...) {
    }
    return true;
}

void LinkJsonSession::handleBinaryMessage(std::string&& data) {
    // Binary frames carry no request identifier. The workstation sends a download's frame after
    // its reply, so while a timed-out download's frame is still due, a frame that comes before
    // the pending download's reply is that late one. (A frame that never comes then costs only
    // a frame sent ahead of its reply; a frame never completes the wrong download silently.)
    std::lock_guard lock(downloadMutex);
    if (lateDownloadFrames > 0 && !(downloadSink && downloadReplied)) {
        --lateDownloadFrames;
        return;
    }
    if (!downloadSink) return;
    DownloadSink sink = std::move(downloadSink);
    downloadSink.reset();
    try {
        if (*sink) (*sink)(std::move(data), std::nullopt);
    } catch (...) {
    }
}

LinkJsonSession::TimeoutTicket LinkJsonSession::scheduleTimeout(std::chrono::milliseconds timeout,
                                                                std::function<void()> onExpiry) {
    return timers->schedule(timeout, std::move(onExpiry));
}

void LinkJsonSession::cancelTimeout(TimeoutTicket ticket) {
    timers->cancel(ticket);
}

std::string LinkJsonSession::makeRequestId() {
    std::lock_guard lock(timers->idMutex);
    return boost::uuids::to_string(timers->ids());
}

}  // namespace quavel
