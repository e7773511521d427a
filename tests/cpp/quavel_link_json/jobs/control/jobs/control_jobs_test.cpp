/*
 * Tests the control jobs without a workstation. Result extraction is driven by hand-built JOB_DONE
 * messages, parameter objects are checked in their JSON and XML text forms, and the parameter
 * factory builds every non-impedance job type from JSON and, where supported, XML. doneWith wraps
 * a result in a message, and extractionError runs extractJobResult on it and turns a thrown
 * boost::system::system_error into its code. xmlOf and printed turn parameters into compact XML
 * text, and as unwraps a built object to its plain parameter struct. Together they show a strict
 * JSON path that reports typed errors and keeps the previous result, and a lenient XML path that
 * falls back to defaults.
 */
#include "quavel_link_json/jobs/control/jobs/control_jobs.hpp"

#include "quavel_link_json/jobs/calibration/jobs/calibration_jobs.hpp"
#include "quavel_link_json/jobs/control/jobs/control_parameter_builders.hpp"
#include "quavel_link_json/jobs/job_parameter_factory.hpp"

#include <boost/json.hpp>
#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <functional>
#include <string>
#include <vector>

namespace quavel {
namespace {

using boost::json::parse;
using boost::json::serialize;

// Prints in compact form, with no indentation or newlines, so whole elements compare as single
// strings. "(none)" stands for parameters with no XML form.
std::string printed(const tinyxml2::XMLElement* element) {
    if (element == nullptr) return "(none)";
    tinyxml2::XMLPrinter printer(nullptr, true);
    element->Accept(&printer);
    return printer.CStr();
}

// serializeToXml leaves context.element null when the type has no XML form. Otherwise the element
// is attached to the document so it stays alive and can be read back by the factory.
const tinyxml2::XMLElement* xmlOf(const MeasurementParameters& parameters, tinyxml2::XMLDocument& document) {
    QXml::XmlSerializationContext context{document};
    parameters.serializeToXml(context);
    if (context.element != nullptr) document.InsertEndChild(context.element);
    return context.element;
}

// Returns null when built is not the wrapper for P. The returned pointer points into the shared
// object and is valid only while built is alive.
template <class P>
const P* as(const std::shared_ptr<MeasurementParameters>& built) {
    const auto* wrapped = dynamic_cast<const SerializableParameterStruct<P>*>(built.get());
    return wrapped == nullptr ? nullptr : &wrapped->getParameters();
}

// With a null result the message has no result key at all, which differs from a result of JSON
// null.
boost::json::object doneWith(const char* result) {
    boost::json::object message = parse(R"({"type":"JOB_DONE","request_id":"r"})").as_object();
    if (result != nullptr) message["result"] = parse(result);
    return message;
}

// The conversion error of one extraction, or none.
template <class Job>
boost::system::error_code extractionError(Job& job, const char* result) {
    try {
        job.extractJobResult(doneWith(result));
    } catch (const boost::system::system_error& e) {
        return e.code();
    }
    return {};
}

// A default error code means the extraction succeeded.
const auto kNone = boost::system::error_code();
auto err(JsonConversionError e) { return make_error_code(e); }

// --- query results -----------------------------------------------------------------------------------

TEST(ControlJobResults, StartValueInitialised) {
    // A freshly built job reports a default result before any extraction. GetHardwarePropertyJob
    // starts from the bool false, and the potentiostat state from POTENTIOSTATIC coupling.
    EXPECT_EQ(SwitchOnJob().getJobResult(), SwitchOnInfo{});
    EXPECT_EQ(GetPotentiostatStateJob().getJobResult(), PotentiostatState{});
    EXPECT_EQ(GetPotentiostatStateJob().getJobResult().coupling, PotentiostatCoupling::POTENTIOSTATIC);
    EXPECT_EQ(MeasureIntegralJob().getJobResult(), 0.0);
    EXPECT_EQ(GetHardwarePropertyJob().getJobResult(), HardwarePropertyValue(false));
    EXPECT_EQ(GetHardwareInfoJob().getJobResult().workstation.protocol_version, 0u);
    EXPECT_EQ(GetHardwareInfoJob().getJobResult().workstation.mode, WorkstationModeEnum::NORMAL);
    EXPECT_EQ(GetHardwareSettingsJob().getJobResult(), HardwareSettings{});
    EXPECT_TRUE(GetAdcStateJob().getJobResult().active_gain_indexes.empty());
    EXPECT_TRUE(GetDateTimeJob().getJobResult().empty());
}

TEST(ControlJobResults, SwitchOn) {
    struct Case {
        const char* result;
        boost::system::error_code error;
        SwitchOnInfo expected;
    };
    // A missing result and a non-object result like [1] are skipped without error. Extra keys,
    // even null ones, are ignored. A missing key gives size_mismatch, and a string or bool where a
    // number belongs gives not_number.
    const Case cases[] = {
        {R"({"applied_bias": 1, "voltage": 2, "current": 0})", kNone, {1.0, 2.0, 0.0}},
        {R"({"applied_bias": 0.5, "voltage": -2.5e-1, "current": 1e-6, "extra": null})", kNone, {0.5, -0.25, 1e-6}},
        {nullptr, kNone, {}},
        {"[1]", kNone, {}},
        {R"({"applied_bias": 1, "voltage": 2})", err(JsonConversionError::size_mismatch), {}},
        {R"({"applied_bias": "1", "voltage": 2, "current": 0})", err(JsonConversionError::not_number), {}},
        {R"({"applied_bias": true, "voltage": 2, "current": 0})", err(JsonConversionError::not_number), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.result == nullptr ? "no result" : c.result);
        SwitchOnJob job;
        EXPECT_EQ(extractionError(job, c.result), c.error);
        // On any error the result is left as it was, here the default.
        EXPECT_EQ(job.getJobResult(), c.expected);
    }
}

TEST(ControlJobResults, PotentiostatState) {
    // voltage_range_index is 2.0 and is accepted as the integer 2 because it has no fractional
    // part.
    const std::string full = R"({"switched_on": true, "autocompensation_on": true, "bias": 1, "coupling": "FRA_PROBE",
        "voltage_range_index": 2.0, "compliance_range_index": 1, "current_range_index": 5, "bandwidth_index": 3,
        "current_range_integration_time": 0.01, "current_range_relaxation_time": 0.005,
        "active_current_range_indexes": [1, 2], "active_bandwidth_indexes": [], "extra": 1})";
    GetPotentiostatStateJob job;
    ASSERT_EQ(extractionError(job, full.c_str()), kNone);
    const auto state = job.getJobResult();
    EXPECT_TRUE(state.switched_on);
    EXPECT_EQ(state.bias, 1.0);
    EXPECT_EQ(state.coupling, PotentiostatCoupling::FRA_PROBE);
    EXPECT_EQ(state.voltage_range_index, 2);
    EXPECT_EQ(state.active_current_range_indexes, (std::vector<std::int32_t>{1, 2}));

