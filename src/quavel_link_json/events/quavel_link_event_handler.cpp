/*
 * Builds typed subscriptions. Each factory wraps the user's callable in a callback that finds the
 * event members it needs, checks their JSON types, converts them and calls the callable. When a
 * required member is absent or mistyped, the callback returns without calling it. Conversion
 * errors from the typed readers leave the callback as exceptions. The rows handler fills
 * thread-local vectors that are reused from one event to the next.
 */
#include "quavel_link_json/events/quavel_link_event_handler.hpp"

#include "quavel_json_common/json_common/enum_names.hpp"
#include "quavel_link_json/jobs/ac/live_data/livedataroweis_json.hpp"
#include "quavel_link_json/jobs/ac/live_data/livedatawaveseis_json.hpp"

#include <boost/json/value_to.hpp>

#include <string_view>
#include <vector>

namespace quavel {

namespace {

using Handler = QuavelLinkEventHandler;

// Every handler made here turns the event into records before the user's callable sees it.
template <class Fn>
std::shared_ptr<Handler> makeHandler(EventTypeEnum type, Fn&& converting) {
    auto callback = std::make_shared<Handler::Callback>(std::forward<Fn>(converting));
    // true marks the handler keepsNothing, letting the session hand it events in reused memory.
    return std::make_shared<Handler>(type, std::move(callback), true);
}

// Null for a missing key and for a non-string value alike.
const boost::json::string* stringMember(const boost::json::object& object, std::string_view key) {
    const auto* member = object.if_contains(key);
    return member ? member->if_string() : nullptr;
}

// Null for a missing key and for a non-object value alike.
const boost::json::object* objectMember(const boost::json::object& object, std::string_view key) {
    const auto* member = object.if_contains(key);
    return member ? member->if_object() : nullptr;
}

// Device texts end at an embedded NUL, as the device's own C strings do.
std::string untilNul(const boost::json::string& text) {
    // find gives npos when there is no NUL, and substr(0, npos) keeps the whole text. For example,
    // "abc\0xyz" becomes "abc".
    const std::string_view view(text.data(), text.size());
    return std::string(view.substr(0, view.find('\0')));
}

LogSeverityEnum severityFromText(const boost::json::string& text) {
    LogSeverityEnum severity = LogSeverityEnum::DEBUG;
    // The fallback is set again after a failed lookup, so the result does not depend on what
    // enumFromName leaves behind. Unknown names give DEBUG.
    if (!enumFromName(std::string_view(text.data(), text.size()), severity)) severity = LogSeverityEnum::DEBUG;
    return severity;
}

JobStatusEnum statusFromText(const boost::json::string& text) {
    JobStatusEnum status = JobStatusEnum::UNKNOWN;
    // Unknown status names give UNKNOWN instead of failing the event.
    if (!enumFromName(std::string_view(text.data(), text.size()), status)) status = JobStatusEnum::UNKNOWN;
    return status;
}

// Row vectors kept between events. inUse is true while a call is reading or using them.
struct RowsScratch {
    std::vector<std::vector<double>> rows;
    bool inUse = false;
};

class RowsScratchUse {
public:
    // The largest row count whose vectors outlive a call. At 1024 rows or fewer the vectors are
    // kept for the next event; at 1025 or more they are released.
    static constexpr std::size_t keptRows = 1024;

