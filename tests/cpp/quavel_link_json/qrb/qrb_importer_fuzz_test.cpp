// A bounded mutation fuzzer of the snapshot importer: seed snapshots are mutated with a fixed
// random sequence for a few seconds; every input must give a dataset or an error object, and
// every dataset must save as a measurement file that reads back equal, unless the format has no
// place for it (more waves than rows, no columns).

#include "quavel_link_json/qrb/qrb_importer.hpp"

#include "datasets/payload_builder.hpp"
#include "measurement_files/round_trip.hpp"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace quavel {
namespace {

using Bytes = std::vector<std::byte>;

// Lays out a snapshot as the metadata text, one 0x00 byte, then the payload. The payload copy is
// skipped when the payload is empty, because an empty vector's data pointer may be null and memcpy
// with a null pointer is undefined even for zero bytes.
Bytes container(const std::string& metadata, const Bytes& payload) {
    Bytes out(metadata.size() + 1 + payload.size());
    std::memcpy(out.data(), metadata.data(), metadata.size());
    out[metadata.size()] = std::byte{0};
    if (!payload.empty()) std::memcpy(out.data() + metadata.size() + 1, payload.data(), payload.size());
    return out;
}

// Builds the metadata as JSON text with the sub type, protocol version and declared row count
// spliced in. dataHeader is inserted unquoted, so it must already be the text of a JSON object.
// For example, rows 2 gives "number_of_rows": 2.
std::string metadata(const char* subType, const char* dataHeader, int protocolVersion, int rows) {
    return std::string(R"({"resource_id": "r-1", "type": "JOB_RESULT", "sub_type": ")") + subType +
           R"(", "workstation_info": {"serial_number": "TQ8-0001", "protocol_version": )" +
           std::to_string(protocolVersion) + R"(}, "header": {"job_info": {"job_id": "job-7", "type": "x"}, )" +
           R"("number_of_rows": )" + std::to_string(rows) + R"(, "job_data_header": )" + dataHeader + "}}";
}

// The DC seeds hold 6 doubles over two columns and 2 doubles over one column. The two EIS seeds
// carry identical payloads and differ only in protocol version, 12 and 9, which the importer tests
// map to the current and the legacy wave layout. The test requires each seed to import and round
// trip before any mutation.
std::vector<Bytes> seeds() {
    using payload_test::packDoubles;
    const char* dcTwo = R"({"measurement_type": "Cyclic Voltammetry", "measurement_type_short": "CV",
        "columns": {"dimensions": ["time", "voltage"], "units": ["s", "V"], "urns": ["", ""]}})";
    const char* dcOne = R"({"measurement_type": "Ramp", "measurement_type_short": "ramp",
        "columns": {"dimensions": ["current"], "units": ["A"], "urns": [""]}})";
    const char* eis = R"({"measurement_type": "EIS", "measurement_type_short": "eis",
        "meta": {"dimensions": ["frequency", "periods", "time", "wave_id", "wave_size"], "units": ["Hz", "", "s", "", ""],
                 "urns": ["", "", "", "", ""]},
        "impedances": [{"paths": {"numerator": "u:U", "denominator": "u:I"}, "impedance_name": "",
                        "dimensions": ["|impedance|", "phase"], "units": ["Ohm", "rad"], "urns": ["u:U/u:I", "u:U/u:I"]}],
        "paths": [{"uri": "u:U", "name": "U", "dimensions": ["dc"], "units": ["V"], "urns": ["u:U"],
                   "polynomial": [0.5, 2.0]},
                  {"uri": "u:I", "name": "I", "dimensions": ["dc"], "units": ["A"], "urns": ["u:I"]}],
        "async_paths": [{"uri": "u:A", "name": "A", "dimensions": ["dc"], "units": ["V"], "urns": ["u:A"]}],
        "potentiostats": [{"uri": "pot:1", "dimensions": ["voltage"], "units": ["V"], "urns": ["pot:1"]}]})";
    // Two rows: frequency, periods, time, wave id, wave size, two impedance, two path, one async,
    // one potentiostat column; then waves of three samples for wave 0 of both paths.
    std::vector<double> eisValues{1000, 100, 1, 1, 0, 1, 0, -1, 3, 0, 5, 6, 0.1, -0.1, 1, 2, 3, 4, 7, 8, 9, 10};
    // Adds the six wave samples 0, 0.25, 0.5, 0.75, 1, 1.25 after the 22 column values, for 28
    // doubles in all.
    for (int i = 0; i < 6; ++i) eisValues.push_back(0.25 * i);
    return {
        container(metadata("DATASET_DC", dcTwo, 12, 0), packDoubles({0, 1, 2, 0.5, 0.25, 0})),
        container(metadata("DATASET_DC", dcOne, 12, 0), packDoubles({1e-3, -2e-3})),
        container(metadata("DATASET_AC", eis, 12, 2), packDoubles(eisValues)),
        container(metadata("DATASET_AC", eis, 9, 2), packDoubles(eisValues)),
    };
}

// Holds the seeds by reference, so the vector must outlive the mutator. The generator has a fixed
// seed, so each run of the test produces the same sequence of inputs.
class Mutator {
public:
    explicit Mutator(const std::vector<Bytes>& seeds) : seeds_(seeds) {}

    // Copies a randomly chosen seed and applies one to four edits. It stops early once an edit
    // empties the input, because mutate needs at least one byte to pick a position from.
    Bytes next() {
        Bytes input = seeds_[pick(seeds_.size())];
        const std::size_t rounds = 1 + pick(4);
        for (std::size_t i = 0; i < rounds && !input.empty(); ++i) mutate(input);
        return input;
    }

private:
    // Gives a uniform value in 0 to n-1. For n == 0 it returns 0 instead of building the range (0,
    // n-1), whose bounds would wrap and be invalid.
    std::size_t pick(std::size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }

