/*
 * Tests the path from a job result JSON header to a dataset. readJobResultHeader checks the header
 * against the requested subtype and returns either a parsed header or a JSON_MALFORMED error.
 * datasetFromJobResult then combines that parsed header with a payload of packed doubles and a
 * format version, and yields a DcDataset or EisDataset behind a common pointer. jobResultRowCount
 * reads number_of_rows on its own, turning anything unusable into 0 instead of failing.
 */
#include "datasets/job_result_dataset.hpp"

#include "datasets/dc_dataset.hpp"
#include "datasets/eis_dataset.hpp"
#include "datasets/payload_builder.hpp"

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

namespace quavel {
namespace {

using payload_test::packDoubles;

// Fractional values are truncated toward zero (7.9 to 7, -0.5 to 0). Negatives, values beyond 64
// bits such as 1e300, strings, null and arrays all give 0, while UINT64_MAX written exactly is
// kept.
TEST(JobResultRowCount, OnlyUsableNumbersCount) {
    const struct {
        const char* json;
        std::uint64_t expected;
    } cases[] = {
        {R"({})", 0},
        {R"({"number_of_rows": 12})", 12},
        {R"({"number_of_rows": 18446744073709551615})", UINT64_MAX},
        {R"({"number_of_rows": -3})", 0},
        {R"({"number_of_rows": 7.9})", 7},
        {R"({"number_of_rows": -0.5})", 0},
        {R"({"number_of_rows": 1e300})", 0},
        {R"({"number_of_rows": "12"})", 0},
        {R"({"number_of_rows": null})", 0},
        {R"({"number_of_rows": [1]})", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(jobResultRowCount(boost::json::parse(c.json).as_object()), c.expected) << c.json;
    }
}

// Its number_of_rows of 99 is ignored for DC results; the row count comes from the payload.
constexpr const char* kDcHeader = R"({
    "job_info": {"job_id": "job-dc-1", "type": "cv"},
    "job_data_header": {"measurement_type": "CV", "measurement_type_short": "cv",
        "columns": {"dimensions": ["time", "voltage"], "units": ["s", "V"], "urns": ["", ""]}},
    "number_of_rows": 99})";

// One path P with a dc column, and meta that carries wave ids and sizes, so the payload can hold
// waves.
constexpr const char* kAcHeader = R"({
    "job_info": {"job_id": "job-ac-1", "type": "eis"},
    "job_data_header": {"measurement_type": "EIS", "measurement_type_short": "eis",
        "meta": {"dimensions": ["frequency", "wave_id", "wave_size"], "units": ["Hz", "", ""], "urns": ["", "", ""]},
        "impedances": [], "async_paths": [], "potentiostats": [],
        "paths": [{"uri": "u:P", "name": "P", "dimensions": ["dc"], "units": ["V"], "urns": [""]}]},
    "number_of_rows": 2})";

// Six doubles over two columns, stored column after column, give three rows: time 0, 1, 2 and
// voltage 10, 11, 12.
TEST(JobResultDataset, DcFromHeaderAndPayload) {
    const boost::json::value header = boost::json::parse(kDcHeader);
    auto read = readJobResultHeader(&header, ResourceSubTypeEnum::DATASET_DC);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read.value().numberOfRows, 0u);  // not used for DC results
    auto built = datasetFromJobResult(read.value(), packDoubles({0, 1, 2, 10, 11, 12}), 12);
    ASSERT_TRUE(built.has_value());
    const auto dc = std::dynamic_pointer_cast<DcDataset>(built.value());
    ASSERT_NE(dc, nullptr);
    EXPECT_EQ(dc->getRowCount(), 3u);
    EXPECT_EQ(*dc->getDcTrack("voltage"), (Track{10, 11, 12}));
    EXPECT_EQ(dc->getJobInfo().job_id, "job-dc-1");
}

