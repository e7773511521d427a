/*
 * Reads the workstation's job description from JSON into a JobInfo. jobInfoFromJson takes each
 * member by name and passes parameters and stop conditions to their factory singletons, chosen by
 * type text. It hands everything to the JobInfo constructor, which copies the texts. The helpers
 * above it give the fallbacks for missing or mistyped members.
 */
#include "quavel_link_json/jobs/common/jobinfo_json.hpp"

#include "quavel_json_common/json_common/enum_names.hpp"
#include "quavel_json_common/json_common/json_conversion_error.hpp"
#include "quavel_link_json/jobs/job_parameter_factory.hpp"
#include "quavel_link_json/jobs/stop_conditions/stop_condition_factory.hpp"

#include <boost/json/value_to.hpp>
#include <boost/system/system_error.hpp>

#include <charconv>
#include <type_traits>

namespace quavel {

namespace {

// Falls back to the decimal underlying value when enumName has no name; e.g. a status cast from 42
// gives "42". The 24 characters hold any 64-bit integer with its sign.
template <class E>
std::string enumText(E value) {
    if (const char* name = enumName(value)) {
        return name;
    }
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, static_cast<std::underlying_type_t<E>>(value));
    return std::string(buffer, result.ptr);
}

const boost::json::string* stringMember(const boost::json::object& object, boost::json::string_view key) {
    const auto* field = object.if_contains(key);
    return field != nullptr ? field->if_string() : nullptr;
}

// A null string gives an empty view, which is how absent members end up as empty texts.
std::string_view view(const boost::json::string* s) {
    return s != nullptr ? std::string_view(s->data(), s->size()) : std::string_view();
}

template <class E>
void readEnum(const boost::json::object& object, boost::json::string_view key, E& value) {
    // An absent, non-string or unknown text keeps the default already in `value`.
    if (const auto* text = stringMember(object, key)) {
        enumFromName(view(text), value);
    }
}

const boost::json::object* objectMember(const boost::json::object& object, boost::json::string_view key) {
    const auto* field = object.if_contains(key);
    return field != nullptr ? field->if_object() : nullptr;
}

}  // namespace

JobInfo::JobInfo(std::string_view jobId, JobStatusEnum status, JobStatusDetailEnum statusDetail,
                 std::string_view created, std::string_view started, std::string_view ended, const MetaData& jobMeta,
                 ErrorObject error, std::string_view type, std::shared_ptr<MeasurementParameters> parameters,
                 StopConditions stopConditions, const JobOptions& options)
    : job_id(jobId),
      status(status),
      status_detail(statusDetail),
      created(created),
      started(started),
      ended(ended),
      job_meta(jobMeta),
      error(std::move(error)),
      type(type),
      parameters(std::move(parameters)),
      stop_conditions(std::move(stopConditions)),
      options(options) {}

std::string JobInfo::getStatusString() const { return enumText(status); }

std::string JobInfo::getStatusDetailString() const { return enumText(status_detail); }

// The argument order is error, detail, status, the reverse of the member order.
void JobInfo::setStatus(ErrorObject newError, JobStatusDetailEnum newStatusDetail, JobStatusEnum newStatus) {
    status = newStatus;
    status_detail = newStatusDetail;
    error = std::move(newError);
}

// Any non-object value, null included, gives the default JobInfo.
JobInfo jobInfoFromJson(const boost::json::value& value) {
    if (const auto* object = value.if_object()) {
        return jobInfoFromJson(*object);
    }
    return JobInfo();
}

JobInfo jobInfoFromJson(const boost::json::object& object) {
    // Without a string job_id nothing else is read, so such an object never reaches the throwing
    // paths below.
    const auto* jobId = stringMember(object, "job_id");
    if (jobId == nullptr) {
        return JobInfo();
    }

    // These are the same defaults as the member initialisers in JobInfo, and they are kept when
    // the text is absent or unknown.
    JobStatusEnum status = JobStatusEnum::UNKNOWN;
    JobStatusDetailEnum statusDetail = JobStatusDetailEnum::FAILED_TO_CREATE;
    readEnum(object, "status", status);
    readEnum(object, "status_detail", statusDetail);

    // These views point into object, which outlives the call; the JobInfo constructor copies them
    // into its own strings.
    const std::string_view created = view(stringMember(object, "created"));
    const std::string_view type = view(stringMember(object, "type"));
    const std::string_view started = view(stringMember(object, "started"));
    const std::string_view ended = view(stringMember(object, "ended"));

    JobInfo::StopConditions stopConditions;
    if (const auto* field = object.if_contains("stop_conditions"); field != nullptr && field->is_array()) {
        const auto& factory = StopConditionFactory::getInstance();
        // Some elements are skipped: those that are not objects, those without a string "type" or
        // an object "parameters", and those the factory returns null for. The rest keep their
        // array order.
        for (const auto& element : field->get_array()) {
            const auto* condition = element.if_object();
            if (condition == nullptr) {
                continue;
            }
            const auto* conditionType = stringMember(*condition, "type");
            const auto* parameters = condition->if_contains("parameters");
            if (conditionType == nullptr || parameters == nullptr || !parameters->is_object()) {
                continue;
            }
            if (auto built = factory.createFromJson(view(conditionType), *parameters)) {
                stopConditions.push_back(std::move(built));
            }
        }
    }

    ErrorObject error;
    if (const auto* errorValue = object.if_contains("error"); errorValue != nullptr && errorValue->is_object()) {
        // Only an object "error" is converted; anything else leaves the default ErrorObject.
        error = boost::json::value_to<ErrorObject>(*errorValue);
    }

    std::shared_ptr<MeasurementParameters> parameters;
    // Parameters need a non-empty type, since the factory picks the builder by it.
    if (const auto* field = object.if_contains("parameters"); !type.empty() && field != nullptr && field->is_object()) {
        parameters = JobParameterFactory::getInstance().createFromJson(type, *field);
    }

    JobInfo::MetaData jobMeta;
    if (const auto* meta = objectMember(object, "job_meta")) {
        // A single non-string member throws and drops the whole JobInfo, not just that entry.
        for (const auto& member : *meta) {
            const auto* text = member.value().if_string();
            if (text == nullptr) {
                throw boost::system::system_error(JsonConversionError::not_string);
            }
            jobMeta.insert_or_assign(std::string(member.key().data(), member.key().size()),
                                     std::string(text->data(), text->size()));
        }
    }

    JobOptions options;
    // A non-object "options" keeps the default JobOptions.
    if (const auto* optionsObject = objectMember(object, "options")) {
        options = jobOptionsFromJson(*optionsObject);
    }

    return JobInfo(view(jobId), status, statusDetail, created, started, ended, jobMeta, std::move(error), type,
                   std::move(parameters), std::move(stopConditions), options);
}

}  // namespace quavel
