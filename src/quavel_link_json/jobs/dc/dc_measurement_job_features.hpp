#pragma once

// DC live data of a running job: the run's latest header, and every header, rows and finished event
// handed to the observers.

#include "quavel_json_common/json_common/protocol/live_data_header.hpp"
#include "quavel_link_json/jobs/common/live_data_binding.hpp"

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <boost/system/result.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace quavel {

class DcMeasurementJobFeatures;
class LinkJsonSession;

using DcLiveDataRows = std::vector<std::vector<double>>;

enum class DcLiveDataUpdateKind : std::int32_t { HEADER = 0, ROWS = 1, FINISHED = 2 };

// Valid only during the observer call; an observer that keeps rows copies them.
struct DcLiveDataUpdate {
    DcLiveDataUpdateKind kind = DcLiveDataUpdateKind::HEADER;
    const DcMeasurementJobFeatures* source = nullptr;
    const DcLiveDataRows* rows = nullptr;
};

// The row list handed to observers in updates that carry no rows.
const DcLiveDataRows& emptyDcLiveDataRows() noexcept;

// An array of arrays of numbers (signed, unsigned or double; NaN and infinities as they come).
// Rows keep the width they arrive with, which need not match the header or each other. Fails with
// not_array or not_number instead of throwing.
boost::system::result<DcLiveDataRows> dcLiveDataRowsFromJson(const boost::json::value& data);

// Events arrive on the session's I/O thread while other threads may read the header: the header is
// guarded by a lock of its own and handed out as an immutable snapshot.
class DcMeasurementJobFeatures {
public:
    using Observer = std::function<void(const DcLiveDataUpdate&)>;
    using Observers = std::vector<Observer>;

    explicit DcMeasurementJobFeatures(Observers observers = {});
    DcMeasurementJobFeatures(const DcMeasurementJobFeatures&) = delete;
    DcMeasurementJobFeatures& operator=(const DcMeasurementJobFeatures&) = delete;

    // Registers fresh callables under LIVE_DATA_HEADER, LIVE_DATA_ROWS and LIVE_DATA_FINISHED.
    void setEventHandlers(LinkJsonSession& session);
    // Unregisters them in the same order; safe to repeat and before any registration.
    void removeEventHandlers(LinkJsonSession& session);

    // The latest header (kept across runs until the next header event); never null.
    std::shared_ptr<const LiveDataHeader> getHeader() const;

    // Each throws the JSON library's error for a payload it cannot read; the header then stays and
    // no observer is called. An empty observer throws std::bad_function_call.
    void headerEventHandler(const boost::json::object& event);
    void rowEventHandler(const boost::json::object& event);
    void finishedEventHandler(const boost::json::object& event);

    const EventCallbackSet& getEventCallbacks() const noexcept { return callbacks_; }

private:
    void notify(DcLiveDataUpdateKind kind, const DcLiveDataRows& rows) const;

    mutable std::mutex headerMutex_;
    std::shared_ptr<const LiveDataHeader> header_;
    const Observers observers_;
    EventCallbackSet callbacks_;
    // Last member: detached first, so an event in progress finishes before the rest goes.
    LiveDataAnchor<DcMeasurementJobFeatures> anchor_{this};
};

}  // namespace quavel
