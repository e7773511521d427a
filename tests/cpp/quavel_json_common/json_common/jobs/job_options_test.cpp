/*
 * Checks jobOptionsFromJson and the JobOptions writer. Only a JSON true sets a flag: the number 1,
 * the string "true" and unknown keys are ignored. The writer emits a key only for a set flag, in
 * bypass_queue then discard_result_data order, so default options serialize to {}.
 */
#include "quavel_json_common/json_common/jobs/job_options.hpp"

#include <boost/json.hpp>
#include <gtest/gtest.h>

namespace quavel {
namespace {

using boost::json::parse;

TEST(JobOptionsJson, OnlyBooleansCount) {
    const std::tuple<const char*, bool, bool> cases[] = {
        {R"({})", false, false},
        {R"({"bypass_queue": true})", true, false},
        {R"({"bypass_queue": 1})", false, false},
        {R"({"bypass_queue": "true", "discard_result_data": true})", false, true},
        {R"({"bypass_queue": true, "discard_result_data": true, "other": 5})", true, true},
    };
    for (const auto& [json, bypass, discard] : cases) {
        SCOPED_TRACE(json);
        const auto options = jobOptionsFromJson(parse(json).as_object());
        EXPECT_EQ(options.bypass_queue, bypass);
        EXPECT_EQ(options.discard_result_data, discard);
    }
}

TEST(JobOptionsJson, WritesOnlySetOptions) {
    EXPECT_EQ(boost::json::serialize(boost::json::value_from(JobOptions())), "{}");
    // Positional aggregate: the first value is bypass_queue and the second is discard_result_data,
    // as the written text shows.
    EXPECT_EQ(boost::json::serialize(boost::json::value_from(JobOptions{false, true})), R"({"discard_result_data":true})");
    EXPECT_EQ(boost::json::serialize(boost::json::value_from(JobOptions{true, true})),
              R"({"bypass_queue":true,"discard_result_data":true})");
}

}  // namespace
}  // namespace quavel
