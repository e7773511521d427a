// A bounded fuzzer of the payload-to-dataset readers: random headers (texts that test the file
// format included) and random payloads, with a fixed random sequence for a few seconds. Whatever
// dataset a reader builds must save as a measurement file that reads back equal, unless the
// format has no place for it (more waves than rows, no columns).

#include "datasets/dc_dataset.hpp"
#include "datasets/eis_dataset.hpp"
#include "datasets/impedance_name.hpp"
#include "datasets/payload_builder.hpp"
#include "measurement_files/round_trip.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace quavel {
namespace {

// Draws every random header piece and payload for the fuzz test from one engine, so the whole run
// depends only on the order of calls.
class Generator {
public:
    // Returns a uniform index in [0, n-1]; n == 0 returns 0 because the distribution cannot have
    // an upper bound below its lower one. For example, pick(4) gives 0 to 3.
    std::size_t pick(std::size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }

    // The texts include empty strings, separators, line breaks, CDATA and XML special characters
    // and multi-byte UTF-8, which the file writer must escape or sanitize.
    std::string text() {
        static const char* const kTexts[] = {"",  "time", "V",   ";",  "a;b", "\r", "\n",  " ",  "]]>", "<&>\"'",
                                             "\xC2\xB5" "A", "\xE2\x84\xA6", "u:U", "u:I", "x/y", "\t"};
        return kTexts[pick(std::size(kTexts))];
    }

    // Small and whole numbers often (they serve as wave ids and sizes), else anything.
    double value() {
        static const double kValues[] = {0.0, -0.0, 1.0, 2.0, 3.0, -1.0, 0.1, 1e308, 4.9e-324,
                                         std::numeric_limits<double>::infinity(),
                                         -std::numeric_limits<double>::infinity(),
                                         std::numeric_limits<double>::quiet_NaN()};
        // Three draws in four take a listed value; the rest reinterpret 64 random bits, which may
        // give NaNs with payloads, subnormals or huge numbers.
        if (pick(4) != 0) return kValues[pick(std::size(kValues))];
        std::uint64_t bits = rng_();
        double v = 0.0;
        std::memcpy(&v, &bits, sizeof v);
        return v;
    }

    std::vector<ColumnHeader> columns(std::size_t max) {
        // From zero to max columns, so headers without any columns are generated too.
        std::vector<ColumnHeader> list(pick(max + 1));
        for (ColumnHeader& column : list) column = ColumnHeader(text(), text(), text());
        return list;
    }

    UserPolynomial polynomial() {
        UserPolynomial polynomial;
        // One polynomial in three is the default; the others get two or three coefficients,
        // possibly NaN or infinite.
        if (pick(3) == 0) return polynomial;  // the default
        polynomial.coefficients.clear();
        for (std::size_t i = 0, n = 2 + pick(2); i < n; ++i) polynomial.coefficients.push_back(value());
        return polynomial;
    }

    std::string uri() {
        static const char* const kUris[] = {"u:U", "u:I", "u:A", "pot:1", "u:U/u:I"};
        return kUris[pick(std::size(kUris))];
    }

