/*
 * Holds an EIS measurement: a header plus groups of tracks for impedances, paths with their waves,
 * asynchronous paths, potentiostats and per-row meta data, in one Storage that copies share. The
 * constructor finds the meta columns by dimension and adds wave id and size columns for data
 * recorded without them. It then builds helper objects that look up impedances, paths and
 * potentiostats by name, dimensions or URI, each holding references into the Storage.
 * mutableStorage drops those helpers before any write, so the lookups return the INVALID_
 * sentinels until rebuildHelpers runs again.
 */
#include "datasets/eis_dataset.hpp"

#include "datasets/binary_payload.hpp"
#include "datasets/track_names.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <unordered_map>

namespace quavel {

namespace {

// These back the EMPTY_ sentinels below; the sentinels are defined later in this file and so are
// initialized after these.
const Track kEmptyTrack;
const TrackWave kEmptyTrackWave;

// Gives EMPTY_TRACK rather than a null reference for an unknown name, so callers can dereference
// the result directly, as the impedance calculations below do.
template <class Map>
TrackRef findTrack(const Map& tracks, std::string_view name) {
    const auto it = tracks.find(name);
    return it == tracks.end() ? EisDataset::EMPTY_TRACK : it->second;
}

bool sameColumns(const std::vector<ColumnHeader>& a, const std::vector<ColumnHeader>& b) {
    return a == b;
}

}  // namespace

const TrackRef EisDataset::EMPTY_TRACK = shareStatic(kEmptyTrack);
const TrackWaveRef EisDataset::EMPTY_TRACKWAVE = shareStatic(kEmptyTrackWave);
const std::vector<std::complex<double>> EisDataset::EMPTY_COMPLEX_TRACK;
const std::map<double, std::complex<double>> EisDataset::EMPTY_SPECTRA;
// The invalid impedance carries an empty frequency track, so its calculated spectra come out
// empty.
const EisDataset::ImpedanceRef EisDataset::INVALID_IMPEDANCE_DATA =
    std::make_shared<const ImpedanceData>(ImpedanceData{{}, {}, {}, {}, shareStatic(kEmptyTrack)});
const EisDataset::PathRef EisDataset::INVALID_PATH =
    std::make_shared<const PathData>(PathData{{}, {}, shareStatic(kEmptyTrackWave), {}});
const EisDataset::PotentiostatRef EisDataset::INVALID_POTENTIOSTAT =
    std::make_shared<const PotentiostatData>(PotentiostatData{{}, {}});

// Impedances compare by their numerator and denominator paths only; paths, async paths and
// potentiostats compare by URI and columns. Every list must also have the same length. Job types
// and the meta header play no part.
bool operator==(const LiveDataHeaderEis& a, const LiveDataHeaderEis& b) {
    const auto& ai = a.getImpedancesHeaders();
    const auto& bi = b.getImpedancesHeaders();
    const auto pathsEqual = [](const std::vector<PathDataHeader>& x, const std::vector<PathDataHeader>& y) {
        return std::equal(x.begin(), x.end(), y.begin(), y.end(), [](const PathDataHeader& p, const PathDataHeader& q) {
            return p.getUri() == q.getUri() && sameColumns(p.getColumns(), q.getColumns());
        });
    };
    return std::equal(ai.begin(), ai.end(), bi.begin(), bi.end(),
                      [](const ImpedanceDataHeader& p, const ImpedanceDataHeader& q) {
                          return p.getNumeratorPath() == q.getNumeratorPath() &&
                                 p.getDenominatorPath() == q.getDenominatorPath();
                      }) &&
           pathsEqual(a.getPathsDataHeaders(), b.getPathsDataHeaders()) &&
           pathsEqual(a.getAsyncPathsDataHeaders(), b.getAsyncPathsDataHeaders()) &&
           std::equal(a.getPotentiostatsDataHeaders().begin(), a.getPotentiostatsDataHeaders().end(),
                      b.getPotentiostatsDataHeaders().begin(), b.getPotentiostatsDataHeaders().end(),
                      [](const PotentiostatDataHeader& p, const PotentiostatDataHeader& q) {
                          return p.getUri() == q.getUri() && sameColumns(p.getColumns(), q.getColumns());
                      });
}

// --- helper objects ---------------------------------------------------------------------------

TrackRef EisDataset::ImpedanceData::getTrack(std::string_view name) const {
    return findTrack(tracks, name);
}

// Example: a magnitude of 2 and a phase of pi/2 give about 0 + 2i, since cos and sin take the
// phase in radians. If either track is missing, or the two differ in length, the result is empty.
std::vector<std::complex<double>> EisDataset::ImpedanceData::getCalculatedComplexImpedanceTrack() const {
    const TrackRef phase = getTrack(TrackNames::PHASE);
    const TrackRef magnitude = getTrack(TrackNames::IMPEDANCE_ABSOLUTE);
    if (phase->empty() || magnitude->empty() || phase->size() != magnitude->size()) {
        return {};
    }
    // Computed directly rather than by std::polar, which is undefined for the negative, NaN and
    // infinite magnitudes that real data contains.
    std::vector<std::complex<double>> result(phase->size());
    for (std::size_t i = 0; i < result.size(); ++i) {
        const double m = (*magnitude)[i];
        const double p = (*phase)[i];
        result[i] = std::complex<double>(m * std::cos(p), m * std::sin(p));
    }
    return result;
}

std::map<double, std::complex<double>> EisDataset::ImpedanceData::getCalculatedSpectra() const {
    const std::vector<std::complex<double>> values = getCalculatedComplexImpedanceTrack();
    // The result is empty when the frequencies do not line up one to one with the computed values.
    if (frequencies->empty() || values.size() != frequencies->size()) {
        return {};
    }
    std::map<double, std::complex<double>> spectra;
    for (std::size_t i = 0; i < values.size(); ++i) {
        const double frequency = (*frequencies)[i];
        if (std::isnan(frequency)) {
            continue;  // NaN has no place in an ordered map
        }
        // A repeated frequency keeps the value of its last row: frequencies 10, 10 give one entry
        // holding the second value.
        spectra.insert_or_assign(frequency, values[i]);
    }
    return spectra;
}

TrackRef EisDataset::PathData::getTrack(std::string_view name) const {
    return findTrack(tracks, name);
}

TrackRef EisDataset::PathData::getDcTrack() const {
    return getTrack(TrackNames::DC);
}

// Returns the first impedance, in the map's iteration order, that names the dimension as numerator
// or denominator.
EisDataset::ImpedanceRef EisDataset::PathData::getImpedanceDataByDimension(std::string_view dimension) const {
    for (const auto& [key, data] : impedances) {
        if (key.first == dimension || key.second == dimension) {
            return data;
        }
    }
    return INVALID_IMPEDANCE_DATA;
}

EisDataset::ImpedanceRef EisDataset::PathData::getFirstImpedanceData() const {
    return impedances.empty() ? INVALID_IMPEDANCE_DATA : impedances.begin()->second;
}

TrackRef EisDataset::PotentiostatData::getTrack(std::string_view name) const {
    return findTrack(tracks, name);
}

// --- construction -----------------------------------------------------------------------------

EisDataset::EisDataset() : storage_(std::make_shared<Storage>()) {}

// Order matters here. cacheMetaIndexes must run before addLegacyWaveColumns, which checks the
// cached wave indexes. rebuildHelpers comes last because it reads the frequency index and the
// final header.
EisDataset::EisDataset(LiveDataHeaderEis header, std::vector<Tracks> impedanceData, std::vector<Tracks> pathData,
                       std::vector<TrackWave> waves, std::vector<Tracks> asyncPathData,
                       std::vector<Tracks> potentiostatData, Tracks metaData, const JobInfo& jobInfo)
    : DataSet(jobInfo),
      storage_(std::make_shared<Storage>(Storage{std::move(header), std::move(impedanceData), std::move(pathData),
                                                 std::move(waves), std::move(asyncPathData),
                                                 std::move(potentiostatData), std::move(metaData), 0, {}, {}, {}, {}, {}})) {
    // The row count is the length of the first meta track, or 0 without meta data.
    storage_->rowCount = storage_->meta.empty() ? 0 : storage_->meta.front().size();
    cacheMetaIndexes();
    addLegacyWaveColumns();
    rebuildHelpers();
}

namespace {
// Never changed: the shared-ownership count keeps it above one, so writers copy it first.
template <class Storage>
const std::shared_ptr<Storage>& emptyStorage() {
    static const std::shared_ptr<Storage> empty = std::make_shared<Storage>();
    return empty;
}
}  // namespace

// A moved-from dataset is left empty.
EisDataset::EisDataset(EisDataset&& other) noexcept
    : DataSet(std::move(other)),
      storage_(std::exchange(other.storage_, emptyStorage<Storage>())),
      impedances_(std::move(other.impedances_)),
      paths_(std::move(other.paths_)),
      potentiostats_(std::move(other.potentiostats_)) {
    // A moved-from container is left valid but unspecified; clearing it keeps the source's helpers
    // consistent with the empty Storage it now holds.
    other.impedances_.clear();
    other.paths_.clear();
    other.potentiostats_.clear();
}

EisDataset& EisDataset::operator=(EisDataset&& other) noexcept {
    if (this != &other) {
        DataSet::operator=(std::move(other));
        storage_ = std::exchange(other.storage_, emptyStorage<Storage>());
        impedances_ = std::move(other.impedances_);
        paths_ = std::move(other.paths_);
        potentiostats_ = std::move(other.potentiostats_);
        other.impedances_.clear();
        other.paths_.clear();
        other.potentiostats_.clear();
    }
    return *this;
}

// Each index names the first meta header column with that dimension, or stays empty. It may still
// point past the stored meta tracks, which metaTrackAt checks.
void EisDataset::cacheMetaIndexes() {
    Storage& s = *storage_;
    const auto find = [&](std::string_view dimension) -> std::optional<std::size_t> {
        const auto& columns = s.header.getMetaDataHeader();
        for (std::size_t i = 0; i < columns.size(); ++i) {
            if (columns[i].getDimension() == dimension) {
                return i;
            }
        }
        return std::nullopt;
    };
    s.frequencyIndex = find(TrackNames::FREQUENCY);
    s.periodsIndex = find(TrackNames::PERIODS);
    s.timeIndex = find(TrackNames::TIME);
    s.waveIdIndex = find(TrackNames::WAVE_ID);
    s.waveSizeIndex = find(TrackNames::WAVE_SIZE);
}

// Data recorded before the wave columns existed has one wave per row in its first path with waves.
void EisDataset::addLegacyWaveColumns() {
    Storage& s = *storage_;
    // Data that already has either wave column is left as it is.
    if (s.waveIdIndex || s.waveSizeIndex) {
        return;
    }
    const auto withWaves =
        std::find_if(s.waves.begin(), s.waves.end(), [](const TrackWave& list) { return !list.empty(); });
    // Meta tracks must match the meta header one to one, so that the two tracks pushed below land
    // at the indexes recorded for their new columns.
    if (withWaves == s.waves.end() || s.meta.size() != s.header.getMetaDataHeader().size()) {
        return;
    }
    const std::size_t rows = s.rowCount;
    Track ids(rows);
    Track sizes(rows);
    // Example: 4 rows and a first path with 3 waves of 5, 5 and 6 values give ids 0, 1, 2, -1 and
    // sizes 5, 5, 6, 0.
    for (std::size_t i = 0; i < rows; ++i) {
        const bool hasWave = i < withWaves->size();
        ids[i] = hasWave ? static_cast<double>(i) : -1.0;
        sizes[i] = hasWave ? static_cast<double>((*withWaves)[i].size()) : 0.0;
    }
    std::vector<ColumnHeader> meta = s.header.getMetaDataHeader();
    meta.emplace_back(std::string(TrackNames::WAVE_ID), std::string(), std::string());
    s.waveIdIndex = meta.size() - 1;
    meta.emplace_back(std::string(TrackNames::WAVE_SIZE), std::string(), std::string());
    s.waveSizeIndex = meta.size() - 1;
    // The header is rebuilt with the longer meta list and every other part unchanged.
    s.header = LiveDataHeaderEis(s.header.getType(), s.header.getShortType(), std::move(meta),
                                 s.header.getImpedancesHeaders(), s.header.getPathsDataHeaders(),
                                 s.header.getAsyncPathsDataHeaders(), s.header.getPotentiostatsDataHeaders());
    s.meta.push_back(std::move(ids));
    s.meta.push_back(std::move(sizes));
}

void EisDataset::rebuildHelpers() {
    // Starting from empty maps means a rebuild keeps no helper that points into an earlier
    // snapshot.
    impedances_.clear();
    paths_.clear();
    potentiostats_.clear();
    const Storage& s = *storage_;
    const LiveDataHeaderEis& header = s.header;

    // Maps each path URI to its path name, with synchronous paths entered first and the first name
    // winning. resolve passes an unknown URI through unchanged.
    std::unordered_map<std::string, std::string> nameOfUri;
    for (const auto& path : header.getPathsDataHeaders()) nameOfUri.try_emplace(path.getUri(), path.getName());
    for (const auto& path : header.getAsyncPathsDataHeaders()) nameOfUri.try_emplace(path.getUri(), path.getName());
    const auto resolve = [&](const std::string& uri) -> const std::string& {
        const auto it = nameOfUri.find(uri);
        return it == nameOfUri.end() ? uri : it->second;
    };

    // Tracks by dimension; a column's track is the one at the position of its first equal column.
    const auto trackMap = [&](const std::vector<ColumnHeader>& columns, const std::vector<Tracks>& group,
                              std::size_t entry) {
        TrackMap tracks;
        for (const ColumnHeader& column : columns) {
            // A repeated column gets the track of its first occurrence, and try_emplace keeps the
            // first column of each dimension. A track the group does not hold becomes EMPTY_TRACK.
            const std::size_t position =
                static_cast<std::size_t>(std::find(columns.begin(), columns.end(), column) - columns.begin());
            const bool stored = entry < group.size() && position < group[entry].size();
            tracks.try_emplace(column.getDimension(),
                               stored ? shareMember(storage_, group[entry][position]) : EMPTY_TRACK);
        }
        return tracks;
    };
    // Every impedance shares this one frequency meta track, which is EMPTY_TRACK when there is
    // none.
    const TrackRef frequencies = metaTrackAt(s.frequencyIndex);
    const auto makeImpedance = [&](std::size_t i) {
        const ImpedanceDataHeader& h = header.getImpedancesHeaders()[i];
        return std::make_shared<const ImpedanceData>(ImpedanceData{resolve(h.getNumeratorPath()),
                                                                   resolve(h.getDenominatorPath()),
                                                                   h.getImpedanceName(),
                                                                   trackMap(h.getColumns(), s.impedances, i),
                                                                   frequencies});
    };

    std::vector<ImpedanceRef> allImpedances;
    for (std::size_t i = 0; i < header.getImpedancesHeaders().size(); ++i) {
        ImpedanceRef impedance = makeImpedance(i);
        // Keyed by the resolved numerator and denominator names. A repeated pair keeps its first
        // impedance here, while allImpedances keeps them all.
        impedances_.try_emplace(ImpedanceKey{impedance->numeratorDimension, impedance->denominatorDimension},
                                impedance);
        allImpedances.push_back(std::move(impedance));
    }

    for (std::size_t i = 0; i < header.getPotentiostatsDataHeaders().size(); ++i) {
        const PotentiostatDataHeader& h = header.getPotentiostatsDataHeaders()[i];
        potentiostats_.try_emplace(h.getUri(), std::make_shared<const PotentiostatData>(PotentiostatData{
                                                   h.getUri(), trackMap(h.getColumns(), s.potentiostats, i)}));
    }

    // Path k takes its waves from wave list k, plus every impedance that names the path on either
    // side.
    for (std::size_t k = 0; k < header.getPathsDataHeaders().size(); ++k) {
        const PathDataHeader& h = header.getPathsDataHeaders()[k];
        ImpedanceMap used;
        for (const ImpedanceRef& impedance : allImpedances) {
            if (impedance->numeratorDimension == h.getName() || impedance->denominatorDimension == h.getName()) {
                used.try_emplace(ImpedanceKey{impedance->numeratorDimension, impedance->denominatorDimension},
                                 impedance);
            }
        }
        TrackWaveRef waves = k < s.waves.size() ? shareMember(storage_, s.waves[k]) : EMPTY_TRACKWAVE;
        paths_.try_emplace(h.getName(), std::make_shared<const PathData>(PathData{
                                            h.getName(), trackMap(h.getColumns(), s.paths, k), std::move(waves),
                                            std::move(used)}));
    }

    for (std::size_t k = 0; k < header.getAsyncPathsDataHeaders().size(); ++k) {
        const PathDataHeader& h = header.getAsyncPathsDataHeaders()[k];
        // An async path whose URI belongs to a synchronous path resolves to that path's name and
        // is skipped, so the synchronous entry keeps its waves and impedances. Async paths get no
        // waves and no impedances.
        const std::string& key = resolve(h.getUri());
        if (paths_.contains(key)) {
            continue;
        }
        paths_.try_emplace(key, std::make_shared<const PathData>(PathData{
                                    key, trackMap(h.getColumns(), s.asyncPaths, k), EMPTY_TRACKWAVE, {}}));
    }
}

// Clears the helpers first because they reference the Storage that is about to be written or
// replaced; the lookups below find nothing until rebuildHelpers runs.
EisDataset::Storage& EisDataset::mutableStorage() {
    impedances_.clear();
    paths_.clear();
    potentiostats_.clear();
    if (storage_.use_count() != 1) {
        storage_ = std::make_shared<Storage>(*storage_);
    } else {
        // Another thread may just have dropped its handle; its reads must happen before our writes.
        std::atomic_thread_fence(std::memory_order_acquire);
    }
    return *storage_;
}

// --- accessors --------------------------------------------------------------------------------

std::uint64_t EisDataset::getRowCount() const {
    return storage_->rowCount;
}

DatasetInfo EisDataset::getInfo() const {
    const TrackRef times = getTimes();
    return DatasetInfo{DatasetType::AC,
                       storage_->header.getType(),
                       storage_->header.getShortType(),
                       storage_->rowCount,
                       times->empty() ? std::numeric_limits<double>::quiet_NaN() : times->front(),
                       getJobInfo()};
}

// A missing index, or one past the stored meta tracks, gives EMPTY_TRACK.
TrackRef EisDataset::metaTrackAt(const std::optional<std::size_t>& index) const {
    if (!index || *index >= storage_->meta.size()) {
        return EMPTY_TRACK;
    }
    return shareMember(storage_, storage_->meta[*index]);
}

TrackRef EisDataset::getMetaColumn(std::size_t index) const {
    return metaTrackAt(index);
}

// Without a wave id column, or for a row past it, the row number itself is the id, which matches
// one wave per row. A stored id for which roundedId gives no value yields -1.
std::int64_t EisDataset::getWaveIdForRow(std::uint64_t row) const {
    const TrackRef ids = getWaveIds();
    if (!storage_->waveIdIndex || row >= ids->size()) {
        return static_cast<std::int64_t>(row);
    }
    return payload::roundedId((*ids)[row]).value_or(-1);
}

// Unknown path indexes, and ids that are negative or out of range, give EMPTY_TRACK.
TrackRef EisDataset::getWaveForRow(std::size_t pathIndex, std::uint64_t row) const {
    if (pathIndex >= storage_->waves.size()) {
        return EMPTY_TRACK;
    }
    const TrackWave& waves = storage_->waves[pathIndex];
    const std::int64_t id = getWaveIdForRow(row);
    if (id < 0 || static_cast<std::uint64_t>(id) >= waves.size()) {
        return EMPTY_TRACK;
    }
    return shareMember(storage_, waves[static_cast<std::size_t>(id)]);
}

// Goes through the path helpers, so it finds nothing between mutableStorage and rebuildHelpers.
// INVALID_PATH has no waves, so an unknown dimension gives EMPTY_TRACK. The result shares
// ownership with the path's wave list.
TrackRef EisDataset::getWaveForRowByDimension(std::string_view dimension, std::uint64_t row) const {
    const PathRef path = getPathData(dimension);
    const std::int64_t id = getWaveIdForRow(row);
    if (id < 0 || static_cast<std::uint64_t>(id) >= path->waves->size()) {
        return EMPTY_TRACK;
    }
    return TrackRef(path->waves, &(*path->waves)[static_cast<std::size_t>(id)]);
}

// Keys come in the map's iteration order, the same order getImpedancesNames uses.
std::vector<EisDataset::ImpedanceKey> EisDataset::getImpedancesDimensions() const {
    std::vector<ImpedanceKey> keys;
    keys.reserve(impedances_.size());
    for (const auto& entry : impedances_) keys.push_back(entry.first);
    return keys;
}

std::vector<std::string> EisDataset::getImpedancesNames() const {
    std::vector<std::string> names;
    names.reserve(impedances_.size());
    for (const auto& entry : impedances_) names.push_back(entry.second->impedanceName);
    return names;
}

// Linear search; when several impedances share a name, the first in the map's iteration order
// wins.
EisDataset::ImpedanceRef EisDataset::getImpedanceDataByName(std::string_view name) const {
    for (const auto& entry : impedances_) {
        if (entry.second->impedanceName == name) return entry.second;
    }
    return INVALID_IMPEDANCE_DATA;
}

// Requires an exact match on both sides, in this order.
EisDataset::ImpedanceRef EisDataset::getImpedanceDataByDimensions(std::string_view numerator,
                                                                  std::string_view denominator) const {
    for (const auto& [key, data] : impedances_) {
        if (key.first == numerator && key.second == denominator) return data;
    }
    return INVALID_IMPEDANCE_DATA;
}

EisDataset::ImpedanceRef EisDataset::getImpedanceDataByDimension(std::string_view dimension) const {
    for (const auto& [key, data] : impedances_) {
        if (key.first == dimension || key.second == dimension) return data;
    }
    return INVALID_IMPEDANCE_DATA;
}

EisDataset::ImpedanceRef EisDataset::getFirstImpedanceData() const {
    return impedances_.empty() ? INVALID_IMPEDANCE_DATA : impedances_.begin()->second;
}

// Includes the async paths, which are added under their resolved URI.
std::vector<std::string> EisDataset::getPathsDimensions() const {
    std::vector<std::string> keys;
    keys.reserve(paths_.size());
    for (const auto& entry : paths_) keys.push_back(entry.first);
    return keys;
}

// Accepts a synchronous path name or an async path's resolved key.
EisDataset::PathRef EisDataset::getPathData(std::string_view identifier) const {
    const auto it = paths_.find(identifier);
    return it == paths_.end() ? INVALID_PATH : it->second;
}

std::vector<std::string> EisDataset::getPotentiostatsIdentifiers() const {
    std::vector<std::string> keys;
    keys.reserve(potentiostats_.size());
    for (const auto& entry : potentiostats_) keys.push_back(entry.first);
    return keys;
}

EisDataset::PotentiostatRef EisDataset::getPotentiostatData(std::string_view identifier) const {
    const auto it = potentiostats_.find(identifier);
    return it == potentiostats_.end() ? INVALID_POTENTIOSTAT : it->second;
}

EisDataset::PotentiostatRef EisDataset::getFirstPotentiostatData() const {
    return potentiostats_.empty() ? INVALID_POTENTIOSTAT : potentiostats_.begin()->second;
}

}  // namespace quavel
