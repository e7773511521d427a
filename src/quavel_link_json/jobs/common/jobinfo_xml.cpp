/*
 * Writes a JobInfo as a "job-info" XML element and reads it back. The writer appends children in a
 * fixed order: texts, parameters, stop conditions, meta, options, message, last error. The reader
 * looks each one up by name, so order does not matter to it, and it falls back to defaults for
 * anything missing. Parameters and stop conditions go through their own serializeToXml and through
 * the factory singletons keyed by type text. Options pass through the JSON form of JobOptions.
 * Error parameters carry a type attribute that selects how their text is parsed back.
 */
#include "quavel_link_json/jobs/common/jobinfo_xml.hpp"

#include "measurement_files/xml_values.hpp"
#include "quavel_json_common/json_common/enum_names.hpp"
#include "quavel_link_json/jobs/job_parameter_factory.hpp"
#include "quavel_link_json/jobs/stop_conditions/stop_condition_factory.hpp"

#include <boost/json/value_from.hpp>
#include <fmt/format.h>
#include <tinyxml2.h>

#include <limits>
#include <map>
#include <string>
#include <type_traits>
#include <variant>

namespace quavel {

using QXml::appendChild;
using QXml::appendTextChild;

namespace {

// Unlike the JSON reader's helper, this writes an enumerator without a name as empty text, not as
// its number.
std::string enumText(const char* name) { return name != nullptr ? std::string(name) : std::string(); }

// Each alternative gets text that the scanner for the same type attribute in readLastErrorElement
// reads. Bools are written as true/false, doubles via g17Text and integers via fmt.
std::string parameterText(const ErrorParameter& parameter) {
    return std::visit(
        [](const auto& value) -> std::string {
            using V = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<V, bool>) {
                return value ? "true" : "false";
            } else if constexpr (std::is_same_v<V, double>) {
                return QXml::g17Text(value);
            } else if constexpr (std::is_same_v<V, std::string>) {
                return value;
            } else {
                return fmt::format("{}", value);
            }
        },
        parameter);
}

// The names follow the alternative order, index 0 to 4, that readLastErrorElement uses with
// std::in_place_index when it reads them back.
const char* parameterType(const ErrorParameter& parameter) {
    static constexpr const char* kTypes[] = {"bool", "double", "int", "uint", "string"};
    return kTypes[parameter.index()];
}

}  // namespace

void writeJobInfoElement(const JobInfo& jobInfo, tinyxml2::XMLElement* parent) {
    tinyxml2::XMLElement* element = appendChild(parent, "job-info");
    appendTextChild(element, "job-id", jobInfo.job_id);
    appendTextChild(element, "status", enumText(enumName(jobInfo.status)));
    appendTextChild(element, "status-detail", enumText(enumName(jobInfo.status_detail)));
    appendTextChild(element, "created", jobInfo.created);
    appendTextChild(element, "started", jobInfo.started);
    appendTextChild(element, "ended", jobInfo.ended);
    appendTextChild(element, "type", jobInfo.type);
    // The parameter structure serializes into a context bound to this document, and its element is
    // attached only if one was produced.
    if (jobInfo.parameters) {
        QXml::XmlSerializationContext context{*element->GetDocument()};
        jobInfo.parameters->serializeToXml(context);
        if (context.element != nullptr) element->InsertEndChild(context.element);
    }
    // The stop-conditions and meta elements are always written, even when empty. Each condition
    // writes its own child, and null entries are left out.
    tinyxml2::XMLElement* stopConditions = appendChild(element, "stop-conditions");
    for (const auto& condition : jobInfo.stop_conditions) {
        if (condition) condition->serializeToXml(stopConditions);
    }
    tinyxml2::XMLElement* meta = appendChild(element, "meta");
    for (const auto& [name, value] : jobInfo.job_meta) {
        tinyxml2::XMLElement* entry = appendChild(meta, "entry");
        QXml::setTextAttribute(entry, "name", name);
        QXml::setTextAttribute(entry, "value", value);
    }
    appendJobOptionsElement(jobInfo.options, element);
    // The formatted message text comes before last-error, which keeps the raw message and
    // parameters. On reading, only last-error is used.
    appendTextChild(element, "message", ErrorFormatters::defaultFormatter().format(jobInfo.error));
    writeLastErrorElement(jobInfo.error, element);
}

