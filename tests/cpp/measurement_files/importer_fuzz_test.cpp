// A bounded mutation fuzzer of the importer: seeds from the checked-in corpus are mutated with a
// fixed random sequence for a few seconds; every input must give a result or an error object,
// never a crash (the sanitizer build catches memory faults), and whatever imports must export
// and import again, unless it holds a character that XML cannot store.

#include "measurement_files/qxml_exporter.hpp"
#include "measurement_files/qxml_importer.hpp"
#include "measurement_files/round_trip.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace quavel::QXml {
namespace {

std::vector<std::string> loadSeeds() {
    std::vector<std::string> seeds;
    const auto base = std::filesystem::path(QUAVEL_SOURCE_DIR) / "tests" / "fixtures" / "measurement_files";
    for (const auto& dir : {base, base / "fuzz_seeds"}) {
        for (const auto& entry : std::filesystem::directory_iterator(dir)) {
            if (!entry.is_regular_file()) continue;
            std::ifstream in(entry.path(), std::ios::binary);
            std::stringstream content;
            content << in.rdbuf();
            seeds.push_back(content.str());
        }
    }
    return seeds;
}

class Mutator {
public:
    explicit Mutator(const std::vector<std::string>& seeds) : seeds_(seeds) {}

    std::string next() {
        std::string input = seeds_[pick(seeds_.size())];
        const std::size_t rounds = 1 + pick(4);
        for (std::size_t i = 0; i < rounds && !input.empty(); ++i) mutate(input);
        return input;
    }

private:
    std::size_t pick(std::size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }

    void mutate(std::string& s) {
        static const char* const kTokens[] = {"18446744073709551615", "9223372036854775807", "-1", "0x7fffffff",
                                              "nan", "inf", ";", "\n", "\r\n", "]]>", "<![CDATA[", "</csv>",
                                              "\"", "<", "&amp;", "1e308", "00000000000000000000001"};
        const std::size_t at = pick(s.size());
        switch (pick(7)) {
            case 0: s[at] = static_cast<char>(pick(256)); break;
            case 1: s.erase(at, 1 + pick(16)); break;
            case 2: s.insert(at, kTokens[pick(std::size(kTokens))]); break;
            case 3: s.insert(at, s.substr(pick(s.size()), pick(64))); break;
            case 4: {  // replace a run of digits with a token
                const std::size_t digit = s.find_first_of("0123456789", at);
                if (digit == std::string::npos) break;
                const std::size_t end = s.find_first_not_of("0123456789.", digit);
                s.replace(digit, (end == std::string::npos ? s.size() : end) - digit, kTokens[pick(6)]);
                break;
            }
            case 5: s.resize(at); break;
            default: {  // splice another seed in
                const std::string& other = seeds_[pick(seeds_.size())];
                const std::size_t from = pick(other.size());
                s.insert(at, other.substr(from, pick(256)));
                break;
            }
        }
    }

    const std::vector<std::string>& seeds_;
    std::mt19937_64 rng_{20251212};
};

TEST(ImporterFuzz, MutatedFilesGiveAResultOrAnError) {
    const std::vector<std::string> seeds = loadSeeds();
    ASSERT_GE(seeds.size(), 5u);
    const QXmlImporter importer;
    const QXmlExporter exporter;
    Mutator mutator(seeds);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    std::size_t runs = 0;
    std::size_t imported = 0;
    testing::internal::CaptureStderr();  // the table parser's mismatch lines
    while (runs < 200000 && std::chrono::steady_clock::now() < deadline) {
        const std::string input = mutator.next();
        ++runs;
        auto result = importer.importFromMemory(input);
        if (!result) {
            EXPECT_NE(result.error().number, ErrorCodeEnum::NONE);
            continue;
        }
        ++imported;
        ASSERT_NE(result.value().object, nullptr);
        auto again = exporter.serializeAsFileStandalone(*result.value().object, "");
        if (!again.has_value()) {
            // A control character that the file held raw reads, but no XML file can hold it.
            const std::string why = ErrorFormatters::defaultFormatter().format(again.error());
            ASSERT_NE(why.find("which XML 1.0 cannot store"), std::string::npos) << why << input;
            continue;
        }
        ASSERT_TRUE(importer.importFromMemory(again.value()).has_value()) << input;
        // A lone dataset reads back equal.
        ASSERT_EQ(round_trip::roundTripProblem(*result.value().object), "") << input;
        // The bare payload reader on the same input.
        (void)importer.deserialize(input);
    }
    testing::internal::GetCapturedStderr();
    EXPECT_GT(runs, 0u);
    RecordProperty("runs", static_cast<int>(runs));
    RecordProperty("imported", static_cast<int>(imported));
}

}  // namespace
}  // namespace quavel::QXml
