// The numbers of a snapshot's metadata read exactly as the workstation wrote them, as they do in
// its messages; the metadata stays standard JSON, without the literals.

#include "quavel_link_json/qrb/qrb_importer.hpp"

#include "datasets/dc_dataset.hpp"
#include "datasets/payload_builder.hpp"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <variant>
#include <vector>

namespace quavel {
namespace {

// Builds a snapshot: the metadata JSON with the given text spliced in as message_parameters, then
// one zero byte, then a payload of two packed doubles.
std::vector<std::byte> snapshotWith(const std::string& parameters) {
    const std::string metadata =
        R"({"type": "JOB_RESULT", "sub_type": "DATASET_DC", "workstation_info": {"protocol_version": 12},
            "header": {"job_info": {"job_id": "job-7", "type": "cv", "error": {"number": 16384,
            "code": "PARAMETER_MISSING", "message": "{0}", "message_parameters": )" +
        parameters + R"(}}, "job_data_header": {"measurement_type": "Cyclic Voltammetry",
            "measurement_type_short": "CV", "columns": {"dimensions": ["time"], "units": ["s"], "urns": [""]}}}})";
    const std::vector<std::byte> payload = payload_test::packDoubles({0.0, 1.0});
    // One byte more than the metadata; memcpy fills all but the last, which stays zero because
    // vector value-initialises, and it separates the text from the payload appended next.
    std::vector<std::byte> bytes(metadata.size() + 1);
    std::memcpy(bytes.data(), metadata.data(), metadata.size());
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return bytes;
}

// Writes each value in its shortest round-trip form with std::to_chars, imports the snapshot and
// compares bit patterns, so a one-ulp difference fails and so would a zero of the wrong sign.
TEST(QrbMetadataNumbers, ReadBitForBit) {
    // Shortest texts of doubles that a conversion which is not correctly rounded reads one unit
    // in the last place off.
    const std::vector<double> values = {997.8406130017363, -1.1377435908923261, 95815.71622249915,
                                        3.936162278297495e+69, -2.128409656321987e-239};
    std::string parameters = "[";
    for (const double v : values) {
        // The string holds only "[" (size 1) before the first element, so the separator goes
        // before every element except the first.
        if (parameters.size() > 1) parameters += ", ";
        // 32 characters suffice for a shortest double; the longest here, -2.128409656321987e-239,
        // has 23.
        char text[32];
        parameters.append(text, std::to_chars(text, text + sizeof text, v).ptr);
    }
    parameters += "]";
    const auto result = QrbImporter().importFromMemory(snapshotWith(parameters));
    ASSERT_TRUE(result.has_value()) << result.error().message;
    const auto dc = std::dynamic_pointer_cast<DcDataset>(result.value());
    ASSERT_NE(dc, nullptr);
    const auto& read = dc->getJobInfo().error.message_parameters;
    ASSERT_EQ(read.size(), values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        // Each element must come back as the double alternative of the variant before its bits are
        // compared.
        ASSERT_TRUE(std::holds_alternative<double>(read[i])) << i;
        EXPECT_EQ(std::bit_cast<std::uint64_t>(std::get<double>(read[i])), std::bit_cast<std::uint64_t>(values[i]))
            << parameters;
    }
}

// NaN, Infinity, a trailing comma and a comment are extensions that standard JSON does not allow;
// each must make the import fail with JSON_MALFORMED instead of being read.
TEST(QrbMetadataNumbers, NonStandardTextStaysRefused) {
    for (const char* parameters : {"[NaN]", "[Infinity]", "[1.5,]", "[1.5 /* c */]"}) {
        const auto result = QrbImporter().importFromMemory(snapshotWith(parameters));
        ASSERT_FALSE(result.has_value()) << parameters;
        EXPECT_EQ(result.error().number, ErrorCodeEnum::JSON_MALFORMED) << parameters;
    }
}

}  // namespace
}  // namespace quavel