void appendJobOptionsElement(const JobOptions& options, tinyxml2::XMLElement* jobInfoElement) {
    // Options are written from their JSON form, so each member of that object becomes an option. A
    // non-bool member is written as "false", and an empty object writes no options element.
    const boost::json::value json = boost::json::value_from(options);
    const boost::json::object* object = json.if_object();
    if (object == nullptr || object->empty()) return;
    tinyxml2::XMLElement* element = appendChild(jobInfoElement, "options");
    for (const auto& member : *object) {
        tinyxml2::XMLElement* option = appendChild(element, "option");
        QXml::setTextAttribute(option, "name", std::string_view(member.key().data(), member.key().size()));
        const bool* value = member.value().if_bool();
        option->SetAttribute("value", value != nullptr && *value ? "true" : "false");
    }
}

void writeLastErrorElement(const ErrorObject& error, tinyxml2::XMLElement* jobInfoElement) {
    tinyxml2::XMLElement* element = appendChild(jobInfoElement, "last-error");
    // Only the name in "code" is read back, not "number". A number without a name is written as
    // UNKNOWN_ERR and is read back from that name.
    const auto number = static_cast<std::uint64_t>(error.number);
    appendTextChild(element, "number", fmt::format("{}", number));
    const std::string_view code = errorCodeToName(number);
    appendTextChild(element, "code", code.empty() ? std::string("UNKNOWN_ERR") : std::string(code));
    appendTextChild(element, "message", error.message);
    tinyxml2::XMLElement* parameters = appendChild(element, "message-parameters");
    for (const ErrorParameter& parameter : error.message_parameters) {
        tinyxml2::XMLElement* child = appendTextChild(parameters, "parameter", parameterText(parameter));
        child->SetAttribute("type", parameterType(parameter));
    }
}

// A null element gives the default JobInfo with a default ErrorObject. A non-null one without
// last-error gets fallbackErrorObject instead.
JobInfo readJobInfoElement(const tinyxml2::XMLElement* element) {
    JobInfo info;
    if (element == nullptr) return info;
    info.job_id = QXml::childText(element, "job-id");
    info.created = QXml::childText(element, "created");
    info.started = QXml::childText(element, "started");
    info.ended = QXml::childText(element, "ended");
    info.type = QXml::childText(element, "type");
    // Set back explicitly when the text does not name an enumerator, so an empty or unknown text
    // always ends as UNKNOWN.
    if (!enumFromName(QXml::childText(element, "status"), info.status)) info.status = JobStatusEnum::UNKNOWN;
    if (!enumFromName(QXml::childText(element, "status-detail"), info.status_detail)) {
        info.status_detail = JobStatusDetailEnum::FAILED_TO_CREATE;
    }

    const tinyxml2::XMLElement* parameters = element->FirstChildElement("parameters");
    // Parameters are built only with a non-empty type and a parameters element that has a child
    // node; otherwise they stay null.
    if (!info.type.empty() && parameters != nullptr && parameters->FirstChild() != nullptr) {
        info.parameters = JobParameterFactory::getInstance().createFromXml(info.type, parameters);
    }
    if (const auto* stopConditions = element->FirstChildElement("stop-conditions")) {
        info.stop_conditions = readStopConditionsElement(stopConditions);
    }
    if (const auto* meta = element->FirstChildElement("meta")) {
        for (const auto* entry = meta->FirstChildElement("entry"); entry != nullptr;
             entry = entry->NextSiblingElement("entry")) {
            const char* name = entry->Attribute("name");
            const char* value = entry->Attribute("value");
            // Entries missing either attribute are skipped, and a repeated name keeps the later
            // value.
            if (name != nullptr && value != nullptr) info.job_meta.insert_or_assign(name, value);
        }
    }
    if (const auto* options = element->FirstChildElement("options")) {
        // std::less<> lets flagOf look up a string_view without building a string. Only the two
        // known names are read and others are ignored. Each flag ends as its last valid value, or
        // false when absent or unparsable.
        std::map<std::string, bool, std::less<>> named;
        for (const auto* option = options->FirstChildElement("option"); option != nullptr;
             option = option->NextSiblingElement("option")) {
            const char* name = option->Attribute("name");
            const char* value = option->Attribute("value");
            bool flag = false;
            if (name != nullptr && value != nullptr && QXml::scanBool(value, flag)) named.insert_or_assign(name, flag);
        }
        const auto flagOf = [&](std::string_view name) {
            const auto it = named.find(name);
            return it != named.end() && it->second;
        };
        info.options.bypass_queue = flagOf("bypass_queue");
        info.options.discard_result_data = flagOf("discard_result_data");
    }
    const tinyxml2::XMLElement* lastError = element->FirstChildElement("last-error");
    info.error = lastError != nullptr ? readLastErrorElement(lastError) : fallbackErrorObject();
    return info;
}

