#pragma once

#include "quavel_link_json/jobs/parameter_object_json.hpp"

#include <boost/json/value.hpp>
#include <boost/json/value_to.hpp>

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

// Job type name -> (JSON builder, XML builder) that rebuild a job's parameter structure from its
// serialised form. One shared instance, built on first use; it is filled before it is read and
// only read afterwards.
class JobParameterFactory {
public:
    using JsonBuilder = std::function<std::shared_ptr<MeasurementParameters>(const boost::json::value&)>;
    using XmlBuilder = std::function<std::shared_ptr<MeasurementParameters>(const tinyxml2::XMLElement*)>;
    using Builders = std::pair<JsonBuilder, XmlBuilder>;

    JobParameterFactory();

    static JobParameterFactory& getInstance();

    // A later registration under the same name replaces the earlier one.
    void registerBuilder(std::string name, JsonBuilder jsonBuilder, XmlBuilder xmlBuilder);

    // Empty pointer for an unknown name; a builder's conversion error passes through.
    std::shared_ptr<MeasurementParameters> createFromJson(std::string_view name, const boost::json::value& parameters) const;
    std::shared_ptr<MeasurementParameters> createFromXml(std::string_view name, const tinyxml2::XMLElement* parameters) const;

private:
    void registerAll();

    std::map<std::string, Builders, std::less<>> builders_;
};

// XML builder of the job types whose parameters have no XML form.
std::shared_ptr<MeasurementParameters> emptyParametersFromXml(const tinyxml2::XMLElement* parameters);

// Registers under `name` a JSON builder that reads P with its throwing JSON reader (a failed read
// leaves as boost::system::system_error) and wraps it in a SerializableParameterStruct<P>.
template <class P>
void registerBuilderInFactory(JobParameterFactory& factory, std::string name,
                              JobParameterFactory::XmlBuilder xmlBuilder = emptyParametersFromXml) {
    factory.registerBuilder(
        std::move(name),
        [](const boost::json::value& jv) -> std::shared_ptr<MeasurementParameters> {
            return std::make_shared<SerializableParameterStruct<P>>(boost::json::value_to<P>(jv));
        },
        std::move(xmlBuilder));
}

}  // namespace quavel