// Payload: frequencies 100, 200; wave ids 0, 1; sizes 2, 1; dc 5, 6; then wave 0 {7, 8} and wave 1
// {9}.
TEST(JobResultDataset, EisFromHeaderAndPayload) {
    const boost::json::value header = boost::json::parse(kAcHeader);
    auto read = readJobResultHeader(&header, ResourceSubTypeEnum::DATASET_AC);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read.value().numberOfRows, 2u);
    auto built = datasetFromJobResult(read.value(), packDoubles({100, 200, 0, 1, 2, 1, 5, 6, 7, 8, 9}), 12);
    ASSERT_TRUE(built.has_value());
    const auto eis = std::dynamic_pointer_cast<EisDataset>(built.value());
    ASSERT_NE(eis, nullptr);
    EXPECT_EQ(*eis->getFrequencies(), (Track{100, 200}));
    EXPECT_EQ(*eis->getWaveForRow(0, 0), (Track{7, 8}));
    EXPECT_EQ(*eis->getWaveForRow(0, 1), (Track{9}));
    EXPECT_EQ(eis->getJobInfo().job_id, "job-ac-1");
}

// Every unusable header comes back as a JSON_MALFORMED error, with no exception, and its formatted
// text is the prefix "json malformed: " plus the reason.
TEST(JobResultDataset, UnusableHeadersAreErrorsNotExceptions) {
    const struct {
        const char* json;  // nullptr: no header at all
        ResourceSubTypeEnum subType;
        const char* reason;
    } cases[] = {
        {nullptr, ResourceSubTypeEnum::DATASET_DC, "result data header is not an object"},
        {R"([1, 2])", ResourceSubTypeEnum::DATASET_DC, "result data header is not an object"},
        {R"({"job_info": {}})", ResourceSubTypeEnum::DATASET_DC, "result data header cannot be parsed"},
        {R"({"job_info": 1, "job_data_header": {}})", ResourceSubTypeEnum::DATASET_AC,
         "result data header cannot be parsed"},
        {R"({"job_info": {}, "job_data_header": {}})", ResourceSubTypeEnum::DEFAULT,
         "unknown or mismatching dataset type"},
        {R"({"job_info": {}, "job_data_header": {"measurement_type": "CV", "measurement_type_short": "cv",
             "columns": {"dimensions": [1], "units": [""]}}})",
         ResourceSubTypeEnum::DATASET_DC, "result data header cannot be parsed"},
        {R"({"job_info": {"job_id": "x", "job_meta": {"a": 1}}, "job_data_header": {}})",
         ResourceSubTypeEnum::DATASET_DC, "result data header cannot be parsed"},
    };
    for (const auto& c : cases) {
        // For the null case a default value is built only to fill the variable; the call gets
        // nullptr.
        const boost::json::value header = c.json ? boost::json::parse(c.json) : boost::json::value();
        auto read = readJobResultHeader(c.json ? &header : nullptr, c.subType);
        ASSERT_FALSE(read.has_value()) << (c.json ? c.json : "null");
        EXPECT_EQ(read.error().number, ErrorCodeEnum::JSON_MALFORMED);
        EXPECT_EQ(ErrorFormatters::defaultFormatter().format(read.error()), std::string("json malformed: ") + c.reason);
    }
}

// A header with empty job_info and job_data_header is accepted for both subtypes. Because the
// header declares no columns, the payload {1, 2, 3} yields zero rows.
TEST(JobResultDataset, EmptyDataHeaderGivesEmptyDataset) {
    const boost::json::value header = boost::json::parse(R"({"job_info": {}, "job_data_header": {}})");
    for (const auto subType : {ResourceSubTypeEnum::DATASET_DC, ResourceSubTypeEnum::DATASET_AC}) {
        auto read = readJobResultHeader(&header, subType);
        ASSERT_TRUE(read.has_value());
        auto built = datasetFromJobResult(read.value(), packDoubles({1, 2, 3}), 0);
        ASSERT_TRUE(built.has_value());
        EXPECT_EQ(built.value()->getRowCount(), 0u);
    }
}

}  // namespace
}  // namespace quavel
