/*
 * Tests the JSON readers for three workstation records. WorkstationInfo is read leniently: a
 * non-object document or a member of the wrong kind leaves the default value without throwing, and
 * protocol_version is taken only from positive exact integers. WorkstationStatus and
 * WebsocketConnectionInfo are read strictly: a missing, mistyped or inexact member throws an error
 * code, which test::thrownCode reports. Each reader also runs over test::forEachMutation's
 * variants of a valid document.
 */
#include "quavel_json_common/json_common/configuration/device/websocket_connection_info.hpp"
#include "quavel_json_common/json_common/configuration/device/workstation_info.hpp"
#include "quavel_json_common/json_common/configuration/device/workstation_status.hpp"

#include "test_support/hostile_json.hpp"

#include <boost/json.hpp>
#include <gtest/gtest.h>

namespace quavel {
namespace {

using boost::json::parse;

WorkstationInfo readInfo(const char* json) { return boost::json::value_to<WorkstationInfo>(parse(json)); }

TEST(WorkstationInfoJson, ReadsAllFields) {
    const auto info = readInfo(R"({"protocol_version": 12, "serial_number": "s", "model_name": "m",
        "firmware_version": "f", "firmware_build_id": "b", "cpu_card_uuid": "c", "system_mac": "mac",
        "system_name": "n", "mode": "RECOVERY"})");
    // The braces follow WorkstationInfo's member order, ending with the mode read from "RECOVERY".
    EXPECT_EQ(info, (WorkstationInfo{12, "s", "m", "f", "b", "c", "mac", "n", WorkstationModeEnum::RECOVERY}));
}

TEST(WorkstationInfoJson, ProtocolVersionOnlyFromPositiveExactIntegers) {
    // Pairs of JSON text and the expected protocol_version. A fraction, a negative, zero, a string
    // and 1e300 all read as 0. 18446744073709551615 also gives 0, while 9223372036854775807 is
    // kept.
    const std::pair<const char*, std::uint64_t> cases[] = {
        {"12", 12}, {"12.0", 12}, {"12.5", 0}, {"-3", 0}, {"0", 0}, {"\"12\"", 0},
        {"18446744073709551615", 0}, {"1e300", 0}, {"9223372036854775807", 9223372036854775807ull}};
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        const auto info = readInfo((std::string(R"({"protocol_version": )") + text + "}").c_str());
        EXPECT_EQ(info.protocol_version, expected);
    }
    // A missing member reads as 0, the same as an invalid one.
    EXPECT_EQ(readInfo("{}").protocol_version, 0u);
}

TEST(WorkstationInfoJson, ModeByExactName) {
    EXPECT_EQ(readInfo(R"({"mode": "EMULATION"})").mode, WorkstationModeEnum::EMULATION);
    // EMULATION has the underlying value 1000, yet the number 1000 in JSON does not select it, and
    // neither does the lower-case name; both fall back to NORMAL.
    EXPECT_EQ(static_cast<int>(readInfo(R"({"mode": "EMULATION"})").mode), 1000);
    EXPECT_EQ(readInfo(R"({"mode": "emulation"})").mode, WorkstationModeEnum::NORMAL);
    EXPECT_EQ(readInfo(R"({"mode": 1000})").mode, WorkstationModeEnum::NORMAL);
}

TEST(WorkstationInfoJson, NonObjectIsDefault) {
    // A null document gives the default record, the same as an empty object.
    EXPECT_EQ(readInfo("null"), WorkstationInfo());
    EXPECT_EQ(readInfo("{}"), WorkstationInfo());
    // A number where a string belongs leaves the serial number empty instead of failing the read.
    EXPECT_EQ(readInfo(R"({"serial_number": 5})").serial_number, "");
}

TEST(WorkstationInfoJson, NeverThrowsOnHostileInput) {
    const auto base = parse(R"({"protocol_version": 12, "serial_number": "s", "model_name": "m",
        "firmware_version": "f", "firmware_build_id": "b", "cpu_card_uuid": "c", "system_mac": "mac",
        "system_name": "n", "mode": "NORMAL"})");
    test::forEachMutation(base, [](const std::string& what, const boost::json::value& doc) {
        SCOPED_TRACE(what);
        // EXPECT_NO_THROW is stricter than the survives check used for the strict readers: this
        // reader must not throw at all.
        EXPECT_NO_THROW((void)boost::json::value_to<WorkstationInfo>(doc));
    });
}

