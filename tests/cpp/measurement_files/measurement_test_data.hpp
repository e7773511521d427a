/*
 * Builds fixed, deterministic datasets, job info and hardware descriptions for the
 * measurement-file tests to save, load and compare. dcDataset and eisDataset fill every track from
 * its row index, so a given row count always gives the same values. jobInfo is shared by both
 * builders and only varies the id.
 */
#pragma once

// Datasets and hardware descriptions for the measurement-file tests.

#include "datasets/dc_dataset.hpp"
#include "datasets/eis_dataset.hpp"
#include "quavel_json_common/json_common/configuration/device/hardware_info.hpp"

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace quavel::measurement_test {

// Every job is a finished "cv" run to completion; only the id differs.
inline JobInfo jobInfo(const char* id) {
    JobInfo info;
    info.job_id = id;
    info.type = "cv";
    info.status = JobStatusEnum::FINISHED;
    info.status_detail = JobStatusDetailEnum::RUN_TO_COMPLETION;
    return info;
}

// Columns time, voltage; current with ';' in name and unit and urn; values that need all 17 digits.
inline DcDataset dcDataset(std::size_t rows, double start = 0.0, const char* id = "dc-1") {
    LiveDataHeader header("Cyclic Voltammetry", "CV",
                          {ColumnHeader("time", "s", "urn:t"), ColumnHeader("voltage", "V", "urn:v"),
                           ColumnHeader("cur;rent", "m;A", "urn;i")});
    // Three tracks, each with one value per row, in the header's column order.
    Tracks tracks(3, Track(rows));
    for (std::size_t r = 0; r < rows; ++r) {
        // For example, with rows 3 and start 0 the times are 0, 0.1 and 0.2, the voltages 1/3, 1/4
        // and 1/5, and the currents -0.0, infinity and -2e-300.
        tracks[0][r] = start + static_cast<double>(r) * 0.1;
        tracks[1][r] = 1.0 / (3.0 + static_cast<double>(r));
        tracks[2][r] = r == 1 ? std::numeric_limits<double>::infinity() : -1e-300 * static_cast<double>(r);
    }
    return DcDataset(header, jobInfo(id), std::move(tracks));
}

inline ColumnHeader col(const char* dimension, const char* unit, const std::string& urn) {
    return ColumnHeader(dimension, unit, urn);
}

// Two sync paths ("u:U" named U, "u:I" named I), two impedances (one with a configured name, one
// whose numerator has colons), an async path and two potentiostats. Wave ids: row r uses wave r
// except that wave 1 is empty and the last row has none.
inline EisDataset eisDataset(std::size_t rows) {
    // metaData below is indexed in this order: 0 frequency, 1 periods, 2 time, 3 wave_id, 4
    // wave_size.
    const std::vector<ColumnHeader> meta{col("frequency", "Hz", ""), col("periods", "", ""), col("time", "s", ""),
                                         col("wave_id", "", ""), col("wave_size", "", "")};
    LiveDataHeaderEis header(
        "EIS", "eis", meta,
        {ImpedanceDataHeader("u:U", "u:I", "Z", {col("|impedance|", "Ohm", "u:U/u:I"), col("phase", "rad", "u:U/u:I")}),
         ImpedanceDataHeader("u:A:x", "u:I", "u.A.x/u.I", {col("|impedance|", "Ohm", "u:A:x/u:I")})},
        {PathDataHeader("u:U", "U", {col("dc", "V", "u:U"), col("amplitude", "V", "u:U")}, UserPolynomial{{0.5, 2.0}}),
         PathDataHeader("u:I", "I", {col("dc", "A", "u:I")}, UserPolynomial{{0.0, 1.0, 1e-9}})},
        {PathDataHeader("u:A", "A", {col("dc", "V", "u:A")}, UserPolynomial{})},
        {PotentiostatDataHeader("pot:1", {col("voltage", "V", "pot:1")}, UserPolynomial{{1.0, 0.1}}),
         PotentiostatDataHeader("pot:2", {col("voltage", "V", "pot:2"), col("current", "A", "pot:2")}, UserPolynomial{})});
    // Each Tracks holds as many tracks as its header has columns: impedances 2 and 1, paths 2 and
    // 1, the async path 1, potentiostats 1 and 2.
    Tracks metaData(5, Track(rows));
    std::vector<Tracks> impedances{Tracks(2, Track(rows)), Tracks(1, Track(rows))};
    std::vector<Tracks> paths{Tracks(2, Track(rows)), Tracks(1, Track(rows))};
    std::vector<Tracks> asyncPaths{Tracks(1, Track(rows))};
    std::vector<Tracks> potentiostats{Tracks(1, Track(rows)), Tracks(2, Track(rows))};
    // Two wave lists, each getting one entry per row except the last, so each ends with rows - 1
    // entries.
    std::vector<TrackWave> waves(2);
    for (std::size_t r = 0; r < rows; ++r) {
        const double v = static_cast<double>(r) + 0.1;
        const bool last = r + 1 == rows;
        // For row 2: v is 2.1, frequency is 1000/3, time is 6.3, wave_id is 2 and wave_size is 3.
        metaData[0][r] = 1000.0 / (1.0 + static_cast<double>(r));
        metaData[1][r] = 2;
        metaData[2][r] = v * 3.0;
        // The last row gets id -1 and size 0. Row 1 keeps id 1 but has size 0, which matches its
        // empty wave below.
        metaData[3][r] = last ? -1.0 : static_cast<double>(r);
        metaData[4][r] = last || r == 1 ? 0.0 : 3.0;
        // Every track in every group gets the same value v / 7 at row r.
        for (auto& group : {&impedances, &paths, &asyncPaths, &potentiostats}) {
            for (Tracks& entry : *group) {
                for (Track& track : entry) track[r] = v / 7.0;
            }
        }
        if (!last) {
            for (TrackWave& list : waves) {
                list.push_back(r == 1 ? Track() : Track{v, -v, v / 3.0});
            }
        }
    }
    return EisDataset(std::move(header), std::move(impedances), std::move(paths), std::move(waves),
                      std::move(asyncPaths), std::move(potentiostats), std::move(metaData), jobInfo("eis-1"));
}

inline HardwareInfo hardwareInfo() {
    HardwareInfo info;
    // The workstation is set to EMULATION mode, unlike the NORMAL mode expected from the
    // hand-written fixture.
    info.workstation = WorkstationInfo{12, "SN1", "TQ8", "1.2", "b7", "uuid", "00:11", "bench", WorkstationModeEnum::EMULATION};
    PathInfo path{"/p/1", "p:1", "sync", "adc", 0.1, {GainRange{1, true, 10.0}}, {FilterRange{2, false, 1e5}}};
    // The second path is default-constructed, so a path with all fields empty is also saved.
    info.paths = {path, PathInfo{}};
    PotentiostatInfo pot{"/pot/1", "pot:1", "id", "S2", "sw", true, 16,
                         {CurrentRange{0, true, 1e-3, 1000.0}}, {VoltageRange{1, 10.0}},
                         {BandwidthRange{2, true}}, {ComplianceRange{3, 30.0}}};
    info.potentiostats = {pot};
    info.cards = {CardInfo{"card", "C", "S3", "fw", "hw"}};
    return info;
}

}  // namespace quavel::measurement_test
