/*
 * Implements the session's read-only queries. Each one builds a request object with a "do" path
 * and sends it through the blocking sendRequest via the local ask helper. ask checks the reply's
 * status and whether one answer member is present and of the right JSON kind, and the caller then
 * converts that member into its result type. Listed and single jobs go through readListedJob,
 * which falls back to a reduced copy when the full conversion throws. id() fetches "/id" over
 * plain HTTP rather than over the session's link. getWorkstationProtocolVersion caches the first
 * successfully read version under protocolVersionMutex.
 */
#include "quavel_link_json/link_json_session.hpp"

#include "quavel_json_common/json_common/logging/error_factory.hpp"
#include "quavel_link_json/http_get.hpp"
#include "quavel_link_json/link_json_text.hpp"

#include <boost/json/value_to.hpp>

#include <exception>

namespace quavel {

namespace {

// Error for a successful reply whose expected answer member is missing or is of the wrong JSON
// kind.
ErrorObject incompleteAnswer() {
    return ErrorFactory::makeError<ErrorCodeEnum::JSON_MALFORMED>("incomplete json object received");
}

// Not-found error that names the job id the caller asked for, not the id found in any reply.
ErrorObject jobNotFound(const std::string& jobId) {
    return ErrorFactory::makeError<ErrorCodeEnum::ID_NOT_FOUND>("job", "job_id", jobId);
}

// The answer member of a successful reply, or the error to return instead.
struct Answer {
    // Points into the reply object that the caller of ask passed by reference, so it is valid only
    // while that object lives.
    const boost::json::value* value = nullptr;
    // Meaningful only when value is null; a usable answer carries the empty ErrorObject.
    ErrorObject error{};
};

// A conversion failure becomes JSON_MALFORMED carrying the exception's text, so no exception
// leaves the query.
Expected<WorkstationInfo> readWorkstationInfo(const boost::json::value& value) {
    try {
        return boost::json::value_to<WorkstationInfo>(value);
    } catch (const std::exception& e) {
        return ErrorFactory::makeError<ErrorCodeEnum::JSON_MALFORMED>(e.what());
    }
}

// A listed job the full reader refuses (another client's job, another firmware's parameter
// layout, metadata that is no text) is kept with what every job has in common: identifier,
// status, detail, error, times, type, options and its text metadata, without parameters or stop
// conditions. One foreign job must not cost the caller the whole list.
JobInfo readListedJob(const boost::json::value& element) {
    // The full conversion is tried first; only when it throws is the element reduced and converted
    // a second time.
    try {
        return jobInfoFromJson(element);
    } catch (const std::exception&) {
    }
    boost::json::object common = element.as_object();  // only objects reach the builders
    // Removing these members from the copy leaves the element in the reply untouched.
    common.erase("parameters");
    common.erase("stop_conditions");
    // job_meta is rebuilt from its string members only; for example {"a":"x","b":3} becomes
    // {"a":"x"}. A job_meta that is not an object is left as it is.
    if (auto* meta = common.if_contains("job_meta"); meta && meta->is_object()) {
        boost::json::object texts;
        for (const auto& member : meta->get_object()) {
            if (member.value().is_string()) texts.emplace(member.key(), member.value());
        }
        *meta = std::move(texts);
    }
    return jobInfoFromJson(common);
}

}  // namespace

namespace {

// The reply is written into the caller's object rather than returned, so the pointer in Answer
// keeps pointing at live data. A time-out of -1 makes effectiveTimeout fall back to the session's
// requestTimeout. wantArray selects whether the member must be an array (true) or an object
// (false); any other kind gives incompleteAnswer.
template <class Session>
Answer ask(Session& session, const boost::json::object& request, std::string_view member, bool wantArray,
           boost::json::object& reply) {
    reply = session.sendRequest(request, -1);
    if (!Session::wasSuccessful(reply)) return Answer{nullptr, Session::errorFromReply(reply)};
    const auto* value = reply.if_contains(member);
    if (!value || (wantArray ? !value->is_array() : !value->is_object())) return Answer{nullptr, incompleteAnswer()};
    return Answer{value, ErrorObject{}};
}

}  // namespace

Expected<std::vector<JobInfo>> LinkJsonSession::getJobInfoList(bool excludeFinished) {
    boost::json::object reply;
    const Answer answer =
        ask(*this, boost::json::object{{"do", "/job/list"}, {"exclude_finished", excludeFinished}}, "jobs", true, reply);
    // Answer.value is null exactly when ask chose an error, so that error is returned as it
    // stands.
    if (!answer.value) return answer.error;
    std::vector<JobInfo> jobs;
    jobs.reserve(answer.value->get_array().size());
    // Every element yields one JobInfo, so the list has as many jobs as the reply's array.
    for (const auto& element : answer.value->get_array()) jobs.push_back(readListedJob(element));
    return jobs;
}

Expected<JobInfo> LinkJsonSession::getJobInfo(const std::string& jobId) {
    // An id shorter than five characters is answered as not found without any request being sent.
    if (jobId.size() < 5) return jobNotFound(jobId);
    boost::json::object reply;
    const Answer answer =
        ask(*this, boost::json::object{{"do", "/job/info"}, {"job_id", jobId}}, "job_info", false, reply);
    if (!answer.value) return answer.error;
    JobInfo info = readListedJob(*answer.value);
    // A converted job whose own job_id is shorter than five characters is also reported as not
    // found, under the id the caller asked for.
    if (info.job_id.size() < 5) return jobNotFound(jobId);
    return info;
}

Expected<WorkstationInfo> LinkJsonSession::getWorkstationInfo() {
    boost::json::object reply;
    // The reply must carry "workstation" as an object; its conversion errors come back as
    // JSON_MALFORMED through readWorkstationInfo.
    const Answer answer = ask(*this, boost::json::object{{"do", "/id"}}, "workstation", false, reply);
    if (!answer.value) return answer.error;
    return readWorkstationInfo(*answer.value);
}

Expected<WorkstationStatus> LinkJsonSession::getWorkstationStatus() {
    boost::json::object reply;
    // The "workstation_status" member is converted directly with value_to, with no catch around it
    // here.
    const Answer answer = ask(*this, boost::json::object{{"do", "/status"}}, "workstation_status", false, reply);
    if (!answer.value) return answer.error;
    return boost::json::value_to<WorkstationStatus>(*answer.value);
}

Expected<WebsocketConnectionInfo> LinkJsonSession::getOwnConnectionInfo() {
    boost::json::object reply;
    const Answer answer = ask(*this, boost::json::object{{"do", "/connection/id"}}, "connection", false, reply);
    if (!answer.value) return answer.error;
    return boost::json::value_to<WebsocketConnectionInfo>(*answer.value);
}

Expected<std::vector<WebsocketConnectionInfo>> LinkJsonSession::getEcwConnectionList() {
    boost::json::object reply;
    // Unlike the other queries, this one needs "connections" to be an array.
    const Answer answer = ask(*this, boost::json::object{{"do", "/connection/list"}}, "connections", true, reply);
    if (!answer.value) return answer.error;
    return boost::json::value_to<std::vector<WebsocketConnectionInfo>>(*answer.value);
}

// No answer member is read, so sendRequest is called directly and only the reply's status is
// checked.
ErrorObject LinkJsonSession::dropEcwConnection(const WebsocketConnectionInfo& connection) {
    const boost::json::object reply =
        sendRequest(boost::json::object{{"do", "/connection/drop"}, {"connection_id", connection.connection_id}}, -1);
    if (wasSuccessful(reply)) return ErrorObject{};
    return errorFromReply(reply);
}

Expected<WorkstationInfo> LinkJsonSession::id(std::string_view host, std::string_view port, std::int64_t timeoutMs) {
    // Same range as every other time-out of the session.
    if (timeoutMs > 0) timeoutMs = clampTimeout(static_cast<std::uint64_t>(timeoutMs)).count();
    // A non-positive timeoutMs reaches httpGet unchanged; only positive values are clamped.
    Expected<std::string> body = httpGet("/id", host, port, timeoutMs);
    if (!body) return std::move(body).error();
    boost::system::error_code ec;
    const boost::json::value parsed = parseIncomingJson(body.value(), ec);
    if (ec) return ErrorFactory::makeError<ErrorCodeEnum::JSON_MALFORMED>(ec.message());
    // The checks run in order: parse error, not an object, then a "status" that is missing or not
    // a string. Only after these is the reply judged as success or failure.
    if (!parsed.is_object()) return ErrorFactory::makeError<ErrorCodeEnum::JSON_OBJECT_EXPECTED>();
    const auto& object = parsed.get_object();
    const auto* status = object.if_contains("status");
    if (!status || !status->is_string()) return ErrorFactory::makeError<ErrorCodeEnum::JSON_MALFORMED>("status");
    if (!wasSuccessful(object)) return errorFromReply(object);
    const auto* workstation = object.if_contains("workstation");
    // A successful reply without a "workstation" object gets its own PROPERTY_OBJECT_MISSING error
    // rather than JSON_MALFORMED.
    if (!workstation || !workstation->is_object()) {
        return ErrorObject(ErrorCodeEnum::PROPERTY_OBJECT_MISSING, "property '{0}' missing or not an object",
                           "workstation");
    }
    return readWorkstationInfo(*workstation);
}

// The mutex is held only while reading or writing the cache, never during the query. Two threads
// that both find the cache empty may both ask the device, and the later store wins.
std::uint64_t LinkJsonSession::getWorkstationProtocolVersion() {
    {
        std::lock_guard lock(protocolVersionMutex);
        if (cachedProtocolVersion) return *cachedProtocolVersion;
    }
    const Expected<WorkstationInfo> info = getWorkstationInfo();
    // Only a real answer is kept: caching the 0 of a failed query would make every later
    // result of an older device decode with the wrong layout.
    if (!info) return 0;
    const auto version = static_cast<std::uint64_t>(info.value().protocol_version);
    std::lock_guard lock(protocolVersionMutex);
    cachedProtocolVersion = version;
    return version;
}

}  // namespace quavel
