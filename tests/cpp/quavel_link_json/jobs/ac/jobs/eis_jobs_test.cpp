/*
 * Tests the six EIS job types: their job names and JSON parameter objects, the element order and
 * texts of their XML form, XML round trips through JobParameterFactory, how the XML readers treat
 * bad or misplaced values, and creation from JSON job information. The helpers serialize a
 * parameter struct into a tinyxml2 document, read it back through the factory by job name, and
 * downcast the result to the expected struct type.
 */
#include "quavel_link_json/jobs/ac/jobs/eis_jobs.hpp"

#include "quavel_link_json/jobs/common/jobinfo_json.hpp"
#include "quavel_link_json/jobs/job_parameter_factory.hpp"

#include <boost/json.hpp>
#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace quavel {
namespace {

using boost::json::parse;

// Names of the direct child elements in document order; text and deeper elements are left out.
std::vector<std::string> childNames(const tinyxml2::XMLElement* element) {
    std::vector<std::string> names;
    for (auto* child = element->FirstChildElement(); child != nullptr; child = child->NextSiblingElement()) {
        names.emplace_back(child->Name());
    }
    return names;
}

// The element is appended to the document, which owns it, so the returned pointer is valid only
// while that document lives.
tinyxml2::XMLElement* xmlOf(const MeasurementParameters& parameters, tinyxml2::XMLDocument& document) {
    QXml::XmlSerializationContext context{document};
    parameters.serializeToXml(context);
    document.InsertEndChild(context.element);
    return context.element;
}

template <class P>
const P* as(const std::shared_ptr<MeasurementParameters>& built) {
    // Null when built is null or holds another parameter type, so a wrong factory entry fails the
    // comparison instead of crashing.
    const auto* s = dynamic_cast<const SerializableParameterStruct<P>*>(built.get());
    return s != nullptr ? &s->getParameters() : nullptr;
}

template <class P>
P xmlRoundTrip(const P& p, const char* name) {
    tinyxml2::XMLDocument document;
    const SerializableParameterStruct<P> wrapped(p);
    auto* element = xmlOf(wrapped, document);
    const auto built = JobParameterFactory::getInstance().createFromXml(name, element);
    // On a failed downcast the EXPECT records the failure and a default P is returned, so the
    // caller's comparison still runs.
    EXPECT_NE(as<P>(built), nullptr);
    return as<P>(built) != nullptr ? *as<P>(built) : P{};
}

TEST(EisJobs, NamesKindAndParameterObject) {
    EisGenerateJob eis(EisParametersGenerate{0.0, 100.0, 1e6, 1e4, 20, 5, 0.1, 1, 1.0, 5, 0.01, DriftCorrection::DC_ONLY},
                       {{"cell", "A"}});
    EXPECT_EQ(eis.getJobName(), "eis");
    EXPECT_EQ(eis.getDatasetType(), 0);
    EXPECT_TRUE(eis.getStopConditionsArray().empty());
    // The enum goes on the wire as its name.
    EXPECT_EQ(eis.getParameterObject().at("drift_correction"), "DC_ONLY");
    EXPECT_EQ(EisFrequencyTableJob().getJobName(), "eis_table");
    EXPECT_EQ(GeisVaGenerateJob().getJobName(), "geis_va");
    EXPECT_EQ(GeisVaFrequencyTableJob().getJobName(), "geis_va_table");
    EXPECT_EQ(EisMultisineGenerateJob().getJobName(), "eis_multisine");
    EXPECT_EQ(EisMultisineTableJob().getJobName(), "eis_multisine_table");
    // Unset optionals stay off the wire.
    EXPECT_FALSE(EisMultisineTableJob().getParameterObject().contains("multisine_wave_in_result"));
    EXPECT_FALSE(EisFrequencyTableJob().getParameterObject().contains("drift_correction"));
}

TEST(EisParametersXml, ElementOrderAndTexts) {
    tinyxml2::XMLDocument document;
    const SerializableParameterStruct<GeisVaParametersFrequencyTable> geis(
        GeisVaParametersFrequencyTable{0.1, 0.001, 1.0, {{100.0, 0.01, 0.1, 1, 1.0, 5}}, DriftCorrection::DC_ONLY});
    auto* element = xmlOf(geis, document);
    EXPECT_EQ(childNames(element), (std::vector<std::string>{"bias", "minimum_current_amplitude",
                                                             "maximum_current_amplitude", "drift_correction",
                                                             "frequency_range"}));
    EXPECT_STREQ(element->FirstChildElement("drift_correction")->GetText(), "DC_ONLY");
    // 0.1 is written with 17 significant digits, enough to read back the same double.
    EXPECT_STREQ(element->FirstChildElement("bias")->GetText(), "0.10000000000000001");
    const auto* range = element->FirstChildElement("frequency_range");
    // A table range is marked by its type attribute, and each spectrum entry is an "entry"
    // element.
    EXPECT_STREQ(range->Attribute("type"), "table");
    EXPECT_EQ(childNames(range->FirstChildElement("entry")),
              (std::vector<std::string>{"frequency", "amplitude", "meas_waves", "meas_duration", "pre_waves",
                                        "pre_duration"}));

    tinyxml2::XMLDocument second;
    EisMultisineParametersGenerate ms{};
    // The optional flag appears only because it is set, and it sits between bias and
    // frequency_range.
    ms.multisine_wave_in_result = true;
    auto* msElement = xmlOf(SerializableParameterStruct<EisMultisineParametersGenerate>(ms), second);
    EXPECT_EQ(childNames(msElement),
              (std::vector<std::string>{"bias", "multisine_wave_in_result", "frequency_range"}));
    EXPECT_EQ(childNames(msElement->FirstChildElement("frequency_range")),
              (std::vector<std::string>{"min_frequency", "max_frequency", "start_frequency", "points_per_decade_upper",
                                        "points_per_decade_lower", "pre_duration", "pre_waves", "meas_duration",
                                        "meas_waves", "amplitude", "multisine_pre_waves", "multisine_meas_waves",
                                        "multisine_decades", "multisine_starting_harmonic"}));

    tinyxml2::XMLDocument third;
    auto* empty = xmlOf(SerializableParameterStruct<EisParametersFrequencyTable>(EisParametersFrequencyTable{}), third);
    // With no drift correction and an empty table, only bias and an empty frequency_range remain.
    EXPECT_EQ(childNames(empty), (std::vector<std::string>{"bias", "frequency_range"}));
    EXPECT_EQ(empty->FirstChildElement("frequency_range")->FirstChildElement(), nullptr);
}

TEST(EisParametersXml, RoundTrips) {
    const EisParametersGenerate g{0.1, 100.0, 1e6, 1e4, 20, 5, 0.1, 1, 1.0 / 3.0, 5, 0.01, DriftCorrection::OFF};
    EXPECT_EQ(xmlRoundTrip(g, "eis"), g);
    const EisParametersFrequencyTable t{1.5, {{100.0, 0.01, 0.1, 1, 1.0, 5}, {10.0, 0.02, 0.2, 2, 2.0, 3}}, std::nullopt};
    EXPECT_EQ(xmlRoundTrip(t, "eis_table"), t);
    const GeisVaParametersGenerate gv{1e-3, 1.0, 1e5, 1e3, 10, 5, 0.1, 1, 1.0, 3, 0.01, 1e-4, 1e-2, DriftCorrection::FULL};
    EXPECT_EQ(xmlRoundTrip(gv, "geis_va"), gv);
    const GeisVaParametersFrequencyTable gt{1e-3, 1e-4, 1e-2, {{5.0, 0.1, 0.0, 0, 1.0, 2}}, DriftCorrection::DC_ONLY};
    EXPECT_EQ(xmlRoundTrip(gt, "geis_va_table"), gt);
    const EisMultisineParametersGenerate ms{0.0, 0.01, 1e5, 1e3, 10, 5, 0.1, 1, 0.01, 1.0, 3, 0, 1, 3, 1, false,
                                            std::nullopt};
    EXPECT_EQ(xmlRoundTrip(ms, "eis_multisine"), ms);
    const EisMultiSineTable mt{0.0, 0.1, 1, 1.0, 2, 0.1, 1.0, {{3, 1.0}, {5, 0.5}}, true, DriftCorrection::OFF};
    EXPECT_EQ(xmlRoundTrip(mt, "eis_multisine_table"), mt);
    // Edge values must survive the text form: the smallest normal double, 1/7 and 1e300 need all
    // their digits, and the uint64 maximum must come back exact.
    const EisParametersGenerate extreme{std::numeric_limits<double>::min(), 0.1, 1.0 / 7.0, 1e300,
                                        std::numeric_limits<std::uint64_t>::max(), 0, 0, 0, 0, 0, -0.0, std::nullopt};
    EXPECT_EQ(xmlRoundTrip(extreme, "eis"), extreme);
}

TEST(EisParametersXml, LenientReading) {
    tinyxml2::XMLDocument document;
    document.Parse(R"(<parameters><bias>0.5</bias><drift_correction>dc_only</drift_correction>
        <multisine_wave_in_result>maybe</multisine_wave_in_result><multisine_decades>3</multisine_decades>
        <frequency_range type="table"><pre_waves>0x10</pre_waves><meas_waves>abc</meas_waves>
        <min_frequency>junk</min_frequency><max_frequency>5</max_frequency><max_frequency>6</max_frequency>
        <other/><entry><harmonic>3</harmonic></entry></frequency_range></parameters>)");
    const auto* element = document.RootElement();
    // Each element goes through a different lenient rule: the lowercase "dc_only" and "maybe"
    // become unset optionals, "0x10" reads as 16, unparsable numbers become 0, and of two
    // max_frequency elements the first wins.
    const auto ms = eisMultisineParametersGenerateFromXml(element);
    const auto* p = as<EisMultisineParametersGenerate>(ms);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->bias, 0.5);
    EXPECT_EQ(p->drift_correction, std::nullopt);
    EXPECT_EQ(p->multisine_wave_in_result, std::nullopt);
    EXPECT_EQ(p->multisine_decades, 0u);  // under "parameters", not under "frequency_range"
    EXPECT_EQ(p->pre_waves, 16u);
    EXPECT_EQ(p->meas_waves, 0u);
    EXPECT_EQ(p->min_frequency, 0.0);
    EXPECT_EQ(p->max_frequency, 5.0);

