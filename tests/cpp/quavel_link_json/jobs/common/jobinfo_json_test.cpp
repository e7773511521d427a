/*
 * Tests jobInfoFromJson, which reads a job-status object into a JobInfo record, along with its
 * status setter and string getters. Parameters and stop conditions are built through the shared
 * JobParameterFactory and StopConditionFactory singletons. The fixture therefore registers a probe
 * job type and a probe condition once per suite, before any test reads them. Most malformed parts
 * leave the defaults checked by expectDefault, while some inner type errors throw conversion
 * codes. A mutation sweep checks that the reader survives damage to a full document.
 */
#include "quavel_link_json/jobs/common/jobinfo_json.hpp"

#include "quavel_json_common/json_common/described_json.hpp"
#include "quavel_link_json/jobs/job_parameter_factory.hpp"
#include "quavel_link_json/jobs/stop_conditions/stop_condition_factory.hpp"
#include "test_support/hostile_json.hpp"

#include <boost/describe/class.hpp>
#include <boost/json.hpp>
#include <gtest/gtest.h>

namespace quavel {

// In namespace quavel so that the described-structure conversion applies, as for the real parameters.
struct JobInfoTestProbeParameters {
    double value = 0.0;
};
// value is the only described member, so an empty parameters object fails with size_mismatch, as
// ParametersThroughFactory shows.
BOOST_DESCRIBE_STRUCT(JobInfoTestProbeParameters, (), (value))

namespace jobinfo_test {

// Its type text matches the name registered in the fixture, and its parameter object echoes limit.
struct ProbeCondition final : AbstractStopCondition {
    explicit ProbeCondition(double limit) : limit(limit) {}
    const std::string& getType() const override {
        // The static local keeps the returned reference valid after the call.
        static const std::string type = "jobinfo_test_condition";
        return type;
    }
    boost::json::object getParameterObject() const override { return {{"limit", limit}}; }
    double limit = 0.0;
};

}  // namespace jobinfo_test

namespace {

using boost::json::parse;
using jobinfo_test::ProbeCondition;
using ProbeParameters = JobInfoTestProbeParameters;

constexpr const char* kProbeJob = "jobinfo_test_job";
constexpr const char* kProbeCondition = "jobinfo_test_condition";

// Test-only names in the shared factories; no real job or condition uses them.
class JobInfoJson : public ::testing::Test {
protected:
    // Runs once before the suite's tests. The condition builder reads the same one-member struct
    // and returns an empty pointer for a negative limit. The final argument is passed as nullptr.
    static void SetUpTestSuite() {
        registerBuilderInFactory<ProbeParameters>(JobParameterFactory::getInstance(), kProbeJob);
        StopConditionFactory::getInstance().registerBuilder(
            kProbeCondition,
            [](const boost::json::value& jv) -> std::shared_ptr<AbstractStopCondition> {
                const auto limit = readJson<JobInfoTestProbeParameters>(jv).value;
                if (limit < 0) {
                    return {};
                }
                return std::make_shared<ProbeCondition>(limit);
            },
            nullptr);
    }
};

void expectDefault(const JobInfo& info) {
    EXPECT_TRUE(info.job_id.empty());
    EXPECT_EQ(info.status, JobStatusEnum::UNKNOWN);
    EXPECT_EQ(info.status_detail, JobStatusDetailEnum::FAILED_TO_CREATE);
    EXPECT_TRUE(info.created.empty() && info.started.empty() && info.ended.empty() && info.type.empty());
    EXPECT_TRUE(info.job_meta.empty());
    EXPECT_EQ(info.error, ErrorObject());
    EXPECT_EQ(info.error.message, "no error occoured");
    EXPECT_EQ(info.getParameters(), nullptr);
    EXPECT_TRUE(info.stop_conditions.empty());
    EXPECT_EQ(info.options, JobOptions());
}

TEST_F(JobInfoJson, DefaultRecord) { expectDefault(JobInfo()); }

// A document is read only when it is an object with a string job_id. Otherwise every field keeps
// its default, even when other keys such as status are valid.
TEST_F(JobInfoJson, WithoutJobIdOrNotObjectGivesDefault) {
    expectDefault(jobInfoFromJson(parse(R"({"status": "RUNNING"})")));
    expectDefault(jobInfoFromJson(parse(R"({"job_id": 5, "status": "RUNNING"})")));
    expectDefault(jobInfoFromJson(parse("[]")));
    expectDefault(jobInfoFromJson(parse("null")));
}

TEST_F(JobInfoJson, ReadsStatus) {
    const auto info = jobInfoFromJson(parse(R"({"job_id": "a", "status": "FINISHED",
                                                 "status_detail": "RUN_TO_COMPLETION"})"));
    EXPECT_EQ(info.job_id, "a");
    EXPECT_EQ(info.status, JobStatusEnum::FINISHED);
    EXPECT_EQ(info.status_detail, JobStatusDetailEnum::RUN_TO_COMPLETION);
    EXPECT_EQ(info.getStatusString(), "FINISHED");
    EXPECT_EQ(info.getStatusDetailString(), "RUN_TO_COMPLETION");
    EXPECT_TRUE(info.created.empty() && info.job_meta.empty() && info.stop_conditions.empty());
    EXPECT_EQ(info.getParameters(), nullptr);
}

// Absent, mistyped or unknown texts keep the default status values rather than leaving them indeterminate.
TEST_F(JobInfoJson, UnreadableStatusKeepsDefaults) {
    // Status texts match case-sensitively, so "running" does not give RUNNING, and a non-string or
    // null status is ignored.
    for (const char* json : {R"({"job_id": "a"})", R"({"job_id": "a", "status": 2, "status_detail": null})",
                             R"({"job_id": "a", "status": "running", "status_detail": "DONE"})"}) {
        SCOPED_TRACE(json);
        const auto info = jobInfoFromJson(parse(json));
        EXPECT_EQ(info.status, JobStatusEnum::UNKNOWN);
        EXPECT_EQ(info.status_detail, JobStatusDetailEnum::FAILED_TO_CREATE);
    }
}

// Timestamps and type are copied as raw strings without checking their format. A non-string, such
// as started: 5, leaves the field empty.
TEST_F(JobInfoJson, TextsAreTakenUnparsed) {
    const auto info = jobInfoFromJson(parse(R"({"job_id": "a", "created": "yesterday-ish", "started": 5,
                                                 "ended": "2026", "type": "cv"})"));
    EXPECT_EQ(info.created, "yesterday-ish");
    EXPECT_TRUE(info.started.empty());
    EXPECT_EQ(info.ended, "2026");
    EXPECT_EQ(info.type, "cv");
}

// Options and error are taken only when they are correctly typed: 1 does not count as true for
// bypass_queue, and a string error leaves the default ErrorObject.
TEST_F(JobInfoJson, OptionsAndError) {
    auto info = jobInfoFromJson(parse(R"({"job_id": "a", "options": {"bypass_queue": true},
        "error": {"number": 8192, "code": "JSON_MALFORMED", "message": "json malformed: {0}", "message_parameters": ["x"]}})"));
    EXPECT_TRUE(info.options.bypass_queue);
    EXPECT_FALSE(info.options.discard_result_data);
    EXPECT_EQ(info.error.number, ErrorCodeEnum::JSON_MALFORMED);
    info = jobInfoFromJson(parse(R"({"job_id": "a", "options": {"bypass_queue": 1}, "error": "bad"})"));
    EXPECT_FALSE(info.options.bypass_queue);
    EXPECT_EQ(info.error, ErrorObject());
}

TEST_F(JobInfoJson, MetaData) {
    // Meta becomes a map ordered by key. A non-string value throws not_string, while a non-object
    // meta is ignored.
    const auto info = jobInfoFromJson(parse(R"({"job_id": "a", "job_meta": {"k": "v", "a": "b"}})"));
    EXPECT_EQ(info.job_meta, (JobInfo::MetaData{{"a", "b"}, {"k", "v"}}));
    EXPECT_EQ(test::thrownCode([] { (void)jobInfoFromJson(parse(R"({"job_id": "a", "job_meta": {"k": 1}})")); }),
              make_error_code(JsonConversionError::not_string));
    EXPECT_TRUE(jobInfoFromJson(parse(R"({"job_id": "a", "job_meta": []})")).job_meta.empty());
}

// Parameters are built only when type names a registered builder and parameters is an object. An
// empty type, an unknown type or an array gives null, while an object without value throws.
TEST_F(JobInfoJson, ParametersThroughFactory) {
    auto info = jobInfoFromJson(parse(R"({"job_id": "a", "type": "jobinfo_test_job", "parameters": {"value": 3}})"));
    ASSERT_NE(info.getParameters(), nullptr);
    EXPECT_EQ(boost::json::serialize(info.getParameters()->getParameterObject()), R"({"value":3E0})");

    // A copy shares the parameter object, so both pointers compare equal.
    const JobInfo copy = info;
    EXPECT_EQ(copy.getParameters(), info.getParameters());

    EXPECT_EQ(jobInfoFromJson(parse(R"({"job_id": "a", "type": "", "parameters": {"value": 3}})")).getParameters(),
              nullptr);
    EXPECT_EQ(jobInfoFromJson(parse(R"({"job_id": "a", "type": "nope", "parameters": {"value": 3}})")).getParameters(),
              nullptr);
    EXPECT_EQ(
        jobInfoFromJson(parse(R"({"job_id": "a", "type": "jobinfo_test_job", "parameters": [1]})")).getParameters(),
        nullptr);
    EXPECT_EQ(test::thrownCode([] {
                  (void)jobInfoFromJson(parse(R"({"job_id": "a", "type": "jobinfo_test_job", "parameters": {}})"));
              }),
              make_error_code(JsonConversionError::size_mismatch));
}

TEST_F(JobInfoJson, StopConditionsThroughFactory) {
    // Of the seven entries only the last is kept. A non-object, absent parameters, an unknown or
    // non-string type, array parameters and a builder returning null are each skipped.
    const auto info = jobInfoFromJson(parse(R"({"job_id": "a", "stop_conditions": [
        5,
        {"type": "jobinfo_test_condition"},
        {"type": "unknown", "parameters": {"value": 1}},
        {"type": "jobinfo_test_condition", "parameters": {"value": -1}},
        {"type": "jobinfo_test_condition", "parameters": [1]},
        {"type": 7, "parameters": {"value": 1}},
        {"type": "jobinfo_test_condition", "parameters": {"value": 2}}]})"));
    ASSERT_EQ(info.stop_conditions.size(), 1u);
    EXPECT_EQ(info.stop_conditions[0]->getType(), kProbeCondition);
    EXPECT_EQ(boost::json::serialize(info.stop_conditions[0]->getParameterObject()), R"({"limit":2E0})");

