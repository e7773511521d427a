#pragma once

// A small impedance layout shared by the impedance dataset tests.

#include "datasets/eis_dataset.hpp"

#include <string>
#include <vector>

namespace quavel::eis_test {

inline ColumnHeader col(const char* dimension, const char* unit = "", const char* urn = "") {
    return ColumnHeader(dimension, unit, urn);
}

// meta: the given columns; impedance U/I (|impedance|, phase); paths U (dc, amplitude) and I (dc);
// async path A (dc); potentiostat pot:1 (voltage).
inline LiveDataHeaderEis header(std::vector<ColumnHeader> meta, std::string type = "EIS",
                                std::string shortType = "eis") {
    return LiveDataHeaderEis(
        std::move(type), std::move(shortType), std::move(meta),
        {ImpedanceDataHeader("u:U", "u:I", "Z", {col("|impedance|"), col("phase", "rad")})},
        {PathDataHeader("u:U", "U", {col("dc"), col("amplitude")}, {}), PathDataHeader("u:I", "I", {col("dc")}, {})},
        {PathDataHeader("u:A", "A", {col("dc")}, {})}, {PotentiostatDataHeader("pot:1", {col("voltage")}, {})});
}

inline std::vector<ColumnHeader> fullMeta() {
    return {col("frequency", "Hz"), col("periods"), col("time", "s"), col("wave_id"), col("wave_size")};
}

// Rows r = 0..n-1: frequency 1000-r, periods 1, time r, wave id r, wave size 2; impedance value
// base+r, phase 0; path tracks base+r; each path with n waves {base+r, base+r}.
inline EisDataset dataset(std::size_t rows, double base = 0.0, std::string type = "EIS", const char* jobId = "job") {
    Tracks meta(5, Track(rows));
    std::vector<Tracks> impedances{Tracks(2, Track(rows))};
    std::vector<Tracks> paths{Tracks(2, Track(rows)), Tracks(1, Track(rows))};
    std::vector<Tracks> asyncPaths{Tracks(1, Track(rows))};
    std::vector<Tracks> potentiostats{Tracks(1, Track(rows))};
    std::vector<TrackWave> waves(2);
    for (std::size_t r = 0; r < rows; ++r) {
        const double v = base + static_cast<double>(r);
        meta[0][r] = 1000.0 - static_cast<double>(r);
        meta[1][r] = 1;
        meta[2][r] = static_cast<double>(r);
        meta[3][r] = static_cast<double>(r);
        meta[4][r] = 2;
        impedances[0][0][r] = v;
        paths[0][0][r] = v;
        paths[0][1][r] = v;
        paths[1][0][r] = v;
        asyncPaths[0][0][r] = v;
        potentiostats[0][0][r] = v;
        waves[0].push_back({v, v});
        waves[1].push_back({v, v});
    }
    JobInfo info;
    info.job_id = jobId;
    return EisDataset(header(fullMeta(), std::move(type)), std::move(impedances), std::move(paths), std::move(waves),
                      std::move(asyncPaths), std::move(potentiostats), std::move(meta), info);
}

}  // namespace quavel::eis_test
