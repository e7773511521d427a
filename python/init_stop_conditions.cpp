/*
 * Exposes the stop conditions to Python: one abstract base class, then six concrete condition
 * classes derived from it, each bound by a single generic helper from its parameter record. The
 * helper creates the Python class immediately and hands its constructor definition to r.members.
 * That constructor takes one argument per listed field, writes each into a fresh parameter record
 * and wraps the new condition in a shared pointer. Every concrete class names
 * AbstractStopCondition as its base, and pybind11 needs a base registered before its subclasses,
 * so init_stop_conditions registers the base first.
 */
#include "registrations.hpp"

#include "parameter_fields.hpp"

#include "quavel_link_json/jobs/stop_conditions/abstract_stop_condition.hpp"
#include "quavel_link_json/jobs/stop_conditions/stop_conditions.hpp"

#include <pybind11/stl.h>

#include <memory>
#include <type_traits>
#include <utility>

namespace quavel::python {

namespace {

// Each docstring is attached to the constructor, not the class. Its :param names must match the
// names passed to parameterField for that condition, and its "type" value identifies the condition
// in the WebSocket JSON.
constexpr const char* kMinLimitStopConditionDoc = R"(
    Minimum limit stop condition

    :param for_dimension: dimension to apply the limit to, e.g. "time", "voltage", "current"
    :param minimum: minimum value for the dimension

    .. collapse:: WebSocket JSON Example

        .. code-block:: json

            {
                "type": "min",
                "parameters": {
                    "for_dimension": "voltage",
                    "minimum": -1.0
                }
            }
)";

constexpr const char* kMaxLimitStopConditionDoc = R"(
    Maximum limit stop condition

    :param for_dimension: dimension to apply the limit to, e.g. "time", "voltage", "current"
    :param maximum: maximum value for the dimension

    .. collapse:: WebSocket JSON Example

        .. code-block:: json

            {
                "type": "max",
                "parameters": {
                    "for_dimension": "voltage",
                    "maximum": 1.0
                }
            }
)";

constexpr const char* kMinMaxLimitStopConditionDoc = R"(
    Minimum and maximum limit stop condition

    :param for_dimension: dimension to apply the limits to, e.g. "voltage", "current"
    :param minimum: minimum value for the dimension
    :param maximum: maximum value for the dimension

    .. collapse:: WebSocket JSON Example

        .. code-block:: json

            {
                "type": "min_max",
                "parameters": {
                    "for_dimension": "voltage",
                    "minimum": -1.0,
                    "maximum": 1.0
                }
            }
)";

// Unlike the min and max conditions, this one takes two dimensions and accumulates a value rather
// than comparing single samples.
constexpr const char* kIntegratingLimitStopConditionDoc = R"(
    Integrating limit stop condition

    The job is cancelled when the integrated absolute value of one dimension over another dimension
    exceeds the maximum.

    :param for_dimension: dimension to integrate, e.g. "current", "voltage"
    :param over_dimension: dimension to integrate over, e.g. "time"
    :param maximum: maximum integrated value

    .. collapse:: WebSocket JSON Example

        .. code-block:: json

            {
                "type": "integrating",
                "parameters": {
                    "for_dimension": "voltage",
                    "over_dimension": "time",
                    "maximum": 10.0
                }
            }
)";

constexpr const char* kStabilityToleranceLimitStopConditionDoc = R"(
    Stability tolerance limit stop condition

    Stops the job when a stability criterion is met, that is when something has settled.

    :param for_dimension: dimension to watch, e.g. "current", "voltage"
    :param stability_tolerance: absolute tolerance for the change of the dimension per second, below which the job stops
    :param minimum_duration: time after which the tolerance is checked

    .. collapse:: WebSocket JSON Example

        .. code-block:: json

            {
                "type": "stability_tolerance",
                "parameters": {
                    "for_dimension": "voltage",
                    "stability_tolerance": 0.001,
                    "minimum_duration": 10.0
                }
            }
)";

// Both bounds are inclusive. With minimum -0.1 and maximum 0.1, a voltage of exactly 0.1 already
// stops the job.
constexpr const char* kInRangeStopConditionDoc = R"(
    In range stop condition

    The job is cancelled when the value of the dimension lies within the range, both ends included
    (value >= minimum and value <= maximum).

    :param for_dimension: dimension to apply the range to, e.g. "time", "voltage", "current"
    :param minimum: lower bound of the range
    :param maximum: upper bound of the range

    .. collapse:: WebSocket JSON Example

        .. code-block:: json

            {
                "type": "in_range",
                "parameters": {
                    "for_dimension": "voltage",
                    "minimum": -0.1,
                    "maximum": 0.1
                }
            }
)";

