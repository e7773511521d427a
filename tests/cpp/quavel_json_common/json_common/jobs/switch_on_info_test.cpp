/*
 * Checks reading SwitchOnInfo with readJson. A default record holds three zeros, and current,
 * voltage and applied_bias are each read as double from any JSON number kind, with other keys
 * ignored. A missing, string or null member, an array or a bare number throws
 * boost::system::system_error.
 */
#include "quavel_json_common/json_common/jobs/switch_on_info.hpp"

#include <boost/json.hpp>
#include <gtest/gtest.h>

namespace quavel {
namespace {

using boost::json::parse;

TEST(SwitchOnInfoJson, NewRecordHoldsZeros) {
    EXPECT_EQ(SwitchOnInfo(), (SwitchOnInfo{0.0, 0.0, 0.0}));
}

TEST(SwitchOnInfoJson, EveryNumberKindIsRead) {
    const auto info = readJson<SwitchOnInfo>(parse(R"({"current": -0.001, "voltage": 18446744073709551615,
                                                        "applied_bias": 1, "other": "x"})"));
    EXPECT_EQ(info.applied_bias, 1.0);
    // The parser stores this value as the uint64 maximum; converted to double it rounds to 2^64,
    // the same double the literal gives.
    EXPECT_EQ(info.voltage, 18446744073709551615.0);
    EXPECT_EQ(info.current, -0.001);
}

TEST(SwitchOnInfoJson, MissingOrNonNumericMembersThrow) {
    const char* cases[] = {
        R"({"applied_bias": 1, "voltage": 2})",
        R"({"applied_bias": "1", "voltage": 2, "current": 3})",
        R"({"applied_bias": 1, "voltage": null, "current": 3})",
        R"([1, 2, 3])",
        R"(5)",
    };
    for (const char* json : cases) {
        SCOPED_TRACE(json);
        EXPECT_THROW((void)readJson<SwitchOnInfo>(parse(json)), boost::system::system_error);
    }
}

}  // namespace
}  // namespace quavel
