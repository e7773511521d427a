/*
 * Merges the rows of another EIS dataset into this one and checks that a dataset's stored tracks
 * match the shape its header describes. append first validates both datasets, then builds a plan
 * of every target-and-source track pair by position, so a refusal leaves the data untouched. Only
 * after that does it take sole ownership of the storage through mutableStorage, reserve space,
 * copy values and waves, and shift the appended times and wave ids. Every exit path calls
 * rebuildHelpers, so the helper maps reflect the storage whatever the outcome.
 */
#include "datasets/eis_dataset.hpp"

#include <algorithm>
#include <cmath>
#include <iostream>

namespace quavel {

namespace {

// True when the group has an entry for each header, each entry has a track per column, and every
// track, including any extra entries or tracks, holds exactly `rows` values.
template <class Group>
bool groupHasShape(const Group& group, const std::vector<std::vector<ColumnHeader>>& columns, std::size_t rows) {
    if (group.size() < columns.size()) {
        return false;
    }
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (group[i].size() < columns[i].size()) {
            return false;
        }
    }
    return std::all_of(group.begin(), group.end(), [&](const Tracks& entry) {
        return std::all_of(entry.begin(), entry.end(), [&](const Track& t) { return t.size() == rows; });
    });
}

// One column list per header, in header order, to line up with the stored entries by index.
template <class Headers>
std::vector<std::vector<ColumnHeader>> columnsOf(const Headers& headers) {
    std::vector<std::vector<ColumnHeader>> columns;
    columns.reserve(headers.size());
    for (const auto& h : headers) columns.push_back(h.getColumns());
    return columns;
}

// One track of this dataset and the track of the other dataset whose values it receives.
struct TrackPair {
    Track* target;
    const Track* source;
};

// Position of the first equal column, or columns.size() when there is none; callers test for that
// end value.
std::size_t columnIndex(const std::vector<ColumnHeader>& columns, const ColumnHeader& column) {
    return static_cast<std::size_t>(std::find(columns.begin(), columns.end(), column) - columns.begin());
}

}  // namespace

bool EisDataset::hasValidShape() const {
    const Storage& s = *storage_;
    const LiveDataHeaderEis& h = s.header;
    const std::size_t rows = s.rowCount;
    const auto& meta = h.getMetaDataHeader();
    if (s.meta.size() < meta.size() ||
        !std::all_of(s.meta.begin(), s.meta.end(), [&](const Track& t) { return t.size() == rows; })) {
        return false;
    }
    if (!groupHasShape(s.impedances, columnsOf(h.getImpedancesHeaders()), rows) ||
        !groupHasShape(s.paths, columnsOf(h.getPathsDataHeaders()), rows) ||
        !groupHasShape(s.asyncPaths, columnsOf(h.getAsyncPathsDataHeaders()), rows) ||
        !groupHasShape(s.potentiostats, columnsOf(h.getPotentiostatsDataHeaders()), rows)) {
        return false;
    }
    // Waves are stored per synchronous path, so there must be at least one wave list for each path
    // header.
    if (s.waves.size() < h.getPathsDataHeaders().size()) {
        return false;
    }
    return std::all_of(s.waves.begin(), s.waves.end(), [&](const TrackWave& w) { return w.size() <= rows; });
}

