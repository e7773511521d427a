/*
 * Two plain holders for streamed impedance data. LiveDataRowEis bundles one row's impedance, path,
 * path-wave, async-path and potentiostat lists with a flat meta vector. LiveDataWavesEis carries
 * one fragment of waves with its offset and the full wave size. Both take their data by value,
 * move it into members and expose only const references, so the contents cannot change after
 * construction. Nothing here checks list sizes against each other or against the header.
 */
#pragma once

// One impedance row and one waves fragment as streamed by the workstation. The i-th path entry of
// a row or fragment belongs to the i-th path of the LiveDataHeaderEis.

#include <cstdint>
#include <vector>

namespace quavel {

class LiveDataRowEis {
public:
    using Lists = std::vector<std::vector<double>>;

    LiveDataRowEis() = default;
    LiveDataRowEis(Lists impedances, Lists paths, Lists pathsWaves, Lists asyncPaths, Lists potentiostats,
                   std::vector<double> meta)
        : impedances_(std::move(impedances)),
          paths_(std::move(paths)),
          pathsWaves_(std::move(pathsWaves)),
          asyncPaths_(std::move(asyncPaths)),
          potentiostats_(std::move(potentiostats)),
          meta_(std::move(meta)) {}

    const Lists& getImpedances() const noexcept { return impedances_; }
    const Lists& getPaths() const noexcept { return paths_; }
    const Lists& getPathsWaves() const noexcept { return pathsWaves_; }
    const Lists& getAsyncPaths() const noexcept { return asyncPaths_; }
    const Lists& getPotentiostats() const noexcept { return potentiostats_; }
    const std::vector<double>& getMeta() const noexcept { return meta_; }

private:
    Lists impedances_;
    Lists paths_;
    Lists pathsWaves_;
    Lists asyncPaths_;
    Lists potentiostats_;
    std::vector<double> meta_;
};

class LiveDataWavesEis {
public:
    using Lists = std::vector<std::vector<double>>;

    LiveDataWavesEis() = default;
    // Members are initialised in declaration order (offset_, fullWaveSize_, waves_), which this
    // list follows; offset is not checked against fullWaveSize.
    LiveDataWavesEis(Lists waves, std::uint64_t offset, std::uint64_t fullWaveSize)
        : offset_(offset), fullWaveSize_(fullWaveSize), waves_(std::move(waves)) {}

    std::uint64_t getOffset() const noexcept { return offset_; }
    std::uint64_t getFullWaveSize() const noexcept { return fullWaveSize_; }
    const Lists& getWaves() const noexcept { return waves_; }

private:
    std::uint64_t offset_ = 0;
    std::uint64_t fullWaveSize_ = 0;
    Lists waves_;
};

}  // namespace quavel
