/*
 * Tests the stop-condition types through the StopConditionFactory singleton. Each type is created
 * from its name and JSON parameters, round-trips through JSON in declared member order, and
 * reports a specific conversion error code for malformed input, while unknown names build nothing.
 * The XML form puts a "stop-condition" element holding "type" and "parameters" children under a
 * caller's parent, and it is read back through createFromXml. XmlFixture keeps a document whose
 * "stop-conditions" root receives the conditions and prints it compactly so the text can be
 * compared exactly.
 */
#include "quavel_link_json/jobs/stop_conditions/stop_conditions.hpp"

#include "quavel_json_common/json_common/json_conversion_error.hpp"
#include "quavel_link_json/jobs/stop_conditions/stop_condition_factory.hpp"

#include <boost/json.hpp>
#include <boost/system/system_error.hpp>
#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace quavel {
namespace {

using boost::json::parse;

std::shared_ptr<AbstractStopCondition> fromJson(std::string_view type, std::string_view parameters) {
    // Parses the parameter text and asks the factory for the type; an unknown type name gives a
    // null pointer.
    return StopConditionFactory::getInstance().createFromJson(type, parse(parameters));
}

// The code of the conversion error the JSON builder throws, or none.
boost::system::error_code jsonError(std::string_view type, std::string_view parameters) {
    // An empty code means no exception, which covers both success and an unknown type that
    // returned null.
    try {
        fromJson(type, parameters);
    } catch (const boost::system::system_error& e) {
        return e.code();
    }
    return {};
}

struct Sample {
    const char* type;
    // Every member is present and in declared order, and numbers are written with a fraction or
    // exponent, so serialising the parse and the condition gives the same text.
    const char* parameters;  // JSON, every member set
};

const std::vector<Sample> kSamples = {
    {"min", R"({"for_dimension":"voltage","minimum":-0.5})"},
    {"max", R"({"for_dimension":"current","maximum":3.0})"},
    {"min_max", R"({"for_dimension":"voltage","minimum":-1.25,"maximum":1.0E-7})"},
    {"integrating", R"({"for_dimension":"current","over_dimension":"time","maximum":100000.0})"},
    {"stability_tolerance", R"({"for_dimension":"voltage","stability_tolerance":0.1,"minimum_duration":12.5})"},
    {"in_range", R"({"for_dimension":"voltage","minimum":0.25,"maximum":0.75})"},
};

TEST(StopConditions, TypeNames) {
    EXPECT_EQ(StopConditionTypes::min, "min");
    EXPECT_EQ(StopConditionTypes::max, "max");
    EXPECT_EQ(StopConditionTypes::min_max, "min_max");
    EXPECT_EQ(StopConditionTypes::integrating, "integrating");
    EXPECT_EQ(StopConditionTypes::stability_tolerance, "stability_tolerance");
    EXPECT_EQ(StopConditionTypes::in_range, "in_range");
}

TEST(StopConditions, EveryTypeRoundTripsThroughJsonInDeclaredOrder) {
    for (const auto& sample : kSamples) {
        SCOPED_TRACE(sample.type);
        const auto condition = fromJson(sample.type, sample.parameters);
        ASSERT_NE(condition, nullptr);
        EXPECT_EQ(condition->getType(), sample.type);
        const auto object = condition->getParameterObject();
        // Same members, same order, doubles as doubles.
        EXPECT_EQ(boost::json::serialize(object), boost::json::serialize(parse(sample.parameters)));
        for (const auto& member : object) {
            EXPECT_TRUE(member.value().is_string() || member.value().is_double()) << member.key();
        }
    }
}

TEST(StopConditions, FactoryBuildsTheConcreteClass) {
    EXPECT_NE(dynamic_cast<const MinLimitStopCondition*>(fromJson("min", kSamples[0].parameters).get()), nullptr);
    EXPECT_NE(dynamic_cast<const MaxLimitStopCondition*>(fromJson("max", kSamples[1].parameters).get()), nullptr);
    EXPECT_NE(dynamic_cast<const MinMaxLimitStopCondition*>(fromJson("min_max", kSamples[2].parameters).get()), nullptr);
    EXPECT_NE(dynamic_cast<const IntegratingLimitStopCondition*>(fromJson("integrating", kSamples[3].parameters).get()),
              nullptr);
    EXPECT_NE(dynamic_cast<const StabilityToleranceLimitStopCondition*>(
                  fromJson("stability_tolerance", kSamples[4].parameters).get()),
              nullptr);
    EXPECT_NE(dynamic_cast<const InRangeStopCondition*>(fromJson("in_range", kSamples[5].parameters).get()), nullptr);
}

TEST(StopConditions, IntegerLimitIsReadAsDouble) {
    const auto condition = fromJson("min", R"({"for_dimension": "voltage", "minimum": 5})");
    ASSERT_NE(condition, nullptr);
    const auto* min = dynamic_cast<const MinLimitStopCondition*>(condition.get());
    ASSERT_NE(min, nullptr);
    // The integer 5 is stored as 5.0 and written back as a double, not an integer.
    EXPECT_EQ(min->getParameters().minimum, 5.0);
    EXPECT_TRUE(condition->getParameterObject().at("minimum").is_double());
    // 2^64-1 parses as an unsigned integer and converts to the nearest double, which is 2^64. The
    // compared literal rounds to that same double.
    const auto huge = fromJson("max", R"({"for_dimension": "t", "maximum": 18446744073709551615})");
    ASSERT_NE(huge, nullptr);
    EXPECT_EQ(huge->getParameterObject().at("maximum").as_double(), 18446744073709551615.0);
}

TEST(StopConditions, ExtraMembersAreIgnored) {
    const auto condition = fromJson("max", R"({"maximum": 3, "unit": "V", "for_dimension": "voltage"})");
    ASSERT_NE(condition, nullptr);
    // The unknown "unit" member is dropped, and members come out in declared order whatever their
    // input order.
    EXPECT_EQ(boost::json::serialize(condition->getParameterObject()), R"({"for_dimension":"voltage","maximum":3E0})");
}

TEST(StopConditions, MalformedJsonParametersThrowTheConversionError) {
    struct Case {
        const char* type;
        const char* parameters;
        JsonConversionError expected;
    };
    // A missing member reports size_mismatch; a wrong kind reports not_string or not_number, with
    // null and booleans counting as not numbers. Anything other than an object reports not_object.
    const Case cases[] = {
        {"min", R"({"for_dimension": "voltage"})", JsonConversionError::size_mismatch},
        {"min", R"({"minimum": 1.0, "for_dimension": 3})", JsonConversionError::not_string},
        {"min", R"({"for_dimension": "voltage", "minimum": "1"})", JsonConversionError::not_number},
        {"min", R"({"for_dimension": "voltage", "minimum": null})", JsonConversionError::not_number},
        {"min", R"({"for_dimension": "voltage", "minimum": true})", JsonConversionError::not_number},
        {"min", R"([1, 2])", JsonConversionError::not_object},
        {"max", R"("voltage")", JsonConversionError::not_object},
        {"integrating", R"({"for_dimension": "i", "maximum": 1})", JsonConversionError::size_mismatch},
        // The first failing member in declared order decides.
        {"min_max", R"({"for_dimension": 1, "minimum": "x"})", JsonConversionError::not_string},
        {"stability_tolerance", R"({"for_dimension": "v", "stability_tolerance": [], "minimum_duration": 1})",
         JsonConversionError::not_number},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.parameters);
        EXPECT_EQ(jsonError(c.type, c.parameters), boost::system::error_code(c.expected));
    }
}

