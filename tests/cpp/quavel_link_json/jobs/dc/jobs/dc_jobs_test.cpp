/*
 * Tests the DC measurement jobs and their parameter structs in JSON and XML form. A shared table,
 * jobCases, pairs each job's wire name with a lambda that builds the job and the exact JSON its
 * parameters must serialize to. The JSON tests reuse that table in three ways: to check job names,
 * to rebuild parameters through jobInfoFromJson and the singleton JobParameterFactory, and to feed
 * mutated documents. The XML tests write a struct through xmlOf and check that its child names
 * follow the Boost.Describe member order. They then read it back through both the per-family
 * builder and the factory, and compare every field with sameFields.
 */
#include "quavel_link_json/jobs/dc/jobs/dc_jobs.hpp"

#include "quavel_json_common/json_common/job_parameters/beep_parameters.hpp"
#include "quavel_json_common/json_common/job_parameters/set_led_color_parameters.hpp"
#include "quavel_link_json/jobs/common/jobinfo_json.hpp"
#include "quavel_link_json/jobs/dc/jobs/dc_parameter_builders.hpp"
#include "quavel_link_json/jobs/job_parameter_factory.hpp"
#include "quavel_link_json/jobs/stop_conditions/stop_conditions.hpp"
#include "test_support/hostile_json.hpp"