    std::vector<std::byte> payload(std::size_t maxValues) {
        std::vector<double> values(pick(maxValues + 1));
        for (double& v : values) v = value();
        std::vector<std::byte> bytes = payload_test::packDoubles(values);
        // Adds 0 to 7 zero bytes, so the payload length is often not a multiple of eight and the
        // readers must handle the tail.
        bytes.resize(bytes.size() + pick(8));  // a partial value at the end
        return bytes;
    }

private:
    // A fixed seed gives the same sequence in every run, so a failing run number can be
    // reproduced.
    std::mt19937_64 rng_{20261212};
};

// Builds a random EIS header: 3 to 6 meta columns drawn with repetition, so names may repeat or be
// missing; 0 to 2 impedances; 0 to 2 paths; 0 to 1 async paths; and 0 to 2 potentiostats.
LiveDataHeaderEis eisHeader(Generator& g) {
    static const char* const kMeta[] = {"frequency", "periods", "time", "wave_id", "wave_size", "other"};
    std::vector<ColumnHeader> meta;
    for (std::size_t i = 0, n = 3 + g.pick(4); i < n; ++i) meta.emplace_back(kMeta[g.pick(std::size(kMeta))], g.text(), "");
    std::vector<ImpedanceDataHeader> impedances;
    for (std::size_t i = 0, n = g.pick(3); i < n; ++i) {
        // Named as the header readers name it: the configured name, else the path quotient.
        const std::string denominator = "u:I" + std::to_string(i);
        // Each impedance gets its own denominator ("u:I0", "u:I1"), so two impedances never share
        // a numerator and denominator pair.
        impedances.emplace_back("u:U", denominator, makeImpedanceName(g.text(), "u:U", denominator), g.columns(2));
    }
    std::vector<PathDataHeader> paths;
    for (std::size_t i = 0, n = g.pick(3); i < n; ++i) {
        paths.emplace_back("u:P" + std::to_string(i), g.text(), g.columns(2), g.polynomial());
    }
    std::vector<PathDataHeader> asyncPaths;
    for (std::size_t i = 0, n = g.pick(2); i < n; ++i) {
        asyncPaths.emplace_back("u:A" + std::to_string(i), g.text(), g.columns(2), g.polynomial());
    }
    std::vector<PotentiostatDataHeader> potentiostats;
    for (std::size_t i = 0, n = g.pick(3); i < n; ++i) {
        potentiostats.emplace_back("pot:" + std::to_string(i), g.columns(2), g.polynomial());
    }
    return LiveDataHeaderEis(g.text(), g.text(), std::move(meta), std::move(impedances), std::move(paths),
                             std::move(asyncPaths), std::move(potentiostats));
}

// Builds DC and EIS datasets from random payloads and checks that each dataset the format can hold
// survives a save and a read-back unchanged.
TEST(PayloadFuzz, EveryDatasetFromAPayloadSavesAndReadsBack) {
    Generator g;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    std::size_t runs = 0;
    std::size_t saved = 0;
    // Stops at 50000 runs or after two seconds, whichever comes first, so the test time stays
    // bounded on slow machines.
    while (runs < 50000 && std::chrono::steady_clock::now() < deadline) {
        ++runs;
        JobInfo info;
        info.job_id = g.text();
        // Half of the runs build a DC dataset from a header with up to three columns and a payload
        // of up to 12 values.
        if (g.pick(2) == 0) {
            const LiveDataHeader header(g.text(), g.text(), g.columns(3));
            const DcDataset dataset = DcDataset::fromBinaryPayload(g.payload(12), header, info);
            // A non-empty result from outsideTheFormat means the dataset cannot be stored, so the
            // run is skipped and not counted as saved.
            if (!round_trip::outsideTheFormat(dataset).empty()) continue;
            const std::string problem = round_trip::roundTripProblem(dataset);
            // ASSERT stops at the first mismatch; the run number locates it in the fixed sequence.
            ASSERT_EQ(problem, "") << "DC, run " << runs;
            ++saved;
        } else {
            static const std::uint64_t kVersions[] = {0, 5, 9, 10, 12};
            const LiveDataHeaderEis header = eisHeader(g);
            // The EIS payload may hold up to 80 values, so it can span several waves; the third
            // argument is a random value from 0 to 4, and the version comes from the five listed.
            const EisDataset dataset = EisDataset::fromBinaryPayload(g.payload(80), header, g.pick(5), info,
                                                                     kVersions[g.pick(std::size(kVersions))]);
            if (!round_trip::outsideTheFormat(dataset).empty()) continue;
            const std::string problem = round_trip::roundTripProblem(dataset);
            ASSERT_EQ(problem, "") << "EIS, run " << runs;
            ++saved;
        }
    }
    // Requires more than a quarter of the runs to be checked, so skipped datasets cannot make the
    // test pass without testing anything.
    EXPECT_GT(saved, runs / 4);
    RecordProperty("runs", static_cast<int>(runs));
}

}  // namespace
}  // namespace quavel
