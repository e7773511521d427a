/*
 * Holds a DC measurement as a live-data header plus one track of doubles per column, kept together
 * in one Storage behind a shared pointer so that copies of a dataset share it. Getters hand out
 * references tied to that Storage through shareMember. append is the only method here that writes
 * into a Storage, and it goes through mutableStorage, which clones the Storage whenever another
 * owner holds it. fromBinaryPayload cuts a column-major payload into tracks. append matches
 * columns by URN, dimension and unit, pads unmatched ones with NaN and shifts the appended part of
 * track 0 as time.
 */
#include "datasets/dc_dataset.hpp"

#include "datasets/binary_payload.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <iostream>
#include <limits>
#include <stdexcept>
#include <utility>

namespace quavel {

namespace {

const Track kEmptyTrack;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// append treats two columns as the same when neither is less than the other, so fields other than
// these three play no part in matching.
bool columnLess(const ColumnHeader& a, const ColumnHeader& b) {
    if (a.getUrn() != b.getUrn()) return a.getUrn() < b.getUrn();
    if (a.getDimension() != b.getDimension()) return a.getDimension() < b.getDimension();
    return a.getUnit() < b.getUnit();
}

// Capacity for `needed` values: at least double the current one, so that repeated appends stay linear.
void growFor(Track& track, std::size_t needed) {
    // For example, a capacity of 100 with 120 needed reserves 200, while 250 needed reserves
    // exactly 250; nothing happens when the capacity already suffices.
    if (needed > track.capacity()) {
        track.reserve(std::max(needed, 2 * track.capacity()));
    }
}

}  // namespace

const TrackRef DcDataset::EMPTY_TRACK = shareStatic(kEmptyTrack);

// Allocates its own Storage rather than taking the shared empty one, so its first write needs no
// copy.
DcDataset::DcDataset() : storage_(std::make_shared<Storage>()) {}

DcDataset::DcDataset(const LiveDataHeader& header, const JobInfo& jobInfo, Tracks tracks)
    : DataSet(jobInfo), storage_(std::make_shared<Storage>(Storage{header, std::move(tracks)})) {}

namespace {
// Never changed: the shared-ownership count keeps it above one, so writers copy it first.
template <class Storage>
const std::shared_ptr<Storage>& emptyStorage() {
    // A function-local static is built once, even with concurrent first calls; callers copy the
    // pointer, which adds to its owner count.
    static const std::shared_ptr<Storage> empty = std::make_shared<Storage>();
    return empty;
}
}  // namespace

// A moved-from dataset is left empty.
DcDataset::DcDataset(DcDataset&& other) noexcept
    : DataSet(std::move(other)), storage_(std::exchange(other.storage_, emptyStorage<Storage>())) {}

DcDataset& DcDataset::operator=(DcDataset&& other) noexcept {
    if (this != &other) {
        DataSet::operator=(std::move(other));
        storage_ = std::exchange(other.storage_, emptyStorage<Storage>());
    }
    return *this;
}

// Example: 3 header columns and a payload holding 50 doubles give 16 rows, with column k read from
// double 16k onward and the last 2 doubles dropped. With no columns the payload is not read and
// every track stays empty.
DcDataset DcDataset::fromBinaryPayload(std::span<const std::byte> payload, const LiveDataHeader& header,
                                       const JobInfo& jobInfo) {
    const std::size_t columns = header.getNumberOfColumns();
    Tracks tracks(columns);
    if (columns > 0) {
        // Rows follow from the bytes present, so every block read below lies within the payload.
        const std::size_t rows = payload::doubleCount(payload) / columns;
        for (std::size_t k = 0; k < columns; ++k) {
            tracks[k] = payload::readDoubles(payload, k * rows, rows);
        }
    }
    return DcDataset(header, jobInfo, std::move(tracks));
}

// Copy-on-write: while any other owner holds the Storage (a copy of this dataset, or the shared
// empty Storage of a moved-from one), writes go to a fresh clone and the other owner keeps the old
// data. References to *storage_ taken before this call may name the old snapshot afterwards.
DcDataset::Storage& DcDataset::mutableStorage() {
    if (storage_.use_count() != 1) {
        storage_ = std::make_shared<Storage>(*storage_);
    } else {
        // Another thread may just have dropped its handle; its reads must happen before our writes.
        std::atomic_thread_fence(std::memory_order_acquire);
    }
    return *storage_;
}

// Uses the first column with that dimension; an unknown dimension, or a column past the last
// stored track, gives EMPTY_TRACK instead of an out-of-range read.
TrackRef DcDataset::getDcTrack(std::string_view dimension) const {
    const std::int64_t index = indexOfDimension(dimension);
    if (index < 0 || static_cast<std::size_t>(index) >= storage_->data.size()) {
        return EMPTY_TRACK;
    }
    return shareMember(storage_, storage_->data[static_cast<std::size_t>(index)]);
}

// Walks the tracks, not the columns, so header columns beyond the stored tracks are left out and a
// dataset without tracks yields an empty map.
std::map<std::string, TrackRef, std::less<>> DcDataset::getDcTracks() const {
    const auto& columns = storage_->header.getColumns();
    std::map<std::string, TrackRef, std::less<>> tracks;
    for (std::size_t i = 0; i < storage_->data.size(); ++i) {
        if (i >= columns.size()) {
            throw std::out_of_range("invalid vector subscript");
        }
        tracks.try_emplace(columns[i].getDimension(), shareMember(storage_, storage_->data[i]));
    }
    return tracks;
}

std::vector<std::string> DcDataset::getDcDimensions() const {
    const auto& columns = storage_->header.getColumns();
    std::vector<std::string> dimensions;
    dimensions.reserve(storage_->data.size());
    for (std::size_t i = 0; i < storage_->data.size(); ++i) {
        if (i >= columns.size()) {
            throw std::out_of_range("invalid vector subscript");
        }
        dimensions.push_back(columns[i].getDimension());
    }
    return dimensions;
}

std::uint64_t DcDataset::getRowCount() const {
    return storage_->data.empty() ? 0 : storage_->data.front().size();
}

// The start value is the first entry of track 0, the track that append shifts as time; it is NaN
// when there is no track or that track is empty.
DatasetInfo DcDataset::getInfo() const {
    const auto& data = storage_->data;
    const double first = data.empty() || data.front().empty() ? kNaN : data.front().front();
    return DatasetInfo{DatasetType::DC,      storage_->header.getType(), storage_->header.getShortType(),
                       getRowCount(),        first,                      getJobInfo()};
}

// The result is a position among the header's columns, and it may lie past the stored tracks.
std::int64_t DcDataset::indexOf(const ColumnHeader& column) const {
    const auto& columns = storage_->header.getColumns();
    const auto it = std::find(columns.begin(), columns.end(), column);
    return it == columns.end() ? -1 : static_cast<std::int64_t>(it - columns.begin());
}

std::int64_t DcDataset::indexOfDimension(std::string_view dimension) const {
    const auto& columns = storage_->header.getColumns();
    const auto it = std::find_if(columns.begin(), columns.end(),
                                 [&](const ColumnHeader& c) { return c.getDimension() == dimension; });
    return it == columns.end() ? -1 : static_cast<std::int64_t>(it - columns.begin());
}

std::int64_t DcDataset::indexOfUrn(std::string_view urn) const {
    const auto& columns = storage_->header.getColumns();
    const auto it =
        std::find_if(columns.begin(), columns.end(), [&](const ColumnHeader& c) { return c.getUrn() == urn; });
    return it == columns.end() ? -1 : static_cast<std::int64_t>(it - columns.begin());
}

// Example: a 3-column header with tracks of 5, 5 and 4 values is invalid, as is one with 2 tracks;
// no columns and no tracks is valid with 0 rows.
bool DcDataset::hasValidShape() const {
    const auto& data = storage_->data;
    if (data.size() != storage_->header.getNumberOfColumns()) {
        return false;
    }
    const std::size_t rows = getRowCount();
    return std::all_of(data.begin(), data.end(), [&](const Track& t) { return t.size() == rows; });
}

bool DcDataset::append(const DcDataset& toAppend, double timeOffset) {
    if (&toAppend == this) {
        // Appending from a copy: the copy shares the snapshot, so the merge below copies it
        // before writing and reads an unchanging source.
        const DcDataset copy(*this);
        return append(copy, timeOffset);
    }
    // An empty target simply becomes a copy of the other dataset, sharing its Storage and taking
    // its base DataSet state too; no shape check and no time shift apply.
    if (getRowCount() == 0) {
        *this = toAppend;
        return true;
    }
    if (!hasValidShape() || !toAppend.hasValidShape()) {
        std::cerr << "cannot append: the data does not have the shape its header describes" << std::endl;
        return false;
    }

    const Storage& mine = *storage_;
    const Storage& theirs = *toAppend.storage_;
    const auto& myColumns = mine.header.getColumns();
    const auto& theirColumns = theirs.header.getColumns();
    // n is at least 1 because of the empty case above, which time[n - 1] below relies on; m may be
    // 0, which only adds NaN-filled new columns.
    const std::size_t n = getRowCount();
    const std::size_t m = toAppend.getRowCount();

    // Match the columns first, nothing changes until the plan is complete. Sorting index lists
    // stably keeps equal columns in header order, so a column listed twice on both sides matches
    // occurrence by occurrence and every track keeps one value per row.
    const auto sortedPositions = [](const std::vector<ColumnHeader>& columns) {
        std::vector<std::size_t> positions(columns.size());
        for (std::size_t i = 0; i < positions.size(); ++i) positions[i] = i;
        std::stable_sort(positions.begin(), positions.end(),
                         [&](std::size_t a, std::size_t b) { return columnLess(columns[a], columns[b]); });
        return positions;
    };
    const std::vector<std::size_t> mineSorted = sortedPositions(myColumns);
    const std::vector<std::size_t> theirsSorted = sortedPositions(theirColumns);
    std::vector<std::ptrdiff_t> sourceOf(myColumns.size(), -1);  // their track for each of my tracks
    std::vector<std::size_t> onlyTheirs;                          // in sorted column order
    {
        std::size_t i = 0;
        std::size_t j = 0;
        // Merge walk over both sorted lists. Example: mine sorted A, B and theirs B, C: A stays at
        // -1 and is padded later, B pairs with B, and C goes to onlyTheirs. With mine B, B and
        // theirs B, only the first B pairs.
        while (i < mineSorted.size() || j < theirsSorted.size()) {
            if (j == theirsSorted.size() ||
                (i < mineSorted.size() && columnLess(myColumns[mineSorted[i]], theirColumns[theirsSorted[j]]))) {
                ++i;
            } else if (i == mineSorted.size() ||
                       columnLess(theirColumns[theirsSorted[j]], myColumns[mineSorted[i]])) {
                onlyTheirs.push_back(theirsSorted[j++]);
            } else {
                sourceOf[mineSorted[i++]] = static_cast<std::ptrdiff_t>(theirsSorted[j++]);
            }
        }
    }

    // Everything that allocates happens before the first change.
    std::vector<ColumnHeader> newColumns = myColumns;
    Tracks newTracks;
    newTracks.reserve(onlyTheirs.size());
    for (const std::size_t j : onlyTheirs) {
        newColumns.push_back(theirColumns[j]);
        Track track;
        track.reserve(n + m);
        // Example: n of 3 and their track 7, 8 give NaN, NaN, NaN, 7, 8.
        track.assign(n, kNaN);
        track.insert(track.end(), theirs.data[j].begin(), theirs.data[j].end());
        newTracks.push_back(std::move(track));
    }
    std::string type = mine.header.getType() != theirs.header.getType() ? std::string("DC Combined")
                                                                        : mine.header.getType();
    std::string shortType =
        mine.header.getShortType() != theirs.header.getShortType() ? std::string("DC") : mine.header.getShortType();
    LiveDataHeader newHeader(std::move(type), std::move(shortType), std::move(newColumns));

    // `mine` may name the old snapshot after this call and is not read again.
    Storage& target = mutableStorage();  // `theirs` is another dataset's snapshot and stays readable
    for (Track& track : target.data) {
        growFor(track, n + m);
    }
    target.data.reserve(target.data.size() + newTracks.size());
    addIncludedDatasets(toAppend);

    // From here on nothing allocates.
    for (std::size_t i = 0; i < target.data.size(); ++i) {
        Track& track = target.data[i];
        if (sourceOf[i] >= 0) {
            const Track& source = theirs.data[static_cast<std::size_t>(sourceOf[i])];
            track.insert(track.end(), source.begin(), source.end());
        } else {
            track.insert(track.end(), m, kNaN);
        }
    }
    for (Track& track : newTracks) {
        target.data.push_back(std::move(track));
    }
    target.header = std::move(newHeader);

    Track& time = target.data.front();
    // Example: my times 0, 1, 2, their times 0, 0.5 and an offset of 0.1 give a shift of 2.1, so
    // the appended times become 2.1 and 2.6. A NaN-padded track 0 stays NaN.
    const double shift = time[n - 1] + timeOffset;
    for (std::size_t r = n; r < time.size(); ++r) {
        time[r] = shift + time[r];
    }
    return true;
}

}  // namespace quavel
