/*
 * Tests the measurement job templates using a DC, an AC and a plain job built over one described
 * parameter structure, plus a parameterless job and a single-value job that counts its result
 * extractions. The tests cover construction defaults, the JSON forms of parameters, metadata and
 * stop conditions, and processJobResult. processJobResult replaces the stored job information from
 * an object-valued "job_info" and then extracts the result, but it does not reach extraction when
 * the conversion throws. setJobError changes only status, detail and error. A final test runs a
 * writer thread against a reading thread to check that job state is always read whole.
 */
#include "quavel_link_json/jobs/measurementjob.hpp"

#include "quavel_link_json/jobs/ac/ac_measurement_job.hpp"
#include "quavel_link_json/jobs/common/xml_fields.hpp"
#include "quavel_link_json/jobs/dc/dc_measurement_job.hpp"
#include "quavel_link_json/jobs/stop_conditions/stop_conditions.hpp"

#include <boost/describe/class.hpp>
#include <boost/json.hpp>
#include <boost/system/system_error.hpp>
#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <atomic>
#include <thread>

namespace quavel {

// A DC-shaped parameter structure, declared here until the real ones exist; in namespace quavel so
// that the described-structure conversion applies, as for the real parameters.
struct MeasurementJobTestParameters {
    double start_potential = 0.0;
    std::uint64_t cycles = 0;
    std::string label;
};
// The described member order fixes the JSON member order checked below: start_potential, then
// cycles, then label.
BOOST_DESCRIBE_STRUCT(MeasurementJobTestParameters, (), (start_potential, cycles, label))

// Its XML form, found by argument-dependent lookup.
void serializeParametersToXml(const MeasurementJobTestParameters& p, QXml::XmlSerializationContext& context) {
    // The new element is created in the document but not inserted anywhere; a test below expects
    // it to have no parent.
    context.element = context.document.NewElement("parameters");
    // Writes one child element per described member, so the test parameters give start_potential
    // as "-0.25" and cycles as "3".
    xml_fields::writeFields(context.element, p);
}

namespace measurementjob_test {

// Passed by address as a template argument, so it needs static storage. The tests compare the
// address returned by getJobName with the address of this object.
const std::string kTestJobName = "test_cv";

// Each DC job is one line.
using TestDcJob = DcMeasurementJob<MeasurementJobTestParameters, &kTestJobName>;
using TestAcJob = AcMeasurementJob<MeasurementJobTestParameters, &kTestJobName>;
using TestPlainJob = MeasurementJobTemplate<MeasurementJobTestParameters, &kTestJobName>;
using RebootLikeJob = MeasurementJobTemplate<AbstractMeasurementJob::Parameterless, &JobNames::REBOOT_JOB_NAME>;

// A single-value job reading {"result": <number>}.
class TestValueJob
    : public SingleValueMeasurementJobTemplate<double, AbstractMeasurementJob::Parameterless, &kTestJobName> {
public:
    // Counts calls so that tests can check extraction ran exactly once per processJobResult, or
    // not at all when the job_info conversion threw.
    int extracted = 0;
    void extractJobResult(const boost::json::object& message) override {
        ++extracted;
        const auto* result = message.if_contains("result");
        // A missing or non-number "result" leaves the previous result. For example, {"result":"x"}
        // after {"result":2.5} keeps 2.5.
        if (result && result->is_number()) setJobResult(result->to_number<double>());
    }
};

}  // namespace measurementjob_test

namespace {

using namespace measurementjob_test;
using boost::json::parse;

// Boost.JSON serialises -0.25 as -2.5E-1, which is why that text appears in the expected parameter
// object.
const MeasurementJobTestParameters kParameters{-0.25, 3, "first"};

// Builds a max-limit condition on "voltage". In the job's array it serialises as
// {"type":"max","parameters":{"for_dimension":"voltage","maximum":...}}.
std::shared_ptr<AbstractStopCondition> maxCondition(double maximum) {
    return std::make_shared<MaxLimitStopCondition>(MaxLimitStopConditionParameters{"voltage", maximum});
}

// A job that has never run has no successful status: status UNKNOWN, detail FAILED_TO_CREATE, a
// default error, and empty options, metadata and stop conditions.
TEST(MeasurementJob, NewJobState) {
    TestDcJob job(kParameters);
    EXPECT_EQ(job.getLastJobErrorMessage(), "no error occoured");
    EXPECT_FALSE(job.wasSuccessful());
    EXPECT_EQ(job.getLastJobStatus(), JobStatusEnum::UNKNOWN);
    EXPECT_EQ(job.getLastJobInfo().status_detail, JobStatusDetailEnum::FAILED_TO_CREATE);
    EXPECT_EQ(job.getLastJobInfo().error, ErrorObject());
    EXPECT_EQ(job.getJobOptions(), JobOptions());
    EXPECT_EQ(job.getMetaDataObject(), boost::json::object());
    EXPECT_EQ(job.getStopConditionsArray(), boost::json::array());
}

TEST(MeasurementJob, NameParametersAndDatasetType) {
    TestDcJob dc(kParameters);
    TestAcJob ac(kParameters);
    TestPlainJob plain(kParameters);
    // All three templates return the same name object and the same parameter JSON; only
    // getDatasetType differs between them, as checked next.
    for (const AbstractMeasurementJob* job : std::initializer_list<const AbstractMeasurementJob*>{&dc, &ac, &plain}) {
        EXPECT_EQ(&job->getJobName(), &kTestJobName);
        EXPECT_EQ(boost::json::serialize(job->getParameterObject()),
                  R"({"start_potential":-2.5E-1,"cycles":3,"label":"first"})");
    }
    // Dataset types are 1 for DC, 0 for AC and 2 for the plain template.
    EXPECT_EQ(dc.getDatasetType(), 1);
    EXPECT_EQ(ac.getDatasetType(), 0);
    EXPECT_EQ(plain.getDatasetType(), 2);
    EXPECT_EQ(dc.getParameters().label, "first");
    // Whole doubles stay doubles.
    EXPECT_TRUE(TestPlainJob({2.0, 1, ""}).getParameterObject().at("start_potential").is_double());
}

TEST(MeasurementJob, ParameterlessJobSendsEmptyObject) {
    // The parameterless job takes its name from JobNames::REBOOT_JOB_NAME and sends {} as its
    // parameters.
    RebootLikeJob job;
    EXPECT_EQ(job.getJobName(), "reboot");
    EXPECT_EQ(job.getParameterObject(), boost::json::object());
}

TEST(MeasurementJob, MetaDataInKeyOrder) {
    // Metadata comes out sorted by byte value. "B" sorts before "a" and "b", and the non-ASCII
    // key, whose first byte lies above the ASCII range, sorts last. The empty value of "B" is
    // kept.
    TestDcJob job(kParameters, {{"b", "2"}, {"a", "1"}, {"\xC3\xA4", "x"}, {"B", ""}});
    EXPECT_EQ(boost::json::serialize(job.getMetaDataObject()), R"({"B":"","a":"1","b":"2","ä":"x"})");
    job.setMetaData(job.getMetaData());  // assigning its own map changes nothing
    EXPECT_EQ(job.getMetaData().size(), 4u);
    // Assigning an empty map clears the metadata, so the JSON object becomes empty.
    job.setMetaData({});
    EXPECT_EQ(job.getMetaDataObject(), boost::json::object());
}

TEST(MeasurementJob, StopConditionsArraySkipsEmptyEntriesAndKeepsOrder) {
    // The null entry stays in getStopConditions, which has 3 entries, but is skipped in the array,
    // which has 2. The remaining conditions keep their given order.
    TestDcJob job(kParameters, {}, {maxCondition(3.0), nullptr, std::make_shared<MinLimitStopCondition>(
                                                                   MinLimitStopConditionParameters{"current", -1})});
    const auto array = job.getStopConditionsArray();
    EXPECT_EQ(boost::json::serialize(array),
              R"([{"type":"max","parameters":{"for_dimension":"voltage","maximum":3E0}},)"
              R"({"type":"min","parameters":{"for_dimension":"current","minimum":-1E0}}])");
    for (const auto& element : array) {
        // Each element has exactly two members, with "type" first and "parameters" second.
        ASSERT_EQ(element.as_object().size(), 2u);
        EXPECT_EQ(element.as_object().begin()->key(), "type");
    }
    EXPECT_EQ(job.getStopConditions().size(), 3u);
}

TEST(MeasurementJob, OptionsAreChangedThroughTheReference) {
    TestDcJob job(kParameters);
    // getJobOptions returns a mutable reference, so this write persists while the other options
    // keep their defaults.
    job.getJobOptions().bypass_queue = true;
    EXPECT_TRUE(job.getJobOptions().bypass_queue);
    EXPECT_FALSE(job.getJobOptions().discard_result_data);
}

TEST(MeasurementJob, ProcessJobResult) {
    struct Case {
        const char* name;
        const char* message;
        bool replaces;
    };
    // Only an object-valued job_info replaces the stored information. When it is absent, a string
    // or an array, the stored j-1/RUNNING stays, yet the result is still extracted.
    const Case cases[] = {
        {"finished", R"({"type":"JOB_DONE","job_info":{"job_id":"j-2","status":"FINISHED","status_detail":"RUN_TO_COMPLETION"}})", true},
        {"no job_info", R"({"type":"JOB_DONE"})", false},
        {"job_info string", R"({"type":"JOB_DONE","job_info":"j-2"})", false},
        {"job_info array", R"({"type":"JOB_DONE","job_info":[]})", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestValueJob job;
        JobInfo before;
        before.job_id = "j-1";
        before.status = JobStatusEnum::RUNNING;
        job.setLastJobInfo(before);
        job.processJobResult(parse(c.message).as_object());
        EXPECT_EQ(job.extracted, 1);  // in every case
        if (c.replaces) {
            EXPECT_EQ(job.getLastJobInfo().job_id, "j-2");
            // A job_info with status FINISHED and detail RUN_TO_COMPLETION makes wasSuccessful
            // true.
            EXPECT_TRUE(job.wasSuccessful());
            EXPECT_EQ(job.getLastJobInfo().status_detail, JobStatusDetailEnum::RUN_TO_COMPLETION);
        } else {
            EXPECT_EQ(job.getLastJobInfo().job_id, "j-1");
            EXPECT_EQ(job.getLastJobStatus(), JobStatusEnum::RUNNING);
        }
    }
}

TEST(MeasurementJob, ProcessJobResultReplacesEveryField) {
    TestDcJob job(kParameters, {{"k", "v"}}, {maxCondition(1)});
    JobInfo running;
    running.job_id = "j-1";
    running.created = "yesterday";
    running.job_meta = {{"k", "v"}};
    job.setLastJobInfo(running);
    // Replacement is whole: created and job_meta are absent from this job_info, so they become
    // empty rather than keeping the earlier values.
    auto message = parse(R"({"job_info":{"job_id":"j-1","status":"FAILED","status_detail":"SAFETY_LIMIT_OCCURRED",
        "stop_conditions":[{"type":"max","parameters":{"for_dimension":"voltage","maximum":1}}]}})")
                       .as_object();
    // The error goes in through value_from, giving the form the reader converts back. Its message
    // "limit {0} reached" with parameter "voltage" formats to "limit voltage reached".
    message["job_info"].as_object()["error"] =
        boost::json::value_from(ErrorObject(ErrorCodeEnum::UNKNOWN_ERR, "limit {0} reached", "voltage"));
    job.processJobResult(message);
    const auto info = job.getLastJobInfo();
    EXPECT_EQ(info.status, JobStatusEnum::FAILED);
    EXPECT_TRUE(info.created.empty());
    EXPECT_TRUE(info.job_meta.empty());
    ASSERT_EQ(info.stop_conditions.size(), 1u);
    EXPECT_EQ(info.stop_conditions[0]->getType(), "max");
    EXPECT_EQ(job.getLastJobErrorMessage(), "limit voltage reached");
}

TEST(MeasurementJob, ProcessJobResultConversionErrorPropagatesAndKeepsState) {
    TestValueJob job;
    JobInfo before;
    before.job_id = "j-1";
    job.setLastJobInfo(before);
    // A non-string metadata value, and stop-condition parameters that do not convert.
    for (const char* message : {R"({"job_info":{"job_id":"j-2","job_meta":{"k":1}}})",
                                R"({"job_info":{"job_id":"j-2","stop_conditions":[{"type":"min","parameters":{}}]}})"}) {
        SCOPED_TRACE(message);
        EXPECT_THROW(job.processJobResult(parse(message).as_object()), boost::system::system_error);
        EXPECT_EQ(job.getLastJobInfo().job_id, "j-1");
    }
    // Extraction is never reached when conversion throws.
    EXPECT_EQ(job.extracted, 0);
}

TEST(MeasurementJob, SetJobErrorKeepsEverythingElse) {
    TestDcJob job(kParameters);
    JobInfo finished;
    finished.job_id = "j-7";
    finished.type = "test_cv";
    finished.started = "t0";
    finished.job_meta = {{"a", "b"}};
    finished.status = JobStatusEnum::FINISHED;
    finished.stop_conditions = {maxCondition(2)};
    finished.options.discard_result_data = true;
    job.setLastJobInfo(finished);
    // setJobError sets status FAILED and the given detail and error. The id, type, times,
    // metadata, stop conditions and options set just before all stay.
    job.setJobError(ErrorObject(ErrorCodeEnum::CONNECTION_NOT_ESTABLISHED, "no network connection has been established yet"),
                    JobStatusDetailEnum::NOT_CONNECTED);
    const auto info = job.getLastJobInfo();
    EXPECT_EQ(info.status, JobStatusEnum::FAILED);
    EXPECT_EQ(info.status_detail, JobStatusDetailEnum::NOT_CONNECTED);
    EXPECT_EQ(info.error.number, ErrorCodeEnum::CONNECTION_NOT_ESTABLISHED);
    EXPECT_EQ(info.job_id, "j-7");
    EXPECT_EQ(info.type, "test_cv");
    EXPECT_EQ(info.started, "t0");
    EXPECT_EQ(info.job_meta.at("a"), "b");
    EXPECT_EQ(info.stop_conditions.size(), 1u);
    EXPECT_TRUE(info.options.discard_result_data);
    EXPECT_FALSE(job.wasSuccessful());
}

TEST(MeasurementJob, SingleValueResult) {
    TestValueJob job;
    // Before any message the result is 0.0.
    EXPECT_EQ(job.getJobResult(), 0.0);
    job.processJobResult(parse(R"({"result": 2.5})").as_object());
    EXPECT_EQ(job.getJobResult(), 2.5);
    job.processJobResult(parse(R"({"result": "x"})").as_object());
    EXPECT_EQ(job.getJobResult(), 2.5);
}

TEST(MeasurementJob, ParametersWriteTheirXmlFormWhenTheyHaveOne) {
    tinyxml2::XMLDocument document;
    QXml::XmlSerializationContext context{document};
    TestDcJob job(kParameters);
    // The parameter wrapper's serializeToXml calls serializeParametersToXml, which
    // argument-dependent lookup finds in namespace quavel.
    job.getParameters().serializeToXml(context);
    ASSERT_NE(context.element, nullptr);
    EXPECT_EQ(context.element->Parent(), nullptr);  // left for the caller to attach
    EXPECT_STREQ(context.element->FirstChildElement("start_potential")->GetText(), "-0.25");
    EXPECT_STREQ(context.element->FirstChildElement("cycles")->GetText(), "3");

    // Through the type-erased pointer that job information holds.
    std::shared_ptr<MeasurementParameters> erased =
        std::make_shared<SerializableParameterStruct<MeasurementJobTestParameters>>(kParameters);
    QXml::XmlSerializationContext again{document};
    erased->serializeToXml(again);
    EXPECT_NE(again.element, nullptr);

    // Without an XML form nothing is written.
    QXml::XmlSerializationContext none{document};
    // Parameterless has no XML function, so the context element stays null.
    RebootLikeJob().getParameters().serializeToXml(none);
    EXPECT_EQ(none.element, nullptr);
}

// The session's I/O thread writes the job information while other threads read the job.
TEST(MeasurementJob, ConcurrentUseDoesNotTearState) {
    TestDcJob job(kParameters);
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; i < 2000; ++i) {
            JobInfo info;
            // The two ids have very different lengths, so a read that mixed two writes would match
            // neither whole value.
            info.job_id = (i % 2) ? std::string(64, 'a') : std::string(3, 'b');
            info.job_meta = {{"i", std::string(static_cast<std::size_t>(i % 50), 'x')}};
            job.setLastJobInfo(info);
            job.setMetaData({{"k", info.job_id}});
            job.setJobError(ErrorObject(ErrorCodeEnum::UNKNOWN_ERR, "e {0}", info.job_id),
                            JobStatusDetailEnum::RUNTIME_ERROR);
        }
        stop = true;
    });
    std::size_t seen = 0;
    while (!stop) {
        const auto id = job.getLastJobInfo().job_id;
        // Before the first write the id is empty; after that it must always be one of the two
        // complete ids.
        EXPECT_TRUE(id.empty() || id == std::string(64, 'a') || id == std::string(3, 'b'));
        // Adding the sizes keeps each read's result in use while the writer runs.
        seen += job.getMetaDataObject().size() + job.getLastJobErrorMessage().size();
        (void)job.wasSuccessful();
    }
    writer.join();
    EXPECT_GT(seen + 1, 0u);
}

}  // namespace
}  // namespace quavel