    // Inside a known condition's object parameters, a wrongly typed value throws not_number
    // instead of being skipped.
    EXPECT_EQ(test::thrownCode([] {
                  (void)jobInfoFromJson(parse(R"({"job_id": "a", "stop_conditions": [
                      {"type": "jobinfo_test_condition", "parameters": {"value": "x"}}]})"));
              }),
              make_error_code(JsonConversionError::not_number));
}

// setStatus sets the error, detail and status together. getStatusString prints the number for an
// unnamed value, so 42 gives "42".
TEST_F(JobInfoJson, SetStatusAndStrings) {
    JobInfo info;
    info.setStatus(ErrorObject(ErrorCodeEnum::UNKNOWN_ERR, "x"), JobStatusDetailEnum::CONNECTION_LOSS,
                   JobStatusEnum::FAILED);
    EXPECT_EQ(info.status, JobStatusEnum::FAILED);
    EXPECT_EQ(info.getStatusDetailString(), "CONNECTION_LOSS");
    EXPECT_EQ(info.error.number, ErrorCodeEnum::UNKNOWN_ERR);
    info.status = static_cast<JobStatusEnum>(42);
    EXPECT_EQ(info.getStatusString(), "42");
}

TEST_F(JobInfoJson, SurvivesHostileInput) {
    // The base fills every key that the other tests exercise, so the mutations start from a fully
    // populated record.
    const auto base = parse(R"({"job_id": "a", "status": "RUNNING", "status_detail": "NOT_FINISHED",
        "created": "c", "started": "s", "ended": "e", "type": "jobinfo_test_job", "parameters": {"value": 1},
        "stop_conditions": [{"type": "jobinfo_test_condition", "parameters": {"value": 1}}],
        "error": {"number": 0, "code": "NONE", "message": "m", "message_parameters": []}, "job_meta": {"k": "v"},
        "options": {"bypass_queue": true, "discard_result_data": false}})");
    test::forEachMutation(base, [](const std::string& what, const boost::json::value& doc) {
        SCOPED_TRACE(what);
        EXPECT_TRUE(test::survives([&] { (void)jobInfoFromJson(doc); }));
    });
}

}  // namespace
}  // namespace quavel
