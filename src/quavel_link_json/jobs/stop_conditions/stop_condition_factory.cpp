/*
 * Keeps one shared factory that maps each stop-condition type name to a JSON builder and an XML
 * builder; the constructor registers the six conditions, and each create method looks up the name
 * and calls the matching builder.
 */
#include "quavel_link_json/jobs/stop_conditions/stop_condition_factory.hpp"

#include "quavel_link_json/jobs/stop_conditions/stop_conditions.hpp"

#include <tinyxml2.h>

namespace quavel {

StopConditionFactory::StopConditionFactory() { registerAll(); }

StopConditionFactory& StopConditionFactory::getInstance() {
    // A function-local static is initialized once and thread-safely, so registration finishes
    // before any caller gets the reference.
    static StopConditionFactory instance;
    return instance;
}

void StopConditionFactory::registerAll() {
    // The record type and the type-name address are template arguments, so each call instantiates
    // both builders for that pair.
    const auto add = [this]<class P, const std::string* Type>() {
        registerBuilder(*Type, &stopConditionFromJson<P, Type>, &stopConditionFromXml<P, Type>);
    };
    add.operator()<InRangeStopConditionParameters, &StopConditionTypes::in_range>();
    add.operator()<IntegratingLimitStopConditionParameters, &StopConditionTypes::integrating>();
    add.operator()<MaxLimitStopConditionParameters, &StopConditionTypes::max>();
    add.operator()<MinLimitStopConditionParameters, &StopConditionTypes::min>();
    add.operator()<MinMaxLimitStopConditionParameters, &StopConditionTypes::min_max>();
    add.operator()<StabilityToleranceLimitStopConditionParameters, &StopConditionTypes::stability_tolerance>();
}

void StopConditionFactory::registerBuilder(std::string name, JsonBuilder jsonBuilder, XmlBuilder xmlBuilder) {
    // Registering "min" twice keeps only the second pair.
    builders_.insert_or_assign(std::move(name), Builders(std::move(jsonBuilder), std::move(xmlBuilder)));
}

std::shared_ptr<AbstractStopCondition> StopConditionFactory::createFromJson(std::string_view name,
                                                                            const boost::json::value& parameters) const {
    const auto it = builders_.find(name);
    // An empty builder is treated like an unknown name, giving an empty pointer instead of
    // throwing.
    if (it == builders_.end() || !it->second.first) {
        return {};
    }
    return it->second.first(parameters);
}

std::shared_ptr<AbstractStopCondition> StopConditionFactory::createFromXml(
    std::string_view name, const tinyxml2::XMLElement* parameters) const {
    const auto it = builders_.find(name);
    if (it == builders_.end() || !it->second.second) {
        return {};
    }
    return it->second.second(parameters);
}

}  // namespace quavel
