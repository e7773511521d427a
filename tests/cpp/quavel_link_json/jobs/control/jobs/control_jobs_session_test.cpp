// Every control, query, calibration and utility job run against the simulated workstation.

#include "quavel_link_json/jobs/calibration/jobs/calibration_jobs.hpp"
#include "quavel_link_json/jobs/control/jobs/control_jobs.hpp"
#include "quavel_link_json/link_json_session.hpp"

#include "support/sim_process.hpp"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quavel {
namespace {

namespace json = boost::json;

// The error number is widened to an unsigned integer so it can be compared with 0u, which means no
// error.
std::uint64_t code(const ErrorObject& e) { return static_cast<std::uint64_t>(e.number); }

// A fixed byte prefix ending in a slash. It is prepended to some job names to check that the job
// type reaches the workstation unchanged.
const std::string kTool = "\xF0\x9F\x9B\xA0\xEF\xB8\x8F/";

// Each test gets a fresh simulator and a connected session. The simulator records every request it
// receives to record.jsonl, so tests can check what was actually sent.
class ControlJobsSession : public ::testing::Test {
protected:
    // Members are initialised in declaration order: dir, then sim, then session. The record file
    // path and the simulator's websocket port are therefore ready before they are used here.
    ControlJobsSession()
        : sim({"--record", dir.file("record.jsonl")}), session("127.0.0.1", sim.wsPortText(), 0, "", "") {
        // Generous timeouts keep a slow simulator start or a slow job from failing the tests.
        session.setRequestTimeout(test::kPatientTimeoutMs);
        session.setConnectTimeout(test::kPatientTimeoutMs);
    }
    // Every test assumes a live connection, so a failed connect stops the test before any job
    // runs.
    void SetUp() override { ASSERT_EQ(code(session.connect()), 0u); }
    void TearDown() override { session.disconnect(); }

    // Asks the simulator to answer the following jobs with the given scripted results instead of
    // its own. The malformed-result test relies on these being used one per job, in order.
    void scripts(const json::array& specs) {
        ASSERT_TRUE(sim.command({{"job_scripts", specs}}).as_object().contains("ok"));
    }
    // Reads back the recorded "/job/start" requests in arrival order, asking for at least atLeast
    // of them so that late writes to the record file are waited for.
    std::vector<json::object> starts(std::size_t atLeast) {
        return test::recordedRequests(dir.file("record.jsonl"), "/job/start", atLeast);
    }

