// Writes and reads a measurement file of about 200 MB (an impedance dataset whose waves carry
// most of the numbers) and prints MB/s for each direction beside a plain read of the same bytes
// and a bare tinyxml2 parse of them. The four take turns in every round; each figure is the median
// of the rounds with their min-max, each ratio taken within a round. Not a test: figures depend
// on the machine and its disk.
// Usage: measurement_file_benchmark [directory] [megabytes=200] [rounds=5]

#include "datasets/eis_dataset.hpp"
#include "measurement_files/qxml_exporter.hpp"
#include "measurement_files/qxml_importer.hpp"

#include "spread.hpp"

#include <fmt/format.h>
#include <tinyxml2.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace quavel;
using Clock = std::chrono::steady_clock;

double seconds(const std::function<void()>& run) {
    const auto start = Clock::now();
    run();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Rows of 5 meta columns, one impedance, two paths; every row has a wave of `samples` values in
// each path. About 20 bytes of text per value.
EisDataset makeDataset(std::size_t rows, std::size_t samples) {
    const auto col = [](const char* dimension, const char* unit, const char* urn) {
        return ColumnHeader(dimension, unit, urn);
    };
    LiveDataHeaderEis header("EIS", "eis",
                             {col("frequency", "Hz", ""), col("periods", "", ""), col("time", "s", ""),
                              col("wave_id", "", ""), col("wave_size", "", "")},
                             {ImpedanceDataHeader("u:U", "u:I", "Z", {col("|impedance|", "Ohm", "u:U/u:I"),
                                                                      col("phase", "rad", "u:U/u:I")})},
                             {PathDataHeader("u:U", "U", {col("dc", "V", "u:U")}, UserPolynomial{}),
                              PathDataHeader("u:I", "I", {col("dc", "A", "u:I")}, UserPolynomial{})},
                             {}, {});
    std::mt19937_64 rng(42);
    std::uniform_real_distribution<double> value(-1.0, 1.0);
    Tracks meta(5, Track(rows));
    std::vector<Tracks> impedances{Tracks(2, Track(rows))};
    std::vector<Tracks> paths{Tracks(1, Track(rows)), Tracks(1, Track(rows))};
    std::vector<TrackWave> waves(2, TrackWave(rows, Track(samples)));
    for (std::size_t r = 0; r < rows; ++r) {
        meta[0][r] = 1e5 / static_cast<double>(r + 1);
        meta[1][r] = 1;
        meta[2][r] = static_cast<double>(r) * 0.25;
        meta[3][r] = static_cast<double>(r);
        meta[4][r] = static_cast<double>(samples);
        impedances[0][0][r] = value(rng);
        impedances[0][1][r] = value(rng);
        paths[0][0][r] = value(rng);
        paths[1][0][r] = value(rng);
        for (TrackWave& list : waves) {
            for (double& sample : list[r]) sample = value(rng);
        }
    }
    return EisDataset(std::move(header), std::move(impedances), std::move(paths), std::move(waves), {}, {},
                      std::move(meta), JobInfo());
}

}  // namespace

int main(int argc, char** argv) {
    const std::filesystem::path directory = argc > 1 ? argv[1] : std::filesystem::temp_directory_path();
    const std::size_t megabytes = argc > 2 ? static_cast<std::size_t>(std::atoi(argv[2])) : 200;
    const std::size_t samples = 5000;
    // Two waves of `samples` values per row, about 20 bytes each.
    const std::size_t rows = std::max<std::size_t>(1, megabytes * 1000 * 1000 / (2 * samples * 20));
    const std::filesystem::path path = directory / "measurement_file_benchmark.xml";

    const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;

    const EisDataset dataset = makeDataset(rows, samples);
    const QXml::QXmlExporter exporter;
    std::vector<double> write, read, plain, parse;
    double mb = 0;
    for (int round = 0; round < rounds; ++round) {
        ErrorObject saved;
        const double writeSeconds =
            seconds([&] { saved = exporter.saveAsFileStandalone(dataset, path, "benchmark"); });
        if (saved) {
            fmt::print(stderr, "save failed: {}\n", ErrorFormatters::defaultFormatter().format(saved));
            return 1;
        }
        mb = static_cast<double>(std::filesystem::file_size(path)) / 1e6;

        std::string text;
        const double plainSeconds = seconds([&] { text = QXml::readWholeFile(path).value(); });
        const double parseSeconds = seconds([&] {
            tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
            document.Parse(text.data(), text.size());
        });
        text.clear();
        text.shrink_to_fit();
        bool imported = false;
        const double readSeconds = seconds([&] {
            auto result = QXml::QXmlImporter().importFromFile(path);
            imported = result.has_value();
        });
        if (!imported) {
            fmt::print(stderr, "import failed\n");
            return 1;
        }
        write.push_back(mb / writeSeconds);
        read.push_back(mb / readSeconds);
        plain.push_back(mb / plainSeconds);
        parse.push_back(mb / parseSeconds);
    }
    std::filesystem::remove(path);

    using quavel::bench::ratios;
    using quavel::bench::text;
    fmt::print("file: {:.1f} MB ({} rows, 2 x {} samples per row), {} rounds taken in turns; median [min-max]\n", mb,
               rows, samples, rounds);
    fmt::print("{:<24} {:>26}  {:>19}\n", "", "MB/s", "x plain read");
    fmt::print("{:<24} {:>26}  {:>19}\n", "write (save as file)", text(write, 1), text(ratios(write, plain), 3));
    fmt::print("{:<24} {:>26}  {:>19}\n", "read (import from file)", text(read, 1), text(ratios(read, plain), 3));
    fmt::print("{:<24} {:>26}\n", "plain read of the bytes", text(plain, 1));
    fmt::print("{:<24} {:>26}  {:>19}\n", "bare tinyxml2 parse", text(parse, 1), text(ratios(parse, plain), 3));
    return 0;
}
