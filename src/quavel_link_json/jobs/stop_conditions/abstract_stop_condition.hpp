#pragma once

#include <boost/json/object.hpp>

#include <string>

namespace tinyxml2 {
class XMLElement;
}

namespace quavel {

// Base of the stop conditions; immutable, shared between jobs and job information.
class AbstractStopCondition {
public:
    virtual ~AbstractStopCondition() = default;

    // The condition's type name ("min", "max", ...).
    virtual const std::string& getType() const = 0;
    // One member per field of the condition's parameter record, in declared order.
    virtual boost::json::object getParameterObject() const = 0;
    // Appends <stop-condition><type/><parameters>one element per field</parameters></stop-condition>
    // beneath `parent`. The default renders the parameter object: texts as they are, numbers in
    // their shortest round-trip form.
    virtual void serializeToXml(tinyxml2::XMLElement* parent) const;

protected:
    AbstractStopCondition() = default;
    AbstractStopCondition(const AbstractStopCondition&) = default;
    AbstractStopCondition& operator=(const AbstractStopCondition&) = default;
};

}  // namespace quavel