    test::TempDir dir;
    test::SimProcess sim;
    LinkJsonSession session;
};

// One job to start. type is both the job name and the type the workstation must receive, and make
// builds a fresh job for each run.
struct StartCase {
    std::string type;
    std::function<std::unique_ptr<AbstractMeasurementJob>()> make;
    const char* parameters;  // as the workstation received them
};

// The hardware property and calibration parameters are built once and captured by copy, so each
// make call starts from the same values.
std::vector<StartCase> startCases() {
    // The value is a std::int32_t and is expected to arrive as the JSON integer 3, not as 3E0.
    SetHardwarePropertyParameters property{"DQX:1", "DIGITAL_OUT", std::int32_t{3}};
    // The data type "float_vector" selects the vector {1.0, 0.5}. The expected JSON nests it under
    // data as type and value, while the unused float, spectrum and string fields are left out.
    SetCalibrationDataParameters calibration{"gain", "MAIN:1:POT", {0, 1}, "float_vector", 0.0, {1.0, 0.5}, {}, ""};
    return {
        {"sleep", [] { return std::make_unique<SleepJob>(SleepParameters{2.0}); }, R"({"duration":2E0})"},
        {"beep", [] { return std::make_unique<BeepJob>(BeepParameters{1000.0, 0.5}); },
         R"({"frequency":1E3,"duration":5E-1})"},
        {"get_adc_state", [] { return std::make_unique<GetAdcStateJob>(GetAdcStateParameters{"VEX:1:VEX_U"}); },
         R"({"adc":"VEX:1:VEX_U"})"},
        {"get_date_time", [] { return std::make_unique<GetDateTimeJob>(); }, "{}"},
        {"get_hardware_info", [] { return std::make_unique<GetHardwareInfoJob>(); }, "{}"},
        {"get_hardware_property",
         [] { return std::make_unique<GetHardwarePropertyJob>(GetHardwarePropertyParameters{"KSEL16:1", "MUX_CHANNEL"}); },
         R"({"uri":"KSEL16:1","key":"MUX_CHANNEL"})"},
        {"get_hardware_settings", [] { return std::make_unique<GetHardwareSettingsJob>(); }, "{}"},
        {"get_potentiostat_state",
         [] { return std::make_unique<GetPotentiostatStateJob>(GetPotentiostatStateParameters{"MAIN:1:POT"}); },
         R"({"potentiostat":"MAIN:1:POT"})"},
        {"switch_on",
         [] {
             // The coupling is sent by its upper-case name, and the bias 1.5 appears in
             // boost::json's form 1.5E0.
             return std::make_unique<SwitchOnJob>(
                 SwitchOnParameters{"MAIN:1:POT", PotentiostatCoupling::POTENTIOSTATIC, 1.5, 2, 1});
         },
         R"({"potentiostat":"MAIN:1:POT","coupling":"POTENTIOSTATIC","bias":1.5E0,"voltage_range_index":2,)"
         R"("compliance_range_index":1})"},
        {"switch_on_quick",
         [] {
             // A negative bias must keep its sign in the JSON text, -1E-3.
             return std::make_unique<SwitchOnQuickJob>(
                 SwitchOnQuickParameters{"KRT:1:EXT2:POT", PotentiostatCoupling::GALVANOSTATIC, -1e-3, 0, 0});
         },
         R"({"potentiostat":"KRT:1:EXT2:POT","coupling":"GALVANOSTATIC","bias":-1E-3,"voltage_range_index":0,)"
         R"("compliance_range_index":0})"},
        {"switch_off", [] { return std::make_unique<SwitchOffJob>(SwitchOffParameters{"354531:POT"}); },
         R"({"potentiostat":"354531:POT"})"},
        {"switch_all_off", [] { return std::make_unique<SwitchAllOffJob>(); }, "{}"},
        {"measure_integral",
         [] { return std::make_unique<MeasureIntegralJob>(MeasureIntegralParameters{"MAIN:1:POT:I", 0.3}); },
         R"({"channel":"MAIN:1:POT:I","duration":3E-1})"},
        {"set_bias", [] { return std::make_unique<SetBiasJob>(SetBiasParameters{"MAIN:1:POT", 0.25}); },
         R"({"potentiostat":"MAIN:1:POT","bias":2.5E-1})"},
        {"set_active_current_ranges",
         [] { return std::make_unique<SetActiveCurrentRangesJob>(SetActiveCurrentRangesParameters{"MAIN:1:POT", {}}); },
         R"({"potentiostat":"MAIN:1:POT","indexes":[]})"},
        {"set_active_gains",
         [] { return std::make_unique<SetActiveGainsJob>(SetActiveGainsParameters{"MAIN:1:ADC", {0, 2}}); },
         R"({"adc":"MAIN:1:ADC","indexes":[0,2]})"},
        {"set_cable_options",
         [] { return std::make_unique<SetCableOptionsJob>(SetCableOptionsParameters{"MAIN:1:POT", 105e-12}); },
         R"({"potentiostat":"MAIN:1:POT","additional_ce_capacitance":1.05E-10})"},
        {"set_date_time", [] { return std::make_unique<SetDateTimeJob>(SetDateTimeParameters{"2025-01-01T00:00:00"}); },
         R"({"datetime":"2025-01-01T00:00:00"})"},
        {"set_led_color", [] { return std::make_unique<SetLedColorJob>(SetLedColorParameters{255, 128, 0}); },
         R"({"red":255,"green":128,"blue":0})"},
        {"set_voltage_range",
         [] { return std::make_unique<SetVoltageRangeJob>(SetVoltageRangeParameters{"MAIN:1:POT", 1}); },
         R"({"potentiostat":"MAIN:1:POT","index":1})"},
        {"set_hardware_property", [property] { return std::make_unique<SetHardwarePropertyJob>(property); },
         R"({"uri":"DQX:1","key":"DIGITAL_OUT","value":3})"},
        {"set_hardware_settings",
         [] {
             UserHardwareSettings settings;
             // The channel's polynomial is left empty, and the expected JSON shows it sent as
             // [0E0,1E0].
             settings.channels.push_back(Channel{"MAIN:1:POT:U~VEX:1:VEX_U", "voltage", "V", {}});
             settings.impedance_configurations.push_back(ImpedanceConfiguration{"a", "b", ""});
             // The empty potentiostatic polynomial becomes [0E0,1E0] in the JSON. The given
             // galvanostatic {1.0} is sent as it is, as [1E0].
             settings.output_potentiostats.push_back(PotentiostatConfiguration{"MAIN:1:POT", {}, UserPolynomial{{1.0}}});
             return std::make_unique<SetHardwareSettingsJob>(settings);
         },
         R"({"output_potentiostats":[{"uri":"MAIN:1:POT","potentiostatic_polynomial":[0E0,1E0],)"
         R"("galvanostatic_polynomial":[1E0]}],"channels":[{"uri":"MAIN:1:POT:U~VEX:1:VEX_U","dimension":"voltage",)"
         R"("unit":"V","polynomial":[0E0,1E0]}],"impedance_configurations":[{"numerator":"a","denominator":"b",)"
         R"("impedance_name":""}]})"},
        {"set_firmware_update",
         [] { return std::make_unique<SetFirmwareUpdateJob>(SetFirmwareUpdateParameters{"fw-1"}); },
         R"({"resource_id":"fw-1"})"},
        {"reenumerate_hardware", [] { return std::make_unique<ReenumerateHardwareJob>(); }, "{}"},
        {"initialize_rtc", [] { return std::make_unique<InitializeRtcJob>(); }, "{}"},
        {"calibrate",
         [] {
             // The calibration type enum is sent as the lower-case name main_shunt_short.
             return std::make_unique<CalibrateJob>(
                 CalibrateParameters{CalibrationTypesEnum::MAIN_SHUNT_SHORT, "MAIN:1:POT", {1, 2}, {"p"}});
         },
         R"({"calibration_type":"main_shunt_short","calibration_path":"MAIN:1:POT","indexes":[1,2],"paths":["p"]})"},
        {kTool + "get_calibration_data",
         [] { return std::make_unique<GetCalibrationDataJob>(GetCalibrationDataParameters{"dc", "MAIN:1:POT", {0}}); },
         R"({"calibration_type":"dc","calibration_path":"MAIN:1:POT","indexes":[0]})"},
        {kTool + "set_calibration_data", [calibration] { return std::make_unique<SetCalibrationDataJob>(calibration); },
         R"({"calibration_type":"gain","calibration_path":"MAIN:1:POT","indexes":[0,1],)"
         R"("data":{"type":"float_vector","value":[1E0,5E-1]}})"},
        {kTool + "get_filter_usage_matrix",
         [] { return std::make_unique<GetFilterUsageMatrixJob>(GetFilterUsageMatrixParameters{"VEX4:1"}); },
         R"({"vex4_path":"VEX4:1"})"},
        {kTool + "get_mesh_json_file", [] { return std::make_unique<GetMeshJsonFileJob>(); }, "{}"},
        {kTool + "set_mesh_json_file",
         [] { return std::make_unique<SetMeshJsonFileJob>(SetMeshJsonFileParameters{"mesh-1"}); },
         R"({"resource_id":"mesh-1"})"},
    };
}

// The jobs run one after another through doJob, so the i-th recorded start request belongs to the
// i-th case. Its type is compared byte for byte and its parameters as serialized JSON text.
TEST_F(ControlJobsSession, EveryJobStartsWithItsTypeAndParameters) {
    const auto cases = startCases();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        const auto job = c.make();
        EXPECT_EQ(job->getJobName(), c.type);
        // On a nonzero error the job's last error message is printed to say why.
        EXPECT_EQ(code(session.doJob(*job)), 0u) << job->getLastJobErrorMessage();
        EXPECT_TRUE(job->wasSuccessful());
    }
    const auto received = starts(cases.size());
    ASSERT_EQ(received.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].type);
        const auto& job = received[i].at("job").as_object();
        EXPECT_EQ(job.at("type").as_string(), cases[i].type);  // byte for byte, tool sign included
        EXPECT_EQ(json::serialize(job.at("parameters")), cases[i].parameters);
    }
}

