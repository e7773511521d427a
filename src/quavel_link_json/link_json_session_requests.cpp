/*
 * Carries every request and reply of the session. sendRequest stamps each request with a fresh
 * request_id, registers a pending callback with its own time-out, and writes the serialized text
 * to the transport. A reply, a time-out or a send failure all end in deliverReply, which removes
 * the callback for that id and calls it, so a callback runs at most once. Incoming text is parsed
 * on the I/O thread in dispatchIncommingJson using thread-local scratch memory, then routed by
 * "type" to the reply, job-done or event handlers. Events and job-done messages fan out to the
 * callbacks registered per EventTypeEnum under eventMutex.
 */
#include "quavel_link_json/link_json_session.hpp"

#include "quavel_json_common/json_common/enum_names.hpp"
#include "quavel_json_common/json_common/logging/error_factory.hpp"
#include "quavel_link_json/link_json_session_internal.hpp"
#include "quavel_link_json/link_json_text.hpp"

#include <boost/json/serialize.hpp>
#include <boost/json/value_from.hpp>

#include <cstdint>
#include <cstdio>
#include <limits>
#include <optional>

namespace quavel {

namespace {

// A view over the JSON string's bytes without copying them; it is valid only while that string
// lives.
std::string_view view(const boost::json::string& s) {
    return {s.data(), s.size()};
}

}  // namespace

// For example, 5,000,000,000 ms becomes 2,147,483,647 ms, while 30,000 ms passes unchanged.
std::chrono::milliseconds LinkJsonSession::clampTimeout(std::uint64_t milliseconds) noexcept {
    // The timer takes a signed 32-bit count; a larger value would wrap negative and expire at once.
    constexpr std::uint64_t limit = static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
    return std::chrono::milliseconds(static_cast<std::int64_t>(milliseconds > limit ? limit : milliseconds));
}

// Zero or any negative value selects the session's requestTimeout, so -1 means "the default". Both
// paths are clamped the same way.
std::chrono::milliseconds LinkJsonSession::effectiveTimeout(std::int64_t timeoutMs) const noexcept {
    if (timeoutMs < 1) return clampTimeout(requestTimeout.load());
    return clampTimeout(static_cast<std::uint64_t>(timeoutMs));
}

// Gives local failures the same shape as a device reply, so wasSuccessful and errorFromReply
// handle them without a special case.
boost::json::object LinkJsonSession::makeFailedReply(const std::string& requestId, boost::json::object error) {
    boost::json::object reply;
    reply.reserve(4);
    reply["type"] = "REPLY";
    reply["request_id"] = requestId;
    reply["status"] = "FAILED";
    reply["error"] = std::move(error);
    return reply;
}

bool LinkJsonSession::wasSuccessful(const boost::json::object& reply) {
    const auto* status = reply.if_contains("status");
    // Only the exact string "SUCCESS" counts; a missing status, a non-string status or any other
    // text is a failure.
    return status && status->is_string() && view(status->get_string()) == "SUCCESS";
}

ErrorObject LinkJsonSession::errorFromReply(const boost::json::object& reply) {
    const auto* error = reply.if_contains("error");
    // When the reply has no "error" object, the result is fallbackErrorObject rather than an empty
    // error, so a failure never looks like success.
    if (error && error->is_object()) return boost::json::value_to<ErrorObject>(*error);
    return fallbackErrorObject();
}

// ---------------------------------------------------------------- sending

boost::json::object LinkJsonSession::sendRequest(const boost::json::object& request, int timeoutMs) {
    if (inIoCallback()) {
        // The reply could only be read by this very thread: fail now instead of stalling the link.
        return makeFailedReply(makeRequestId(),
                               boost::json::value_from(callbackNotAllowedError()).as_object());
    }
    // The callback captures the promise by reference. This works because future.get() blocks until
    // some delivery sets it, and every path through sendSerializedRequest ends in a delivery: the
    // callback is called directly, a reply arrives, or the time-out fires.
    std::promise<boost::json::object> promise;
    auto future = promise.get_future();
    sendRequest(
        request, [&promise](const boost::json::object& reply) { promise.set_value(reply); }, timeoutMs);
    return future.get();
}

void LinkJsonSession::sendRequest(boost::json::object request, ReplyCallback callback, int timeoutMs) {
    // Taking the request by value lets the id be added without touching the caller's object; any
    // request_id already in it is overwritten.
    const std::string requestId = makeRequestId();
    request["request_id"] = requestId;
    // The clamped time-out never exceeds the int32 maximum, so the cast to int keeps its value.
    sendSerializedRequest(requestId, serializeOutgoingJson(request), std::move(callback),
                          static_cast<int>(effectiveTimeout(timeoutMs).count()));
}

void LinkJsonSession::sendSerializedRequest(const std::string& requestId, const std::string& text,
                                            ReplyCallback callback, int timeoutMs) {
    // A text frame must be UTF-8: the workstation would close the connection, and the running
    // job's live data with it. A local text that is not is refused here, naming it.
    if (auto invalid = findInvalidUtf8Text(text)) {
        // This failure goes to the callback at once, and no pending entry or time-out is ever
        // registered for it.
        const ErrorObject error(ErrorCodeEnum::PARAMETER_FORMAT_INVALID,
                                "parameter '{0}' has an invalid format: \"{1}\" is not valid UTF-8, so the "
                                "request was not sent",
                                std::move(invalid->where), std::move(invalid->shown));
        if (callback) callback(makeFailedReply(requestId, boost::json::value_from(error).as_object()));
        return;
    }
    // Registering before sending means a reply that arrives on the I/O thread straight after the
    // send already finds its entry.
    addPendingReply(requestId, std::move(callback), timeoutMs);
    bool hasTransport = false;
    bool sent = false;
    {
        std::lock_guard lock(transportMutex);
        hasTransport = transport != nullptr;
        // The transport pointer is read and used under transportMutex, so it cannot be swapped out
        // in the middle of a send.
        if (hasTransport) sent = transport->send(text);
    }
    if (!hasTransport) {
        // Failures go through deliverReply rather than straight to the callback, so the wrapped
        // callback also cancels the scheduled time-out.
        deliverReply(requestId, makeFailedReply(requestId, ErrorFactory::makeJsonError<ErrorCodeEnum::CONNECTION_NOT_ESTABLISHED>()));
    } else if (!sent) {
        deliverReply(requestId, makeFailedReply(requestId, ErrorFactory::makeJsonError<ErrorCodeEnum::CONNECTION_BROKEN>()));
    }
}

// A negative time-out is treated as 0 and then clamped to the same range as every other time-out.
void LinkJsonSession::addPendingReply(const std::string& requestId, ReplyCallback callback, int timeoutMs) {
    std::lock_guard lock(pendingRepliesMutex);
    // Scheduled under the lock: a time-out that expires at once still finds the entry, and a reply
    // finds it with its ticket.
    const TimeoutTicket ticket =
        scheduleTimeout(clampTimeout(timeoutMs < 0 ? 0 : static_cast<std::uint64_t>(timeoutMs)), [this, requestId] {
            // If a real reply has already been delivered, this finds no entry and does nothing.
            deliverReply(requestId,
                         makeFailedReply(requestId, ErrorFactory::makeJsonError<ErrorCodeEnum::OPERATION_TIMED_OUT>()));
        });
    // A settled request drops its time-out at once: on a long connection, thousands of time-outs
    // (each with its task) would otherwise wait for their expiry.
    pendingReplies.insert_or_assign(requestId, [this, ticket, callback = std::move(callback)](
                                                   const boost::json::object& reply) {
        // Runs before the user's callback, so a reply never leaves its time-out scheduled.
        cancelTimeout(ticket);
        if (callback) callback(reply);
    });
}

// The callback is taken out under the lock but called after the lock is released. A callback may
// therefore send new requests without deadlocking on pendingRepliesMutex. A second delivery for
// the same id, such as a reply arriving after its time-out, finds no entry and is dropped.
void LinkJsonSession::deliverReply(const std::string& requestId, const boost::json::object& message) {
    ReplyCallback callback;
    {
        std::lock_guard lock(pendingRepliesMutex);
        auto it = pendingReplies.find(requestId);
        if (it == pendingReplies.end()) return;
        callback = std::move(it->second);
        pendingReplies.erase(it);
    }
    if (callback) callback(message);
}

// ---------------------------------------------------------------- receiving

namespace {

// The memory of the message this thread is dispatching. A callback that dispatches again on the
// same thread gets the heap for its message.
struct DispatchScratch {
    // Backing memory for parsed messages; next() hands out storage for one message and release()
    // frees it once the dispatch ends.
    IncomingJsonScratch memory;
    // True while an outer dispatch on this thread is using the memory.
    bool inUse = false;
};

// Claims the thread's scratch for one dispatch. A nested dispatch on the same thread finds inUse
// already set, takes nothing, and so parses into default (heap) storage.
class ScratchUse {
public:
    explicit ScratchUse(DispatchScratch& scratch) noexcept
        : scratch_(scratch.inUse ? nullptr : &scratch) {
        if (scratch_) scratch_->inUse = true;
    }
    ~ScratchUse() {
        if (!scratch_) return;
        // Memory is released only by the use that claimed it, once the outermost dispatch is over.
        scratch_->memory.release();
        scratch_->inUse = false;
    }
    ScratchUse(const ScratchUse&) = delete;
    ScratchUse& operator=(const ScratchUse&) = delete;

