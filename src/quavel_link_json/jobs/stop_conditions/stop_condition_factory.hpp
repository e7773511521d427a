#pragma once

#include "quavel_link_json/jobs/stop_conditions/abstract_stop_condition.hpp"

#include <boost/json/value.hpp>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace tinyxml2 {
class XMLElement;
}

namespace quavel {

// Type name -> (JSON builder, XML builder) of the stop conditions. One shared instance, built on
// first use; it is filled before it is read and only read afterwards.
class StopConditionFactory {
public:
    using JsonBuilder = std::function<std::shared_ptr<AbstractStopCondition>(const boost::json::value&)>;
    using XmlBuilder = std::function<std::shared_ptr<AbstractStopCondition>(const tinyxml2::XMLElement*)>;
    using Builders = std::pair<JsonBuilder, XmlBuilder>;

    StopConditionFactory();

    static StopConditionFactory& getInstance();

    // A later registration under the same name replaces the earlier one.
    void registerBuilder(std::string name, JsonBuilder jsonBuilder, XmlBuilder xmlBuilder);

    // Empty pointer for an unknown name; the builder's conversion errors pass through.
    std::shared_ptr<AbstractStopCondition> createFromJson(std::string_view name, const boost::json::value& parameters) const;
    std::shared_ptr<AbstractStopCondition> createFromXml(std::string_view name, const tinyxml2::XMLElement* parameters) const;

private:
    void registerAll();

    std::map<std::string, Builders, std::less<>> builders_;
};

}  // namespace quavel
