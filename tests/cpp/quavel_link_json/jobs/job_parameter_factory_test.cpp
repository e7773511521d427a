/*
 * Tests JobParameterFactory using a small described struct registered under "sample".
 * registerBuilderInFactory reads JSON through the described-struct conversion and wraps the result
 * in SerializableParameterStruct. The tests check that wrapping and reserialization work, that
 * unknown names give null, and that conversion errors pass through. They also check that a later
 * registration replaces the earlier one. Further tests check that both factories' getInstance
 * return a single object and spot-check a few JobNames constants.
 */
#include "quavel_link_json/jobs/job_parameter_factory.hpp"

#include "quavel_json_common/json_common/described_json.hpp"
#include "quavel_link_json/jobs/job_names.hpp"
#include "quavel_link_json/jobs/stop_conditions/stop_condition_factory.hpp"

#include <boost/describe/class.hpp>
#include <boost/json.hpp>
#include <gtest/gtest.h>

namespace quavel {

// In namespace quavel so that the described-structure conversion applies, as for the real parameters.
struct FactoryTestSampleParameters {
    double bias = 0.0;
    std::string channel;
};
// Describing both members makes both JSON keys required, as ConversionErrorPassesThrough shows
// when "channel" is missing.
BOOST_DESCRIBE_STRUCT(FactoryTestSampleParameters, (), (bias, channel))

namespace {

using boost::json::parse;
using SampleParameters = FactoryTestSampleParameters;

TEST(JobParameterFactory, RegisteredBuilderWrapsStructure) {
    JobParameterFactory factory;
    registerBuilderInFactory<SampleParameters>(factory, "sample");
    const auto built = factory.createFromJson("sample", parse(R"({"bias": 2, "channel": "c"})"));
    ASSERT_NE(built, nullptr);
    const auto* wrapped = dynamic_cast<const SerializableParameterStruct<SampleParameters>*>(built.get());
    ASSERT_NE(wrapped, nullptr);
    EXPECT_EQ(wrapped->bias, 2.0);
    EXPECT_EQ(wrapped->channel, "c");
    EXPECT_EQ(boost::json::serialize(built->getParameterObject()), R"({"bias":2E0,"channel":"c"})");
    // The XML reader registered for this struct gives null for a null element.
    EXPECT_EQ(factory.createFromXml("sample", nullptr), nullptr);
}

TEST(JobParameterFactory, UnknownNamesGiveEmptyPointer) {
    JobParameterFactory factory;
    registerBuilderInFactory<SampleParameters>(factory, "sample");
    // Names must match exactly, including case, and the empty name matches nothing.
    EXPECT_EQ(factory.createFromJson("SAMPLE", parse("{}")), nullptr);
    EXPECT_EQ(factory.createFromJson("", parse("{}")), nullptr);
    EXPECT_EQ(factory.createFromXml("other", nullptr), nullptr);
}

TEST(JobParameterFactory, ConversionErrorPassesThrough) {
    JobParameterFactory factory;
    registerBuilderInFactory<SampleParameters>(factory, "sample");
    try {
        (void)factory.createFromJson("sample", parse(R"({"bias": 2})"));
        FAIL() << "expected a conversion error";
    } catch (const boost::system::system_error& e) {
        EXPECT_EQ(e.code(), make_error_code(JsonConversionError::size_mismatch));
    }
}

TEST(JobParameterFactory, LaterRegistrationReplaces) {
    JobParameterFactory factory;
    registerBuilderInFactory<SampleParameters>(factory, "sample");
    // Registering "sample" again replaces both readers; the new JSON reader returns an empty
    // pointer, which createFromJson passes on.
    factory.registerBuilder(
        "sample", [](const boost::json::value&) { return std::shared_ptr<MeasurementParameters>(); },
        emptyParametersFromXml);
    EXPECT_EQ(factory.createFromJson("sample", parse(R"({"bias": 2, "channel": "c"})")), nullptr);
}

TEST(JobParameterFactory, SharedInstance) {
    EXPECT_EQ(&JobParameterFactory::getInstance(), &JobParameterFactory::getInstance());
    EXPECT_EQ(&StopConditionFactory::getInstance(), &StopConditionFactory::getInstance());
    EXPECT_EQ(JobParameterFactory::getInstance().createFromJson("calibrate", parse("{}")), nullptr);
    // "minimum" is not a registered stop-condition name, while "min" is, as the next check shows.
    EXPECT_EQ(StopConditionFactory().createFromJson("minimum", parse("{}")), nullptr);
    // A fresh factory holds the stop-condition types too.
    EXPECT_NE(StopConditionFactory().createFromJson("min", parse(R"({"for_dimension": "v", "minimum": 1})")), nullptr);
}

TEST(JobNames, WireNames) {
    EXPECT_EQ(JobNames::CV_JOB_NAME, "cv");
    EXPECT_EQ(JobNames::STEADYSTAIRS_JOB_NAME, "steady_stairs");
    EXPECT_EQ(JobNames::GET_DATETIME_NAME, "get_date_time");
    EXPECT_EQ(JobNames::SET_DATETIME_NAME, "set_date_time");
    EXPECT_EQ(JobNames::EIS_MULTISINE_TABLE_JOB_NAME, "eis_multisine_table");
    EXPECT_EQ(JobNames::GET_CALIBRATION_DATA_JOB_NAME, "\xF0\x9F\x9B\xA0\xEF\xB8\x8F/get_calibration_data");
    EXPECT_EQ(JobNames::SET_MESH_JSON_FILE_JOB_NAME.size(), 7u + 1u + std::string("set_mesh_json_file").size());
}

}  // namespace
}  // namespace quavel
