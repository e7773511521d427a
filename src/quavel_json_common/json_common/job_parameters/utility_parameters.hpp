#pragma once

// Parameter and result records of the small utility jobs: sleep and the converter-state query.

#include "measurement_files/xml_serializable.hpp"
#include "quavel_json_common/json_common/described_json.hpp"

#include <boost/describe/class.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace quavel {

struct SleepParameters {
    double duration = 0.0;  // s
};
BOOST_DESCRIBE_STRUCT(SleepParameters, (), (duration))

struct GetAdcStateParameters {
    std::string adc;  // locator of the converter, e.g. "VEX:1:VEX_U"
};
BOOST_DESCRIBE_STRUCT(GetAdcStateParameters, (), (adc))

// Result of get_adc_state: the gain ranges in use, as indexes.
struct AdcStateInfo {
    std::vector<std::int32_t> active_gain_indexes;

    friend bool operator==(const AdcStateInfo&, const AdcStateInfo&) = default;
};
BOOST_DESCRIBE_STRUCT(AdcStateInfo, (), (active_gain_indexes))

void serializeParametersToXml(const SleepParameters& p, QXml::XmlSerializationContext& context);
void serializeParametersToXml(const GetAdcStateParameters& p, QXml::XmlSerializationContext& context);

}  // namespace quavel