ErrorObject readLastErrorElement(const tinyxml2::XMLElement* element) {
    const tinyxml2::XMLElement* code = element != nullptr ? element->FirstChildElement("code") : nullptr;
    if (code == nullptr) return fallbackErrorObject();
    ErrorObject error;
    error.number = errorCodeFromName(QXml::elementText(code));
    error.message = QXml::childText(element, "message");
    const tinyxml2::XMLElement* parameters = element->FirstChildElement("message-parameters");
    if (parameters == nullptr) return error;
    // A parameter is dropped when it has no type attribute, has an unknown type, or has text that
    // does not parse. The rest keep their order, but their indexes can shift.
    for (const auto* parameter = parameters->FirstChildElement("parameter"); parameter != nullptr;
         parameter = parameter->NextSiblingElement("parameter")) {
        const char* typeText = parameter->Attribute("type");
        if (typeText == nullptr) continue;
        const std::string_view type(typeText);
        const std::string_view text = QXml::elementText(parameter);
        if (type == "bool") {
            bool value = false;
            if (QXml::scanBool(text, value)) error.message_parameters.emplace_back(std::in_place_index<0>, value);
        } else if (type == "double") {
            double value = 0.0;
            if (QXml::scanDouble(text, value)) error.message_parameters.emplace_back(std::in_place_index<1>, value);
        } else if (type == "int") {
            std::int64_t value = 0;
            if (QXml::scanInt64(text, value)) error.message_parameters.emplace_back(std::in_place_index<2>, value);
        } else if (type == "uint") {
            // The signed reading first, as files have always been read; values above its range
            // are read as what they are.
            std::int64_t signedValue = 0;
            std::uint64_t value = 0;
            // For example, "-1" passes the signed scan and is cast to 18446744073709551615. A text
            // the signed scan refuses goes to the unsigned scan.
            if (QXml::scanInt64(text, signedValue)) {
                error.message_parameters.emplace_back(std::in_place_index<3>, static_cast<std::uint64_t>(signedValue));
            } else if (QXml::scanUint64(text, value)) {
                error.message_parameters.emplace_back(std::in_place_index<3>, value);
            }
        } else if (type == "string") {
            // GetText is null for an element without text, so such a string parameter is dropped
            // rather than read as empty.
            if (parameter->GetText() != nullptr) {
                error.message_parameters.emplace_back(std::in_place_index<4>, std::string(text));
            }
        }
    }
    return error;
}

// Each stop-condition needs both a type and a parameters child. Conditions without them, and those
// the factory returns null for, are skipped, and the rest keep document order.
std::vector<std::shared_ptr<AbstractStopCondition>> readStopConditionsElement(const tinyxml2::XMLElement* element) {
    std::vector<std::shared_ptr<AbstractStopCondition>> conditions;
    if (element == nullptr) return conditions;
    const StopConditionFactory& factory = StopConditionFactory::getInstance();
    for (const auto* condition = element->FirstChildElement("stop-condition"); condition != nullptr;
         condition = condition->NextSiblingElement("stop-condition")) {
        const tinyxml2::XMLElement* type = condition->FirstChildElement("type");
        const tinyxml2::XMLElement* parameters = condition->FirstChildElement("parameters");
        if (type == nullptr || parameters == nullptr) continue;
        if (auto built = factory.createFromXml(QXml::elementText(type), parameters)) {
            conditions.push_back(std::move(built));
        }
    }
    return conditions;
}

}  // namespace quavel
