/*
 * Hand-written JSON conversions for the two settings types that are not described structures.
 * UserPolynomial maps to a plain array of numbers, and ImpedanceConfiguration maps to an object of
 * three texts.
 */
#include "quavel_json_common/json_common/configuration/hardware_settings.hpp"

#include "quavel_json_common/json_common/json_fields.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/system/system_error.hpp>

namespace quavel {

UserPolynomial tag_invoke(boost::json::value_to_tag<UserPolynomial>, const boost::json::value& jv) {
    UserPolynomial polynomial;
    const auto* array = jv.if_array();
    if (array == nullptr || array->empty()) {
        return polynomial;
    }
    std::vector<double> coefficients;
    coefficients.reserve(array->size());
    // Any number kind is accepted as a coefficient, and the first non-number throws. When this
    // runs inside readInto, the system_error is caught there and becomes the error code of the
    // enclosing Channel or PotentiostatConfiguration.
    for (const auto& element : *array) {
        double coefficient = 0.0;
        if (auto ec = json_detail::readInto(element, coefficient)) {
            throw boost::system::system_error(ec);
        }
        coefficients.push_back(coefficient);
    }
    polynomial.coefficients = std::move(coefficients);
    return polynomial;
}

void tag_invoke(boost::json::value_from_tag, boost::json::value& jv, const UserPolynomial& polynomial) {
    boost::json::array array;
    // An empty coefficients vector writes [], which the reader above turns back into the default
    // [0, 1].
    array.reserve(polynomial.coefficients.size());
    for (double coefficient : polynomial.coefficients) {
        array.emplace_back(coefficient);
    }
    jv = std::move(array);
}

ImpedanceConfiguration tag_invoke(boost::json::value_to_tag<ImpedanceConfiguration>, const boost::json::value& jv) {
    ImpedanceConfiguration configuration;
    const auto* object = jv.if_object();
    if (object == nullptr) {
        return configuration;
    }
    configuration.numerator = textOrEmpty(*object, "numerator");
    configuration.denominator = textOrEmpty(*object, "denominator");
    configuration.impedance_name = textOrEmpty(*object, "impedance_name");
    return configuration;
}

void tag_invoke(boost::json::value_from_tag, boost::json::value& jv, const ImpedanceConfiguration& configuration) {
    boost::json::object object;
    // All three keys are always written, empty texts included.
    object["numerator"] = configuration.numerator;
    object["denominator"] = configuration.denominator;
    object["impedance_name"] = configuration.impedance_name;
    jv = std::move(object);
}

}  // namespace quavel
