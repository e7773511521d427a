/*
 * Plain records of the device tree, each paired with a BOOST_DESCRIBE_STRUCT description so the
 * generic reader and writer in described_json.hpp can walk it. Reading goes member by member in
 * description order, so the first listed member that is missing or malformed names the error.
 * HardwareInfo nests the other records and reads its workstation member through WorkstationInfo's
 * own tag_invoke. The defaulted operator== compares every member exactly, doubles included.
 */
#pragma once

// The workstation's device tree as the get_hardware_info job returns it. Every record except the
// workstation node is a described structure and is read strictly; the whole tree is read with
// boost::json::value_to<HardwareInfo> (or readJson), which throws boost::system::system_error
// carrying the first failure anywhere in the tree.

#include "quavel_json_common/json_common/configuration/device/workstation_info.hpp"
#include "quavel_json_common/json_common/described_json.hpp"

#include <boost/describe/class.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace quavel {

struct CurrentRange {
    // Integer members go through readInteger: 3 and 3.0 are accepted, while 3.5 or 2147483648
    // gives not_exact.
    std::int32_t index = 0;
    // bool members accept only JSON true or false; 0 or 1 gives not_bool.
    bool enabled = false;
    // double members also take integer JSON, converted to double.
    double current = 0.0;
    double resistance = 0.0;

    friend bool operator==(const CurrentRange&, const CurrentRange&) = default;
};
BOOST_DESCRIBE_STRUCT(CurrentRange, (), (index, enabled, current, resistance))

struct VoltageRange {
    std::int32_t index = 0;
    double voltage = 0.0;

    friend bool operator==(const VoltageRange&, const VoltageRange&) = default;
};
BOOST_DESCRIBE_STRUCT(VoltageRange, (), (index, voltage))

struct BandwidthRange {
    std::int32_t index = 0;
    bool enabled = false;

    friend bool operator==(const BandwidthRange&, const BandwidthRange&) = default;
};
BOOST_DESCRIBE_STRUCT(BandwidthRange, (), (index, enabled))

struct ComplianceRange {
    std::int32_t index = 0;
    double compliance = 0.0;

    friend bool operator==(const ComplianceRange&, const ComplianceRange&) = default;
};
BOOST_DESCRIBE_STRUCT(ComplianceRange, (), (index, compliance))

struct GainRange {
    std::int32_t index = 0;
    bool enabled = false;
    double nominal_gain = 0.0;

    friend bool operator==(const GainRange&, const GainRange&) = default;
};
BOOST_DESCRIBE_STRUCT(GainRange, (), (index, enabled, nominal_gain))

struct FilterRange {
    std::int32_t index = 0;
    bool enabled = false;
    double frequency = 0.0;

    friend bool operator==(const FilterRange&, const FilterRange&) = default;
};
BOOST_DESCRIBE_STRUCT(FilterRange, (), (index, enabled, frequency))

struct PathInfo {
    std::string url;
    std::string urn;
    std::string sampling;
    std::string source;
    double relevance = 0.0;
    // An absent list key fails the whole PathInfo with size_mismatch, while an empty array reads
    // as an empty vector.
    std::vector<GainRange> gain_ranges;
    std::vector<FilterRange> filter_ranges;

    friend bool operator==(const PathInfo&, const PathInfo&) = default;
};
BOOST_DESCRIBE_STRUCT(PathInfo, (), (url, urn, sampling, source, relevance, gain_ranges, filter_ranges))

struct PotentiostatInfo {
    std::string url;
    std::string urn;
    std::string identifier;
    std::string serialnumber;
    std::string software;
    bool has_calibration_data = false;
    std::int32_t dac_resolution = 0;
    std::vector<CurrentRange> current_ranges;
    std::vector<VoltageRange> voltage_ranges;
    std::vector<BandwidthRange> bandwidth_ranges;
    std::vector<ComplianceRange> compliance_ranges;

    friend bool operator==(const PotentiostatInfo&, const PotentiostatInfo&) = default;
};
BOOST_DESCRIBE_STRUCT(PotentiostatInfo, (),
                      (url, urn, identifier, serialnumber, software, has_calibration_data, dac_resolution,
                       current_ranges, voltage_ranges, bandwidth_ranges, compliance_ranges))

struct CardInfo {
    std::string name;
    std::string symbol;
    std::string serialnumber;
    std::string firmware;
    std::string hardware;

    friend bool operator==(const CardInfo&, const CardInfo&) = default;
};
BOOST_DESCRIBE_STRUCT(CardInfo, (), (name, symbol, serialnumber, firmware, hardware))

// The workstation node has its own lenient reader; the key must still be present.
struct HardwareInfo {
    // readInto looks up each key before calling the member's reader. A missing "workstation" key
    // therefore fails with size_mismatch before paths are read, while any value under the key
    // yields a WorkstationInfo.
    WorkstationInfo workstation;
    std::vector<PathInfo> paths;
    std::vector<PotentiostatInfo> potentiostats;
    std::vector<CardInfo> cards;

    friend bool operator==(const HardwareInfo&, const HardwareInfo&) = default;
};
// Description order decides both the key order when written and the order of the checks when read.
BOOST_DESCRIBE_STRUCT(HardwareInfo, (), (workstation, paths, potentiostats, cards))

}  // namespace quavel
