#pragma once

// The result of an impedance measurement: one row per measured point, the tracks of the meta
// columns, impedances, synchronous and asynchronous paths and potentiostats, and the recorded
// waves of each synchronous path, stored once per wave id. Helper objects give access by name.
// Reference validity follows the policy in datasets/dataset.hpp: the helper objects and every
// track or wave handed out share ownership of the storage snapshot they were taken from, so they
// stay valid after append and assignment (showing the data as it was when they were obtained).

#include "datasets/dataset.hpp"
#include "quavel_json_common/json_common/protocol/live_data_header_eis.hpp"

#include <complex>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tinyxml2 {
class XMLElement;
}

namespace quavel::QXml {
struct DeserializationContext;
}

namespace quavel {

// Equal layout: impedances by numerator and denominator, paths and potentiostats by uri and
// columns. Types, meta columns, names, impedance columns and polynomials take no part.
bool operator==(const LiveDataHeaderEis& a, const LiveDataHeaderEis& b);

class EisDataset : public DataSet {
public:
    using TrackMap = std::map<std::string, TrackRef, std::less<>>;
    using ImpedanceKey = std::pair<std::string, std::string>;  // numerator, denominator dimension

    struct ImpedanceData {
        std::string numeratorDimension;
        std::string denominatorDimension;
        std::string impedanceName;
        TrackMap tracks;
        TrackRef frequencies;

        TrackRef getTrack(std::string_view name) const;
        // |impedance| * (cos phase, sin phase) per row; empty when the two tracks differ in length.
        std::vector<std::complex<double>> getCalculatedComplexImpedanceTrack() const;
        // Frequency -> complex impedance, a later row winning; rows with a NaN frequency are left out.
        std::map<double, std::complex<double>> getCalculatedSpectra() const;
    };
    using ImpedanceRef = SharedRef<ImpedanceData>;
    using ImpedanceMap = std::map<ImpedanceKey, ImpedanceRef>;

    struct PathData {
        std::string dimensionName;
        TrackMap tracks;
        TrackWaveRef waves;
        ImpedanceMap impedances;  // the impedances that use this path

        TrackRef getTrack(std::string_view name) const;
        TrackRef getDcTrack() const;
        ImpedanceRef getImpedanceDataByDimension(std::string_view dimension) const;
        ImpedanceRef getFirstImpedanceData() const;
    };
    using PathRef = SharedRef<PathData>;
    using PathMap = std::map<std::string, PathRef, std::less<>>;

    struct PotentiostatData {
        std::string identifier;
        TrackMap tracks;

        TrackRef getTrack(std::string_view name) const;
    };
    using PotentiostatRef = SharedRef<PotentiostatData>;
    using PotentiostatMap = std::map<std::string, PotentiostatRef, std::less<>>;

    // Shared constants that lookups return when they find nothing.
    static const TrackRef EMPTY_TRACK;
    static const TrackWaveRef EMPTY_TRACKWAVE;
    static const std::vector<std::complex<double>> EMPTY_COMPLEX_TRACK;
    static const std::map<double, std::complex<double>> EMPTY_SPECTRA;
    static const ImpedanceRef INVALID_IMPEDANCE_DATA;
    static const PathRef INVALID_PATH;
    static const PotentiostatRef INVALID_POTENTIOSTAT;

    EisDataset();
    EisDataset(LiveDataHeaderEis header, std::vector<Tracks> impedanceData, std::vector<Tracks> pathData,
               std::vector<TrackWave> waves, std::vector<Tracks> asyncPathData, std::vector<Tracks> potentiostatData,
               Tracks metaData, const JobInfo& jobInfo);
    EisDataset(const EisDataset&) = default;
    EisDataset(EisDataset&& other) noexcept;
    EisDataset& operator=(const EisDataset&) = default;
    EisDataset& operator=(EisDataset&& other) noexcept;
    ~EisDataset() override = default;

    // Column-major little-endian doubles: the meta, impedance, path, async path and potentiostat
    // columns (R values each), then the waves of the synchronous paths, laid out by protocol version
    // (1..9 legacy, fixed wave length; otherwise by the "wave_id"/"wave_size" columns). `rowCount`
    // 0 derives the count from the payload. Sizes from the device are checked against the payload:
    // a row count whose column blocks exceed twice the payload is derived instead, wave ids and
    // sizes the payload cannot back name no wave, and nothing is read past the end.
    static EisDataset fromBinaryPayload(std::span<const std::byte> payload, const LiveDataHeaderEis& header,
                                        std::uint64_t rowCount, const JobInfo& jobInfo,
                                        std::uint64_t protocolVersion);

    std::uint64_t getRowCount() const override;
    DatasetInfo getInfo() const override;