    // Replaces only the first occurrence of from in the full text, so each case changes one
    // member.
    const auto replaced = [&](const std::string& from, const std::string& to) {
        std::string text = full;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    struct Case {
        std::string result;
        boost::system::error_code error;
    };
    // Coupling names are case sensitive, so "fra_probe" is unknown. 2147483648 is 2^31, one past
    // the largest std::int32_t, so it fails as not exact just like 2.5. A 1 for a bool fails too,
    // and removing bandwidth_index gives size_mismatch.
    const Case cases[] = {
        {replaced(R"("FRA_PROBE")", R"("fra_probe")"), err(JsonConversionError::unknown_name)},
        {replaced(R"("FRA_PROBE")", "2"), err(JsonConversionError::not_string)},
        {replaced(R"("voltage_range_index": 2.0)", R"("voltage_range_index": 2.5)"), err(JsonConversionError::not_exact)},
        {replaced(R"("compliance_range_index": 1)", R"("compliance_range_index": 2147483648)"),
         err(JsonConversionError::not_exact)},
        {replaced(R"("switched_on": true)", R"("switched_on": 1)"), err(JsonConversionError::not_bool)},
        {replaced(R"("active_current_range_indexes": [1, 2])", R"("active_current_range_indexes": 1)"),
         err(JsonConversionError::not_array)},
        {replaced(R"("active_current_range_indexes": [1, 2])", R"("active_current_range_indexes": [1, "2"])"),
         err(JsonConversionError::not_number)},
        {replaced(R"("bandwidth_index": 3,)", ""), err(JsonConversionError::size_mismatch)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.result);
        EXPECT_EQ(extractionError(job, c.result.c_str()), c.error);
        EXPECT_EQ(job.getJobResult(), state);  // the previous state stays
    }
    // The coupling reader returns an empty optional, not an error, for a name in the wrong case.
    EXPECT_FALSE(potentiostatCouplingFromJson(parse(R"("potentiostatic")")).has_value());
    EXPECT_EQ(*potentiostatCouplingFromJson(parse(R"("GALVANOSTATIC")")), PotentiostatCoupling::GALVANOSTATIC);
}

// Every case starts from a stored true. 3.0 becomes the std::int32_t 3, and 4294967296 (2^32) does
// not fit 32 bits, so it stays a double. null, arrays, objects, a missing value key, a non-object
// result and no result all leave true in place without an error.
TEST(ControlJobResults, HardwareProperty) {
    struct Case {
        const char* result;
        HardwarePropertyValue expected;  // from a previous value of true
    };
    const Case cases[] = {
        {R"({"value": 3.0})", std::int32_t{3}},
        {R"({"value": 4294967296})", 4294967296.0},
        {R"({"value": -1})", std::int32_t{-1}},
        {R"({"value": 2.5})", 2.5},
        {R"({"value": "on"})", std::string("on")},
        {R"({"value": false})", false},
        {R"({"value": null})", true},
        {R"({"value": [1]})", true},
        {R"({"value": {}})", true},
        {R"({})", true},
        {"5", true},
        {nullptr, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.result == nullptr ? "no result" : c.result);
        GetHardwarePropertyJob job;
        ASSERT_EQ(extractionError(job, R"({"value": true})"), kNone);
        EXPECT_EQ(extractionError(job, c.result), kNone);
        EXPECT_EQ(job.getJobResult(), c.expected);
    }
}

TEST(ControlJobResults, AdcStateDateTimeAndIntegral) {
    struct AdcCase {
        const char* result;
        boost::system::error_code error;
        std::vector<std::int32_t> expected;
    };
    const AdcCase adcCases[] = {
        {R"({"active_gain_indexes": [0, 2]})", kNone, {0, 2}},
        {R"({"active_gain_indexes": [1.0]})", kNone, {1}},
        {R"({"active_gain_indexes": [1.5]})", err(JsonConversionError::not_exact), {}},
        {R"({"active_gain_indexes": [-2147483649]})", err(JsonConversionError::not_exact), {}},
        {R"({"active_gain_indexes": "0"})", err(JsonConversionError::not_array), {}},
        {R"({})", err(JsonConversionError::size_mismatch), {}},
        {nullptr, kNone, {}},
    };
    // The gain indexes follow the strict rules. 1.0 becomes 1, 1.5 is not exact, and -2147483649
    // is one below the smallest std::int32_t. A string instead of an array gives not_array, and a
    // missing key gives size_mismatch.
    for (const auto& c : adcCases) {
        SCOPED_TRACE(c.result == nullptr ? "no result" : c.result);
        GetAdcStateJob job;
        EXPECT_EQ(extractionError(job, c.result), c.error);
        EXPECT_EQ(job.getJobResult().active_gain_indexes, c.expected);
    }

    // A non-string datetime or a missing one is ignored without error, so the first value read
    // stays.
    GetDateTimeJob clock;
    EXPECT_EQ(extractionError(clock, R"({"datetime": "2025-01-01T00:00:00"})"), kNone);
    EXPECT_EQ(extractionError(clock, R"({"datetime": 5})"), kNone);
    EXPECT_EQ(extractionError(clock, R"({})"), kNone);
    EXPECT_EQ(clock.getJobResult(), "2025-01-01T00:00:00");

    // Only a JSON number replaces the integral. Strings, bools, null, an empty object and an array
    // are ignored silently, and after 12 has been read, "12" leaves it at 12.
    MeasureIntegralJob integral;
    for (const char* ignored : {R"({"value": "12"})", R"({"value": true})", R"({"value": null})", "{}", "[]"}) {
        EXPECT_EQ(extractionError(integral, ignored), kNone);
    }
    EXPECT_EQ(integral.getJobResult(), 0.0);
    EXPECT_EQ(extractionError(integral, R"({"value": 12})"), kNone);
    EXPECT_EQ(integral.getJobResult(), 12.0);
    EXPECT_EQ(extractionError(integral, R"({"value": "12"})"), kNone);
    EXPECT_EQ(integral.getJobResult(), 12.0);
}

// A hardware info reply missing cards fails with size_mismatch and leaves the whole earlier result
// in place, cards and protocol version included.
TEST(ControlJobResults, HardwareInfoAndSettingsKeepThePreviousValueOnErrors) {
    const char* info = R"({"workstation": {"serial_number": "1", "protocol_version": 12}, "paths": [],
        "potentiostats": [], "cards": [{"name": "KRT", "symbol": "KRT:1", "serialnumber": "7", "firmware": "1",
        "hardware": "A"}]})";
    GetHardwareInfoJob infoJob;
    ASSERT_EQ(extractionError(infoJob, info), kNone);
    ASSERT_EQ(infoJob.getJobResult().cards.size(), 1u);
    EXPECT_EQ(extractionError(infoJob, R"({"workstation": {}, "paths": [], "potentiostats": []})"),
              err(JsonConversionError::size_mismatch));
    EXPECT_EQ(infoJob.getJobResult().cards.size(), 1u);
    EXPECT_EQ(infoJob.getJobResult().workstation.protocol_version, 12u);

    GetHardwareSettingsJob settings;
    ASSERT_EQ(extractionError(settings, R"({"sync_channels": [{"uri": "u", "dimension": "d", "unit": "V",
        "polynomial": null}], "impedance_configurations": [3], "async_channels": [], "output_potentiostats": []})"),
              kNone);
    ASSERT_EQ(settings.getJobResult().sync_channels.size(), 1u);
    // A null polynomial in a channel is read as an empty UserPolynomial.
    EXPECT_EQ(settings.getJobResult().sync_channels[0].polynomial, UserPolynomial{});
    EXPECT_EQ(extractionError(settings, R"({"sync_channels": []})"), err(JsonConversionError::size_mismatch));
    EXPECT_EQ(settings.getJobResult().sync_channels.size(), 1u);
}