TEST(StopConditions, UnknownTypesBuildNothing) {
    // Names match exactly: other case, surrounding spaces, near names and the empty name all give
    // null, from JSON and from XML alike.
    for (const char* type : {"MIN", "Min", " min", "min ", "", "minimum", "range", "in-range"}) {
        SCOPED_TRACE(type);
        EXPECT_EQ(fromJson(type, kSamples[0].parameters), nullptr);
        tinyxml2::XMLDocument document;
        EXPECT_EQ(StopConditionFactory::getInstance().createFromXml(type, document.NewElement("parameters")), nullptr);
    }
}

TEST(StopConditions, InRangeAndMinMaxDifferOnlyInType) {
    // in_range and min_max share one parameter layout, so the same input gives equal parameter
    // objects.
    const char* parameters = R"({"for_dimension": "voltage", "minimum": -1, "maximum": 1})";
    const auto inRange = fromJson("in_range", parameters);
    const auto minMax = fromJson("min_max", parameters);
    ASSERT_NE(inRange, nullptr);
    ASSERT_NE(minMax, nullptr);
    EXPECT_EQ(inRange->getParameterObject(), minMax->getParameterObject());
    EXPECT_EQ(inRange->getType(), "in_range");
    EXPECT_EQ(minMax->getType(), "min_max");
}