#include <boost/describe/members.hpp>
#include <boost/json.hpp>
#include <boost/mp11/algorithm.hpp>
#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace quavel {
namespace {

using boost::json::parse;
using boost::json::serialize;

std::string printed(const tinyxml2::XMLElement* element) {
    // The second XMLPrinter argument selects compact output with no indentation or newlines, so
    // expected strings carry no whitespace between tags.
    tinyxml2::XMLPrinter printer(nullptr, true);
    element->Accept(&printer);
    return printer.CStr();
}

std::vector<std::string> childNames(const tinyxml2::XMLElement* element) {
    std::vector<std::string> names;
    // Only sibling elements are walked, so text and comment nodes are skipped; the resulting order
    // is compared against the described member order.
    for (auto* child = element->FirstChildElement(); child != nullptr; child = child->NextSiblingElement()) {
        names.emplace_back(child->Name());
    }
    return names;
}

template <class P>
std::vector<std::string> describedNames() {
    std::vector<std::string> names;
    // Public data members come in the order BOOST_DESCRIBE lists them, which is the child order
    // the XML tests require.
    boost::mp11::mp_for_each<boost::describe::describe_members<P, boost::describe::mod_public>>(
        [&](auto m) { names.emplace_back(m.name); });
    return names;
}

template <class P>
bool sameFields(const P& a, const P& b) {
    bool same = true;
    boost::mp11::mp_for_each<boost::describe::describe_members<P, boost::describe::mod_public>>(
        [&](auto m) { same = same && a.*m.pointer == b.*m.pointer; });
    return same;
}

// The "parameters" element of a parameter object, attached to `document`.
tinyxml2::XMLElement* xmlOf(const MeasurementParameters& parameters, tinyxml2::XMLDocument& document) {
    QXml::XmlSerializationContext context{document};
    parameters.serializeToXml(context);
    // The element is attached as the document's last child only when serialization produced one,
    // so repeated calls on one document append sibling parameters elements; HandWrittenForm later
    // finds the newest one with LastChildElement.
    if (context.element != nullptr) document.InsertEndChild(context.element);
    return context.element;
}

template <class P>
const P* as(const std::shared_ptr<MeasurementParameters>& built) {
    // dynamic_cast yields null for an empty pointer or a different wrapped struct, so callers get
    // null instead of a bad cast. The returned pointer lives only as long as built, which is why
    // tests keep the shared_ptr in a named variable.
    const auto* wrapped = dynamic_cast<const SerializableParameterStruct<P>*>(built.get());
    return wrapped == nullptr ? nullptr : &wrapped->getParameters();
}

// One job class: its wire name and a job whose parameters give the literal below.
struct JobCase {
    // Expected from getJobName and also used as the type in job information and as the factory
    // lookup key.
    const char* name;
    // Builds a fresh job on each call, so tests never share job state.
    std::function<std::unique_ptr<AbstractMeasurementJob>()> make;
    // Must match character for character, including key order and boost::json's exponent form for
    // doubles (0.05 prints as 5E-2). For dpv, npv, ramp and swv the key order differs from the
    // order their initializers list.
    const char* parameters;
};

const std::vector<JobCase>& jobCases() {
    // Function-local static, built on first call and shared by the three JSON tests.
    static const std::vector<JobCase> cases{
        {"cv",
         [] {
             // Positional initialisation follows member order, so the fourteen values map onto the
             // fourteen keys below; for example the seventh, 2.5, becomes "num_cycles":2.5E0 and
             // the last, 15.0, "ir_drop":1.5E1.
             return std::make_unique<CvJob>(CvParameters{0.0, 1.0, -1.0, 0.0, 0.05, 25.0, 2.5, true, 0.001, false,
                                                         0.002, -0.002, 0.0, 15.0});
         },
         R"({"start_value":0E0,"first_vertex":1E0,"second_vertex":-1E0,"end_value":0E0,"scan_rate":5E-2,)"
         R"("output_data_rate":2.5E1,"num_cycles":2.5E0,"autorange":true,"current_range":1E-3,)"
         R"("turn_limit_check":false,"upper_turn_boundary":2E-3,"lower_turn_boundary":-2E-3,"step_height":0E0,)"
         R"("ir_drop":1.5E1})"},
        {"dpv",
         [] {
             return std::make_unique<DpvJob>(DpvParameters{.start_value = -0.5, .step_value = 0.005, .pulse_value = 0.025,
                                                           .end_value = 0.5, .step_time = 0.1, .pulse_time = 0.05,
                                                           .invert_pulse = false, .output_data_rate = 100,
                                                           .current_range = 1e-4});
         },
         R"({"output_data_rate":1E2,"current_range":1E-4,"start_value":-5E-1,"step_value":5E-3,)"
         R"("pulse_value":2.5E-2,"invert_pulse":false,"end_value":5E-1,"step_time":1E-1,"pulse_time":5E-2})"},
        {"fast_cycling",
         [] {
             return std::make_unique<FastCyclingJob>(
                 FastCyclingParameters{1.0, -1.0, 0.0, 2.0, 10.0, 10.0, false, 0.01, true, 0.005, -0.005});
         },
         R"({"first_step":1E0,"second_step":-1E0,"end_value":0E0,"step_time":2E0,"output_data_rate":1E1,)"
         R"("num_cycles":1E1,"autorange":false,"current_range":1E-2,"turn_limit_check":true,)"
         R"("upper_turn_boundary":5E-3,"lower_turn_boundary":-5E-3})"},
        {"npv",
         [] {
             return std::make_unique<NpvJob>(NpvParameters{.base_value = 0, .start_value = 0.1, .step_value = 0.01,
                                                           .end_value = 0.5, .step_time = 0.2, .pulse_time = 0.05,
                                                           .output_data_rate = 100, .current_range = 1e-4});
         },
         R"({"output_data_rate":1E2,"current_range":1E-4,"base_value":0E0,"start_value":1E-1,)"
         R"("step_value":1E-2,"end_value":5E-1,"step_time":2E-1,"pulse_time":5E-2})"},
        {"ocv", [] { return std::make_unique<OcvJob>(OcvParameters{300.0, 2.0}); },
         R"({"duration":3E2,"output_data_rate":2E0})"},
        {"poga", [] { return std::make_unique<PogaJob>(PogaParameters{0.5, 60.0, 1.0, true, 0.1}); },
         R"({"bias":5E-1,"duration":6E1,"output_data_rate":1E0,"autorange":true,"current_range":1E-1})"},
        {"ramp",
         [] {
             return std::make_unique<RampJob>(RampParameters{.start_value = 0, .end_value = 1, .scan_rate = 0.01,
                                                             .step_height = 0.001, .output_data_rate = 10,
                                                             .autorange = true, .current_range = 0.001});
         },
         R"({"output_data_rate":1E1,"current_range":1E-3,"start_value":0E0,"end_value":1E0,)"
         R"("scan_rate":1E-2,"step_height":1E-3,"autorange":true})"},
        {"steady_stairs",
         [] {
             return std::make_unique<SteadyStairsJob>(
                 SteadyStairsParameters{0.0, 1.0, 10.0, 0.1, 2.0, 1e-4, 5.0, false, 0.01});
         },
         R"({"start_value":0E0,"end_value":1E0,"step_time":1E1,"step_height":1E-1,"hold_time":2E0,)"
         R"("stability_tolerance":1E-4,"output_data_rate":5E0,"autorange":false,"current_range":1E-2})"},
        {"swv",
         [] {
             return std::make_unique<SwvJob>(SwvParameters{.start_value = -0.2, .step_value = 0.004,
                                                           .amplitude = 0.025, .end_value = 0.6, .period = 0.04,
                                                           .output_data_rate = 200, .current_range = 1e-5});
         },
         R"({"output_data_rate":2E2,"current_range":1E-5,"start_value":-2E-1,"step_value":4E-3,)"
         R"("amplitude":2.5E-2,"end_value":6E-1,"period":4E-2})"},
        {"wave",
         [] {
             // The third value, 3, serializes as "repetitions":3 rather than 3E0, so that member
             // is an integer type while its neighbours are doubles.
             return std::make_unique<WaveJob>(WaveParameters{1000.0, 100.0, 3, 0.001, {0.0, 0.5, 1.0, -0.5}, 0.1});
         },
         R"({"output_data_rate":1E3,"value_rate":1E2,"repetitions":3,"current_range":1E-3,)"
         R"("values":[0E0,5E-1,1E0,-5E-1],"bias":1E-1})"},
        {"wave_file",
         [] { return std::make_unique<WaveFileJob>(WaveFileParameters{1000.0, 100.0, 3, 0.001, "res-17", 0.1}); },
         R"({"output_data_rate":1E3,"value_rate":1E2,"repetitions":3,"current_range":1E-3,)"
         R"("resource_id":"res-17","bias":1E-1})"},
    };
    return cases;
}

TEST(DcJobs, NamesAndParameterObjects) {
    for (const auto& c : jobCases()) {
        SCOPED_TRACE(c.name);
        const auto job = c.make();
        EXPECT_EQ(job->getJobName(), c.name);
        // Comparing serialized text also pins key order and number formatting, not just values.
        EXPECT_EQ(serialize(job->getParameterObject()), c.parameters);
        // Every DC job in the table reports dataset type 1, and a job built without stop
        // conditions gives an empty array.
        EXPECT_EQ(job->getDatasetType(), 1);
        EXPECT_EQ(job->getStopConditionsArray(), boost::json::array());
    }
    EXPECT_EQ(JobNames::AC_CV_JOB_NAME, "ac_cv");
    EXPECT_EQ(JobNames::WAVE_FILE_JOB_NAME, "wave_file");
    EXPECT_EQ(JobNames::SWV_JOB_NAME, "swv");
}

TEST(DcJobs, DefaultJobsSendValueInitialisedParameters) {
    // Default jobs print doubles as 0E0 and an empty values array, but repetitions starts at 1
    // rather than 0, so it has its own default.
    EXPECT_EQ(serialize(OcvJob().getParameterObject()), R"({"duration":0E0,"output_data_rate":0E0})");
    EXPECT_EQ(serialize(WaveJob().getParameterObject()),
              R"({"output_data_rate":0E0,"value_rate":0E0,"repetitions":1,"current_range":0E0,"values":[],"bias":0E0})");
    // WaveFileJob's repetitions default is checked on the struct, where it is also 1.
    EXPECT_EQ(WaveFileJob().getParameters().repetitions, 1u);
}

TEST(DcJobs, MetadataAndStopConditionsTravelWithTheJob) {
    auto condition = std::make_shared<MaxLimitStopCondition>(MaxLimitStopConditionParameters{"current", 0.01});
    // A null stop condition is passed alongside a real one; the expected array holds only the max
    // condition, so null entries do not reach the output.
    const CvJob job(CvParameters{}, {{"sample", "A1"}}, {condition, nullptr});
    EXPECT_EQ(serialize(job.getMetaDataObject()), R"({"sample":"A1"})");
    EXPECT_EQ(serialize(job.getStopConditionsArray()),
              R"([{"type":"max","parameters":{"for_dimension":"current","maximum":1E-2}}])");
}

TEST(DcJobs, FactoryRebuildsParametersFromJobInformation) {
    for (const auto& c : jobCases()) {
        SCOPED_TRACE(c.name);
        // For ocv this builds
        // {"job_id":"j-1","type":"ocv","parameters":{"duration":3E2,"output_data_rate":2E0}}.
        // Reserializing the rebuilt parameters must reproduce the literal exactly, so the JSON
        // round trip loses nothing.
        const std::string text = std::string(R"({"job_id":"j-1","type":")") + c.name + R"(","parameters":)" +
                                 c.parameters + "}";
        const JobInfo info = jobInfoFromJson(parse(text));
        ASSERT_NE(info.parameters, nullptr);
        EXPECT_EQ(serialize(info.parameters->getParameterObject()), c.parameters);
    }
    // AC-CV is read although no job of that type exists; beep and LED colour are read the same way.
    const auto acCv = JobParameterFactory::getInstance().createFromJson(
        "ac_cv", parse(R"({"start_value":0,"first_vertex":1,"second_vertex":-1,"end_value":0,"scan_rate":0.1,)"
                       R"("output_data_rate":10,"num_cycles":1,"autorange":false,"current_range":0.01,)"
                       R"("turn_limit_check":false,"upper_turn_boundary":0,"lower_turn_boundary":0,)"
                       R"("step_height":0,"ac_amplitude":0.01,"ac_frequency":1000,"ir_drop":5})"));
    // as<> returns null for any other struct, so this proves "ac_cv" builds AcCvParameters; the
    // integer 1000 in the JSON is accepted for a double field.
    ASSERT_NE(as<AcCvParameters>(acCv), nullptr);
    EXPECT_EQ(as<AcCvParameters>(acCv)->ac_frequency, 1000.0);
    const auto beep = JobParameterFactory::getInstance().createFromJson("beep", parse(R"({"frequency":1000,"duration":0.5})"));
    ASSERT_NE(as<BeepParameters>(beep), nullptr);
    EXPECT_EQ(as<BeepParameters>(beep)->duration, 0.5);
    const auto led = JobParameterFactory::getInstance().createFromJson("set_led_color",
                                                                       parse(R"({"red":255,"green":128,"blue":0})"));
    ASSERT_NE(as<SetLedColorParameters>(led), nullptr);
    // The LED channels read 128 from a JSON integer; the error test below shows that 256 does not
    // fit.
    EXPECT_EQ(as<SetLedColorParameters>(led)->green, 128);

    // Lookup is case-sensitive. "CV" matches no builder, and the result is a null pointer rather
    // than an exception.
    EXPECT_EQ(JobParameterFactory::getInstance().createFromJson("CV", parse("{}")), nullptr);
}

TEST(DcJobs, FactoryLetsConversionErrorsThrough) {
    // Returns the code of the boost system_error that jobInfoFromJson throws, or a default code
    // when nothing is thrown; any other exception type escapes and fails the test.
    const auto codeOf = [](const char* text) {
        try {
            (void)jobInfoFromJson(parse(text));
        } catch (const boost::system::system_error& e) {
            return e.code();
        }
        return boost::system::error_code();
    };
    // A cv object with one of its fourteen members is rejected with size_mismatch instead of
    // defaulting the missing ones.
    EXPECT_EQ(codeOf(R"({"job_id":"j","type":"cv","parameters":{"start_value":0}})"),
              make_error_code(JsonConversionError::size_mismatch));
    // A number written as a string is not coerced into a double.
    EXPECT_EQ(codeOf(R"({"job_id":"j","type":"ocv","parameters":{"duration":"1","output_data_rate":1}})"),
              make_error_code(JsonConversionError::not_number));
    // 256 is outside the channel's range, so the conversion reports not_exact rather than wrapping
    // or clamping.
    EXPECT_EQ(codeOf(R"({"job_id":"j","type":"set_led_color","parameters":{"red":256,"green":0,"blue":0}})"),
              make_error_code(JsonConversionError::not_exact));
    // A negative repetitions count cannot be represented exactly and is rejected the same way.
    EXPECT_EQ(codeOf(R"({"job_id":"j","type":"wave","parameters":{"output_data_rate":1,"value_rate":1,)"
                     R"("repetitions":-1,"current_range":1,"values":[],"bias":0}})"),
              make_error_code(JsonConversionError::not_exact));
}

TEST(DcJobs, JobInformationWithHostileParametersThrowsOnlyConversionErrors) {
    for (const auto& c : jobCases()) {
        SCOPED_TRACE(c.name);
        const boost::json::value base = parse(std::string(R"({"job_id":"j","type":")") + c.name +
                                              R"(","parameters":)" + c.parameters + "}");
        // Each variant produced from the valid document must pass test::survives when given to
        // jobInfoFromJson; on failure, the variant's description is printed.
        test::forEachMutation(base, [&](const std::string& what, const boost::json::value& document) {
            EXPECT_TRUE(test::survives([&] { (void)jobInfoFromJson(document); })) << what;
        });
    }
}

// --- XML ---------------------------------------------------------------------------------------------

// Awkward doubles that only a round-trip-exact text restores.
template <class P>
P awkwardValues() {
    P p{};
    double next = 1.0 / 3.0;
    // Bools become true, and doubles follow x → -7x + 1e-7 starting from 1/3: 0.3333…, then
    // -2.3333332333…, then 16.3333327333…. Members of other types keep their value-initialised
    // values.
    boost::mp11::mp_for_each<boost::describe::describe_members<P, boost::describe::mod_public>>([&](auto m) {
        auto& field = p.*m.pointer;
        // if constexpr discards the assignments for other member types, so structs with strings or
        // integers still compile.
        if constexpr (std::is_same_v<std::remove_reference_t<decltype(field)>, bool>) {
            field = true;
        } else if constexpr (std::is_same_v<std::remove_reference_t<decltype(field)>, double>) {
            field = next;
            next = -next * 7.0 + 1e-7;
        }
    });
    return p;
}

template <class P>
void checkFamilyXml(const char* name, std::shared_ptr<MeasurementParameters> (*builder)(const tinyxml2::XMLElement*)) {
    SCOPED_TRACE(name);
    const P original = awkwardValues<P>();
    tinyxml2::XMLDocument document;
    const auto* element = xmlOf(SerializableParameterStruct<P>(original), document);
    ASSERT_NE(element, nullptr);
    EXPECT_STREQ(element->Name(), "parameters");
    // One child per described member, in described order, with no extras.
    EXPECT_EQ(childNames(element), describedNames<P>());

    // Both the family builder and the factory entry under the same name must restore every field
    // exactly, since sameFields uses ==.
    for (const auto& built : {builder(element), JobParameterFactory::getInstance().createFromXml(name, element)}) {
        ASSERT_NE(as<P>(built), nullptr);
        EXPECT_TRUE(sameFields(*as<P>(built), original));
    }
    // An empty element keeps the initial values.
    tinyxml2::XMLDocument empty;
    empty.Parse("<parameters/>");
    // An empty element and a null element both give a value-initialised struct rather than a null
    // result.
    EXPECT_TRUE(sameFields(*as<P>(builder(empty.RootElement())), P{}));
    EXPECT_TRUE(sameFields(*as<P>(builder(nullptr)), P{}));
}

// Wave and wave-file parameters have their own tests because their XML differs from this family
// form.
TEST(DcParametersXml, FamilyRoundTripInDescriptionOrder) {
    checkFamilyXml<CvParameters>("cv", cvParametersFromXml);
    checkFamilyXml<AcCvParameters>("ac_cv", acCvParametersFromXml);
    checkFamilyXml<FastCyclingParameters>("fast_cycling", fastCyclingParametersFromXml);
    checkFamilyXml<DpvParameters>("dpv", dpvParametersFromXml);
    checkFamilyXml<NpvParameters>("npv", npvParametersFromXml);
    checkFamilyXml<OcvParameters>("ocv", ocvParametersFromXml);
    checkFamilyXml<PogaParameters>("poga", pogaParametersFromXml);
    checkFamilyXml<RampParameters>("ramp", rampParametersFromXml);
    checkFamilyXml<SteadyStairsParameters>("steady_stairs", steadyStairsParametersFromXml);
    checkFamilyXml<SwvParameters>("swv", swvParametersFromXml);
}

TEST(DcParametersXml, FamilyTexts) {
    tinyxml2::XMLDocument document;
    CvParameters cv{};
    cv.num_cycles = 2.5;
    cv.autorange = true;
    cv.scan_rate = 0.0001;
    cv.current_range = 1000000.0;
    cv.output_data_rate = 25.0;
    // Family doubles print short yet still read back exactly, as the round-trip test proves:
    // 0.0001 as 1e-04, 1000000 as 1e+06, 25 as 25, 2.5 as 2.5. Bools print as true or false.
    EXPECT_EQ(printed(xmlOf(SerializableParameterStruct<CvParameters>(cv), document)),
              "<parameters><start_value>0</start_value><first_vertex>0</first_vertex>"
              "<second_vertex>0</second_vertex><end_value>0</end_value><scan_rate>1e-04</scan_rate>"
              "<output_data_rate>25</output_data_rate><num_cycles>2.5</num_cycles><autorange>true</autorange>"
              "<current_range>1e+06</current_range><turn_limit_check>false</turn_limit_check>"
              "<upper_turn_boundary>0</upper_turn_boundary><lower_turn_boundary>0</lower_turn_boundary>"
              "<step_height>0</step_height><ir_drop>0</ir_drop></parameters>");
    FastCyclingParameters fast{};
    fast.num_cycles = 10;
    const auto* element = xmlOf(SerializableParameterStruct<FastCyclingParameters>(fast), document);
    // num_cycles is a double here too (1E1 in the JSON), yet 10 prints without a decimal point.
    EXPECT_STREQ(element->FirstChildElement("num_cycles")->GetText(), "10");
    SwvParameters swv{};
    swv.output_data_rate = 0.1;
    element = xmlOf(SerializableParameterStruct<SwvParameters>(swv), document);
    // 0.1 prints as 0.1, not the 17-digit form the wave writer produces.
    EXPECT_STREQ(element->FirstChildElement("output_data_rate")->GetText(), "0.1");
}

TEST(DcParametersXml, LenientFieldTexts) {
    struct Case {
        const char* autorange;
        bool expected;  // from an initial false
        const char* bias;
        double expectedBias;  // from an initial 0
    };
    // Bool text is trimmed; "true" in any case is true, otherwise a leading decimal or 0x integer
    // counts when non-zero. So " 7" and "0x10" are true, while "yes", "trueish", "0x0" and "-0"
    // are false. Doubles take the numeric prefix after leading space: "12abc" is 12, "1e3x" is
    // 1000, "nan-ish" is NaN, and "abc", "" and "-" leave the initial value.
    const Case cases[] = {
        {"1", true, "12abc", 12.0},     {"TRUE", true, "abc", 0.0},    {"True", true, " 2.5", 2.5},
        {"yes", false, "", 0.0},        {"0", false, "-1e3", -1000.0}, {" 7", true, "+4", 4.0},
        {"0x10", true, "0.1", 0.1},     {"0x0", false, "1e3x", 1000.0},  {"trueish", false, "-", 0.0},
        {"-0", false, "nan-ish", std::numeric_limits<double>::quiet_NaN()},
        {" true\n", true, "1", 1.0},   {"\tTrue ", true, "2", 2.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.autorange) + " / " + c.bias);
        tinyxml2::XMLDocument document;
        // The unknown child is added to every case to show that readers ignore unlisted elements.
        const std::string xml = std::string("<parameters><autorange>") + c.autorange + "</autorange><bias>" + c.bias +
                                "</bias><unknown>1</unknown></parameters>";
        ASSERT_EQ(document.Parse(xml.c_str()), tinyxml2::XML_SUCCESS);
        const auto pogaBuilt = pogaParametersFromXml(document.RootElement());
        const auto* poga = as<PogaParameters>(pogaBuilt);
        ASSERT_NE(poga, nullptr);
        EXPECT_EQ(poga->autorange, c.expected);
        // NaN never equals itself, so the NaN case is checked with isnan.
        if (std::isnan(c.expectedBias)) {
            EXPECT_TRUE(std::isnan(poga->bias));
        } else {
            EXPECT_EQ(poga->bias, c.expectedBias);
        }
    }
    // The children's order and unknown children do not matter; the first of a name counts.
    tinyxml2::XMLDocument document;
    document.Parse("<parameters><ir_drop>5</ir_drop><x/><start_value>1</start_value><start_value>2</start_value>"
                   "</parameters>");
    const auto cvBuilt = cvParametersFromXml(document.RootElement());
    const auto* cv = as<CvParameters>(cvBuilt);
    EXPECT_EQ(cv->ir_drop, 5.0);
    EXPECT_EQ(cv->start_value, 1.0);
    // An AC-CV file section with "ir_drop" reads as without it.
    document.Parse("<parameters><ir_drop>5</ir_drop><ac_amplitude>0.01</ac_amplitude></parameters>");
    EXPECT_EQ(as<AcCvParameters>(acCvParametersFromXml(document.RootElement()))->ac_amplitude, 0.01);
}