// A condition never changes once built: no attributes, only the constructor, whose arguments are
// the fields of its parameter record in declaration order. Shared holder: jobs keep the very
// objects that Python holds.
template <class Condition, class... Fields>
void bindStopCondition(Registration& r, py::module_& m, const char* name, const char* doc, Fields... fields) {
    using P = typename Condition::Parameters;
    // Every field must point into this condition's own Parameters record. Passing a member of
    // another record fails at compile time instead of writing into the wrong struct.
    static_assert((std::is_same_v<typename Fields::Structure, P> && ...));
    // The holder is a shared pointer, matching the base's holder, so pybind11 can pass a concrete
    // condition wherever an AbstractStopCondition is expected.
    py::class_<Condition, AbstractStopCondition, std::shared_ptr<Condition>> cls(m, name);
    // The class handle, doc pointer and fields are captured by value because cls and the arguments
    // go out of scope when this function returns. The lambda is mutable because def modifies cls.
    r.members([cls, doc, fields...]() mutable {
        // The constructor's argument list is the fields' types in declaration order.
        // MinMaxLimitStopCondition, for example, is called as (for_dimension, minimum, maximum).
        cls.def(py::init([fields...](typename Fields::Type... values) {
                    // The record is value-initialized, so any member not listed as a field keeps
                    // its default or zero. The fold expression then assigns the arguments to their
                    // members from left to right.
                    P parameters{};
                    ((parameters.*(fields.member) = std::move(values)), ...);
                    // The filled record is moved into the condition, and pybind11 adopts the
                    // returned shared pointer as the object's holder.
                    return std::make_shared<Condition>(std::move(parameters));
                }),
                fields.arg()..., doc);
    });
}

}  // namespace

// The base is created directly, not inside r.members, so it exists before any derived class is
// declared below.
void init_stop_conditions(Registration& r, py::module_& m) {
    py::class_<AbstractStopCondition, std::shared_ptr<AbstractStopCondition>> base(m, "AbstractStopCondition");
    // The leading newline and indentation follow the layout of the raw-string docstrings above.
    base.doc() = "\n        Abstract base class for stop conditions.\n";

    {
        using P = MinLimitStopConditionParameters;
        // Each block declares its own alias P, so the same short name can refer to a different
        // parameter record in every block.
        bindStopCondition<MinLimitStopCondition>(r, m, "MinLimitStopCondition", kMinLimitStopConditionDoc,
                                                 parameterField("for_dimension", &P::for_dimension),
                                                 parameterField("minimum", &P::minimum));
    }
    {
        using P = MaxLimitStopConditionParameters;
        bindStopCondition<MaxLimitStopCondition>(r, m, "MaxLimitStopCondition", kMaxLimitStopConditionDoc,
                                                 parameterField("for_dimension", &P::for_dimension),
                                                 parameterField("maximum", &P::maximum));
    }
    {
        using P = MinMaxLimitStopConditionParameters;
        bindStopCondition<MinMaxLimitStopCondition>(r, m, "MinMaxLimitStopCondition", kMinMaxLimitStopConditionDoc,
                                                    parameterField("for_dimension", &P::for_dimension),
                                                    parameterField("minimum", &P::minimum),
                                                    parameterField("maximum", &P::maximum));
    }
    {
        using P = IntegratingLimitStopConditionParameters;
        // This is the only condition with a second dimension, over_dimension, bound alongside
        // for_dimension.
        bindStopCondition<IntegratingLimitStopCondition>(
            r, m, "IntegratingLimitStopCondition", kIntegratingLimitStopConditionDoc,
            parameterField("for_dimension", &P::for_dimension), parameterField("over_dimension", &P::over_dimension),
            parameterField("maximum", &P::maximum));
    }
    {
        using P = StabilityToleranceLimitStopConditionParameters;
        // This condition's delay field is named minimum_duration, while the steady-stairs job
        // calls the equivalent setting hold_time.
        bindStopCondition<StabilityToleranceLimitStopCondition>(
            r, m, "StabilityToleranceLimitStopCondition", kStabilityToleranceLimitStopConditionDoc,
            parameterField("for_dimension", &P::for_dimension),
            parameterField("stability_tolerance", &P::stability_tolerance),
            parameterField("minimum_duration", &P::minimum_duration));
    }
    {
        using P = InRangeStopConditionParameters;
        bindStopCondition<InRangeStopCondition>(r, m, "InRangeStopCondition", kInRangeStopConditionDoc,
                                                parameterField("for_dimension", &P::for_dimension),
                                                parameterField("minimum", &P::minimum),
                                                parameterField("maximum", &P::maximum));
    }
}

}  // namespace quavel::python