    SharedRef<LiveDataHeaderEis> getHeader() const { return shareMember(storage_, storage_->header); }
    SharedRef<std::vector<ColumnHeader>> getMetaDataHeader() const {
        return shareMember(storage_, storage_->header.getMetaDataHeader());
    }

    // The stored tracks by group, in header order.
    SharedRef<Tracks> getMetaTracks() const { return shareMember(storage_, storage_->meta); }
    SharedRef<std::vector<Tracks>> getImpedanceTracks() const { return shareMember(storage_, storage_->impedances); }
    SharedRef<std::vector<Tracks>> getPathTracks() const { return shareMember(storage_, storage_->paths); }
    SharedRef<std::vector<TrackWave>> getWaves() const { return shareMember(storage_, storage_->waves); }
    SharedRef<std::vector<Tracks>> getAsyncPathTracks() const { return shareMember(storage_, storage_->asyncPaths); }
    SharedRef<std::vector<Tracks>> getPotentiostatTracks() const {
        return shareMember(storage_, storage_->potentiostats);
    }

    TrackRef getMetaColumn(std::size_t index) const;
    TrackRef getFrequencies() const { return metaTrackAt(storage_->frequencyIndex); }
    TrackRef getPeriods() const { return metaTrackAt(storage_->periodsIndex); }
    TrackRef getTimes() const { return metaTrackAt(storage_->timeIndex); }
    TrackRef getWaveIds() const { return metaTrackAt(storage_->waveIdIndex); }
    TrackRef getWaveSizes() const { return metaTrackAt(storage_->waveSizeIndex); }

    // Positions of the meta columns found by dimension; empty when there is none (position 0 is a
    // real column).
    std::optional<std::size_t> getTimeColumnIndex() const noexcept { return storage_->timeIndex; }
    std::optional<std::size_t> getWaveIdColumnIndex() const noexcept { return storage_->waveIdIndex; }

    // The row itself without wave ids; -1 for a row without a wave.
    std::int64_t getWaveIdForRow(std::uint64_t row) const;
    TrackRef getWaveForRow(std::size_t pathIndex, std::uint64_t row) const;
    TrackRef getWaveForRowByDimension(std::string_view dimension, std::uint64_t row) const;

    ImpedanceMap getImpedancesData() const { return impedances_; }
    std::vector<ImpedanceKey> getImpedancesDimensions() const;
    std::vector<std::string> getImpedancesNames() const;
    ImpedanceRef getImpedanceDataByName(std::string_view name) const;
    ImpedanceRef getImpedanceDataByDimensions(std::string_view numerator, std::string_view denominator) const;
    ImpedanceRef getImpedanceDataByDimension(std::string_view dimension) const;
    ImpedanceRef getFirstImpedanceData() const;

    PathMap getPathsData() const { return paths_; }
    std::vector<std::string> getPathsDimensions() const;
    PathRef getPathData(std::string_view identifier) const;

    PotentiostatMap getPotentiostatsData() const { return potentiostats_; }
    std::vector<std::string> getPotentiostatsIdentifiers() const;
    PotentiostatRef getPotentiostatData(std::string_view identifier) const;
    PotentiostatRef getFirstPotentiostatData() const;

    // Appends the rows of a dataset with the same layout; see eis_dataset_append.cpp. Every column
    // is matched before anything changes: on any mismatch nothing changes and the result is false.
    bool append(const EisDataset& toAppend, double timeOffset = 0.0);
    // Every stored track has one value per row and no path holds more waves than rows.
    bool hasValidShape() const;

    // The "dataset" element of a measurement file; a dataset whose tracks do not match its header
    // is refused (no element, the reason in the context).
    void serializeToXml(QXml::XmlSerializationContext& context) const override;
    // Empty after reporting the reason to the context.
    static std::shared_ptr<DataSet> fromXml(const tinyxml2::XMLElement* element, QXml::DeserializationContext& context);

private:
    struct Storage {
        LiveDataHeaderEis header;
        std::vector<Tracks> impedances;
        std::vector<Tracks> paths;
        std::vector<TrackWave> waves;
        std::vector<Tracks> asyncPaths;
        std::vector<Tracks> potentiostats;
        Tracks meta;
        std::uint64_t rowCount = 0;
        std::optional<std::size_t> frequencyIndex;
        std::optional<std::size_t> periodsIndex;
        std::optional<std::size_t> timeIndex;
        std::optional<std::size_t> waveIdIndex;
        std::optional<std::size_t> waveSizeIndex;
    };

    TrackRef metaTrackAt(const std::optional<std::size_t>& index) const;
    void cacheMetaIndexes();
    void addLegacyWaveColumns();
    void rebuildHelpers();
    // Drops the helpers' hold on the storage and returns it owned by this dataset alone.
    Storage& mutableStorage();

    std::shared_ptr<Storage> storage_;
    ImpedanceMap impedances_;
    PathMap paths_;
    PotentiostatMap potentiostats_;
};

}  // namespace quavel