// The simulator keeps state between jobs. Each setter here is followed by the matching getter,
// which must report the value just set.
TEST_F(ControlJobsSession, QueryResultsFromTheWorkstation) {
    GetHardwareInfoJob info;
    ASSERT_EQ(code(session.doJob(info)), 0u);
    const HardwareInfo hardware = info.getJobResult();
    ASSERT_GE(hardware.potentiostats.size(), 2u);
    // The simulated workstation lists these two potentiostats first, in this order.
    EXPECT_EQ(hardware.potentiostats[0].url, "MAIN:1:POT");
    EXPECT_EQ(hardware.potentiostats[1].url, "KRT:1:EXT2:POT");
    EXPECT_FALSE(hardware.potentiostats[0].current_ranges.empty());
    EXPECT_FALSE(hardware.workstation.serial_number.empty());
    EXPECT_FALSE(hardware.cards.empty());

    SwitchOnJob on(SwitchOnParameters{"MAIN:1:POT", PotentiostatCoupling::GALVANOSTATIC, 1e-4, 1, 0});
    ASSERT_EQ(code(session.doJob(on)), 0u);
    // The switch-on result echoes the bias that was asked for.
    EXPECT_EQ(on.getJobResult().applied_bias, 1e-4);

    GetPotentiostatStateJob state(GetPotentiostatStateParameters{"MAIN:1:POT"});
    ASSERT_EQ(code(session.doJob(state)), 0u);
    EXPECT_TRUE(state.getJobResult().switched_on);
    EXPECT_EQ(state.getJobResult().coupling, PotentiostatCoupling::GALVANOSTATIC);
    EXPECT_EQ(state.getJobResult().voltage_range_index, 1);

    SetActiveGainsJob gains(SetActiveGainsParameters{"VEX:1:VEX_U", {2}});
    ASSERT_EQ(code(session.doJob(gains)), 0u);
    GetAdcStateJob adc(GetAdcStateParameters{"VEX:1:VEX_U"});
    ASSERT_EQ(code(session.doJob(adc)), 0u);
    EXPECT_EQ(adc.getJobResult().active_gain_indexes, std::vector<std::int32_t>{2});

    SetDateTimeJob setClock(SetDateTimeParameters{"2030-06-01T12:00:00"});
    ASSERT_EQ(code(session.doJob(setClock)), 0u);
    GetDateTimeJob clock;
    ASSERT_EQ(code(session.doJob(clock)), 0u);
    // Only the first 13 characters are compared, the date and the hour, because the clock keeps
    // running between setting it and reading it.
    EXPECT_EQ(clock.getJobResult().substr(0, 13), "2030-06-01T12");

    SetHardwarePropertyJob setProperty(SetHardwarePropertyParameters{"DQX:1", "DIGITAL_OUT", std::string("ON")});
    ASSERT_EQ(code(session.doJob(setProperty)), 0u);
    GetHardwarePropertyJob property(GetHardwarePropertyParameters{"DQX:1", "DIGITAL_OUT"});
    ASSERT_EQ(code(session.doJob(property)), 0u);
    EXPECT_EQ(property.getJobResult(), HardwarePropertyValue(std::string("ON")));

    // A channel set here is expected back among the sync_channels of the settings.
    SetHardwareSettingsJob setSettings(UserHardwareSettings{
        {Channel{"KRT:1:EXT2:POT:U~VEX:1:VEX_U", "voltage", "V", {}}}, {}, {}});
    ASSERT_EQ(code(session.doJob(setSettings)), 0u);
    GetHardwareSettingsJob settings;
    ASSERT_EQ(code(session.doJob(settings)), 0u);
    ASSERT_EQ(settings.getJobResult().sync_channels.size(), 1u);
    EXPECT_EQ(settings.getJobResult().sync_channels[0].uri, "KRT:1:EXT2:POT:U~VEX:1:VEX_U");

    MeasureIntegralJob integral(MeasureIntegralParameters{"MAIN:1:POT:U", 0.1});
    ASSERT_EQ(code(session.doJob(integral)), 0u);
    EXPECT_NE(integral.getJobResult(), 0.0);

    GetFilterUsageMatrixJob matrix(GetFilterUsageMatrixParameters{"VEX4:1"});
    ASSERT_EQ(code(session.doJob(matrix)), 0u);
    EXPECT_FALSE(matrix.getJobResult().matrix.empty());

    GetMeshJsonFileJob mesh;
    ASSERT_EQ(code(session.doJob(mesh)), 0u);
    // The mesh job's result is raw file bytes. The first byte of the simulator's file is an
    // opening brace.
    const auto bytes = mesh.getJobResult();
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(static_cast<char>(bytes.front()), '{');
}

