#pragma once

// Parameter structures of the potentiostat control jobs and the potentiostat state they query.
// Described structures: every key is required when read, and the keys are written in the order
// listed here.

#include "measurement_files/xml_serializable.hpp"
#include "quavel_json_common/json_common/described_json.hpp"
#include "quavel_json_common/json_common/job_parameters/potentiostat_coupling.hpp"

#include <boost/describe/class.hpp>
#include <boost/json/value.hpp>
#include <boost/system/result.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace quavel {

// Locator of one potentiostat: "MAIN:1:POT", "KRT:1:EXT2:POT" or the serial-number form "354531:POT".
struct GetPotentiostatStateParameters {
    std::string potentiostat;
};
BOOST_DESCRIBE_STRUCT(GetPotentiostatStateParameters, (), (potentiostat))

struct SwitchOffParameters {
    std::string potentiostat;
};
BOOST_DESCRIBE_STRUCT(SwitchOffParameters, (), (potentiostat))

struct SwitchOnParameters {
    std::string potentiostat;
    PotentiostatCoupling coupling = PotentiostatCoupling::POTENTIOSTATIC;
    double bias = 0.0;  // the DC value to switch on with, V or A after the coupling
    std::uint64_t voltage_range_index = 0;
    std::uint64_t compliance_range_index = 0;
};
BOOST_DESCRIBE_STRUCT(SwitchOnParameters, (),
                      (potentiostat, coupling, bias, voltage_range_index, compliance_range_index))

// Switches on without the workstation's checks of set point and ranges.
struct SwitchOnQuickParameters {
    std::string potentiostat;
    PotentiostatCoupling coupling = PotentiostatCoupling::POTENTIOSTATIC;
    double bias = 0.0;
    std::uint64_t voltage_range_index = 0;
    std::uint64_t compliance_range_index = 0;
};
BOOST_DESCRIBE_STRUCT(SwitchOnQuickParameters, (),
                      (potentiostat, coupling, bias, voltage_range_index, compliance_range_index))

struct MeasureIntegralParameters {
    std::string channel;  // a path or source ("MAIN:1:POT:U") or a dimension ("voltage")
    double duration = 0.0;
};
BOOST_DESCRIBE_STRUCT(MeasureIntegralParameters, (), (channel, duration))

struct SetBiasParameters {
    std::string potentiostat;
    double bias = 0.0;
};
BOOST_DESCRIBE_STRUCT(SetBiasParameters, (), (potentiostat, bias))

// An empty index list allows every current range of the hardware.
struct SetActiveCurrentRangesParameters {
    std::string potentiostat;
    std::vector<std::uint64_t> indexes;
};
BOOST_DESCRIBE_STRUCT(SetActiveCurrentRangesParameters, (), (potentiostat, indexes))

// An empty index list allows every gain of the converter.
struct SetActiveGainsParameters {
    std::string adc;
    std::vector<std::uint64_t> indexes;
};
BOOST_DESCRIBE_STRUCT(SetActiveGainsParameters, (), (adc, indexes))

struct SetCableOptionsParameters {
    std::string potentiostat;
    double additional_ce_capacitance = 0.0;  // F; the standard 1 m cable adds 105e-12
};
BOOST_DESCRIBE_STRUCT(SetCableOptionsParameters, (), (potentiostat, additional_ce_capacitance))

// The parameters of jobs that take none but still write an empty "parameters" element to files.
struct EmptyParameters {};
BOOST_DESCRIBE_STRUCT(EmptyParameters, (), ())

// State of one potentiostat as the workstation reports it; read strictly, in this order.
struct PotentiostatState {
    bool switched_on = false;
    bool autocompensation_on = false;
    double bias = 0.0;
    PotentiostatCoupling coupling = PotentiostatCoupling::POTENTIOSTATIC;
    std::int32_t voltage_range_index = 0;
    std::int32_t compliance_range_index = 0;
    std::int32_t current_range_index = 0;
    std::int32_t bandwidth_index = 0;
    double current_range_integration_time = 0.0;
    double current_range_relaxation_time = 0.0;
    std::vector<std::int32_t> active_current_range_indexes;
    std::vector<std::int32_t> active_bandwidth_indexes;

    friend bool operator==(const PotentiostatState&, const PotentiostatState&) = default;
};
BOOST_DESCRIBE_STRUCT(PotentiostatState, (),
                      (switched_on, autocompensation_on, bias, coupling, voltage_range_index, compliance_range_index,
                       current_range_index, bandwidth_index, current_range_integration_time,
                       current_range_relaxation_time, active_current_range_indexes, active_bandwidth_indexes))

// Exact enumerator names only: a non-string is not_string, any other text unknown_name.
boost::system::result<PotentiostatCoupling> potentiostatCouplingFromJson(const boost::json::value& jv);

// XML forms, one child element per member. The index-list structures have none.
void serializeParametersToXml(const GetPotentiostatStateParameters& p, QXml::XmlSerializationContext& context);
void serializeParametersToXml(const SwitchOffParameters& p, QXml::XmlSerializationContext& context);
void serializeParametersToXml(const SwitchOnParameters& p, QXml::XmlSerializationContext& context);
void serializeParametersToXml(const SwitchOnQuickParameters& p, QXml::XmlSerializationContext& context);
void serializeParametersToXml(const MeasureIntegralParameters& p, QXml::XmlSerializationContext& context);
void serializeParametersToXml(const SetBiasParameters& p, QXml::XmlSerializationContext& context);
void serializeParametersToXml(const SetCableOptionsParameters& p, QXml::XmlSerializationContext& context);
// An empty "parameters" element.
void serializeParametersToXml(const EmptyParameters& p, QXml::XmlSerializationContext& context);

}  // namespace quavel