    const auto tableBuilt = eisMultiSineTableFromXml(element);
    const auto* table = as<EisMultiSineTable>(tableBuilt);
    ASSERT_NE(table, nullptr);
    // An entry holding only a harmonic takes 0.0 for its second field, and the unknown "other"
    // element is ignored.
    EXPECT_EQ(table->harmonics, (std::vector<EisMultiSineTableEntry>{{3, 0.0}}));

    tinyxml2::XMLDocument flag;
    flag.Parse("<parameters><multisine_wave_in_result>1</multisine_wave_in_result></parameters>");
    // "1" counts as true for the flag, where "maybe" above gave no value.
    EXPECT_EQ(as<EisMultiSineTable>(eisMultiSineTableFromXml(flag.RootElement()))->multisine_wave_in_result, true);

    for (auto builder : {eisParametersGenerateFromXml, eisParametersFrequencyTableFromXml,
                         eisMultisineParametersGenerateFromXml, eisMultiSineTableFromXml,
                         geisVaParametersGenerateFromXml, geisVaParametersFrequencyTableFromXml}) {
        // A null element still yields a default-filled parameter object rather than null.
        EXPECT_NE(builder(nullptr), nullptr);
    }
}

TEST(EisJobs, FactoryReadsJobInformation) {
    // jobInfoFromJson picks the parameter type from the "type" field, here the GEIS table variant.
    const JobInfo info = jobInfoFromJson(parse(R"({"job_id": "j", "type": "geis_va_table", "parameters": {"bias": 1,
        "minimum_current_amplitude": 0.001, "maximum_current_amplitude": 1, "frequency_range": {"type": "table",
        "spectrum": [{"frequency": 100, "amplitude": 0.01, "pre_duration": 0.1, "pre_waves": 1, "meas_duration": 1,
        "meas_waves": 5}]}, "drift_correction": "OFF"}})"));
    const auto* geis = as<GeisVaParametersFrequencyTable>(info.parameters);
    ASSERT_NE(geis, nullptr);
    EXPECT_EQ(geis->maximum_current_amplitude, 1.0);
    EXPECT_EQ(geis->spectrum.size(), 1u);
    EXPECT_EQ(geis->drift_correction, DriftCorrection::OFF);

    // An "eis" object without "amplitude" is not an error: all zeros.
    const auto eis = JobParameterFactory::getInstance().createFromJson(
        "eis", parse(R"({"bias": 1, "frequency_range": {"min_frequency": 1}})"));
    // Bias 1 and min_frequency 1 are dropped as well: the whole object equals the default, not
    // only the missing amplitude.
    ASSERT_NE(as<EisParametersGenerate>(eis), nullptr);
    EXPECT_EQ(*as<EisParametersGenerate>(eis), EisParametersGenerate{});
    // An empty object is accepted for every name, while an array throws system_error.
    for (const char* name : {"eis", "eis_table", "eis_multisine", "eis_multisine_table", "geis_va", "geis_va_table"}) {
        EXPECT_NE(JobParameterFactory::getInstance().createFromJson(name, parse("{}")), nullptr) << name;
        EXPECT_THROW(JobParameterFactory::getInstance().createFromJson(name, parse("[]")), boost::system::system_error)
            << name;
    }
}

}  // namespace
}  // namespace quavel
