/*
 * Builds the name-to-builders map once, in the constructor, and serves lookups from it. Both
 * create functions return an empty pointer for an unknown name or an empty builder, so callers
 * cannot tell those cases from a builder that itself returns nothing.
 */
#include "quavel_link_json/jobs/job_parameter_factory.hpp"

#include "quavel_link_json/jobs/ac/jobs/eis_jobs.hpp"
#include "quavel_link_json/jobs/control/jobs/control_parameter_builders.hpp"
#include "quavel_link_json/jobs/dc/jobs/dc_parameter_builders.hpp"

namespace quavel {

JobParameterFactory::JobParameterFactory() { registerAll(); }

JobParameterFactory& JobParameterFactory::getInstance() {
    // A function-local static is constructed once, on the first call, and its initialisation is
    // thread-safe under C++11.
    static JobParameterFactory instance;
    return instance;
}

void JobParameterFactory::registerAll() {
    // In this order; a later registration of a name replaces an earlier one.
    // "eis", "eis_table", "eis_multisine_table", "eis_multisine", "geis_va", "geis_va_table".
    registerEisParameterBuilders(*this);
    // "ac_cv" ... "wave_file".
    registerDcParameterBuilders(*this);
    // "beep" ... "switch_on".
    registerControlParameterBuilders(*this);
}

void JobParameterFactory::registerBuilder(std::string name, JsonBuilder jsonBuilder, XmlBuilder xmlBuilder) {
    // insert_or_assign replaces both builders of an existing name together.
    builders_.insert_or_assign(std::move(name), Builders(std::move(jsonBuilder), std::move(xmlBuilder)));
}

std::shared_ptr<MeasurementParameters> JobParameterFactory::createFromJson(std::string_view name,
                                                                           const boost::json::value& parameters) const {
    // The map's std::less<> comparator lets find take the string_view directly, without building a
    // std::string.
    const auto it = builders_.find(name);
    if (it == builders_.end() || !it->second.first) {
        return {};
    }
    return it->second.first(parameters);
}

std::shared_ptr<MeasurementParameters> JobParameterFactory::createFromXml(
    std::string_view name, const tinyxml2::XMLElement* parameters) const {
    const auto it = builders_.find(name);
    if (it == builders_.end() || !it->second.second) {
        return {};
    }
    return it->second.second(parameters);
}

std::shared_ptr<MeasurementParameters> emptyParametersFromXml(const tinyxml2::XMLElement*) { return {}; }

}  // namespace quavel