    // An empty storage_ptr selects Boost.JSON's default memory resource, which is what nested
    // dispatches get.
    boost::json::storage_ptr storage() { return scratch_ ? scratch_->memory.next() : boost::json::storage_ptr(); }
    // True when the message lives in scratch memory that is freed after the dispatch; event
    // handling uses it to decide which callbacks need a copy.
    bool borrowed() const noexcept { return scratch_ != nullptr; }

private:
    DispatchScratch* scratch_;
};

}  // namespace

void LinkJsonSession::dispatchIncommingJson(std::string_view text) {
    // Runs on the I/O thread: nothing may escape from here.
    try {
        // The message lives in memory that this thread reuses from one message to the next.
        // Replies and job-done messages live on with whoever waits for them, so they move to the
        // heap first; so does an event for a callback that might keep it.
        thread_local DispatchScratch scratch;
        ScratchUse use(scratch);
        boost::system::error_code ec;
        // The parse uses the scratch storage when this is the outermost dispatch on the thread.
        boost::json::value parsed = parseIncomingJson(text, ec, use.storage());
        if (ec) {
            std::fprintf(stderr, "issue parsing incomming json %s\n", ec.message().c_str());
            return;
        }
        // A message that is not an object, or whose "type" is missing or not a string, is logged
        // and dropped.
        const boost::json::value* type = parsed.is_object() ? parsed.get_object().if_contains("type") : nullptr;
        if (!type || !type->is_string()) {
            std::fputs("missing property 'type'\n", stderr);
            return;
        }
        const std::string_view kind = view(type->get_string());
        if (kind == "EVENT") {
            // Events are passed on in place, and dispatchEventCallbacks decides for each callback
            // whether it needs a heap copy.
            handleEvent(parsed.get_object(), use.borrowed());
        } else if (kind == "REPLY") {
            // Constructing a value from another value with a default storage_ptr makes a deep copy
            // on the heap, so it outlives the scratch release.
            const boost::json::value kept(parsed, boost::json::storage_ptr());
            handleReply(kept.get_object());
        } else if (kind == "JOB_DONE") {
            const boost::json::value kept(parsed, boost::json::storage_ptr());
            handleJobDone(kept.get_object());
        } else {
            // Unknown kinds are only logged, to stdout rather than stderr.
            std::printf("received unknown type%s\n", boost::json::serialize(*type).c_str());
            std::fflush(stdout);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "incomming message dropped: %s\n", e.what());
    } catch (...) {
        std::fputs("incomming message dropped\n", stderr);
    }
}

// A reply without a string request_id cannot be matched to a pending request and is ignored.
void LinkJsonSession::handleReply(const boost::json::object& message) {
    const auto* id = message.if_contains("request_id");
    if (!id || !id->is_string()) return;
    deliverReply(std::string(view(id->get_string())), message);
}

// ---------------------------------------------------------------- job-done side

boost::json::object LinkJsonSession::makeJobDone(const std::string& requestId, const std::string& jobId,
                                                 std::string_view statusDetail, const boost::json::object& error) {
    // The error is stored twice, at the top of the message and inside job_info, matching where
    // readers of a job-done message look for it.
    boost::json::object info;
    info["job_id"] = jobId;
    info["status"] = "FAILED";
    info["status_detail"] = statusDetail;
    info["error"] = error;
    boost::json::object message;
    message["type"] = "JOB_DONE";
    message["error"] = error;
    message["request_id"] = requestId;
    message["job_info"] = std::move(info);
    return message;
}

// The reply's error is used only when status is a string and error is an object. For example,
// {"status":"FAILED"} with no error member yields "reply error invalid", while a reply with no
// status at all yields "reply status invalid".
boost::json::object LinkJsonSession::makeFailedStartJobDone(const std::string& requestId,
                                                            const boost::json::object& reply) {
    // A reply the device left without "status" or "error" must not throw on the thread that
    // delivers it: it counts as a refusal with a malformed-reply error.
    const auto* status = reply.if_contains("status");
    const auto* error = reply.if_contains("error");
    boost::json::object errorJson;
    if (!status || !status->is_string()) {
        errorJson = boost::json::value_from(ErrorFactory::makeError<ErrorCodeEnum::JSON_MALFORMED>("reply status invalid")).as_object();
    } else if (error && error->is_object()) {
        errorJson = error->get_object();
    } else {
        errorJson = boost::json::value_from(ErrorFactory::makeError<ErrorCodeEnum::JSON_MALFORMED>("reply error invalid")).as_object();
    }
    // The job id "void" and the detail "FAILED_TO_CREATE" mark a job that never started on the
    // device.
    return makeJobDone(requestId, "void", "FAILED_TO_CREATE", errorJson);
}

// A second registration under the same request id replaces the first one.
void LinkJsonSession::addPendingJob(const std::string& requestId, ReplyCallback jobDoneCallback, JobIdSource jobId) {
    std::lock_guard lock(pendingJobsMutex);
    pendingJobs.insert_or_assign(requestId, PendingJob{std::move(jobDoneCallback), std::move(jobId)});
}

// The same take-under-lock, call-after-unlock pattern as deliverReply, so each pending job's
// callback runs at most once.
void LinkJsonSession::deliverJobDone(const std::string& requestId, const boost::json::object& message) {
    ReplyCallback callback;
    {
        std::lock_guard lock(pendingJobsMutex);
        auto it = pendingJobs.find(requestId);
        if (it == pendingJobs.end()) return;
        callback = std::move(it->second.callback);
        pendingJobs.erase(it);
    }
    if (callback) callback(message);
}

void LinkJsonSession::handleJobDone(const boost::json::object& message) {
    const auto* id = message.if_contains("request_id");
    if (!id || !id->is_string()) return;
    // The pending job's own callback runs first. The JOB_DONE event callbacks run afterwards, even
    // when no pending job matched the id.
    deliverJobDone(std::string(view(id->get_string())), message);
    dispatchEventCallbacks(EventTypeEnum::JOB_DONE, message);
}

// ---------------------------------------------------------------- events

void LinkJsonSession::handleEvent(const boost::json::object& message) {
    // Callers from outside a dispatch own the message, so it counts as not borrowed and no
    // callback gets a copy.
    handleEvent(message, false);
}

void LinkJsonSession::handleEvent(const boost::json::object& message, bool borrowed) {
    const auto* event = message.if_contains("event");
    if (!event || !event->is_object()) return;
    const auto* type = event->get_object().if_contains("type");
    if (!type || !type->is_string()) return;
    EventTypeEnum eventType{};
    // Event type names that enumFromName does not recognise are dropped silently.
    if (!enumFromName(view(type->get_string()), eventType)) return;
    dispatchEventCallbacks(eventType, event->get_object(), borrowed);
}

// Callbacks run with eventMutex held for the whole loop. A callback registered as borrowing
// receives the event in place. Every other callback gets one heap copy, made the first time it is
// needed and shared by all of them.
void LinkJsonSession::dispatchEventCallbacks(EventTypeEnum type, const boost::json::object& event, bool borrowed) {
    std::lock_guard lock(eventMutex);
    auto it = eventCallbacks.find(type);
    if (it == eventCallbacks.end()) return;
    std::optional<boost::json::object> kept;
    for (const auto& callback : it->second) {
        // One failing callback (a conversion error in nested content, a user error) must not
        // cost the others their event or escape onto the I/O thread.
        try {
            // Null entries in the set are skipped without counting as failures.
            if (!callback || !*callback) continue;
            if (borrowed && !borrowingCallbacks.contains(callback)) {
                // A copy made from the event would share its memory; this one is the callback's.
                if (!kept) kept.emplace(event, boost::json::storage_ptr());
                (*callback)(*kept);
            } else {
                (*callback)(event);
            }
        } catch (const std::exception& e) {
            std::fprintf(stderr, "event callback failed: %s\n", e.what());
        } catch (...) {
            std::fputs("event callback failed\n", stderr);
        }
    }
}

// Locks eventHandlersMutex before eventMutex, the same order as clearEventHandler. Registering a
// handler that is already registered is logged and still reported as success. Only handlers whose
// keepsNothing() is true get the borrowed, scratch-backed event.
ErrorObject LinkJsonSession::setEventHandler(const std::shared_ptr<QuavelLinkEventHandler>& handler) {
    if (inIoCallback()) return callbackNotAllowedError();
    if (!handler) return ErrorObject{};
    std::lock_guard handlersLock(eventHandlersMutex);
    if (!eventHandlers.insert(handler).second) {
        std::fputs("event handler already set\n", stderr);
        return ErrorObject{};
    }
    std::lock_guard lock(eventMutex);
    eventCallbacks[handler->getType()].insert(handler->getCallback());
    if (handler->keepsNothing()) borrowingCallbacks.insert(handler->getCallback());
    return ErrorObject{};
}

// Removing a handler that was never set is harmless, since every erase here tolerates a missing
// entry.
ErrorObject LinkJsonSession::clearEventHandler(const std::shared_ptr<QuavelLinkEventHandler>& handler) {
    if (inIoCallback()) return callbackNotAllowedError();
    if (!handler) return ErrorObject{};
    std::lock_guard handlersLock(eventHandlersMutex);
    eventHandlers.erase(handler);
    std::lock_guard lock(eventMutex);
    auto it = eventCallbacks.find(handler->getType());
    if (it != eventCallbacks.end()) it->second.erase(handler->getCallback());
    borrowingCallbacks.erase(handler->getCallback());
    return ErrorObject{};
}

// Plain callbacks never enter borrowingCallbacks, so during a borrowed dispatch they always
// receive a heap copy.
ErrorObject LinkJsonSession::addEventCallback(EventTypeEnum type, const SharedEventCallback& callback) {
    if (inIoCallback()) return callbackNotAllowedError();
    std::lock_guard lock(eventMutex);
    eventCallbacks[type].insert(callback);
    return ErrorObject{};
}

// Nothing happens when the type or the callback is not registered.
ErrorObject LinkJsonSession::removeEventCallback(EventTypeEnum type, const SharedEventCallback& callback) {
    if (inIoCallback()) return callbackNotAllowedError();
    std::lock_guard lock(eventMutex);
    auto it = eventCallbacks.find(type);
    if (it != eventCallbacks.end()) it->second.erase(callback);
    return ErrorObject{};
}

}  // namespace quavel
