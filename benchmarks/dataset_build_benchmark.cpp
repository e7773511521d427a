// Builds a DcDataset and an EisDataset from a 100 MB job-result payload and prints the
// throughput next to a plain memcpy of the same bytes into fresh memory, as the builds fill fresh
// tracks. The three take turns in every round; each figure is the median of the rounds with their
// min-max. Not a test: figures depend on the machine.
//
//   dataset_build_benchmark [rounds=9]

#include "datasets/dc_dataset.hpp"
#include "datasets/eis_dataset.hpp"

#include "spread.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace {

using quavel::ColumnHeader;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kPayloadBytes = 100u * 1000u * 1000u;

// MB/s of one run.
double throughput(const std::function<void()>& run) {
    const auto start = Clock::now();
    run();
    const std::chrono::duration<double> seconds = Clock::now() - start;
    return static_cast<double>(kPayloadBytes) / 1e6 / seconds.count();
}

std::vector<std::byte> makePayload() {
    std::vector<std::byte> payload(kPayloadBytes);
    const std::size_t doubles = kPayloadBytes / sizeof(double);
    for (std::size_t i = 0; i < doubles; ++i) {
        const double value = static_cast<double>(i % 1000);  // ids and sizes stay valid below
        std::memcpy(payload.data() + i * sizeof(double), &value, sizeof value);
    }
    return payload;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    const std::vector<std::byte> payload = makePayload();
    std::size_t sink = 0;

    const auto copy = [&] {
        // Uninitialised, so that the copy itself touches the fresh pages, as a build's tracks do.
        const std::unique_ptr<std::byte[]> fresh(new std::byte[payload.size()]);
        std::memcpy(fresh.get(), payload.data(), payload.size());
        asm volatile("" : : "r"(fresh.get()) : "memory");  // the whole copy happens, not one byte of it
        sink += static_cast<std::size_t>(fresh[payload.size() / 2]);
    };

    const quavel::LiveDataHeader dcHeader("CV", "cv", {ColumnHeader("time", "s", ""), ColumnHeader("voltage", "V", ""),
                                                       ColumnHeader("current", "A", ""), ColumnHeader("x", "", "")});
    const auto dc = [&] {
        const auto ds = quavel::DcDataset::fromBinaryPayload(payload, dcHeader, quavel::JobInfo());
        sink += ds.getRowCount();
    };

    // Ten impedance-sized columns, no wave ids: every double lands in a track.
    std::vector<ColumnHeader> meta;
    for (const char* name : {"frequency", "periods", "time"}) meta.emplace_back(name, "", "");
    const quavel::LiveDataHeaderEis eisHeader(
        "EIS", "eis", meta,
        {quavel::ImpedanceDataHeader("u:U", "u:I", "Z",
                                     {ColumnHeader("|impedance|", "", ""), ColumnHeader("phase", "rad", "")})},
        {quavel::PathDataHeader("u:U", "U", {ColumnHeader("dc", "V", ""), ColumnHeader("amplitude", "V", "")}, {}),
         quavel::PathDataHeader("u:I", "I", {ColumnHeader("dc", "A", ""), ColumnHeader("amplitude", "A", "")}, {})},
        {}, {quavel::PotentiostatDataHeader("pot:1", {ColumnHeader("voltage", "V", "")}, {})});
    const auto eis = [&] {
        const auto ds = quavel::EisDataset::fromBinaryPayload(payload, eisHeader, 0, quavel::JobInfo(), 12);
        sink += ds.getRowCount();
    };

    std::vector<double> memcpyRates, dcRates, eisRates;
    for (int round = 0; round < rounds; ++round) {
        memcpyRates.push_back(throughput(copy));
        dcRates.push_back(throughput(dc));
        eisRates.push_back(throughput(eis));
    }

    using quavel::bench::ratios;
    using quavel::bench::text;
    fmt::print("payload {:.1f} MB, {} rounds taken in turns; median [min-max] of the rounds\n",
               static_cast<double>(kPayloadBytes) / 1e6, rounds);
    fmt::print("{:<30} {:>26}  {:>19}\n", "", "MB/s", "x memcpy time");
    fmt::print("{:<30} {:>26}\n", "memcpy into fresh memory", text(memcpyRates, 1));
    fmt::print("{:<30} {:>26}  {:>19}\n", "DcDataset build", text(dcRates, 1), text(ratios(memcpyRates, dcRates), 2));
    fmt::print("{:<30} {:>26}  {:>19}\n", "EisDataset build", text(eisRates, 1),
               text(ratios(memcpyRates, eisRates), 2));
    return sink == 0 ? 1 : 0;
}