// --- parameter objects, XML ----------------------------------------------------------------------------

TEST(ControlParameters, JsonFormsThatAreEasyToGetWrong) {
    // A coupling value outside the named ones is written as its number, here 7, instead of a name.
    SwitchOnParameters outside{"MAIN:1:POT", static_cast<PotentiostatCoupling>(7), 2.0, 0, 0};
    EXPECT_EQ(serialize(SwitchOnJob(outside).getParameterObject()),
              R"({"potentiostat":"MAIN:1:POT","coupling":7,"bias":2E0,"voltage_range_index":0,"compliance_range_index":0})");
    // The alternative held in the value variant decides the JSON type written: bool, string or
    // number.
    const auto property = [](HardwarePropertyValue v) {
        return serialize(SetHardwarePropertyJob(SetHardwarePropertyParameters{"u", "k", std::move(v)}).getParameterObject());
    };
    EXPECT_EQ(property(true), R"({"uri":"u","key":"k","value":true})");
    EXPECT_EQ(property(std::string("3")), R"({"uri":"u","key":"k","value":"3"})");
    EXPECT_EQ(property(0.25), R"({"uri":"u","key":"k","value":2.5E-1})");
    // Default hardware settings still write all three arrays, each empty.
    EXPECT_EQ(serialize(SetHardwareSettingsJob().getParameterObject()),
              R"({"output_potentiostats":[],"channels":[],"impedance_configurations":[]})");
    EXPECT_EQ(serialize(SetLedColorJob().getParameterObject()), R"({"red":0,"green":0,"blue":0})");
}

