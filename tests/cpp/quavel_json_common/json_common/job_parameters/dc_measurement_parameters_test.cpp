/*
 * Drives the JSON readers and writers of the DC measurement job parameters, and of the beep,
 * LED-colour and wave jobs, through one table of structure cases. Each case holds a structure's
 * complete JSON text and type-erased callbacks that read it, write it back, write a
 * value-initialised structure, and list wrong-kind values per key. These callbacks are built from
 * Boost.Describe member lists. The tests check that keys are written in description order, that
 * every described key is required, and that extra keys and key order are ignored. They also check
 * which error code each fault gives, and that the first faulty key in description order decides.
 * `structureCases` builds the table once and every test reads it.
 */
#include "quavel_json_common/json_common/job_parameters/dc_measurement_parameters.hpp"

#include "quavel_json_common/json_common/described_json.hpp"
#include "quavel_json_common/json_common/job_parameters/beep_parameters.hpp"
#include "quavel_json_common/json_common/job_parameters/set_led_color_parameters.hpp"
#include "quavel_json_common/json_common/job_parameters/wave_parameters.hpp"

#include <boost/describe/members.hpp>
#include <boost/json.hpp>
#include <boost/mp11/algorithm.hpp>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

namespace quavel {
namespace {

using boost::json::parse;
using boost::json::serialize;
using boost::system::error_code;

template <class P>
bool sameFields(const P& a, const P& b) {
    bool same = true;
    boost::mp11::mp_for_each<boost::describe::describe_members<P, boost::describe::mod_public>>(
        [&](auto m) { same = same && a.*m.pointer == b.*m.pointer; });
    return same;
}

template <class P>
error_code readCode(const boost::json::value& v) {
    const auto result = boost::json::try_value_to<P>(v);
    return result ? error_code() : result.error();
}

error_code code(JsonConversionError e) { return make_error_code(e); }

// One structure: its complete JSON in description order, exactly as written (Boost's number text).
struct StructureCase {
    const char* name;
    const char* complete;
    // The output of read-then-write is compared byte for byte with `complete`, so that text must
    // use Boost's own number form (for example 1E-1 for 0.1).
    std::function<std::string(const boost::json::value&)> roundTrip;  // read, then write
    std::function<std::string()> writeDefault;
    std::function<error_code(const boost::json::value&)> read;
    // Per key: a value of the wrong kind and the error it must give.
    std::function<std::vector<std::pair<boost::json::value, error_code>>(const std::string& key)> wrongValues;
};

template <class P>
std::vector<std::pair<boost::json::value, error_code>> wrongValuesFor(const std::string& key) {
    // If no described member is called `key`, or the member's type is not one of the listed kinds,
    // the list stays empty.
    std::vector<std::pair<boost::json::value, error_code>> out;
    boost::mp11::mp_for_each<boost::describe::describe_members<P, boost::describe::mod_public>>([&](auto m) {
        // The lambda runs once for each described public member and does its work only for the
        // member whose name equals `key`.
        if (key != m.name) return;
        using T = std::remove_cvref_t<decltype(std::declval<P&>().*m.pointer)>;
        if constexpr (std::is_same_v<T, bool>) {
            // Neither a number, a string nor null is accepted for a bool.
            out = {{1, code(JsonConversionError::not_bool)},
                   {"true", code(JsonConversionError::not_bool)},
                   {nullptr, code(JsonConversionError::not_bool)}};
        } else if constexpr (std::is_same_v<T, double>) {
            // A numeric string, a bool, null and a one-element array are all refused as a double
            // with the same code.
            out = {{"2", code(JsonConversionError::not_number)},
                   {true, code(JsonConversionError::not_number)},
                   {nullptr, code(JsonConversionError::not_number)},
                   {boost::json::array{1.0}, code(JsonConversionError::not_number)}};
        } else if constexpr (std::is_same_v<T, std::uint8_t>) {
            // A number outside 0 to 255 or with a fraction reads as not_exact, while a string is
            // not a number at all; 255.0 is still accepted.
            out = {{256, code(JsonConversionError::not_exact)},
                   {-1, code(JsonConversionError::not_exact)},
                   {255.5, code(JsonConversionError::not_exact)},
                   {"255", code(JsonConversionError::not_number)}};
        } else if constexpr (std::is_same_v<T, std::uint64_t>) {
            // A fraction or a negative number cannot be held exactly in an unsigned 64-bit count.
            out = {{1.5, code(JsonConversionError::not_exact)},
                   {-1, code(JsonConversionError::not_exact)},
                   {"1", code(JsonConversionError::not_number)}};
        } else if constexpr (std::is_same_v<T, std::string>) {
            out = {{1, code(JsonConversionError::not_string)}, {nullptr, code(JsonConversionError::not_string)}};
        } else if constexpr (std::is_same_v<T, std::vector<double>>) {
            // Inside an array the element's own error passes through: the string "3" gives
            // not_number, not not_array.
            out = {{1.0, code(JsonConversionError::not_array)},
                   {parse(R"([1, 2, "3"])"), code(JsonConversionError::not_number)},
                   {nullptr, code(JsonConversionError::not_array)}};
        }
    });
    return out;
}

template <class P>
StructureCase makeCase(const char* name, const char* complete) {
    // Each lambda is instantiated for `P`, which lets the tests loop over different structures
    // through one `StructureCase` type.
    return {name,
            complete,
            [](const boost::json::value& v) { return serialize(boost::json::value_from(boost::json::value_to<P>(v))); },
            [] { return serialize(boost::json::value_from(P{})); },
            [](const boost::json::value& v) { return readCode<P>(v); },
            [](const std::string& key) { return wrongValuesFor<P>(key); }};
}

const std::vector<StructureCase>& structureCases() {
    // The function-local static is built on first use and shared by every test.
    static const std::vector<StructureCase> cases{
        makeCase<CvParameters>(
            "Cv",
            R"({"start_value":1E-1,"first_vertex":1E0,"second_vertex":-1E0,"end_value":2E-1,"scan_rate":5E-2,)"
            R"("output_data_rate":2.5E1,"num_cycles":2.5E0,"autorange":true,"current_range":1E-3,)"
            R"("turn_limit_check":false,"upper_turn_boundary":2E-3,"lower_turn_boundary":-2E-3,"step_height":3E-3,)"
            R"("ir_drop":1.5E1})"),
        makeCase<AcCvParameters>(
            "AcCv",
            R"({"start_value":1E-1,"first_vertex":1E0,"second_vertex":-1E0,"end_value":2E-1,"scan_rate":5E-2,)"
            R"("output_data_rate":2.5E1,"num_cycles":2.5E0,"autorange":true,"current_range":1E-3,)"
            R"("turn_limit_check":false,"upper_turn_boundary":2E-3,"lower_turn_boundary":-2E-3,"step_height":3E-3,)"
            R"("ac_amplitude":1E-2,"ac_frequency":1E3})"),
        makeCase<FastCyclingParameters>(
            "FastCycling",
            R"({"first_step":1E0,"second_step":-1E0,"end_value":0E0,"step_time":2E0,"output_data_rate":1E1,)"
            R"("num_cycles":1E1,"autorange":false,"current_range":1E-2,"turn_limit_check":true,)"
            R"("upper_turn_boundary":5E-3,"lower_turn_boundary":-5E-3})"),
        makeCase<DpvParameters>(
            "Dpv",
            R"({"output_data_rate":1E2,"current_range":1E-4,"start_value":-5E-1,"step_value":5E-3,)"
            R"("pulse_value":2.5E-2,"invert_pulse":true,"end_value":5E-1,"step_time":1E-1,"pulse_time":5E-2})"),
        makeCase<NpvParameters>(
            "Npv",
            R"({"output_data_rate":1E2,"current_range":1E-4,"base_value":0E0,"start_value":1E-1,)"
            R"("step_value":1E-2,"end_value":5E-1,"step_time":2E-1,"pulse_time":5E-2})"),
        makeCase<SwvParameters>(
            "Swv",
            R"({"output_data_rate":2E2,"current_range":1E-5,"start_value":-2E-1,"step_value":4E-3,)"
            R"("amplitude":2.5E-2,"end_value":6E-1,"period":4E-2})"),
        makeCase<RampParameters>(
            "Ramp",
            R"({"output_data_rate":1E1,"current_range":1E-3,"start_value":0E0,"end_value":1E0,)"
            R"("scan_rate":1E-2,"step_height":1E-3,"autorange":true})"),
        makeCase<SteadyStairsParameters>(
            "SteadyStairs",
            R"({"start_value":0E0,"end_value":1E0,"step_time":1E1,"step_height":1E-1,"hold_time":2E0,)"
            R"("stability_tolerance":1E-4,"output_data_rate":5E0,"autorange":false,"current_range":1E-2})"),
        makeCase<PogaParameters>(
            "Poga",
            R"({"bias":5E-1,"duration":6E1,"output_data_rate":1E0,"autorange":true,"current_range":1E-1})"),
        makeCase<OcvParameters>("Ocv", R"({"duration":3E2,"output_data_rate":2E0})"),
        makeCase<BeepParameters>("Beep", R"({"frequency":1E3,"duration":5E-1})"),
        makeCase<SetLedColorParameters>("SetLedColor", R"({"red":255,"green":128,"blue":0})"),
        makeCase<WaveParameters>(
            "Wave",
            R"({"output_data_rate":1E3,"value_rate":1E2,"repetitions":3,"current_range":1E-3,)"
            R"("values":[0E0,5E-1,1E0,-5E-1],"bias":1E-1})"),
        makeCase<WaveFileParameters>(
            "WaveFile",
            R"({"output_data_rate":1E3,"value_rate":1E2,"repetitions":3,"current_range":1E-3,)"
            R"("resource_id":"res-17","bias":1E-1})"),
    };
    return cases;
}

// Keys come back in the order of the JSON text; as_object throws if the text is not an object.
std::vector<std::string> keysOf(const char* json) {
    std::vector<std::string> keys;
    const boost::json::value parsed = parse(json);
    for (const auto& member : parsed.as_object()) keys.emplace_back(member.key());
    return keys;
}

TEST(DcMeasurementParametersJson, WrittenKeysInDescriptionOrder) {
    for (const auto& c : structureCases()) {
        SCOPED_TRACE(c.name);
        // Reading and writing `complete` must give back the identical text, so the writer emits
        // every key in description order with no keys added or dropped.
        EXPECT_EQ(c.roundTrip(parse(c.complete)), c.complete);
    }
}

TEST(DcMeasurementParametersJson, ValueInitialisedStructuresWriteZeroesAndOneRepetition) {
    // Every double of a value-initialised structure writes as 0E0, bools as false and strings and
    // arrays as empty. Wave and WaveFile write "repetitions":1, so that member's default is 1, not
    // 0.
    const std::vector<std::pair<const char*, std::string>> expected{
        {"Ocv", R"({"duration":0E0,"output_data_rate":0E0})"},
        {"Ramp",
         R"({"output_data_rate":0E0,"current_range":0E0,"start_value":0E0,"end_value":0E0,"scan_rate":0E0,)"
         R"("step_height":0E0,"autorange":false})"},
        {"SetLedColor", R"({"red":0,"green":0,"blue":0})"},
        {"Wave",
         R"({"output_data_rate":0E0,"value_rate":0E0,"repetitions":1,"current_range":0E0,"values":[],"bias":0E0})"},
        {"WaveFile",
         R"({"output_data_rate":0E0,"value_rate":0E0,"repetitions":1,"current_range":0E0,"resource_id":"",)"
         R"("bias":0E0})"},
    };
    for (const auto& [name, text] : expected) {
        SCOPED_TRACE(name);
        const auto& cases = structureCases();
        const auto it = std::find_if(cases.begin(), cases.end(), [&](const auto& c) { return c.name == std::string(name); });
        ASSERT_NE(it, cases.end());
        // The writer runs on `P{}`, so these texts pin each structure's member defaults.
        EXPECT_EQ(it->writeDefault(), text);
    }
}

TEST(DcMeasurementParametersJson, StrictReadingOverEveryKey) {
    for (const auto& c : structureCases()) {
        SCOPED_TRACE(c.name);
        const boost::json::value complete = parse(c.complete);
        // The complete text reads without error.
        EXPECT_FALSE(c.read(complete));
        // A missing key is reported as size_mismatch, so an empty object gives that code rather
        // than a key-specific one.
        EXPECT_EQ(c.read(parse("{}")), code(JsonConversionError::size_mismatch));
        // Any JSON value other than an object, including null, is refused before any key is looked
        // at.
        EXPECT_EQ(c.read(parse("[]")), code(JsonConversionError::not_object));
        EXPECT_EQ(c.read(parse("null")), code(JsonConversionError::not_object));
        EXPECT_EQ(c.read(parse(R"("text")")), code(JsonConversionError::not_object));

        // An extra key is ignored, and the order of the keys in the text does not matter.
        boost::json::value extra = complete;
        // The unknown key must be dropped silently, and the written text must still equal
        // `complete`.
        extra.as_object()["comment"] = "ignored";
        EXPECT_EQ(c.roundTrip(extra), c.complete);
        boost::json::object reversed;
        const auto keys = keysOf(c.complete);
        // The object is rebuilt with its keys in reverse text order, to show that reading looks
        // keys up by name and not by position.
        for (auto it = keys.rbegin(); it != keys.rend(); ++it) reversed[*it] = complete.at(*it);
        EXPECT_EQ(c.roundTrip(reversed), c.complete);

        for (const auto& key : keys) {
            SCOPED_TRACE(key);
            boost::json::value missing = complete;
            missing.as_object().erase(key);
            // Removing any single key must fail, so every described member is required and none
            // has a fallback default.
            EXPECT_EQ(c.read(missing), code(JsonConversionError::size_mismatch));

            // A key that differs in case counts as missing.
            boost::json::value upper = missing;
            std::string upperKey = key;
            // Every key in the table starts with a lower-case letter, so shifting the first
            // character by 'A' - 'a' gives its upper-case form.
            upperKey[0] = static_cast<char>(upperKey[0] - 'a' + 'A');
            upper.as_object()[upperKey] = complete.at(key);
            // The re-added key is upper-cased, so lookup is case-sensitive and the original key
            // still counts as missing.
            EXPECT_EQ(c.read(upper), code(JsonConversionError::size_mismatch));

            const auto wrong = c.wrongValues(key);
            // An empty list would mean the member has a type that `wrongValuesFor` does not cover,
            // so this check forces that helper to keep up with the structures.
            EXPECT_FALSE(wrong.empty());
            for (const auto& [value, expected] : wrong) {
                SCOPED_TRACE(serialize(value));
                boost::json::value bad = complete;
                bad.as_object()[key] = value;
                EXPECT_EQ(c.read(bad), expected);
            }
        }

        // With two faults the first key in description order decides.
        if (keys.size() >= 2) {
            boost::json::value twoFaults = complete;
            twoFaults.as_object().erase(keys.front());
            // Erasing the first key and making the last key an object sets up two faults. Reading
            // stops at the first key in description order, so size_mismatch wins over the type
            // error at the last key.
            twoFaults.as_object()[keys.back()] = boost::json::object();
            EXPECT_EQ(c.read(twoFaults), code(JsonConversionError::size_mismatch));
        }
    }
}

TEST(DcMeasurementParametersJson, NumbersReadByMemberType) {
    const auto cv = boost::json::value_to<CvParameters>(parse(
        R"({"start_value":0,"first_vertex":1,"second_vertex":-1,"end_value":0,"scan_rate":18446744073709551615,)"
        R"("output_data_rate":25,"num_cycles":2.5,"autorange":false,"current_range":0.001,"turn_limit_check":true,)"
        R"("upper_turn_boundary":1,"lower_turn_boundary":-1,"step_height":0,"ir_drop":0})"));
    EXPECT_EQ(cv.output_data_rate, 25.0);
    EXPECT_EQ(cv.num_cycles, 2.5);
    EXPECT_EQ(cv.second_vertex, -1.0);
    // 18446744073709551615 is parsed by Boost as an unsigned 64-bit integer, and a double member
    // still accepts it.
    EXPECT_EQ(cv.scan_rate, 18446744073709551615.0);
    EXPECT_TRUE(cv.turn_limit_check);

    // A double such as 255.0 is accepted for a uint8_t member because it converts without loss.
    const auto led = boost::json::value_to<SetLedColorParameters>(parse(R"({"red":255.0,"green":0,"blue":17})"));
    EXPECT_EQ(led.red, 255);
    EXPECT_EQ(led.blue, 17);

    const auto wave = boost::json::value_to<WaveParameters>(parse(
        R"({"output_data_rate":1,"value_rate":2,"repetitions":2.0,"current_range":3,"values":[],"bias":0})"));
    // 2.0 reads into the unsigned repetition count because it is a whole number.
    EXPECT_EQ(wave.repetitions, 2u);
    EXPECT_TRUE(wave.values.empty());
}

TEST(DcMeasurementParametersJson, ReadersOfNeighbouringJobs) {
    const auto& cases = structureCases();
    const auto find = [&](const char* name) {
        return *std::find_if(cases.begin(), cases.end(), [&](const auto& c) { return c.name == std::string(name); });
    };
    // A CV object lacks the AC members; an AC-CV object's extra "ir_drop" is ignored.
    EXPECT_EQ(find("AcCv").read(parse(find("Cv").complete)), code(JsonConversionError::size_mismatch));
    boost::json::value acCv = parse(find("AcCv").complete);
    acCv.as_object()["ir_drop"] = 1.0;
    // The AcCv reader ignores "ir_drop" like any extra key, so the output is the plain AcCv text.
    EXPECT_EQ(find("AcCv").roundTrip(acCv), find("AcCv").complete);

    // The same two faults: the rate comes first for Ramp, the start value for CV.
    boost::json::value ramp = parse(find("Ramp").complete);
    ramp.as_object()["output_data_rate"] = "fast";
    ramp.as_object().erase("start_value");
    // Ramp describes output_data_rate before start_value, so the bad rate is met first and gives
    // not_number.
    EXPECT_EQ(find("Ramp").read(ramp), code(JsonConversionError::not_number));
    boost::json::value cv = parse(find("Cv").complete);
    cv.as_object()["output_data_rate"] = "fast";
    cv.as_object().erase("start_value");
    // CV describes start_value first, so the same two faults give size_mismatch instead.
    EXPECT_EQ(find("Cv").read(cv), code(JsonConversionError::size_mismatch));

    // The wave-file reader wants a resource, not values.
    boost::json::value waveFile = parse(find("Wave").complete);
    // A Wave object has "values" but no "resource_id", and the missing key decides the result.
    EXPECT_EQ(find("WaveFile").read(waveFile), code(JsonConversionError::size_mismatch));
}

TEST(DcMeasurementParametersJson, ThrowingReadCarriesTheCode) {
    try {
        (void)boost::json::value_to<DpvParameters>(parse(R"({"output_data_rate": 1})"));
        FAIL() << "expected a conversion error";
    } catch (const boost::system::system_error& e) {
        // The thrown system_error must carry the same code the non-throwing read reports.
        EXPECT_EQ(e.code(), code(JsonConversionError::size_mismatch));
    }
}

TEST(DcMeasurementParametersJson, DeclarationOrderIsNotDescriptionOrder) {
    // Designated initialisers compile only in declaration order; the written keys follow the description.
    const DpvParameters dpv{.start_value = 1, .step_value = 2, .pulse_value = 3, .end_value = 4, .step_time = 5,
                            .pulse_time = 6, .invert_pulse = true, .output_data_rate = 7, .current_range = 8};
    EXPECT_EQ(serialize(boost::json::value_from(dpv)),
              R"({"output_data_rate":7E0,"current_range":8E0,"start_value":1E0,"step_value":2E0,"pulse_value":3E0,)"
              R"("invert_pulse":true,"end_value":4E0,"step_time":5E0,"pulse_time":6E0})");
    const NpvParameters npv{.base_value = 1, .start_value = 2, .step_value = 3, .end_value = 4, .step_time = 5,
                            .pulse_time = 6, .output_data_rate = 7, .current_range = 8};
    EXPECT_EQ(serialize(boost::json::value_from(npv)),
              R"({"output_data_rate":7E0,"current_range":8E0,"base_value":1E0,"start_value":2E0,"step_value":3E0,)"
              R"("end_value":4E0,"step_time":5E0,"pulse_time":6E0})");
    const SwvParameters swv{.start_value = 1, .step_value = 2, .amplitude = 3, .end_value = 4, .period = 5,
                            .output_data_rate = 6, .current_range = 7};
    EXPECT_EQ(serialize(boost::json::value_from(swv)),
              R"({"output_data_rate":6E0,"current_range":7E0,"start_value":1E0,"step_value":2E0,"amplitude":3E0,)"
              R"("end_value":4E0,"period":5E0})");
    const RampParameters ramp{.start_value = 1, .end_value = 2, .scan_rate = 3, .step_height = 4,
                              .output_data_rate = 5, .autorange = true, .current_range = 6};
    EXPECT_EQ(serialize(boost::json::value_from(ramp)),
              R"({"output_data_rate":5E0,"current_range":6E0,"start_value":1E0,"end_value":2E0,"scan_rate":3E0,)"
              R"("step_height":4E0,"autorange":true})");
    // Whole doubles stay doubles; counts are unsigned integers.
    const FastCyclingParameters fast{.num_cycles = 10};
    // The whole value 10 held in the double num_cycles is still written as a JSON double, not an
    // integer.
    EXPECT_TRUE(boost::json::value_from(fast).at("num_cycles").is_double());
    const WaveParameters wave{.repetitions = 3};
    // The unsigned repetition count is written as a uint64, which is why the complete texts show
    // "repetitions":3 without an exponent.
    EXPECT_TRUE(boost::json::value_from(wave).at("repetitions").is_uint64());
}

}  // namespace
}  // namespace quavel
