/*
 * Checks the JSON request objects that makeJobRequestObject builds, compared as serialized text so
 * key order and number format both count. The parameters keep the order they were given in (b
 * before a). boost::json writes 1.5 as 1.5E0 while 2 stays an integer. Each option key is added
 * only when that option is true, so a request with both options false holds just do and job.
 */
#include "quavel_link_json/jobs/common/jobrequest_json.hpp"

#include <boost/json.hpp>
#include <gtest/gtest.h>

namespace quavel {
namespace {

using boost::json::parse;

TEST(JobRequestJson, StartRequestWithBothOptions) {
    const auto request = makeJobRequestObject("/job/start", "cv", parse(R"({"b": 1.5, "a": 2})").as_object(),
                                              parse(R"([{"type": "min", "parameters": {}}])").as_array(),
                                              parse(R"({"user": "me"})").as_object(), JobOptions{true, true});
    EXPECT_EQ(boost::json::serialize(request),
              R"({"do":"/job/start","job":{"type":"cv","parameters":{"b":1.5E0,"a":2},)"
              R"("stop_conditions":[{"type":"min","parameters":{}}],"job_meta":{"user":"me"}},)"
              R"("bypass_queue":true,"discard_result_data":true})");
}

TEST(JobRequestJson, CheckRequestWithDefaultOptions) {
    const auto request = makeJobRequestObject("/job/check_parameters", "ocv", {}, {}, {}, JobOptions());
    EXPECT_EQ(boost::json::serialize(request),
              R"({"do":"/job/check_parameters","job":{"type":"ocv","parameters":{},"stop_conditions":[],"job_meta":{}}})");
}

TEST(JobRequestJson, OnlyDiscardOption) {
    const auto request = makeJobRequestObject("/job/start", "eis", {}, {}, {}, JobOptions{false, true});
    ASSERT_EQ(request.size(), 3u);
    EXPECT_FALSE(request.contains("bypass_queue"));
    EXPECT_EQ(request.at("discard_result_data"), true);
}

}  // namespace
}  // namespace quavel