// Numbers are printed in short form (2, 1000, 0.5) instead of JSON's 2E0 style. An unnamed
// coupling, here 9, prints as an empty element. EmptyParameters gives an empty parameters element,
// while Parameterless and the other "(none)" types write no element at all.
TEST(ControlParametersXml, Texts) {
    struct Case {
        const char* what;
        std::function<std::shared_ptr<MeasurementParameters>()> make;
        const char* xml;
    };
    const Case cases[] = {
        {"sleep", [] { return std::make_shared<SerializableParameterStruct<SleepParameters>>(SleepParameters{2.0}); },
         "<parameters><duration>2</duration></parameters>"},
        {"beep",
         [] { return std::make_shared<SerializableParameterStruct<BeepParameters>>(BeepParameters{1000.0, 0.5}); },
         "<parameters><frequency>1000</frequency><duration>0.5</duration></parameters>"},
        {"switch_on",
         [] {
             return std::make_shared<SerializableParameterStruct<SwitchOnParameters>>(
                 SwitchOnParameters{"MAIN:1:POT", PotentiostatCoupling::GALVANOSTATIC, 1.5, 2, 16});
         },
         "<parameters><potentiostat>MAIN:1:POT</potentiostat><coupling>GALVANOSTATIC</coupling><bias>1.5</bias>"
         "<voltage_range_index>2</voltage_range_index><compliance_range_index>16</compliance_range_index></parameters>"},
        {"switch_on outside",
         [] {
             return std::make_shared<SerializableParameterStruct<SwitchOnQuickParameters>>(
                 SwitchOnQuickParameters{"", static_cast<PotentiostatCoupling>(9), 2.0, 0, 0});
         },
         "<parameters><potentiostat></potentiostat><coupling></coupling><bias>2</bias><voltage_range_index>0</voltage_range_index>"
         "<compliance_range_index>0</compliance_range_index></parameters>"},
        {"switch_all_off", [] { return std::make_shared<SerializableParameterStruct<EmptyParameters>>(EmptyParameters{}); },
         "<parameters/>"},
        {"get_date_time",
         [] {
             return std::make_shared<SerializableParameterStruct<AbstractMeasurementJob::Parameterless>>(
                 AbstractMeasurementJob::Parameterless{});
         },
         "(none)"},
        {"set_active_gains",
         [] {
             return std::make_shared<SerializableParameterStruct<SetActiveGainsParameters>>(
                 SetActiveGainsParameters{"a", {1}});
         },
         "(none)"},
        {"set_hardware_settings",
         [] {
             return std::make_shared<SerializableParameterStruct<SetHardwareSettingsParameters>>(
                 SetHardwareSettingsParameters{});
         },
         "(none)"},
        {"set_led_color",
         [] {
             return std::make_shared<SerializableParameterStruct<SetLedColorParameters>>(
                 SetLedColorParameters{255, 128, 0});
         },
         "<parameters><red>255</red><green>128</green><blue>0</blue></parameters>"},
        {"set_hardware_property -5",
         [] {
             return std::make_shared<SerializableParameterStruct<SetHardwarePropertyParameters>>(
                 SetHardwarePropertyParameters{"DQX:1", "DIGITAL_OUT", std::int32_t{-5}});
         },
         "<parameters><uri>DQX:1</uri><key>DIGITAL_OUT</key><value>-5</value></parameters>"},
        {"set_date_time",
         [] {
             return std::make_shared<SerializableParameterStruct<SetDateTimeParameters>>(SetDateTimeParameters{"now"});
         },
         "<parameters><datetime>now</datetime></parameters>"},
        {"calibrate",
         [] {
             // Each index becomes an index child of indexes_element, and the empty paths list
             // still writes an empty paths_element.
             return std::make_shared<SerializableParameterStruct<CalibrateParametersString>>(
                 CalibrateParametersString{"dc", "MAIN:1:POT", {1, 2}, {}});
         },
         "<parameters><calibration_type>dc</calibration_type><calibration_path>MAIN:1:POT</calibration_path>"
         "<indexes_element><index>1</index><index>2</index></indexes_element><paths_element/></parameters>"},
        {"get_filter_usage_matrix",
         [] {
             return std::make_shared<SerializableParameterStruct<GetFilterUsageMatrixParameters>>(
                 GetFilterUsageMatrixParameters{"VEX4:1"});
         },
         "(none)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        tinyxml2::XMLDocument document;
        EXPECT_EQ(printed(xmlOf(*c.make(), document)), c.xml);
    }
}

// The XML readers never fail. Unreadable text falls back to a default and numbers are taken
// loosely.
TEST(ControlParametersXml, LenientReaders) {
    tinyxml2::XMLDocument document;
    document.Parse("<parameters><red>300</red><green>0x10</green><blue>abc</blue></parameters>");
    const auto ledBuilt = setLedColorParametersFromXml(document.RootElement());
    const auto* led = as<SetLedColorParameters>(ledBuilt);
    ASSERT_NE(led, nullptr);
    // red 300 is stored as 44, which is 300 minus 256, so it wraps to 8 bits. green 0x10 is read
    // as hex 16, and the non-numeric blue becomes 0.
    EXPECT_EQ(led->red, 44);
    EXPECT_EQ(led->green, 16);
    EXPECT_EQ(led->blue, 0);

    document.Parse("<parameters><coupling>galvanostatic</coupling><voltage_range_index>abc</voltage_range_index>"
                   "<compliance_range_index>0x10</compliance_range_index><potentiostat/></parameters>");
    const auto onBuilt = switchOnParametersFromXml(document.RootElement());
    const auto* on = as<SwitchOnParameters>(onBuilt);
    ASSERT_NE(on, nullptr);
    // Unlike the strict JSON path, a lower-case coupling name falls back to POTENTIOSTATIC here.
    // "abc" becomes 0, 0x10 becomes 16, the missing bias is 0.0 and the empty potentiostat is an
    // empty string.
    EXPECT_EQ(on->coupling, PotentiostatCoupling::POTENTIOSTATIC);
    EXPECT_EQ(on->voltage_range_index, 0u);
    EXPECT_EQ(on->compliance_range_index, 16u);
    EXPECT_EQ(on->bias, 0.0);
    EXPECT_EQ(on->potentiostat, "");

    document.Parse("<parameters><duration> 2.5 s</duration></parameters>");
    // A leading space and trailing unit text still give 2.5, so only the number at the start of
    // the text counts. The same element has no adc child, which gives an empty adc.
    EXPECT_EQ(as<SleepParameters>(sleepParametersFromXml(document.RootElement()))->duration, 2.5);
    EXPECT_EQ(as<GetAdcStateParameters>(getAdcStateParametersFromXml(document.RootElement()))->adc, "");

    struct ValueCase {
        const char* xml;
        HardwarePropertyValue expected;
    };
    // The cases show the order of attempts: true or false gives a bool, whole-number text gives a
    // std::int32_t, other numeric text gives a double, and anything else stays a string.
    // 4294967299 is 2^32 + 3, so it wraps to 3. "3 apples" stays a string because the whole text
    // must be numeric. An empty value element gives an empty string, and a missing one gives
    // false.
    const ValueCase values[] = {
        {"<parameters><value>true</value></parameters>", true},
        {"<parameters><value>false</value></parameters>", false},
        {"<parameters><value>-5</value></parameters>", std::int32_t{-5}},
        {"<parameters><value>4294967299</value></parameters>", std::int32_t{3}},
        {"<parameters><value>0.3</value></parameters>", 0.3},
        {"<parameters><value>ON</value></parameters>", std::string("ON")},
        {"<parameters><value>3 apples</value></parameters>", std::string("3 apples")},
        {"<parameters><value/></parameters>", std::string()},
        {"<parameters/>", false},
    };
    for (const auto& v : values) {
        SCOPED_TRACE(v.xml);
        document.Parse(v.xml);
        const auto built = setHardwarePropertyParametersFromXml(document.RootElement());
        const auto* p = as<SetHardwarePropertyParameters>(built);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->value, v.expected);
    }
}