    explicit RowsScratchUse(RowsScratch& scratch) noexcept : scratch_(scratch) { scratch_.inUse = true; }
    ~RowsScratchUse() {
        scratch_.inUse = false;
        // An event of many rows must not keep its memory for the rest of the thread's life.
        if (scratch_.rows.size() > keptRows) std::vector<std::vector<double>>().swap(scratch_.rows);
    }
    RowsScratchUse(const RowsScratchUse&) = delete;
    RowsScratchUse& operator=(const RowsScratchUse&) = delete;

private:
    RowsScratch& scratch_;
};

// The rows of "data" (an array) into `rows`, reusing its vectors; false when there are none. Anything but
// arrays of numbers goes through the plain conversion, which throws as it always has.
bool rowsFromJson(const boost::json::value& value, std::vector<std::vector<double>>& rows) {
    const auto& data = value.get_array();
    rows.resize(data.size());
    for (std::size_t i = 0; i < data.size(); ++i) {
        const auto* row = data[i].if_array();
        if (!row) {
            rows = boost::json::value_to<std::vector<std::vector<double>>>(value);
            return !rows.empty();
        }
        auto& values = rows[i];
        // Resizing each inner vector reuses its capacity and drops values left from a longer
        // earlier row.
        values.resize(row->size());
        for (std::size_t j = 0; j < row->size(); ++j) {
            const auto& number = (*row)[j];
            // The double case is read directly. Integers go through the general conversion, which
            // yields their double value.
            if (number.is_double()) {
                values[j] = number.get_double();
            } else if (number.is_number()) {
                values[j] = boost::json::value_to<double>(number);
            } else {
                rows = boost::json::value_to<std::vector<std::vector<double>>>(value);
                return !rows.empty();
            }
        }
    }
    return !rows.empty();
}

// Shared by JOB_DONE and LIVE_DATA_FINISHED. Both need only "job_info" and skip events without it.
std::shared_ptr<Handler> makeJobInfoHandler(EventTypeEnum type, const Handler::JobInfoCallable& callable) {
    return makeHandler(type, [callable](const boost::json::object& event) {
        const auto* info = objectMember(event, "job_info");
        if (!info) return;
        callable(jobInfoFromJson(*info));
    });
}

}  // namespace

std::shared_ptr<Handler> Handler::makeJobStatusUpdateEventHandler(const JobStatusUpdateCallable& callable) {
    return makeHandler(EventTypeEnum::JOB_STATUS_UPDATE, [callable](const boost::json::object& event) {
        const auto* status = stringMember(event, "new_status");
        const auto* info = objectMember(event, "job_info");
        // Both "new_status" and "job_info" must be present with the right types. An unknown status
        // name still calls the callable, with UNKNOWN.
        if (!status || !info) return;
        callable(statusFromText(*status), jobInfoFromJson(*info));
    });
}

std::shared_ptr<Handler> Handler::makeJobLogMessageEventHandler(const JobLogMessageCallable& callable) {
    return makeHandler(EventTypeEnum::MESSAGE_FROM_JOB, [callable](const boost::json::object& event) {
        const auto* message = objectMember(event, "message");
        if (!message) return;
        const auto* severity = stringMember(*message, "severity");
        const auto* text = stringMember(*message, "message");
        const auto* jobId = stringMember(*message, "job_id");
        const auto* dateTime = stringMember(*message, "date_time");
        // All four message members are required. Each text is cut at its first NUL.
        if (!severity || !text || !jobId || !dateTime) return;
        callable(untilNul(*jobId), severityFromText(*severity), untilNul(*dateTime), untilNul(*text));
    });
}

std::shared_ptr<Handler> Handler::makeLogMessageEventHandler(const LogMessageCallable& callable) {
    return makeHandler(EventTypeEnum::MESSAGE_FROM_SERVER, [callable](const boost::json::object& event) {
        const auto* message = objectMember(event, "message");
        if (!message) return;
        const auto* severity = stringMember(*message, "severity");
        const auto* text = stringMember(*message, "message");
        const auto* dateTime = stringMember(*message, "date_time");
        // Like the job message, but with no job id.
        if (!severity || !text || !dateTime) return;
        callable(severityFromText(*severity), untilNul(*dateTime), untilNul(*text));
    });
}

std::shared_ptr<Handler> Handler::makeJobDoneEventHandler(const JobInfoCallable& callable) {
    return makeJobInfoHandler(EventTypeEnum::JOB_DONE, callable);
}

std::shared_ptr<Handler> Handler::makeLiveDataFinishedEventHandler(const JobInfoCallable& callable) {
    return makeJobInfoHandler(EventTypeEnum::LIVE_DATA_FINISHED, callable);
}

std::shared_ptr<Handler> Handler::makeLiveDataHeaderEventHandler(const LiveDataHeaderCallable& callable) {
    return makeHandler(EventTypeEnum::LIVE_DATA_HEADER, [callable](const boost::json::object& event) {
        const auto* header = event.if_contains("header");
        const auto* info = objectMember(event, "job_info");
        // "header" must be an object. A bad column entry inside it throws not_string out of the
        // callback.
        if (!header || !header->is_object() || !info) return;
        callable(boost::json::value_to<LiveDataHeader>(*header), jobInfoFromJson(*info));
    });
}

std::shared_ptr<Handler> Handler::makeLiveDataHeaderEisEventHandler(const LiveDataHeaderEisCallable& callable) {
    return makeHandler(EventTypeEnum::LIVE_DATA_HEADER_EIS, [callable](const boost::json::object& event) {
        const auto* header = event.if_contains("header");
        const auto* info = objectMember(event, "job_info");
        // The EIS reader returns a default header, with empty lists, for a header missing one of
        // its seven keys; the callable is still called with it.
        if (!header || !header->is_object() || !info) return;
        callable(boost::json::value_to<LiveDataHeaderEis>(*header), jobInfoFromJson(*info));
    });
}

std::shared_ptr<Handler> Handler::makeLiveDataRowsEventHandler(const LiveDataRowsCallable& callable) {
    return makeHandler(EventTypeEnum::LIVE_DATA_ROWS, [callable](const boost::json::object& event) {
        const auto* data = event.if_contains("data");
        // A missing or non-array "data" skips the event.
        if (!data || !data->is_array()) return;
        // The rows of one event at a time, in vectors this thread keeps for the next event; a
        // callable that handles another event on the same thread gets vectors of its own for it.
        thread_local RowsScratch scratch;
        RowsScratch own;
        // A nested call on the same thread finds scratch in use and gets a local set, so the outer
        // call's rows are not overwritten.
        RowsScratch& use = scratch.inUse ? own : scratch;
        RowsScratchUse hold(use);
        // An empty "data" array does not reach the callable. The callable gets a reference that
        // stays valid only during the call.
        if (!rowsFromJson(*data, use.rows)) return;
        callable(use.rows);
    });
}

std::shared_ptr<Handler> Handler::makeLiveDataRowEisEventHandler(const LiveDataRowEisCallable& callable) {
    return makeHandler(EventTypeEnum::LIVE_DATA_ROW_EIS, [callable](const boost::json::object& event) {
        const auto row = boost::json::value_to<LiveDataRowEis>(boost::json::value(event));
        // Events whose row has no meta values are skipped.
        if (row.getMeta().empty()) return;
        callable(row);
    });
}

std::shared_ptr<Handler> Handler::makeLiveDataWaveEventHandler(const LiveDataWavesCallable& callable) {
    return makeHandler(EventTypeEnum::LIVE_DATA_WAVES, [callable](const boost::json::object& event) {
        const auto waves = boost::json::value_to<LiveDataWavesEis>(boost::json::value(event));
        // Events with no waves are skipped.
        if (waves.getWaves().empty()) return;
        callable(waves);
    });
}

}  // namespace quavel