// Each track here takes one source track, found by equal column header and not by position, so the
// other dataset may order its columns differently.
bool EisDataset::append(const EisDataset& toAppend, double timeOffset) {
    if (&toAppend == this) {
        // Appending from a copy: it shares the snapshot, which the merge then copies before writing.
        const EisDataset copy(*this);
        return append(copy, timeOffset);
    }
    const Storage& theirs = *toAppend.storage_;
    // An empty source leaves this dataset unchanged and reports false.
    if (theirs.rowCount == 0 || theirs.meta.empty()) {
        rebuildHelpers();
        return false;
    }
    // A dataset without meta tracks has nothing to merge into: also when the layouts compare
    // equal (both without impedances, paths and potentiostats) it becomes a copy, rather than
    // reporting success while dropping every row.
    const bool nothingToMergeInto = storage_->rowCount == 0 && storage_->meta.empty();
    // On a layout mismatch, or when this dataset has neither rows nor meta tracks, it can only
    // become a copy of the other. That happens only if it has no rows yet; otherwise the append is
    // refused.
    if (!(storage_->header == theirs.header) || nothingToMergeInto) {
        rebuildHelpers();
        if (storage_->rowCount > 0) {
            return false;
        }
        *this = toAppend;
        return true;
    }
    if (!hasValidShape() || !toAppend.hasValidShape()) {
        std::cerr << "cannot append: the data does not have the shape its header describes" << std::endl;
        rebuildHelpers();
        return false;
    }

    // Plan the whole merge by positions before anything changes: every track of this dataset must
    // find its counterpart, or the append is refused and the dataset stays as it is.
    struct Pair {
        std::size_t group;  // 0 meta, 1 impedances, 2 paths, 3 async paths, 4 potentiostats
        std::size_t entry;
        std::size_t track;
        std::size_t sourceEntry;
        std::size_t sourceTrack;
    };
    // Each entry names its group by the numbers listed in the struct. For example, {2, 1, 3, 0, 3}
    // sends their path 0, track 3 into my path 1, track 3.
    std::vector<Pair> plan;
    std::vector<std::pair<std::size_t, std::size_t>> wavePlan;  // my path, their path
    bool matched = true;
    const LiveDataHeaderEis& mine = storage_->header;
    const LiveDataHeaderEis& other = theirs.header;

    // Finds each of my columns among theirs; a missing column clears `matched` and ends planning
    // for this entry.
    const auto planColumns = [&](std::size_t group, std::size_t entry, std::size_t sourceEntry,
                                 const std::vector<ColumnHeader>& columns,
                                 const std::vector<ColumnHeader>& sourceColumns, std::size_t storedTracks) {
        // Stored tracks without a column would keep their length; they count as a mismatch too.
        if (storedTracks > columns.size()) {
            matched = false;
            return;
        }
        for (std::size_t j = 0; j < columns.size(); ++j) {
            const std::size_t source = columnIndex(sourceColumns, columns[j]);
            if (source == sourceColumns.size()) {
                matched = false;
                return;
            }
            plan.push_back(Pair{group, entry, j, sourceEntry, source});
        }
    };
    // Matches each of my headers to the first of theirs with the same identity. Only the path
    // group (2) also pairs wave lists, because waves belong to synchronous paths.
    const auto planEntries = [&](std::size_t group, const auto& myHeaders, const auto& theirHeaders,
                                 const std::vector<Tracks>& myTracks, auto sameIdentity) {
        for (std::size_t i = 0; i < myHeaders.size() && matched; ++i) {
            const auto it = std::find_if(theirHeaders.begin(), theirHeaders.end(),
                                         [&](const auto& h) { return sameIdentity(myHeaders[i], h); });
            if (it == theirHeaders.end()) {
                matched = false;
                return;
            }
            const std::size_t source = static_cast<std::size_t>(it - theirHeaders.begin());
            planColumns(group, i, source, myHeaders[i].getColumns(), it->getColumns(), myTracks[i].size());
            if (group == 2) {
                wavePlan.emplace_back(i, source);
            }
        }
        if (myTracks.size() > myHeaders.size()) {
            matched = false;  // entries without a header would keep their length
        }
    };
    // Impedances are identified by their numerator and denominator paths; their columns are then
    // matched one by one in planColumns.
    const auto sameImpedance = [](const ImpedanceDataHeader& a, const ImpedanceDataHeader& b) {
        return a.getNumeratorPath() == b.getNumeratorPath() && a.getDenominatorPath() == b.getDenominatorPath();
    };
    const auto sameUriAndColumns = [](const auto& a, const auto& b) {
        return a.getUri() == b.getUri() && a.getColumns() == b.getColumns();
    };
    // Meta has one entry, so entry and source entry are both 0. Later groups run only while
    // everything so far has matched.
    planColumns(0, 0, 0, mine.getMetaDataHeader(), other.getMetaDataHeader(), storage_->meta.size());
    if (matched) planEntries(1, mine.getImpedancesHeaders(), other.getImpedancesHeaders(), storage_->impedances, sameImpedance);
    if (matched) planEntries(2, mine.getPathsDataHeaders(), other.getPathsDataHeaders(), storage_->paths, sameUriAndColumns);
    if (matched) planEntries(3, mine.getAsyncPathsDataHeaders(), other.getAsyncPathsDataHeaders(), storage_->asyncPaths, sameUriAndColumns);
    if (matched) planEntries(4, mine.getPotentiostatsDataHeaders(), other.getPotentiostatsDataHeaders(), storage_->potentiostats, sameUriAndColumns);
    if (!matched) {
        std::cerr << "header mismatch" << std::endl;
        rebuildHelpers();
        return false;
    }

    const std::size_t rows = storage_->rowCount;
    // Wave count before the merge, taken from the first path only; it becomes the offset for the
    // appended wave ids.
    const std::size_t waveCount = storage_->waves.empty() ? 0 : storage_->waves.front().size();
    const bool typesDiffer = mine.getType() != other.getType();
    const bool shortTypesDiffer = mine.getShortType() != other.getShortType();
    LiveDataHeaderEis header = mine;
    // Differing types are not rejected: the merged header is renamed to a combined type. Types
    // equal on both sides keep their names.
    if (typesDiffer || shortTypesDiffer) {
        header = LiveDataHeaderEis(typesDiffer ? std::string("EIS Combined") : mine.getType(),
                                   shortTypesDiffer ? std::string("EIS") : mine.getShortType(),
                                   mine.getMetaDataHeader(), mine.getImpedancesHeaders(), mine.getPathsDataHeaders(),
                                   mine.getAsyncPathsDataHeaders(), mine.getPotentiostatsDataHeaders());
    }

    // Summaries first, taken before anything merges; then the storage this dataset alone owns.
    addIncludedDatasets(toAppend);
    Storage& s = mutableStorage();  // `theirs` belongs to the other dataset and stays as it is
    const auto trackOf = [](auto& storage, std::size_t group, std::size_t entry, std::size_t track) -> auto& {
        switch (group) {
            case 0: return storage.meta[track];
            case 1: return storage.impedances[entry][track];
            case 2: return storage.paths[entry][track];
            case 3: return storage.asyncPaths[entry][track];
            default: return storage.potentiostats[entry][track];
        }
    };
    const auto grow = [](auto& list, std::size_t needed) {
        // Reserves at least double the current capacity, so repeated appends reallocate rarely.
        // For example, capacity 100 and 120 needed reserves 200.
        if (needed > list.capacity()) list.reserve(std::max(needed, 2 * list.capacity()));
    };
    // Reserving happens before any insert, so an allocation failure is likely to throw while no
    // track has been extended yet.
    for (const Pair& p : plan) {
        grow(trackOf(s, p.group, p.entry, p.track), rows + theirs.rowCount);
    }
    for (const auto& [mineIndex, theirIndex] : wavePlan) {
        grow(s.waves[mineIndex], s.waves[mineIndex].size() + theirs.waves[theirIndex].size());
    }
    // The merged header replaces the old one only now, after the plan has been fully validated.
    s.header = std::move(header);
    for (const Pair& p : plan) {
        Track& target = trackOf(s, p.group, p.entry, p.track);
        // trackOf takes `theirs` by const reference here, so it returns a const track from the
        // other dataset's storage.
        const Track& source = trackOf(theirs, p.group, p.sourceEntry, p.sourceTrack);
        target.insert(target.end(), source.begin(), source.end());
    }
    for (const auto& [mineIndex, theirIndex] : wavePlan) {
        const TrackWave& source = theirs.waves[theirIndex];
        // Appended waves go after the existing ones, so their indices start at the old wave count.
        s.waves[mineIndex].insert(s.waves[mineIndex].end(), source.begin(), source.end());
    }

    if (s.timeIndex && rows > 0) {
        Track& time = s.meta[*s.timeIndex];
        // Appended times continue from this dataset's last time plus the offset. For example, a
        // last time of 10 with offset 0.5 turns an appended 2 into 12.5.
        const double shift = timeOffset + time[rows - 1];
        for (std::size_t r = rows; r < time.size(); ++r) time[r] = shift + time[r];
    }
    // Appended wave ids move past the existing waves. With 5 waves, an id of 0 becomes 5, while
    // ids that round below 0 are left as they are.
    if (s.waveIdIndex && waveCount > 0) {
        Track& ids = s.meta[*s.waveIdIndex];
        for (std::size_t r = rows; r < ids.size(); ++r) {
            if (std::round(ids[r]) >= 0.0) ids[r] = static_cast<double>(waveCount) + ids[r];
        }
    }
    // The row count is taken from the first meta track, which every planned meta column extended
    // by the other dataset's row count.
    s.rowCount = s.meta.empty() ? 0 : s.meta.front().size();
    rebuildHelpers();
    return true;
}

}  // namespace quavel