// --- the factory ---------------------------------------------------------------------------------------

struct FactoryCase {
    // The factory name of the job type, and its parameters in the exact text boost::json
    // serializes them to.
    const char* name;
    const char* parameters;
    bool hasXml;  // its XML form is read back
};

// Every entry but the impedance ones, whose readers live with the impedance jobs.
const std::vector<FactoryCase>& factoryCases() {
    // Built once on first use. Each parameters text must already be in boost::json's serialized
    // form (for example 1E0, and plain integers for counts and indexes), since the round trip
    // compares text.
    static const std::vector<FactoryCase> cases{
        {"ac_cv",
         R"({"start_value":0E0,"first_vertex":1E0,"second_vertex":-1E0,"end_value":0E0,"scan_rate":1E-1,)"
         R"("output_data_rate":1E1,"num_cycles":1E0,"autorange":false,"current_range":1E-2,"turn_limit_check":false,)"
         R"("upper_turn_boundary":0E0,"lower_turn_boundary":0E0,"step_height":0E0,"ac_amplitude":1E-2,"ac_frequency":1E3})",
         true},
        {"cv",
         R"({"start_value":0E0,"first_vertex":1E0,"second_vertex":-1E0,"end_value":0E0,"scan_rate":5E-2,)"
         R"("output_data_rate":2.5E1,"num_cycles":2.5E0,"autorange":true,"current_range":1E-3,)"
         R"("turn_limit_check":false,"upper_turn_boundary":2E-3,"lower_turn_boundary":-2E-3,"step_height":0E0,)"
         R"("ir_drop":1.5E1})",
         true},
        {"fast_cycling",
         R"({"first_step":1E0,"second_step":-1E0,"end_value":0E0,"step_time":2E0,"output_data_rate":1E1,)"
         R"("num_cycles":1E1,"autorange":false,"current_range":1E-2,"turn_limit_check":true,)"
         R"("upper_turn_boundary":5E-3,"lower_turn_boundary":-5E-3})",
         true},
        {"dpv",
         R"({"output_data_rate":1E2,"current_range":1E-4,"start_value":-5E-1,"step_value":5E-3,)"
         R"("pulse_value":2.5E-2,"invert_pulse":false,"end_value":5E-1,"step_time":1E-1,"pulse_time":5E-2})",
         true},
        {"npv",
         R"({"output_data_rate":1E2,"current_range":1E-4,"base_value":0E0,"start_value":1E-1,)"
         R"("step_value":1E-2,"end_value":5E-1,"step_time":2E-1,"pulse_time":5E-2})",
         true},
        {"ocv", R"({"duration":3E2,"output_data_rate":2E0})", true},
        {"poga", R"({"bias":5E-1,"duration":6E1,"output_data_rate":1E0,"autorange":true,"current_range":1E-1})", true},
        {"ramp",
         R"({"output_data_rate":1E1,"current_range":1E-3,"start_value":0E0,"end_value":1E0,)"
         R"("scan_rate":1E-2,"step_height":1E-3,"autorange":true})",
         true},
        {"steady_stairs",
         R"({"start_value":0E0,"end_value":1E0,"step_time":1E1,"step_height":1E-1,"hold_time":2E0,)"
         R"("stability_tolerance":1E-4,"output_data_rate":5E0,"autorange":false,"current_range":1E-2})",
         true},
        {"swv",
         R"({"output_data_rate":2E2,"current_range":1E-5,"start_value":-2E-1,"step_value":4E-3,)"
         R"("amplitude":2.5E-2,"end_value":6E-1,"period":4E-2})",
         true},
        {"wave",
         R"({"output_data_rate":1E3,"value_rate":1E2,"repetitions":3,"current_range":1E-3,)"
         R"("values":[0E0,5E-1],"bias":1E-1})",
         false},
        {"wave_file",
         R"({"output_data_rate":1E3,"value_rate":1E2,"repetitions":3,"current_range":1E-3,)"
         R"("resource_id":"res-17","bias":1E-1})",
         true},
        {"beep", R"({"frequency":1E3,"duration":5E-1})", true},
        {"get_adc_state", R"({"adc":"VEX:1:VEX_U"})", true},
        {"get_potentiostat_state", R"({"potentiostat":"MAIN:1:POT"})", true},
        {"measure_integral", R"({"channel":"MAIN:1:POT:U","duration":3E-1})", true},
        {"set_active_current_ranges", R"({"potentiostat":"MAIN:1:POT","indexes":[0,3]})", false},
        {"set_voltage_range", R"({"potentiostat":"MAIN:1:POT","index":2})", false},
        {"set_active_gains", R"({"adc":"MAIN:1:ADC","indexes":[]})", false},
        {"set_bias", R"({"potentiostat":"MAIN:1:POT","bias":1.5E0})", true},
        {"set_cable_options", R"({"potentiostat":"MAIN:1:POT","additional_ce_capacitance":1.05E-10})", true},
        {"set_firmware_update", R"({"resource_id":"fw-1"})", false},
        {"set_hardware_property", R"({"uri":"DQX:1","key":"DIGITAL_OUT","value":2.5E0})", true},
        {"set_hardware_settings",
         R"({"output_potentiostats":[{"uri":"MAIN:1:POT","potentiostatic_polynomial":[0E0,1E0],)"
         R"("galvanostatic_polynomial":[0E0,1E0]}],"channels":[],"impedance_configurations":[{"numerator":"a",)"
         R"("denominator":"b","impedance_name":"z"}]})",
         false},
        {"set_led_color", R"({"red":255,"green":128,"blue":0})", true},
        {"sleep", R"({"duration":2E0})", true},
        {"switch_off", R"({"potentiostat":"MAIN:1:POT"})", true},
        {"switch_on_quick",
         R"({"potentiostat":"MAIN:1:POT","coupling":"FRA_PROBE","bias":1.5E0,"voltage_range_index":2,)"
         R"("compliance_range_index":1})",
         true},
        {"switch_on",
         R"({"potentiostat":"MAIN:1:POT","coupling":"POTENTIOSTATIC","bias":1.5E0,"voltage_range_index":2,)"
         R"("compliance_range_index":1})",
         true},
    };
    return cases;
}

