#pragma once

// Signal-path settings of the workstation: which channels are sampled, which impedances are
// computed, and the output potentiostats' polynomials. Channel, PotentiostatConfiguration and
// HardwareSettings are described structures (strict reading); UserPolynomial and
// ImpedanceConfiguration have lenient readers of their own.

#include "quavel_json_common/json_common/described_json.hpp"

#include <boost/describe/class.hpp>
#include <boost/json/value.hpp>

#include <string>
#include <vector>

namespace quavel {

struct UserPolynomial {
    std::vector<double> coefficients{0.0, 1.0};

    friend bool operator==(const UserPolynomial&, const UserPolynomial&) = default;
};

// A non-array or an empty array gives the default [0, 1]; a non-number coefficient throws
// boost::system::system_error (not_number).
UserPolynomial tag_invoke(boost::json::value_to_tag<UserPolynomial>, const boost::json::value& jv);
// The plain array of the coefficients, each as a double.
void tag_invoke(boost::json::value_from_tag, boost::json::value& jv, const UserPolynomial& polynomial);

struct Channel {
    std::string uri;
    std::string dimension;
    std::string unit;
    UserPolynomial polynomial;

    friend bool operator==(const Channel&, const Channel&) = default;
};
BOOST_DESCRIBE_STRUCT(Channel, (), (uri, dimension, unit, polynomial))

struct ImpedanceConfiguration {
    std::string numerator;
    std::string denominator;
    std::string impedance_name;

    friend bool operator==(const ImpedanceConfiguration&, const ImpedanceConfiguration&) = default;
};

// Never fails: a non-object or a missing / non-string member gives empty texts.
ImpedanceConfiguration tag_invoke(boost::json::value_to_tag<ImpedanceConfiguration>, const boost::json::value& jv);
void tag_invoke(boost::json::value_from_tag, boost::json::value& jv, const ImpedanceConfiguration& configuration);

struct PotentiostatConfiguration {
    std::string uri;
    UserPolynomial potentiostatic_polynomial;
    UserPolynomial galvanostatic_polynomial;

    friend bool operator==(const PotentiostatConfiguration&, const PotentiostatConfiguration&) = default;
};
BOOST_DESCRIBE_STRUCT(PotentiostatConfiguration, (), (uri, potentiostatic_polynomial, galvanostatic_polynomial))

// Read only: the device reports it, the client never sends it back in this form.
struct HardwareSettings {
    std::vector<Channel> sync_channels;
    std::vector<ImpedanceConfiguration> impedance_configurations;
    std::vector<Channel> async_channels;
    std::vector<PotentiostatConfiguration> output_potentiostats;

    friend bool operator==(const HardwareSettings&, const HardwareSettings&) = default;
};
BOOST_DESCRIBE_STRUCT(HardwareSettings, (),
                      (sync_channels, impedance_configurations, async_channels, output_potentiostats))

}  // namespace quavel
