#pragma once

// Job parameter structures as the job information and the factories hold them: without knowing
// their concrete type, but able to write themselves back to JSON.

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <boost/json/value_from.hpp>

#include <utility>

namespace quavel {

class MeasurementParameters {
public:
    virtual ~MeasurementParameters() = default;

    // The structure's JSON form, as sent as "parameters" of a job request.
    virtual boost::json::object getParameterObject() const = 0;

protected:
    MeasurementParameters() = default;
    MeasurementParameters(const MeasurementParameters&) = default;
    MeasurementParameters& operator=(const MeasurementParameters&) = default;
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
};

}  // namespace quavel