TEST(WaveParametersXml, HandWrittenForm) {
    tinyxml2::XMLDocument document;
    const WaveParameters wave{0.1, 25.0, 3, 0.00001, {0.0, 0.5, 1.0, 0.5, 0.0, -0.5, -1.0, -0.5, 0.0}, 2.0};
    // The wave writer uses 17 significant digits for fractions (0.1 becomes 0.10000000000000001,
    // 1e-5 becomes 1.0000000000000001e-05) but prints whole values plainly (25, 3, 2). It places
    // all values, after bias, in one value element whose CDATA joins the entries with semicolons.
    EXPECT_EQ(printed(xmlOf(SerializableParameterStruct<WaveParameters>(wave), document)),
              "<parameters><output_data_rate>0.10000000000000001</output_data_rate><value_rate>25</value_rate>"
              "<repetitions>3</repetitions><current_range>1.0000000000000001e-05</current_range><bias>2</bias>"
              "<value><![CDATA[0;0.5;1;0.5;0;-0.5;-1;-0.5;0]]></value></parameters>");

    const auto valuesText = [&](std::vector<double> values) {
        WaveParameters p{};
        p.values = std::move(values);
        const auto* element = xmlOf(SerializableParameterStruct<WaveParameters>(p), document);
        // The same six children appear whatever the values vector holds, including when it is
        // empty.
        EXPECT_EQ(childNames(element), (std::vector<std::string>{"output_data_rate", "value_rate", "repetitions",
                                                                 "current_range", "bias", "value"}));
        const char* text = element->FirstChildElement("value")->GetText();
        // GetText returns null when the element has no text, so the empty case is mapped to an
        // empty string.
        return std::string(text == nullptr ? "" : text);
    };
    EXPECT_EQ(valuesText({1.0, 2.0}), "1;2");
    EXPECT_EQ(valuesText({0.1}), "0.10000000000000001");
    EXPECT_EQ(valuesText({}), "");

    // The wave's file form is not read back.
    const auto* element = document.LastChildElement("parameters");
    EXPECT_EQ(JobParameterFactory::getInstance().createFromXml("wave", element), nullptr);
}

