/*
 * Reads DC live-data events from a session and passes them on to the job's observers.
 * setEventHandlers registers three member handlers through the anchor's callbacks, and
 * removeEventHandlers takes them away again. The header handler builds a new immutable header
 * snapshot and swaps it in under the header lock. The row handler converts the event's "data"
 * array into rows of doubles, and the finished handler sends no rows. Every handler ends in
 * notify, which passes each observer an update that points at rows living only for that call.
 */
#include "quavel_link_json/jobs/dc/dc_measurement_job_features.hpp"

#include "quavel_json_common/json_common/json_conversion_error.hpp"

#include <boost/json/value_to.hpp>
#include <boost/system/system_error.hpp>

namespace quavel {

// A function-local static gives one shared empty list whose address never changes, so every update
// without rows points at the same object.
const DcLiveDataRows& emptyDcLiveDataRows() noexcept {
    static const DcLiveDataRows rows;
    return rows;
}

namespace {
// Built at load time, as the other shared constants.
[[maybe_unused]] const DcLiveDataRows& kEmptyRows = emptyDcLiveDataRows();
}  // namespace

boost::system::result<DcLiveDataRows> dcLiveDataRowsFromJson(const boost::json::value& data) {
    const auto* array = data.if_array();
    // A payload that is not an array is returned as the not_array error code rather than thrown;
    // the row handler decides to throw.
    if (array == nullptr) return boost::system::error_code(JsonConversionError::not_array);
    DcLiveDataRows rows;
    // Sized by the elements actually present, never by a count the device claims.
    rows.reserve(array->size());
    for (const auto& element : *array) {
        const auto* columns = element.if_array();
        // One non-array element fails the whole call, and the rows read before it are dropped.
        if (columns == nullptr) return boost::system::error_code(JsonConversionError::not_array);
        std::vector<double> row;
        row.reserve(columns->size());
        for (const auto& cell : *columns) {
            switch (cell.kind()) {
            case boost::json::kind::double_: row.push_back(cell.get_double()); break;
            // Integers become doubles, so values above 2^53 can round; for example
            // 9007199254740993 becomes 9007199254740992.0.
            case boost::json::kind::int64: row.push_back(static_cast<double>(cell.get_int64())); break;
            case boost::json::kind::uint64: row.push_back(static_cast<double>(cell.get_uint64())); break;
            // Strings, booleans, null, objects and arrays inside a row all give not_number.
            default: return boost::system::error_code(JsonConversionError::not_number);
            }
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

// The header starts as a default-constructed snapshot, so getHeader has something to return before
// the first header event.
DcMeasurementJobFeatures::DcMeasurementJobFeatures(Observers observers)
    : header_(std::make_shared<const LiveDataHeader>()), observers_(std::move(observers)) {}

void DcMeasurementJobFeatures::setEventHandlers(LinkJsonSession& session) {
    callbacks_.registerWith(
        session, {
                     {EventTypeEnum::LIVE_DATA_HEADER, anchor_.makeCallback<&DcMeasurementJobFeatures::headerEventHandler>()},
                     {EventTypeEnum::LIVE_DATA_ROWS, anchor_.makeCallback<&DcMeasurementJobFeatures::rowEventHandler>()},
                     {EventTypeEnum::LIVE_DATA_FINISHED, anchor_.makeCallback<&DcMeasurementJobFeatures::finishedEventHandler>()},
                 });
}

void DcMeasurementJobFeatures::removeEventHandlers(LinkJsonSession& session) { callbacks_.unregisterFrom(session); }

std::shared_ptr<const LiveDataHeader> DcMeasurementJobFeatures::getHeader() const {
    std::lock_guard lock(headerMutex_);
    return header_;
}

void DcMeasurementJobFeatures::headerEventHandler(const boost::json::object& event) {
    // The payload is read and the snapshot built before locking, so a throwing value_to leaves
    // header_ as it was, and the lock covers only the pointer swap.
    const auto read = boost::json::value_to<LiveDataHeader>(event.at("header"));
    auto header = std::make_shared<const LiveDataHeader>(read.getType(), read.getShortType(), read.getColumns());
    {
        std::lock_guard lock(headerMutex_);
        header_ = std::move(header);
    }
    // Notifying after the lock is released lets an observer call getHeader; std::mutex is not
    // recursive, so calling it under the lock would deadlock.
    notify(DcLiveDataUpdateKind::HEADER, emptyDcLiveDataRows());
}

void DcMeasurementJobFeatures::rowEventHandler(const boost::json::object& event) {
    auto rows = dcLiveDataRowsFromJson(event.at("data"));
    // The thrown system_error carries not_array or not_number, and no observer is called.
    if (!rows) throw boost::system::system_error(rows.error());
    notify(DcLiveDataUpdateKind::ROWS, *rows);
}

void DcMeasurementJobFeatures::finishedEventHandler(const boost::json::object&) {
    notify(DcLiveDataUpdateKind::FINISHED, emptyDcLiveDataRows());
}

void DcMeasurementJobFeatures::notify(DcLiveDataUpdateKind kind, const DcLiveDataRows& rows) const {
    // The update points at this object and at rows owned by the caller, which is why the rows may
    // not outlive the observer call.
    const DcLiveDataUpdate update{kind, this, &rows};
    // Observers run in vector order on the calling thread, and an exception from one propagates
    // and skips the rest.
    for (const auto& observer : observers_) {
        observer(update);
    }
}

}  // namespace quavel
