#include "datasets/eis_dataset.hpp"

#include "datasets/binary_payload.hpp"
#include "datasets/track_names.hpp"

#include <algorithm>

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
        // Waves are stored once per id. An id names a wave only when it is a whole number in
        // [0, rows): a block cannot hold more distinct waves than there are rows. A size counts only
        // when finite, non-negative and not larger than the payload.
        const Track& ids = meta[*waveIdColumn];
        const Track* sizes = waveSizeColumn ? &meta[*waveSizeColumn] : nullptr;
        std::size_t waveCount = 0;
        for (const double value : ids) {
            const std::optional<std::int64_t> id = payload::roundedId(value);
            if (id && *id >= 0 && static_cast<std::uint64_t>(*id) < rows) {
                waveCount = std::max(waveCount, static_cast<std::size_t>(*id) + 1);
            }
        }
        // Wave slots are bounded by the payload too (paths need not have columns, so the row bound
        // alone does not cap them); ids beyond the cap name no wave.
        if (const auto slots = payload::checkedMul(waveCount, pathCount); !slots || *slots > available) {
            waveCount = available / pathCount;
        }
        std::vector<std::size_t> waveSize(waveCount, 0);
        for (std::size_t j = 0; j < ids.size(); ++j) {
            const std::optional<std::int64_t> id = payload::roundedId(ids[j]);
            if (!id || *id < 0 || static_cast<std::uint64_t>(*id) >= waveCount || sizes == nullptr ||
                j >= sizes->size()) {
                continue;
            }
            const std::uint64_t size = payload::sizeFromDouble((*sizes)[j]);
            if (size <= available) {
                std::size_t& slot = waveSize[static_cast<std::size_t>(*id)];
                slot = std::max(slot, static_cast<std::size_t>(size));
            }
        }
        // Waves beyond the end of the payload are zero-filled, but never more values in all than
        // the payload holds; past that budget they stay empty.
        std::size_t zeroFillBudget = available;
        for (TrackWave& pathWaves : waves) {
            pathWaves.resize(waveCount);
            for (std::size_t w = 0; w < waveCount; ++w) {
                const std::size_t size = waveSize[w];
                if (payload::fits(position, size, available)) {
                    pathWaves[w] = payload::readDoubles(bytes, position, size);
                } else if (size <= zeroFillBudget) {
                    zeroFillBudget -= size;
                    pathWaves[w].resize(size);
                }
                position = payload::checkedAdd(position, size).value_or(SIZE_MAX);
            }
        }
    }

    return EisDataset(header, std::move(impedances), std::move(paths), std::move(waves), std::move(asyncPaths),
                      std::move(potentiostats), std::move(meta), jobInfo);
}

}  // namespace quavel