TEST(WaveFileParametersXml, FamilyFormAndOwnCountReading) {
    tinyxml2::XMLDocument document;
    const WaveFileParameters original{0.1, 1.0 / 3.0, 7, 1e-5, "res-42", -0.25};
    const auto* element = xmlOf(SerializableParameterStruct<WaveFileParameters>(original), document);
    // Wave-file parameters use the family form, not the wave form: 0.1 and 1e-05 print short, 1/3
    // prints as 0.3333333333333333, and repetitions prints as an integer.
    EXPECT_EQ(printed(element),
              "<parameters><output_data_rate>0.1</output_data_rate><value_rate>0.3333333333333333</value_rate>"
              "<repetitions>7</repetitions><current_range>1e-05</current_range><resource_id>res-42</resource_id>"
              "<bias>-0.25</bias></parameters>");
    const auto backBuilt = JobParameterFactory::getInstance().createFromXml("wave_file", element);
    const auto* back = as<WaveFileParameters>(backBuilt);
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(sameFields(*back, original));

    struct Case {
        const char* xml;
        std::uint64_t repetitions;
        std::string resourceId;
        double bias;
    };
    // repetitions has its own reader. It skips leading space and takes a decimal or 0x/0X hex
    // prefix ("0x10" gives 16, " 0X1f" gives 31, "12x" gives 12). Text with no digits, a negative
    // number or a value beyond 64 bits gives 0. An absent element keeps the default 1, but an
    // empty element gives 0.
    const Case cases[] = {
        {"<parameters><repetitions>abc</repetitions></parameters>", 0, "", 0.0},
        {"<parameters/>", 1, "", 0.0},
        {"<parameters><repetitions>0x10</repetitions></parameters>", 16, "", 0.0},
        {"<parameters><repetitions> 0X1f</repetitions></parameters>", 31, "", 0.0},
        {"<parameters><repetitions>-1</repetitions></parameters>", 0, "", 0.0},
        {"<parameters><repetitions>99999999999999999999</repetitions></parameters>", 0, "", 0.0},
        {"<parameters><repetitions></repetitions><resource_id></resource_id></parameters>", 0, "", 0.0},
        {"<parameters><repetitions><x>3</x></repetitions><resource_id><x>r</x></resource_id><bias><x>1</x></bias>"
         "</parameters>",
         0, "", 0.0},
        {"<parameters><repetitions>12x</repetitions><resource_id>r 1</resource_id><bias>3</bias></parameters>", 12,
         "r 1", 3.0},
    };
    // Elements whose content is a child element rather than text read as empty: repetitions 0,
    // resource_id "" and bias 0. resource_id keeps inner spaces such as "r 1".
    for (const auto& c : cases) {
        SCOPED_TRACE(c.xml);
        tinyxml2::XMLDocument d;
        ASSERT_EQ(d.Parse(c.xml), tinyxml2::XML_SUCCESS);
        const auto pBuilt = waveFileParametersFromXml(d.RootElement());
        const auto* p = as<WaveFileParameters>(pBuilt);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->repetitions, c.repetitions);
        EXPECT_EQ(p->resource_id, c.resourceId);
        EXPECT_EQ(p->bias, c.bias);
    }
}

}  // namespace
}  // namespace quavel