    // Inserts the token's bytes before position at. An at equal to s.size() appends them at the
    // end.
    void insertText(Bytes& s, std::size_t at, std::string_view text) {
        s.insert(s.begin() + static_cast<std::ptrdiff_t>(at), reinterpret_cast<const std::byte*>(text.data()),
                 reinterpret_cast<const std::byte*>(text.data()) + text.size());
    }

    // Chooses one of six edits at a position in 0 to size-1. s must not be empty, since case 0
    // indexes s[at] directly.
    void mutate(Bytes& s) {
        // Texts that test the file format: separators, line breaks, markup, non-ASCII, empty.
        static const char* const kTokens[] = {
            R"("")", R"(";")", R"("\r")", R"("\n")", R"(" ")", R"("]]>")", R"("<&>\"")", R"("\u00b5A")",
            R"("\u0000")", R"("a\tb")", "[]", "{}", "-1", "0", "1e308", "1e-320", "18446744073709551615",
            "9", "12", "2", ",", ":", "\"", "[\"\"]", "[\"x\",\"y\"]"};
        const std::size_t at = pick(s.size());
        switch (pick(6)) {
            // Overwrites one byte with any value, 0x00 included, so this edit can add a separator
            // or remove the one that splits metadata from payload.
            case 0: s[at] = static_cast<std::byte>(pick(256)); break;
            // Erases one to eight bytes starting at at, clamped to the end of the input.
            case 1: s.erase(s.begin() + static_cast<std::ptrdiff_t>(at),
                            s.begin() + static_cast<std::ptrdiff_t>(std::min(s.size(), at + 1 + pick(8))));
                break;
            case 2: insertText(s, at, kTokens[pick(std::size(kTokens))]); break;
            case 3: {  // replace a JSON string or number with a token
                // Removes one to twelve bytes, clamped to the end. at stays a valid insert
                // position because the erase leaves exactly at bytes in front of it.
                const std::size_t end = std::min(s.size(), at + 1 + pick(12));
                s.erase(s.begin() + static_cast<std::ptrdiff_t>(at), s.begin() + static_cast<std::ptrdiff_t>(end));
                insertText(s, at, kTokens[pick(std::size(kTokens))]);
                break;
            }
            // Truncates the input to at bytes. When at is 0 the input becomes empty, and next()
            // then stops mutating it.
            case 4: s.resize(at); break;
            // Copies a run of 0 to 15 bytes, clamped to the end of the input. The run goes into
            // its own vector first, because inserting a vector's own range into itself is
            // undefined. Half the time it is appended, which lengthens the payload; otherwise it
            // is inserted at at.
            default: {  // payload bytes: eight at the end, or a copy of a run
                const std::size_t from = pick(s.size());
                const std::size_t length = std::min(s.size() - from, pick(16));
                const Bytes run(s.begin() + static_cast<std::ptrdiff_t>(from),
                                s.begin() + static_cast<std::ptrdiff_t>(from + length));
                s.insert(pick(2) == 0 ? s.end() : s.begin() + static_cast<std::ptrdiff_t>(at), run.begin(), run.end());
                break;
            }
        }
    }

    const std::vector<Bytes>& seeds_;
    std::mt19937_64 rng_{20261212};
};

// The unmutated seeds must import and round trip first, so later failures point at the mutations.
// After that, inputs run until 100000 have been tried or two seconds have passed, whichever comes
// first.
TEST(QrbImporterFuzz, MutatedSnapshotsGiveADatasetThatSavesAndReadsBack) {
    const std::vector<Bytes> inputs = seeds();
    for (const Bytes& seed : inputs) {
        auto dataset = QrbImporter().importFromMemory(seed);
        ASSERT_TRUE(dataset.has_value()) << ErrorFormatters::defaultFormatter().format(dataset.error());
        EXPECT_EQ(round_trip::roundTripProblem(*dataset.value()), "");
    }
    Mutator mutator(inputs);
    // A separate generator with seed 7 decides, per input, the constructor flag. The importer
    // tests show that this flag lets a protocol version newer than 12 through.
    std::mt19937_64 choice(7);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    std::size_t runs = 0;
    std::size_t imported = 0;
    while (runs < 100000 && std::chrono::steady_clock::now() < deadline) {
        const Bytes input = mutator.next();
        ++runs;
        auto dataset = QrbImporter(choice() % 2 == 0).importFromMemory(input);
        if (!dataset) {
            // A failed import must still carry a real error code rather than NONE.
            EXPECT_NE(dataset.error().number, ErrorCodeEnum::NONE);
            continue;
        }
        ++imported;
        ASSERT_NE(dataset.value(), nullptr);
        // Datasets the measurement file cannot hold are counted as imported but are not saved and
        // read back.
        if (!round_trip::outsideTheFormat(*dataset.value()).empty()) continue;
        const std::string problem = round_trip::roundTripProblem(*dataset.value());
        // On failure the raw input is printed, so the failing snapshot can be reproduced.
        ASSERT_EQ(problem, "") << std::string(reinterpret_cast<const char*>(input.data()), input.size());
    }
    // At least one mutated input must still import; otherwise only the error paths would have been
    // exercised.
    EXPECT_GT(imported, 0u);
    RecordProperty("runs", static_cast<int>(runs));
    RecordProperty("imported", static_cast<int>(imported));
}

}  // namespace
}  // namespace quavel