// ---------------------------------------------------------------- XML

struct XmlFixture : ::testing::Test {
    tinyxml2::XMLDocument document;
    tinyxml2::XMLElement* parent = nullptr;
    void SetUp() override {
        parent = document.NewElement("stop-conditions");
        document.InsertEndChild(parent);
    }
    std::string text() const {
        // The second argument selects compact mode, which prints no indentation or newlines, so
        // whole documents can be compared as one string.
        tinyxml2::XMLPrinter printer(nullptr, true);
        document.Print(&printer);
        return printer.CStr();
    }
    std::shared_ptr<AbstractStopCondition> readBack(const tinyxml2::XMLElement* condition) const {
        // Assumes the "type" child is present; its text is the factory's type name.
        const auto* type = condition->FirstChildElement("type");
        return StopConditionFactory::getInstance().createFromXml(type->GetText(),
                                                                 condition->FirstChildElement("parameters"));
    }
};

TEST_F(XmlFixture, MinConditionForm) {
    // The double 1.0 is written as "1", with no fraction.
    fromJson("min", R"({"for_dimension": "voltage", "minimum": 1.0})")->serializeToXml(parent);
    EXPECT_EQ(text(),
              "<stop-conditions><stop-condition><type>min</type><parameters><for_dimension>voltage</for_dimension>"
              "<minimum>1</minimum></parameters></stop-condition></stop-conditions>");
}

