// Builds a DcDataset and an EisDataset from a 100 MB job-result payload and prints the
// throughput next to a plain memcpy of the same bytes. Not a test: figures depend on the machine.

#include "datasets/dc_dataset.hpp"
#include "datasets/eis_dataset.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <functional>
#include <vector>

namespace {

using quavel::ColumnHeader;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kPayloadBytes = 100u * 1000u * 1000u;
constexpr int kRepetitions = 5;

// Best of several runs, in MB/s.
double throughput(const std::function<void()>& run) {
    double best = 0.0;
    for (int i = 0; i < kRepetitions; ++i) {
        const auto start = Clock::now();
        run();
        const std::chrono::duration<double> seconds = Clock::now() - start;
        best = std::max(best, static_cast<double>(kPayloadBytes) / 1e6 / seconds.count());
    }
    return best;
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

int main() {
    const std::vector<std::byte> payload = makePayload();
    std::vector<std::byte> copy(payload.size());
    std::size_t sink = 0;

    const double memcpyRate = throughput([&] {
        std::memcpy(copy.data(), payload.data(), payload.size());
        sink += static_cast<std::size_t>(copy[payload.size() / 2]);
    });

    const quavel::LiveDataHeader dcHeader("CV", "cv", {ColumnHeader("time", "s", ""), ColumnHeader("voltage", "V", ""),
                                                       ColumnHeader("current", "A", ""), ColumnHeader("x", "", "")});
    const double dcRate = throughput([&] {
        const auto ds = quavel::DcDataset::fromBinaryPayload(payload, dcHeader, quavel::JobInfo());
        sink += ds.getRowCount();
    });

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
    const double eisRate = throughput([&] {
        const auto ds = quavel::EisDataset::fromBinaryPayload(payload, eisHeader, 0, quavel::JobInfo(), 12);
        sink += ds.getRowCount();
    });

    fmt::print("payload            {:>10.1f} MB\n", static_cast<double>(kPayloadBytes) / 1e6);
    fmt::print("memcpy             {:>10.1f} MB/s\n", memcpyRate);
    fmt::print("DcDataset build    {:>10.1f} MB/s  ({:.2f}x memcpy time)\n", dcRate, memcpyRate / dcRate);
    fmt::print("EisDataset build   {:>10.1f} MB/s  ({:.2f}x memcpy time)\n", eisRate, memcpyRate / eisRate);
    return sink == 0 ? 1 : 0;
}