struct StatusCase {
    const char* json;
    JsonConversionError expected;
};

TEST(WorkstationStatusJson, StrictReading) {
    // An extra member is ignored. The braces follow the member order uptime, busy,
    // last_dc_calibration.
    const auto status = boost::json::value_to<WorkstationStatus>(
        parse(R"({"busy": false, "uptime": 5, "last_dc_calibration": "x", "extra": 1})"));
    EXPECT_EQ(status, (WorkstationStatus{5, false, "x"}));
    // An uptime of 12.0 reads as 12, because only a fraction is refused.
    EXPECT_EQ(boost::json::value_to<WorkstationStatus>(parse(R"({"busy": true, "uptime": 12.0,
        "last_dc_calibration": ""})")).uptime, 12);

    // Each row plants one fault. The row {"uptime": "bad"} gives size_mismatch, so missing members
    // are reported before the mistyped uptime.
    const StatusCase cases[] = {
        {R"({"busy": 0, "uptime": 5, "last_dc_calibration": "x"})", JsonConversionError::not_bool},
        {R"({"busy": false, "last_dc_calibration": "x"})", JsonConversionError::size_mismatch},
        {R"({"busy": false, "uptime": 5.5, "last_dc_calibration": "x"})", JsonConversionError::not_exact},
        {R"({"busy": false, "uptime": "5", "last_dc_calibration": "x"})", JsonConversionError::not_number},
        {R"({"busy": false, "uptime": 5, "last_dc_calibration": 1})", JsonConversionError::not_string},
        {R"({"uptime": "bad"})", JsonConversionError::size_mismatch},
        {"[]", JsonConversionError::not_object},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(test::thrownCode([&] { (void)boost::json::value_to<WorkstationStatus>(parse(c.json)); }),
                  make_error_code(c.expected));
    }
}

// The remote port 70000 is accepted as it is, while 3000000000 is refused as not_exact.
TEST(WebsocketConnectionInfoJson, StrictReading) {
    const auto base = parse(R"({"connection_id": "c", "connected_since": "t", "remote_addr": "127.0.0.1",
        "remote_port": 70000, "target": "/default", "user_agent": "ua", "using_tls": true})");
    const auto info = boost::json::value_to<WebsocketConnectionInfo>(base);
    EXPECT_EQ(info.remote_port, 70000);
    EXPECT_TRUE(info.using_tls);
    EXPECT_EQ(info.target, "/default");

    auto tooBig = base;
    tooBig.as_object()["remote_port"] = 3000000000;
    EXPECT_EQ(test::thrownCode([&] { (void)boost::json::value_to<WebsocketConnectionInfo>(tooBig); }),
              make_error_code(JsonConversionError::not_exact));

    // A single element without user_agent makes converting the whole vector fail.
    boost::json::array list{base, base};
    list[1].as_object().erase("user_agent");
    EXPECT_EQ(test::thrownCode([&] { (void)boost::json::value_to<std::vector<WebsocketConnectionInfo>>(boost::json::value(list)); }),
              make_error_code(JsonConversionError::size_mismatch));

    test::forEachMutation(base, [](const std::string& what, const boost::json::value& doc) {
        SCOPED_TRACE(what);
        EXPECT_TRUE(test::survives([&] { (void)boost::json::value_to<WebsocketConnectionInfo>(doc); }));
    });
}

// Value-initialised defaults: zero numbers, false flags, and NORMAL as the mode.
TEST(WorkstationRecords, DefaultsAreValueInitialised) {
    const WorkstationStatus status;
    EXPECT_EQ(status.uptime, 0);
    EXPECT_FALSE(status.busy);
    const WebsocketConnectionInfo connection;
    EXPECT_EQ(connection.remote_port, 0);
    EXPECT_FALSE(connection.using_tls);
    const WorkstationInfo info;
    EXPECT_EQ(info.protocol_version, 0u);
    EXPECT_EQ(info.mode, WorkstationModeEnum::NORMAL);
}

}  // namespace
}  // namespace quavel