// For every entry, JSON must read and serialize back to the identical text. The XML form is then
// written and handed to createFromXml, which must rebuild the same JSON for entries with an XML
// reader and return null for the others.
TEST(ControlJobParameterFactory, EveryEntryBuildsFromJsonAndXml) {
    const auto& factory = JobParameterFactory::getInstance();
    // The list length is pinned at 29, so adding or removing an entry means updating this count.
    ASSERT_EQ(factoryCases().size(), 35u - 6u);
    for (const auto& c : factoryCases()) {
        SCOPED_TRACE(c.name);
        const auto built = factory.createFromJson(c.name, parse(c.parameters));
        ASSERT_NE(built, nullptr);
        EXPECT_EQ(serialize(built->getParameterObject()), c.parameters);

        tinyxml2::XMLDocument document;
        const auto* element = xmlOf(*built, document);
        const auto back = factory.createFromXml(c.name, element);
        if (c.hasXml) {
            ASSERT_NE(element, nullptr);
            ASSERT_NE(back, nullptr);
            EXPECT_EQ(serialize(back->getParameterObject()), c.parameters);
        } else {
            EXPECT_EQ(back, nullptr);
        }
    }
}

// Names with no factory entry get null from both the JSON and the XML path rather than an
// exception. This includes "SWITCH_ON", which differs from a real name only in case, and the empty
// name.
TEST(ControlJobParameterFactory, NamesWithoutEntries) {
    const auto& factory = JobParameterFactory::getInstance();
    tinyxml2::XMLDocument document;
    document.Parse("<parameters><x>1</x></parameters>");
    for (const std::string name : {JobNames::CALIBRATE_JOB_NAME, JobNames::GET_CALIBRATION_DATA_JOB_NAME,
                                   JobNames::SET_CALIBRATION_DATA_JOB_NAME, JobNames::GET_FILTER_USAGE_MATRIX_JOB_NAME,
                                   JobNames::GET_MESH_JSON_FILE_JOB_NAME, JobNames::SET_MESH_JSON_FILE_JOB_NAME,
                                   JobNames::GET_DATETIME_NAME, JobNames::SET_DATETIME_NAME,
                                   JobNames::GET_HARDWARE_INFO_JOB_NAME, JobNames::GET_HARDWARE_PROPERTY_JOB_NAME,
                                   JobNames::GET_HARDWARE_SETTINGS_JOB_NAME, JobNames::INITIALIZE_RTC_JOB_NAME,
                                   JobNames::SWITCH_ALL_OFF_JOB_NAME, JobNames::REENUMERATE_HARDWARE_JOB_NAME,
                                   JobNames::REBOOT_JOB_NAME, std::string("SWITCH_ON"), std::string("")}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(factory.createFromJson(name, parse("{}")), nullptr);
        EXPECT_EQ(factory.createFromXml(name, document.RootElement()), nullptr);
    }
}

