/*
 * Gives stop conditions a default XML form built from their JSON parameter object: serializeToXml
 * appends a stop-condition element holding the type and one text element per parameter member,
 * with memberText turning each value into its text.
 */
#include "quavel_link_json/jobs/stop_conditions/abstract_stop_condition.hpp"

#include "quavel_link_json/jobs/common/xml_fields.hpp"

#include <boost/json/serialize.hpp>
#include <tinyxml2.h>

namespace quavel {

namespace {

std::string memberText(const boost::json::value& value) {
    switch (value.kind()) {
    case boost::json::kind::string: return std::string(value.get_string().data(), value.get_string().size());
    case boost::json::kind::double_: return xml_fields::doubleText(value.get_double());
    case boost::json::kind::int64: return xml_fields::signedText(value.get_int64());
    case boost::json::kind::uint64: return xml_fields::unsignedText(value.get_uint64());
    case boost::json::kind::bool_: return value.get_bool() ? "true" : "false";
    // Arrays, objects and null fall here and become their serialized JSON text, for example null
    // becomes "null".
    default: return boost::json::serialize(value);
    }
}

}  // namespace

void AbstractStopCondition::serializeToXml(tinyxml2::XMLElement* parent) const {
    if (parent == nullptr) return;
    auto* document = parent->GetDocument();
    auto* condition = document->NewElement("stop-condition");
    parent->InsertEndChild(condition);
    xml_fields::appendTextElement(condition, "type", getType());
    auto* parameters = document->NewElement("parameters");
    condition->InsertEndChild(parameters);
    for (const auto& member : getParameterObject()) {
        // key() yields a string_view, so it is copied to get the C string the element name needs.
        const std::string name(member.key());
        xml_fields::appendTextElement(parameters, name.c_str(), memberText(member.value()));
    }
}

}  // namespace quavel
