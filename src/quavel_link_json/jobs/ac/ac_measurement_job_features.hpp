#pragma once

// Impedance live data of a running job: the run's latest header, and every header, row, waves and
// finished event handed to the observers as records.

#include "quavel_json_common/json_common/protocol/live_data_eis.hpp"
#include "quavel_json_common/json_common/protocol/live_data_header_eis.hpp"
#include "quavel_link_json/jobs/common/live_data_binding.hpp"

#include <boost/json/object.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace quavel {

class AcMeasurementJobFeatures;
class LinkJsonSession;

enum class AcLiveDataUpdateKind : std::int32_t { HEADER = 0, ROW = 1, WAVES = 2, FINISHED = 3 };

// Valid only during the observer call; an observer that keeps a row or waves record copies it.
struct AcLiveDataUpdate {
    AcLiveDataUpdateKind kind = AcLiveDataUpdateKind::HEADER;
    const AcMeasurementJobFeatures* source = nullptr;
    const LiveDataRowEis* row = nullptr;
    const LiveDataWavesEis* waves = nullptr;
};

// The records handed to observers in updates that carry no row or waves.
const LiveDataRowEis& emptyLiveDataRowEis() noexcept;
const LiveDataWavesEis& emptyLiveDataWavesEis() noexcept;

// Events arrive on the session's I/O thread while other threads may read the header: the header is
// guarded by a lock of its own and handed out as an immutable snapshot.
class AcMeasurementJobFeatures {
public:
    using Observer = std::function<void(const AcLiveDataUpdate&)>;
    using Observers = std::vector<Observer>;

    explicit AcMeasurementJobFeatures(Observers observers = {});
    AcMeasurementJobFeatures(const AcMeasurementJobFeatures&) = delete;
    AcMeasurementJobFeatures& operator=(const AcMeasurementJobFeatures&) = delete;

    // Registers fresh callables under LIVE_DATA_HEADER_EIS, LIVE_DATA_ROW_EIS, LIVE_DATA_WAVES and
    // LIVE_DATA_FINISHED, in that order.
    void setEventHandlers(LinkJsonSession& session);
    // Unregisters them in the same order; safe to repeat and before any registration.
    void removeEventHandlers(LinkJsonSession& session);

    // The latest header (kept across runs until the next header event); never null.
    std::shared_ptr<const LiveDataHeaderEis> getHeader() const;

    // Each throws the JSON library's error for a payload it cannot read; the header then stays and
    // no observer is called. An empty observer throws std::bad_function_call.
    void headerEventHandler(const boost::json::object& event);
    void rowEventHandler(const boost::json::object& event);
    void wavesEventHandler(const boost::json::object& event);
    void finishedEventHandler(const boost::json::object& event);

    const EventCallbackSet& getEventCallbacks() const noexcept { return callbacks_; }

private:
    void notify(AcLiveDataUpdateKind kind, const LiveDataRowEis& row, const LiveDataWavesEis& waves) const;

    mutable std::mutex headerMutex_;
    std::shared_ptr<const LiveDataHeaderEis> header_;
    const Observers observers_;
    EventCallbackSet callbacks_;
    // Last member: detached first, so an event in progress finishes before the rest goes.
    LiveDataAnchor<AcMeasurementJobFeatures> anchor_{this};
};

}  // namespace quavel
