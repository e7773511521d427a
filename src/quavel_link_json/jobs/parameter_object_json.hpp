#pragma once

// Job parameter structures as the job information and the factories hold them: without knowing
// their concrete type, but able to write themselves back to JSON and to measurement XML.

#include "measurement_files/xml_serializable.hpp"

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <boost/json/value_from.hpp>

#include <mutex>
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
// A job's structure may be written by a script while a run reads it on another thread: such
// writers and readers go through withFields, copyFields or the copy operations, which take the
// structure's own lock. getParameters is for code that knows no one writes meanwhile.
template <class P>
class SerializableParameterStruct : public P, public MeasurementParameters {
public:
    explicit SerializableParameterStruct(const P& parameters) : P(parameters) {}
    explicit SerializableParameterStruct(P&& parameters) : P(std::move(parameters)) {}
    SerializableParameterStruct(const SerializableParameterStruct& other)
        : P(other.copyFields()), MeasurementParameters(other) {}
    SerializableParameterStruct(SerializableParameterStruct&& other)
        : P(other.withFields([](P& fields) { return std::move(fields); })), MeasurementParameters(other) {}
    ~SerializableParameterStruct() override = default;

    SerializableParameterStruct& operator=(const SerializableParameterStruct& other) {
        if (this != &other) {
            std::scoped_lock lock(fieldsMutex, other.fieldsMutex);
            static_cast<P&>(*this) = static_cast<const P&>(other);
        }
        return *this;
    }
    SerializableParameterStruct& operator=(SerializableParameterStruct&& other) {
        if (this != &other) {
            std::scoped_lock lock(fieldsMutex, other.fieldsMutex);
            static_cast<P&>(*this) = std::move(static_cast<P&>(other));
        }
        return *this;
    }

    const P& getParameters() const noexcept { return *this; }

    P copyFields() const {
        std::lock_guard lock(fieldsMutex);
        return static_cast<const P&>(*this);
    }

    // Runs f on the fields under the lock; f must not reach this structure again.
    template <class F>
    decltype(auto) withFields(F&& f) {
        std::lock_guard lock(fieldsMutex);
        return std::forward<F>(f)(static_cast<P&>(*this));
    }
    template <class F>
    decltype(auto) withFields(F&& f) const {
        std::lock_guard lock(fieldsMutex);
        return std::forward<F>(f)(static_cast<const P&>(*this));
    }

    boost::json::object getParameterObject() const override {
        boost::json::value jv = withFields([](const P& fields) { return boost::json::value_from(fields); });
        if (auto* object = jv.if_object()) {
            return std::move(*object);
        }
        return {};
    }

    void serializeToXml(QXml::XmlSerializationContext& context) const override {
        if constexpr (HasParameterXml<P>) {
            withFields([&](const P& fields) { serializeParametersToXml(fields, context); });
        }
    }

private:
    mutable std::mutex fieldsMutex;
};

}  // namespace quavel