// Each kind of calibration data is written under index 7 and read back under the same type and
// path. data_type decides which getter must return the value.
TEST_F(ControlJobsSession, CalibrationDataOfEveryKindRoundTrips) {
    CalibrationSpectrum spectrum{{0.5, {3.0, -4.0}}, {1000.0, {1.0, 2.0}}};
    const std::vector<SetCalibrationDataParameters> items{
        {"dc", "MAIN:1:POT", {7}, "float", 1.25, {}, {}, ""},
        {"gain", "MAIN:1:POT", {7}, "float_vector", 0.0, {1.0, 0.5, 2.0}, {}, ""},
        {"filter", "VEX4:1", {7}, "spectra", 0.0, {}, spectrum, ""},
        {"dump", "", {7}, "string", 0.0, {}, {}, "hello"},
    };
    for (const auto& item : items) {
        SCOPED_TRACE(item.data_type);
        SetCalibrationDataJob set(item);
        ASSERT_EQ(code(session.doJob(set)), 0u) << set.getLastJobErrorMessage();
        GetCalibrationDataJob get(GetCalibrationDataParameters{item.calibration_type, item.calibration_path, {7}});
        ASSERT_EQ(code(session.doJob(get)), 0u);
        if (item.data_type == "float") {
            EXPECT_EQ(get.getCalibrationDataType(), CalibrationDataTypeEnum::FLOAT);
            EXPECT_EQ(get.getFloatData(), 1.25);
        } else if (item.data_type == "float_vector") {
            EXPECT_EQ(get.getCalibrationDataType(), CalibrationDataTypeEnum::FLOAT_VECTOR);
            EXPECT_EQ(get.getFloatVectorData(), item.float_vector_data);
        } else if (item.data_type == "spectra") {
            EXPECT_EQ(get.getCalibrationDataType(), CalibrationDataTypeEnum::SPECTRA);
            EXPECT_EQ(get.getSpectraData(), spectrum);
        } else {
            EXPECT_EQ(get.getCalibrationDataType(), CalibrationDataTypeEnum::STRING);
            EXPECT_EQ(get.getStringData(), "hello");
        }
    }
}

