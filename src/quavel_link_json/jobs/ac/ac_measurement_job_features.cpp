/*
 * Decodes impedance live-data events and hands each one to the observers, keeping the latest
 * header as a shared snapshot. setEventHandlers registers four anchor-made callbacks with the
 * session, and removeEventHandlers unregisters them. Each handler converts its payload with
 * Boost.JSON value_to and calls notify. notify builds one AcLiveDataUpdate that points at the
 * decoded record or at the shared empty records, then calls the observers in order.
 */
#include "quavel_link_json/jobs/ac/ac_measurement_job_features.hpp"

#include "quavel_link_json/jobs/ac/live_data/livedataroweis_json.hpp"
#include "quavel_link_json/jobs/ac/live_data/livedatawaveseis_json.hpp"

#include <boost/json/value_to.hpp>

namespace quavel {

// A function-local static, built on first use and shared by every update that carries no row.
const LiveDataRowEis& emptyLiveDataRowEis() noexcept {
    static const LiveDataRowEis row;
    return row;
}

const LiveDataWavesEis& emptyLiveDataWavesEis() noexcept {
    static const LiveDataWavesEis waves;
    return waves;
}

namespace {
// Built at load time, as the other shared constants.
[[maybe_unused]] const LiveDataRowEis& kEmptyRow = emptyLiveDataRowEis();
[[maybe_unused]] const LiveDataWavesEis& kEmptyWaves = emptyLiveDataWavesEis();
}  // namespace

// Starts with a default-constructed header, so getHeader has a snapshot to return before any
// header event.
AcMeasurementJobFeatures::AcMeasurementJobFeatures(Observers observers)
    : header_(std::make_shared<const LiveDataHeaderEis>()), observers_(std::move(observers)) {}

void AcMeasurementJobFeatures::setEventHandlers(LinkJsonSession& session) {
    // The callables come from anchor_, so the handlers they reach are tied to this object's
    // lifetime, not captured raw.
    callbacks_.registerWith(
        session, {
                     {EventTypeEnum::LIVE_DATA_HEADER_EIS, anchor_.makeCallback<&AcMeasurementJobFeatures::headerEventHandler>()},
                     {EventTypeEnum::LIVE_DATA_ROW_EIS, anchor_.makeCallback<&AcMeasurementJobFeatures::rowEventHandler>()},
                     {EventTypeEnum::LIVE_DATA_WAVES, anchor_.makeCallback<&AcMeasurementJobFeatures::wavesEventHandler>()},
                     {EventTypeEnum::LIVE_DATA_FINISHED, anchor_.makeCallback<&AcMeasurementJobFeatures::finishedEventHandler>()},
                 });
}

void AcMeasurementJobFeatures::removeEventHandlers(LinkJsonSession& session) { callbacks_.unregisterFrom(session); }

std::shared_ptr<const LiveDataHeaderEis> AcMeasurementJobFeatures::getHeader() const {
    std::lock_guard lock(headerMutex_);
    return header_;
}

void AcMeasurementJobFeatures::headerEventHandler(const boost::json::object& event) {
    // Decodes outside the lock, so getHeader callers wait only for the pointer swap. Readers still
    // holding the old snapshot keep it alive.
    auto header = std::make_shared<const LiveDataHeaderEis>(boost::json::value_to<LiveDataHeaderEis>(event.at("header")));
    {
        std::lock_guard lock(headerMutex_);
        header_ = std::move(header);
    }
    // Observers are called after the lock is released. They read the header through getHeader,
    // since the update carries only the kind and source.
    notify(AcLiveDataUpdateKind::HEADER, emptyLiveDataRowEis(), emptyLiveDataWavesEis());
}

void AcMeasurementJobFeatures::rowEventHandler(const boost::json::object& event) {
    // Unlike the header, which is read from its "header" key, the row is decoded from the whole
    // event object, copied into a value for value_to.
    const auto row = boost::json::value_to<LiveDataRowEis>(boost::json::value(event));
    notify(AcLiveDataUpdateKind::ROW, row, emptyLiveDataWavesEis());
}

void AcMeasurementJobFeatures::wavesEventHandler(const boost::json::object& event) {
    const auto waves = boost::json::value_to<LiveDataWavesEis>(boost::json::value(event));
    notify(AcLiveDataUpdateKind::WAVES, emptyLiveDataRowEis(), waves);
}

void AcMeasurementJobFeatures::finishedEventHandler(const boost::json::object&) {
    notify(AcLiveDataUpdateKind::FINISHED, emptyLiveDataRowEis(), emptyLiveDataWavesEis());
}

void AcMeasurementJobFeatures::notify(AcLiveDataUpdateKind kind, const LiveDataRowEis& row,
                                      const LiveDataWavesEis& waves) const {
    // Points at records owned by the caller's stack or the shared statics. An observer that throws
    // stops the observers after it.
    const AcLiveDataUpdate update{kind, this, &row, &waves};
    for (const auto& observer : observers_) {
        observer(update);
    }
}

}  // namespace quavel