// Strict JSON reading reports a typed error code, and errorOf returns the default code when
// nothing is thrown. -1 fails as not exact for a range index, and null matches no alternative of
// the property value. An extra coupling key for switch_off is ignored.
TEST(ControlJobParameterFactory, StrictJsonReading) {
    const auto& factory = JobParameterFactory::getInstance();
    const auto errorOf = [&](const char* name, const char* parameters) {
        try {
            (void)factory.createFromJson(name, parse(parameters));
        } catch (const boost::system::system_error& e) {
            return e.code();
        }
        return boost::system::error_code();
    };
    const char* switchOn =
        R"({"potentiostat":"MAIN:1:POT","coupling":"potentiostatic","bias":1.5,"voltage_range_index":2,"compliance_range_index":1})";
    EXPECT_EQ(errorOf("switch_on", switchOn), err(JsonConversionError::unknown_name));
    EXPECT_EQ(errorOf("switch_on", R"({"potentiostat":"P","coupling":"GALVANOSTATIC","bias":"1.5",)"
                                   R"("voltage_range_index":2,"compliance_range_index":1})"),
              err(JsonConversionError::not_number));
    EXPECT_EQ(errorOf("switch_on_quick", R"({"potentiostat":"P","coupling":"GALVANOSTATIC","bias":1.5,)"
                                         R"("voltage_range_index":-1,"compliance_range_index":1})"),
              err(JsonConversionError::not_exact));
    EXPECT_EQ(errorOf("set_active_gains", R"({"adc":"a","indexes":[0,"1"]})"), err(JsonConversionError::not_number));
    EXPECT_EQ(errorOf("set_active_gains", R"({"adc":"a","indexes":3})"), err(JsonConversionError::not_array));
    EXPECT_EQ(errorOf("set_hardware_property", R"({"uri":"u","key":"k","value":null})"),
              err(JsonConversionError::exhausted_variants));
    EXPECT_EQ(errorOf("set_hardware_settings", "{}"), err(JsonConversionError::size_mismatch));
    EXPECT_EQ(errorOf("get_adc_state", R"({"adc":1})"), err(JsonConversionError::not_string));
    EXPECT_EQ(errorOf("sleep", "[]"), err(JsonConversionError::not_object));
    EXPECT_EQ(errorOf("switch_off", R"({"potentiostat":"MAIN:1:POT","coupling":"GALVANOSTATIC"})"), kNone);

    // Builds a set_hardware_property from the given JSON value text and copies out the value
    // variant it was read into.
    const auto value = [&](const char* text) {
        const auto built = factory.createFromJson(
            "set_hardware_property", parse(std::string(R"({"uri":"u","key":"k","value":)") + text + "}"));
        return HardwarePropertyValue(as<SetHardwarePropertyParameters>(built)->value);
    };
    // 3 and 3.0 both become the std::int32_t 3. 3000000000 exceeds the largest std::int32_t,
    // 2147483647, so it stays the double 3e9.
    EXPECT_EQ(value("3"), HardwarePropertyValue(std::int32_t{3}));
    EXPECT_EQ(value("3.0"), HardwarePropertyValue(std::int32_t{3}));
    EXPECT_EQ(value("2.5"), HardwarePropertyValue(2.5));
    EXPECT_EQ(value("3000000000"), HardwarePropertyValue(3e9));
    EXPECT_EQ(value(R"("ON")"), HardwarePropertyValue(std::string("ON")));
    EXPECT_EQ(value("false"), HardwarePropertyValue(false));
}

}  // namespace
}  // namespace quavel