// Three scripted replies follow. The first is a switch-on result without current, the second a
// file content the decoder refuses, and the third a hardware info missing keys. Each must throw
// out of doJob, after which a normal job still succeeds on the same session.
TEST_F(ControlJobsSession, MalformedResultsLeaveDoJobAndTheSessionStaysUsable) {
    scripts(json::array{{{"result", {{"applied_bias", 1.0}, {"voltage", 2.0}}}},
                        {{"result", {{"file", {{"content", "QUJD!"}}}}}},
                        {{"result", {{"workstation", json::object()}, {"paths", json::array()}}}}});
    SwitchOnJob on(SwitchOnParameters{"MAIN:1:POT", PotentiostatCoupling::POTENTIOSTATIC, 0.0, 0, 0});
    // A result missing a key throws a boost::system::system_error and leaves the job's result at
    // its default.
    EXPECT_THROW((void)session.doJob(on), boost::system::system_error);
    EXPECT_EQ(on.getJobResult(), SwitchOnInfo{});
    EXPECT_TRUE(on.wasSuccessful());  // the job information was taken over first

    GetMeshJsonFileJob mesh;
    try {
        (void)session.doJob(mesh);
        ADD_FAILURE() << "expected a decoding error";
    } catch (const std::runtime_error& e) {
        // rfind with position 0 returning 0 means the message starts with that prefix.
        EXPECT_EQ(std::string(e.what()).rfind("Failed to decode file content: ", 0), 0u) << e.what();
    }
    EXPECT_TRUE(mesh.getJobResult().empty());

    GetHardwareInfoJob info;
    // The hardware info reply lacks potentiostats and cards, so conversion throws and the result
    // stays empty.
    EXPECT_THROW((void)session.doJob(info), boost::system::system_error);
    EXPECT_EQ(info.getJobResult(), HardwareInfo{});

    GetDateTimeJob clock;
    // After three throwing jobs, the session still completes an unscripted job.
    EXPECT_EQ(code(session.doJob(clock)), 0u);
    EXPECT_FALSE(clock.getJobResult().empty());
}

TEST_F(ControlJobsSession, WrongParametersAreRefusedByTheWorkstation) {
    // The data type "Float" in capitals is refused by the workstation, while lower-case "float" is
    // accepted in the calibration round trip.
    SetCalibrationDataJob set(SetCalibrationDataParameters{"dc", "MAIN:1:POT", {}, "Float", 1.0, {}, {}, ""});
    EXPECT_NE(code(session.doJob(set)), 0u);
    EXPECT_FALSE(set.wasSuccessful());
}

TEST_F(ControlJobsSession, RebootEndsTheConnectionAboutASecondLater) {
    RebootJob reboot;
    ASSERT_EQ(code(session.doJob(reboot)), 0u);
    const auto received = starts(1);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(json::serialize(received[0].at("job").at("parameters")), "{}");
    // The disconnect comes some time after the job finishes, so the status is polled until it
    // changes rather than checked once.
    EXPECT_TRUE(test::eventually([&] { return session.getConnectionStatus() == QuavelLinkConnectionStatusEnum::DISCONNECTED; }));
}

}  // namespace
}  // namespace quavel
