#include "datasets/eis_dataset.hpp"

#include "datasets/binary_payload.hpp"
#include "datasets/track_names.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

namespace quavel {

namespace {

std::optional<std::size_t> findMetaColumn(const std::vector<ColumnHeader>& meta, std::string_view dimension) {
    for (std::size_t i = 0; i < meta.size(); ++i) {
        if (meta[i].getDimension() == dimension) {
            return i;
        }
    }
    return std::nullopt;
}

template <class Headers>
std::vector<Tracks> tracksFor(const Headers& headers) {
    std::vector<Tracks> group;
    group.reserve(headers.size());
    for (const auto& header : headers) {
        group.emplace_back(header.getColumns().size());
    }
    return group;
}

constexpr bool usesLegacyWaveLayout(std::uint64_t protocolVersion) {
    return protocolVersion >= 1 && protocolVersion <= 9;
}

}  // namespace

EisDataset EisDataset::fromBinaryPayload(std::span<const std::byte> bytes, const LiveDataHeaderEis& header,
                                         std::uint64_t rowCount, const JobInfo& jobInfo,
                                         std::uint64_t protocolVersion) {
    const auto& metaColumns = header.getMetaDataHeader();
    const std::optional<std::size_t> waveIdColumn = findMetaColumn(metaColumns, TrackNames::WAVE_ID);
    const std::optional<std::size_t> waveSizeColumn = findMetaColumn(metaColumns, TrackNames::WAVE_SIZE);

    std::vector<Tracks> impedances = tracksFor(header.getImpedancesHeaders());
    std::vector<Tracks> paths = tracksFor(header.getPathsDataHeaders());
    std::vector<Tracks> asyncPaths = tracksFor(header.getAsyncPathsDataHeaders());
    std::vector<Tracks> potentiostats = tracksFor(header.getPotentiostatsDataHeaders());
    std::vector<TrackWave> waves(header.getPathsDataHeaders().size());
    Tracks meta(metaColumns.size());

    std::size_t columnCount = meta.size();
    for (const auto* group : {&impedances, &paths, &asyncPaths, &potentiostats}) {
        for (const Tracks& entry : *group) columnCount += entry.size();
    }

    // The device's row count is trusted only as far as the payload backs it: the column blocks of
    // R rows may be at most twice the doubles present, so that a short payload is zero-filled but a
    // garbled count allocates no more than the payload's size again. Otherwise, and when absent,
    // R is derived from the payload.
    const std::size_t available = payload::doubleCount(bytes);
    std::size_t rows = 0;
    if (columnCount > 0) {
        const auto needed = rowCount <= SIZE_MAX ? payload::checkedMul(static_cast<std::size_t>(rowCount), columnCount)
                                                 : std::nullopt;
        rows = needed && *needed <= 2 * available ? static_cast<std::size_t>(rowCount) : 0;
        if (rows == 0) {
            rows = available / columnCount;
        }
    }

    std::size_t position = 0;  // in doubles; may run past the payload, reads are checked against it
    const auto fill = [&](Track& track) {
        if (payload::fits(position, rows, available)) {
            track = payload::readDoubles(bytes, position, rows);
        } else {
            track.resize(rows);  // the payload ended early: zeros
        }
        position = payload::checkedAdd(position, rows).value_or(SIZE_MAX);
    };
    for (Track& track : meta) fill(track);
    for (auto* group : {&impedances, &paths, &asyncPaths, &potentiostats}) {
        for (Tracks& entry : *group) {
            for (Track& track : entry) fill(track);
        }
    }

    const std::size_t pathCount = paths.size();
    if (usesLegacyWaveLayout(protocolVersion)) {
        // One wave per row and path, all of one length that the rest of the payload determines.
        const auto wavesPerBlock = payload::checkedMul(rows, pathCount);
        if (wavesPerBlock && *wavesPerBlock > 0 && position <= available) {
            const std::size_t waveLength = (available - position) / *wavesPerBlock;
            if (waveLength > 0) {
                for (TrackWave& pathWaves : waves) {
                    pathWaves.resize(rows);
                    for (Track& wave : pathWaves) {
                        wave = payload::readDoubles(bytes, position, waveLength);
                        position += waveLength;  // stays within the payload by the choice of waveLength
                    }
                }
            }
        }
    } else if (waveIdColumn && pathCount > 0) {
        // Each path stores one wave per id from 0 to the largest id, wave w holding the largest
        // size given for w; ids that no row names hold no values. Only the waves that rows name
        // are read, in id order, so a sparse id costs nothing.
        const Track& ids = meta[*waveIdColumn];
        const Track* sizes = waveSizeColumn ? &meta[*waveSizeColumn] : nullptr;
        // Ids are kept as rounded doubles: one beyond 64 bits still takes its place in the block.
        std::vector<std::pair<double, std::size_t>> named;  // (id, size), one per row
        named.reserve(ids.size());
        for (std::size_t j = 0; j < ids.size(); ++j) {
            if (!std::isfinite(ids[j])) continue;
            const double id = std::round(ids[j]);
            if (id < 0.0) continue;
            // A size that does not fit in memory counts in full: it takes the rest of the payload.
            const std::uint64_t size = sizes != nullptr && j < sizes->size() ? payload::sizeFromDouble((*sizes)[j]) : 0;
            named.emplace_back(id + 0.0, size <= SIZE_MAX ? static_cast<std::size_t>(size) : SIZE_MAX);  // no -0
        }
        std::sort(named.begin(), named.end());
        std::vector<std::pair<double, std::size_t>> waveSizes;  // distinct ids, largest size
        for (const auto& [id, size] : named) {
            if (!waveSizes.empty() && waveSizes.back().first == id) {
                waveSizes.back().second = std::max(waveSizes.back().second, size);
            } else {
                waveSizes.emplace_back(id, size);
            }
        }
        // The wave lists hold at most as many slots in all as the payload holds doubles; an id at
        // or beyond that names no wave, but its values still take their place in the block.
        const double slotLimit = static_cast<double>(available / pathCount);
        std::size_t waveCount = 0;
        for (const auto& entry : waveSizes) {
            if (entry.first < slotLimit) waveCount = static_cast<std::size_t>(entry.first) + 1;
        }
        // Waves beyond the end of the payload are zero-filled, but never more values in all than
        // the payload holds; past that budget they stay empty.
        std::size_t zeroFillBudget = available;
        for (TrackWave& pathWaves : waves) {
            pathWaves.resize(waveCount);
            for (const auto& [id, size] : waveSizes) {
                if (id < static_cast<double>(waveCount)) {
                    Track& wave = pathWaves[static_cast<std::size_t>(id)];
                    if (payload::fits(position, size, available)) {
                        wave = payload::readDoubles(bytes, position, size);
                    } else if (size <= zeroFillBudget) {
                        zeroFillBudget -= size;
                        wave.resize(size);
                    }
                }
                position = payload::checkedAdd(position, size).value_or(SIZE_MAX);
            }
        }
    }

    return EisDataset(header, std::move(impedances), std::move(paths), std::move(waves), std::move(asyncPaths),
                      std::move(potentiostats), std::move(meta), jobInfo);
}

}  // namespace quavel
