#pragma once

#include "quavel_json_common/json_common/jobs/job_status.hpp"
#include "quavel_json_common/json_common/logging/log_severity.hpp"
#include "quavel_json_common/json_common/protocol/event_type.hpp"
#include "quavel_json_common/json_common/protocol/live_data_eis.hpp"
#include "quavel_json_common/json_common/protocol/live_data_header.hpp"
#include "quavel_json_common/json_common/protocol/live_data_header_eis.hpp"
#include "quavel_link_json/jobs/common/jobinfo_json.hpp"

#include <boost/json/object.hpp>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quavel {

// One user subscription to one event type: the type and a callback that turns the raw event
// object into typed arguments for the user's callable. Immutable; always shared.
class QuavelLinkEventHandler {
public:
    using Callback = std::function<void(const boost::json::object&)>;
    using SharedCallback = std::shared_ptr<Callback>;

    using JobStatusUpdateCallable = std::function<void(JobStatusEnum, const JobInfo&)>;
    using JobLogMessageCallable =
        std::function<void(const std::string& jobId, LogSeverityEnum, const std::string& dateTime,
                           const std::string& message)>;
    using LogMessageCallable =
        std::function<void(LogSeverityEnum, const std::string& dateTime, const std::string& message)>;
    using JobInfoCallable = std::function<void(const JobInfo&)>;
    using LiveDataHeaderCallable = std::function<void(const LiveDataHeader&, const JobInfo&)>;
    using LiveDataHeaderEisCallable = std::function<void(const LiveDataHeaderEis&, const JobInfo&)>;
    using LiveDataRowsCallable = std::function<void(const std::vector<std::vector<double>>&)>;
    using LiveDataRowEisCallable = std::function<void(const LiveDataRowEis&)>;
    using LiveDataWavesCallable = std::function<void(const LiveDataWavesEis&)>;

    QuavelLinkEventHandler(EventTypeEnum type, SharedCallback callback)
        : type_(type), callback_(std::move(callback)) {}
    // keepsNothing: the callback reads the event during the call and keeps no part of it (no
    // copy of a JSON value, which would share the event's memory), so the session may hand it the
    // event in memory it reuses for the next one.
    QuavelLinkEventHandler(EventTypeEnum type, SharedCallback callback, bool keepsNothing)
        : type_(type), callback_(std::move(callback)), keepsNothing_(keepsNothing) {}

    static std::shared_ptr<QuavelLinkEventHandler> makeJobStatusUpdateEventHandler(
        const JobStatusUpdateCallable& callable);
    static std::shared_ptr<QuavelLinkEventHandler> makeJobLogMessageEventHandler(
        const JobLogMessageCallable& callable);
    static std::shared_ptr<QuavelLinkEventHandler> makeLogMessageEventHandler(const LogMessageCallable& callable);
    static std::shared_ptr<QuavelLinkEventHandler> makeJobDoneEventHandler(const JobInfoCallable& callable);
    static std::shared_ptr<QuavelLinkEventHandler> makeLiveDataHeaderEventHandler(
        const LiveDataHeaderCallable& callable);
    static std::shared_ptr<QuavelLinkEventHandler> makeLiveDataHeaderEisEventHandler(
        const LiveDataHeaderEisCallable& callable);
    static std::shared_ptr<QuavelLinkEventHandler> makeLiveDataRowsEventHandler(
        const LiveDataRowsCallable& callable);
    static std::shared_ptr<QuavelLinkEventHandler> makeLiveDataRowEisEventHandler(
        const LiveDataRowEisCallable& callable);
    static std::shared_ptr<QuavelLinkEventHandler> makeLiveDataWaveEventHandler(
        const LiveDataWavesCallable& callable);
    static std::shared_ptr<QuavelLinkEventHandler> makeLiveDataFinishedEventHandler(
        const JobInfoCallable& callable);

    // The same callback object for the handler's whole life.
    SharedCallback getCallback() const { return callback_; }
    EventTypeEnum getType() const noexcept { return type_; }
    bool keepsNothing() const noexcept { return keepsNothing_; }

private:
    const EventTypeEnum type_;
    const SharedCallback callback_;
    const bool keepsNothing_ = false;
};

}  // namespace quavel