TEST_F(XmlFixture, DoublesUseTheShortestRoundTripText) {
    struct Case {
        double value;
        const char* text;
    };
    // Doubles use the shortest text that reads back exactly, in exponent form where that is
    // shorter. For example, 100000 becomes "1e+05" and 0.0000001 becomes "1e-07".
    const Case cases[] = {{1.0, "1"}, {0.25, "0.25"}, {100000.0, "1e+05"}, {0.0000001, "1e-07"}, {-2.5, "-2.5"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        tinyxml2::XMLDocument doc;
        auto* root = doc.NewElement("r");
        doc.InsertEndChild(root);
        MaxLimitStopCondition({"v", c.value}).serializeToXml(root);
        const auto* maximum =
            root->FirstChildElement("stop-condition")->FirstChildElement("parameters")->FirstChildElement("maximum");
        ASSERT_NE(maximum, nullptr);
        EXPECT_STREQ(maximum->GetText(), c.text);
    }
}

TEST_F(XmlFixture, EveryTypeRoundTripsExactly) {
    // The values include some that need every significant digit (0.1+0.2, 1/3, the double after
    // 1.0), extremes down to the smallest subnormal, and negative zero. A dimension name full of
    // XML special characters must be escaped and restored.
    const std::vector<std::shared_ptr<AbstractStopCondition>> written = {
        std::make_shared<MinLimitStopCondition>(MinLimitStopConditionParameters{"voltage", 0.1 + 0.2}),
        std::make_shared<MaxLimitStopCondition>(MaxLimitStopConditionParameters{"current", 1.0 / 3.0}),
        std::make_shared<MinMaxLimitStopCondition>(MinMaxLimitStopConditionParameters{"v", -1e-300, 5e307}),
        std::make_shared<IntegratingLimitStopCondition>(
            IntegratingLimitStopConditionParameters{"current", "time", std::nextafter(1.0, 2.0)}),
        std::make_shared<StabilityToleranceLimitStopCondition>(
            StabilityToleranceLimitStopConditionParameters{"voltage", 4.9e-324, 123456789.125}),
        std::make_shared<InRangeStopCondition>(InRangeStopConditionParameters{"<&> \"dim\"", -0.0, 2.0}),
    };
    for (const auto& condition : written) condition->serializeToXml(parent);

    // Through text, as a file would.
    tinyxml2::XMLDocument reread;
    // The document goes through printed text and a fresh parse, so escaping and number text are
    // exercised as a file would exercise them.
    ASSERT_EQ(reread.Parse(text().c_str()), tinyxml2::XML_SUCCESS);
    const auto* element = reread.FirstChildElement("stop-conditions")->FirstChildElement("stop-condition");
    for (const auto& condition : written) {
        ASSERT_NE(element, nullptr);
        const auto back = readBack(element);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(back->getType(), condition->getType());
        EXPECT_EQ(back->getParameterObject(), condition->getParameterObject()) << condition->getType();
        // Conditions read back in written order, and none is left over after the last.
        element = element->NextSiblingElement("stop-condition");
    }
    EXPECT_EQ(element, nullptr);
}

TEST_F(XmlFixture, LenientXmlReading) {
    // Reading is lenient: leading spaces and trailing characters are ignored ("  2.5abc" gives
    // 2.5), unparsable text leaves the default 0.0, a missing element leaves "", and unknown
    // elements are skipped.
    const char* xml =
        "<parameters><minimum>  2.5abc</minimum><maximum>not a number</maximum><unknown>1</unknown></parameters>";
    tinyxml2::XMLDocument doc;
    ASSERT_EQ(doc.Parse(xml), tinyxml2::XML_SUCCESS);
    const auto condition = StopConditionFactory::getInstance().createFromXml("min_max", doc.FirstChildElement());
    const auto* minMax = dynamic_cast<const MinMaxLimitStopCondition*>(condition.get());
    ASSERT_NE(minMax, nullptr);
    EXPECT_EQ(minMax->getParameters().for_dimension, "");  // missing element
    EXPECT_EQ(minMax->getParameters().minimum, 2.5);        // trailing characters ignored
    EXPECT_EQ(minMax->getParameters().maximum, 0.0);        // unreadable: not written

    tinyxml2::XMLDocument empty;
    // Empty elements give an empty dimension and a minimum of 0.0.
    ASSERT_EQ(empty.Parse("<parameters><for_dimension/><minimum></minimum></parameters>"), tinyxml2::XML_SUCCESS);
    const auto fromEmpty = StopConditionFactory::getInstance().createFromXml("min", empty.FirstChildElement());
    ASSERT_NE(fromEmpty, nullptr);
    EXPECT_EQ(fromEmpty->getParameterObject().at("for_dimension").as_string(), "");
    EXPECT_EQ(fromEmpty->getParameterObject().at("minimum").as_double(), 0.0);

    // No element at all still builds a condition.
    EXPECT_NE(StopConditionFactory::getInstance().createFromXml("in_range", nullptr), nullptr);
}

// A condition from elsewhere (no parameter record of its own) still writes the common form.
struct ForeignCondition final : AbstractStopCondition {
    // A static local, so the returned reference stays valid after the call.
    const std::string& getType() const override {
        static const std::string type = "foreign";
        return type;
    }
    boost::json::object getParameterObject() const override {
        // Mixes a double and an integer: the common XML form writes 100000.0 as "1e+05" and the
        // integer 3 as "3".
        return {{"for_dimension", "time"}, {"limit", 100000.0}, {"count", 3}};
    }
};

TEST_F(XmlFixture, DefaultXmlFormOfOtherConditions) {
    ForeignCondition().serializeToXml(parent);
    EXPECT_EQ(text(),
              "<stop-conditions><stop-condition><type>foreign</type><parameters><for_dimension>time</for_dimension>"
              "<limit>1e+05</limit><count>3</count></parameters></stop-condition></stop-conditions>");
    // A null parent must simply be accepted; the call writes nothing.
    ForeignCondition().serializeToXml(nullptr);  // nothing to write into
}

}  // namespace
}  // namespace quavel
