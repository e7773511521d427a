#pragma once

// Job parameter structures as the job information and the factories hold them: without knowing
// their concrete type, but able to write themselves back to JSON and to measurement XML.

#include "measurement_files/xml_serializable.hpp"

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <boost/json/value_from.hpp>

#include <utility>

namespace quavel {

class MeasurementParameters : public QXml::XmlSerializable {
public:
    ~MeasurementParameters() override = default;

    // The structure's JSON form, as sent as "parameters" of a job request.
    virtual boost::json::object getParameterObject() const = 0;

protected:
    MeasurementParameters() = default;
    MeasurementParameters(const MeasurementParameters&) = default;
    MeasurementParameters& operator=(const MeasurementParameters&) = default;
};

// A parameter structure with an XML form provides, next to it (found by argument-dependent
// lookup), `void serializeParametersToXml(const P&, QXml::XmlSerializationContext&)`, which creates
// its unattached "parameters" element in the context. Structures without one have no XML form and
// write nothing.
template <class P>
concept HasParameterXml = requires(const P& p, QXml::XmlSerializationContext& context) {
    serializeParametersToXml(p, context);
};

// One parameter structure P joined with MeasurementParameters; P's fields stay accessible as they are.
template <class P>
class SerializableParameterStruct : public P, public MeasurementParameters {
public:
    explicit SerializableParameterStruct(const P& parameters) : P(parameters) {}
    explicit SerializableParameterStruct(P&& parameters) : P(std::move(parameters)) {}

    const P& getParameters() const noexcept { return *this; }

    boost::json::object getParameterObject() const override {
        boost::json::value jv = boost::json::value_from(static_cast<const P&>(*this));
        if (auto* object = jv.if_object()) {
            return std::move(*object);
        }
        return {};
    }

    void serializeToXml(QXml::XmlSerializationContext& context) const override {
        if constexpr (HasParameterXml<P>) {
            serializeParametersToXml(static_cast<const P&>(*this), context);
        }
    }
};

}  // namespace quavel
