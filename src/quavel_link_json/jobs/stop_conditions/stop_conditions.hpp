#pragma once

// The six stop conditions: their parameter records, the StopCondition class over a record and a
// type name, and the JSON and XML builders the factory holds for each.

#include "quavel_json_common/json_common/described_json.hpp"
#include "quavel_link_json/jobs/common/xml_fields.hpp"
#include "quavel_link_json/jobs/stop_conditions/abstract_stop_condition.hpp"

#include <boost/describe/class.hpp>
#include <boost/json/value.hpp>

#include <memory>
#include <string>
#include <utility>

namespace tinyxml2 {
class XMLElement;
}

namespace quavel {

// Type names of the stop conditions, built at load time and never changed.
struct StopConditionTypes {
    static const std::string min;
    static const std::string max;
    static const std::string min_max;
    static const std::string integrating;
    static const std::string stability_tolerance;
    static const std::string in_range;
};

struct MinLimitStopConditionParameters {
    std::string for_dimension;
    double minimum = 0.0;
};
BOOST_DESCRIBE_STRUCT(MinLimitStopConditionParameters, (), (for_dimension, minimum))

struct MaxLimitStopConditionParameters {
    std::string for_dimension;
    double maximum = 0.0;
};
BOOST_DESCRIBE_STRUCT(MaxLimitStopConditionParameters, (), (for_dimension, maximum))

struct MinMaxLimitStopConditionParameters {
    std::string for_dimension;
    double minimum = 0.0;
    double maximum = 0.0;
};
BOOST_DESCRIBE_STRUCT(MinMaxLimitStopConditionParameters, (), (for_dimension, minimum, maximum))

// Ends the job when the integral of |for_dimension| over over_dimension exceeds maximum.
struct IntegratingLimitStopConditionParameters {
    std::string for_dimension;
    std::string over_dimension;
    double maximum = 0.0;
};
BOOST_DESCRIBE_STRUCT(IntegratingLimitStopConditionParameters, (), (for_dimension, over_dimension, maximum))

// Ends the job when the change of for_dimension per second falls below stability_tolerance,
// checked only after minimum_duration.
struct StabilityToleranceLimitStopConditionParameters {
    std::string for_dimension;
    double stability_tolerance = 0.0;
    double minimum_duration = 0.0;
};
BOOST_DESCRIBE_STRUCT(StabilityToleranceLimitStopConditionParameters, (),
                      (for_dimension, stability_tolerance, minimum_duration))

// Same members as min_max, but ends the job when the value lies within [minimum, maximum].
struct InRangeStopConditionParameters {
    std::string for_dimension;
    double minimum = 0.0;
    double maximum = 0.0;
};
BOOST_DESCRIBE_STRUCT(InRangeStopConditionParameters, (), (for_dimension, minimum, maximum))

template <class P, const std::string* Type>
class StopCondition final : public AbstractStopCondition {
public:
    using Parameters = P;

    explicit StopCondition(P parameters) : parameters_(std::move(parameters)) {}

    const std::string& getType() const override { return *Type; }

    boost::json::object getParameterObject() const override {
        boost::json::object object;
        boost::mp11::mp_for_each<boost::describe::describe_members<P, json_detail::kMemberModifiers>>(
            [&](auto member) { object[member.name] = writeJson(parameters_.*member.pointer); });
        return object;
    }

    void serializeToXml(tinyxml2::XMLElement* parent) const override {
        if (parent == nullptr) return;
        auto* document = parent->GetDocument();
        auto* condition = document->NewElement("stop-condition");
        parent->InsertEndChild(condition);
        xml_fields::appendTextElement(condition, "type", *Type);
        auto* element = document->NewElement("parameters");
        condition->InsertEndChild(element);
        xml_fields::writeFields(element, parameters_);
    }

    const P& getParameters() const noexcept { return parameters_; }

private:
    const P parameters_;
};

using MinLimitStopCondition = StopCondition<MinLimitStopConditionParameters, &StopConditionTypes::min>;
using MaxLimitStopCondition = StopCondition<MaxLimitStopConditionParameters, &StopConditionTypes::max>;
using MinMaxLimitStopCondition = StopCondition<MinMaxLimitStopConditionParameters, &StopConditionTypes::min_max>;
using IntegratingLimitStopCondition =
    StopCondition<IntegratingLimitStopConditionParameters, &StopConditionTypes::integrating>;
using StabilityToleranceLimitStopCondition =
    StopCondition<StabilityToleranceLimitStopConditionParameters, &StopConditionTypes::stability_tolerance>;
using InRangeStopCondition = StopCondition<InRangeStopConditionParameters, &StopConditionTypes::in_range>;

// Strict read of the parameter object (every member required, texts as strings, doubles from any
// number); throws boost::system::system_error with the conversion error, building nothing.
template <class P, const std::string* Type>
std::shared_ptr<AbstractStopCondition> stopConditionFromJson(const boost::json::value& parameters) {
    return std::make_shared<StopCondition<P, Type>>(readJson<P>(parameters));
}

// Lenient read of the "parameters" element; never fails.
template <class P, const std::string* Type>
std::shared_ptr<AbstractStopCondition> stopConditionFromXml(const tinyxml2::XMLElement* parameters) {
    P record{};
    xml_fields::readFields(parameters, record);
    return std::make_shared<StopCondition<P, Type>>(std::move(record));
}

}  // namespace quavel
