/*
 * Checks the JSON conversion of the EIS, GEIS and multisine parameter structs through boost::json
 * value_from and value_to. The writers must emit keys in a fixed order, put a "type" tag first
 * inside frequency_range and leave out an empty optional. On reading, a top-level object that
 * lacks or mistypes a member yields a value-initialised struct. A count that is not an exact
 * unsigned integer, a bad table entry or a non-object document instead throws
 * boost::system::system_error carrying a JsonConversionError. keys and readError turn insertion
 * order and thrown codes into comparable values, and later tests edit the valid kGenerateText by
 * string replacement.
 */
#include "quavel_json_common/json_common/job_parameters/eis_parameters.hpp"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

namespace quavel {
namespace {

using boost::json::parse;
using boost::json::value;

// Collects keys in iteration order; boost::json::object keeps insertion order, so comparing the
// result against a list checks the order in which a writer emitted the keys.
std::vector<std::string> keys(const boost::json::object& object) {
    std::vector<std::string> names;
    for (const auto& entry : object) names.emplace_back(entry.key());
    return names;
}

// Returns the code of the system_error thrown while converting text to P, or a default-constructed
// code when conversion succeeds; parse throws the same exception type, so malformed JSON text is
// caught here too.
template <class P>
boost::system::error_code readError(const std::string& text) {
    try {
        (void)boost::json::value_to<P>(parse(text));
    } catch (const boost::system::system_error& e) {
        return e.code();
    }
    return {};
}

// Aggregate initialisation is positional, so each value lands in the struct's member order; the
// final FULL is what the key-order test expects to find written under "drift_correction".
EisParametersGenerate sampleGenerate() {
    return {0.0, 100.0, 1e6, 1e4, 20, 5, 0.1, 1, 1.0, 5, 0.01, DriftCorrection::FULL};
}

// A complete generate document with bias 0.5 and drift correction OFF. StrictCountsAndEntries
// replaces the 29-character substring "points_per_decade_upper": 20, so that exact spacing must be
// kept.
const char* kGenerateText = R"({"bias": 0.5, "frequency_range": {"type": "generate", "min_frequency": 100.0,
    "max_frequency": 1000000.0, "start_frequency": 10000.0, "points_per_decade_upper": 20, "points_per_decade_lower": 5,
    "pre_duration": 0.1, "pre_waves": 1, "meas_duration": 1.0, "meas_waves": 5, "amplitude": 0.01}, "drift_correction": "OFF"})";

// Each writer is checked for key order both at the top level and inside frequency_range, where
// "type" comes first and reads "generate" or "table".
TEST(EisParametersJson, WrittenKeyOrder) {
    const auto eis = boost::json::value_from(sampleGenerate()).as_object();
    EXPECT_EQ(keys(eis), (std::vector<std::string>{"bias", "frequency_range", "drift_correction"}));
    EXPECT_EQ(keys(eis.at("frequency_range").as_object()),
              (std::vector<std::string>{"type", "min_frequency", "max_frequency", "start_frequency",
                                        "points_per_decade_upper", "points_per_decade_lower", "pre_duration",
                                        "pre_waves", "meas_duration", "meas_waves", "amplitude"}));
    // Counts are written as unsigned JSON integers, not as doubles.
    EXPECT_TRUE(eis.at("frequency_range").at("pre_waves").is_uint64());
    EXPECT_EQ(eis.at("drift_correction"), "FULL");

    // An empty optional drift correction leaves the "drift_correction" key out altogether, as the
    // four-key list below shows.
    GeisVaParametersFrequencyTable geis{0.0, 0.001, 1.0, {{100.0, 0.01, 0.1, 1, 1.0, 5}}, std::nullopt};
    const auto g = boost::json::value_from(geis).as_object();
    EXPECT_EQ(keys(g), (std::vector<std::string>{"bias", "minimum_current_amplitude", "maximum_current_amplitude",
                                                 "frequency_range"}));
    EXPECT_EQ(g.at("frequency_range"), parse(R"({"type": "table", "spectrum": [{"frequency": 100.0, "amplitude": 0.01,
        "pre_duration": 0.1, "pre_waves": 1, "meas_duration": 1.0, "meas_waves": 5}]})"));
    // The order of a spectrum entry's own keys is checked separately from its content.
    EXPECT_EQ(keys(g.at("frequency_range").at("spectrum").at(0).as_object()),
              (std::vector<std::string>{"frequency", "amplitude", "pre_duration", "pre_waves", "meas_duration",
                                        "meas_waves"}));

    EisMultisineParametersGenerate ms{};
    // Setting the optional flag to false still writes the key, so a present false stays distinct
    // from an absent flag.
    ms.multisine_wave_in_result = false;
    const auto m = boost::json::value_from(ms).as_object();
    EXPECT_EQ(keys(m), (std::vector<std::string>{"bias", "frequency_range", "multisine_wave_in_result"}));
    // The multisine generate range writes amplitude before meas_duration, unlike the plain
    // generate range, and then its four multisine_ keys.
    EXPECT_EQ(keys(m.at("frequency_range").as_object()),
              (std::vector<std::string>{"type", "min_frequency", "max_frequency", "start_frequency",
                                        "points_per_decade_upper", "points_per_decade_lower", "pre_duration",
                                        "pre_waves", "amplitude", "meas_duration", "meas_waves", "multisine_pre_waves",
                                        "multisine_meas_waves", "multisine_decades", "multisine_starting_harmonic"}));

    // A multisine table range carries a fundamental frequency and a list of harmonic and weight
    // pairs instead of a spectrum; drift correction is empty and so is not written.
    EisMultiSineTable table{0.0, 0.1, 1, 1.0, 2, 0.1, 1.0, {{3, 1.0}, {5, 1.0}}, false, std::nullopt};
    EXPECT_EQ(boost::json::value_from(table), parse(R"({"bias": 0.0, "frequency_range": {"type": "table",
        "fundamental_frequency": 1.0, "pre_duration": 0.1, "pre_waves": 1, "meas_duration": 1.0, "meas_waves": 2,
        "amplitude": 0.1, "harmonics": [{"harmonic": 3, "weight": 1.0}, {"harmonic": 5, "weight": 1.0}]},
        "multisine_wave_in_result": false})"));
}

// Each struct goes through value_from, serialize, parse and value_to, so its numbers pass through
// text, and it must then compare equal to the original. Present and empty optionals are both
// covered, as is an empty spectrum.
TEST(EisParametersJson, RoundTrips) {
    const auto roundTrip = [](const auto& p) {
        using P = std::decay_t<decltype(p)>;
        return boost::json::value_to<P>(parse(boost::json::serialize(boost::json::value_from(p))));
    };
    const EisParametersGenerate g = sampleGenerate();
    EXPECT_EQ(roundTrip(g), g);
    const EisParametersFrequencyTable t{1.5, {{100.0, 0.01, 0.1, 1, 1.0, 5}, {10.0, 0.02, 0.2, 2, 2.0, 3}},
                                        DriftCorrection::DC_ONLY};
    EXPECT_EQ(roundTrip(t), t);
    const GeisVaParametersGenerate gv{1e-3, 1.0, 1e5, 1e3, 10, 5, 0.1, 1, 1.0, 3, 0.01, 1e-4, 1e-2, std::nullopt};
    EXPECT_EQ(roundTrip(gv), gv);
    const GeisVaParametersFrequencyTable gt{1e-3, 1e-4, 1e-2, {}, DriftCorrection::OFF};
    EXPECT_EQ(roundTrip(gt), gt);
    const EisMultisineParametersGenerate ms{0.0, 0.01, 1e5, 1e3, 10, 5, 0.1, 1, 0.01, 1.0, 3, 0, 1, 3, 7, true,
                                            DriftCorrection::FULL};
    EXPECT_EQ(roundTrip(ms), ms);
    const EisMultiSineTable mt{0.0, 0.1, 1, 1.0, 2, 0.1, 1.0, {{3, 1.0}}, std::nullopt, DriftCorrection::OFF};
    EXPECT_EQ(roundTrip(mt), mt);
}

// On the lenient path, a well-formed object that lacks or mistypes a needed member converts to a
// value-initialised struct instead of throwing.
TEST(EisParametersJson, LenientTopLevelGivesEmptyParameters) {
    EXPECT_EQ(boost::json::value_to<EisParametersGenerate>(parse(kGenerateText)).drift_correction, DriftCorrection::OFF);
    // A bias of 0.5 shows the text was really read, since the fallback value would not carry it.
    EXPECT_EQ(boost::json::value_to<EisParametersGenerate>(parse(kGenerateText)).bias, 0.5);
    // Each case breaks an otherwise valid text: the result is all zeros, drift correction included.
    for (const char* text : {
             R"({"bias": 1.5, "drift_correction": "OFF"})",
             R"({"bias": "0.5", "frequency_range": {}, "drift_correction": "OFF"})",
             R"({"bias": 0.5, "frequency_range": [], "drift_correction": "OFF"})",
             R"({"bias": 0.5, "frequency_range": {"min_frequency": 100.0, "max_frequency": 1.0,
                 "start_frequency": 10.0, "points_per_decade_upper": 20, "points_per_decade_lower": 5,
                 "pre_duration": 0.1, "pre_waves": 1, "meas_duration": 1.0, "meas_waves": 5},
                 "drift_correction": "OFF"})",
             // A missing key is checked before a count that does not fit.
             R"({"bias": 0.5, "frequency_range": {"min_frequency": 100.0, "points_per_decade_upper": 10.5}})",
         }) {
        SCOPED_TRACE(text);
        EXPECT_EQ(boost::json::value_to<EisParametersGenerate>(parse(text)), EisParametersGenerate{});
    }
    // A spectrum given as an object instead of an array also gives the empty table.
    EXPECT_EQ(boost::json::value_to<EisParametersFrequencyTable>(parse(R"({"bias": 1, "frequency_range": {"spectrum": {}}})")),
              EisParametersFrequencyTable{});
    // The "type" value is not required to be "table" here: a "generate" tag with a spectrum array
    // still reads as a table, the integer bias 1 becomes 1.0 and DC_ONLY is kept.
    const auto empty = boost::json::value_to<EisParametersFrequencyTable>(
        parse(R"({"bias": 1, "frequency_range": {"type": "generate", "spectrum": []}, "drift_correction": "DC_ONLY"})"));
    EXPECT_EQ(empty, (EisParametersFrequencyTable{1.0, {}, DriftCorrection::DC_ONLY}));
    // This GEIS table text leaves out maximum_current_amplitude, and the result is the empty
    // value.
    EXPECT_EQ(boost::json::value_to<GeisVaParametersFrequencyTable>(
                  parse(R"({"bias": 1, "minimum_current_amplitude": 0.1, "frequency_range": {"spectrum": []}})")),
              GeisVaParametersFrequencyTable{});
    // Harmonics is an object here; StrictCountsAndEntries reads the same meas_waves 2.0 into 2
    // when harmonics is an array.
    EXPECT_EQ(boost::json::value_to<EisMultiSineTable>(parse(R"({"bias": 0, "frequency_range": {"fundamental_frequency": 1,
        "pre_duration": 0, "pre_waves": 0, "meas_duration": 0, "meas_waves": 2.0, "amplitude": 0, "harmonics": {}},
        "multisine_wave_in_result": true})")),
              EisMultiSineTable{});
}

// readOptionalDriftCorrection returns a value only for a string that exactly matches an upper-case
// enumerator name. Lower or mixed case, a number or a missing key give nullopt rather than an
// error.
TEST(EisParametersJson, DriftCorrectionAndWaveFlag) {
    const auto drift = [](const char* text) { return readOptionalDriftCorrection(parse(text).as_object()); };
    EXPECT_EQ(drift(R"({"drift_correction": "OFF"})"), DriftCorrection::OFF);
    EXPECT_EQ(drift(R"({"drift_correction": "DC_ONLY"})"), DriftCorrection::DC_ONLY);
    EXPECT_EQ(drift(R"({"drift_correction": "off"})"), std::nullopt);
    EXPECT_EQ(drift(R"({"drift_correction": "Full"})"), std::nullopt);
    EXPECT_EQ(drift(R"({"drift_correction": 2})"), std::nullopt);
    EXPECT_EQ(drift(R"({})"), std::nullopt);

    boost::json::object object{{"drift_correction", "OFF"}, {"bias", 0.0}};
    // Writing over an existing key replaces its value in place, so "drift_correction" keeps its
    // first position ahead of "bias".
    writeOptionalDriftCorrection(object, DriftCorrection::FULL);
    EXPECT_EQ(keys(object), (std::vector<std::string>{"drift_correction", "bias"}));
    EXPECT_EQ(object.at("drift_correction"), "FULL");

    // The frequency_range also holds a multisine_wave_in_result of true, so the results below show
    // that only the top-level flag is read; "%s" is a placeholder that withFlag swaps out.
    const char* ms = R"({"bias": 0, "frequency_range": {"min_frequency": 0.01, "max_frequency": 1e5,
        "start_frequency": 1e3, "points_per_decade_upper": 10, "points_per_decade_lower": 5, "pre_duration": 0.1,
        "pre_waves": 1, "amplitude": 0.01, "meas_duration": 1, "meas_waves": 3, "multisine_pre_waves": 0,
        "multisine_meas_waves": 1, "multisine_decades": 0, "multisine_starting_harmonic": 7, "multisine_wave_in_result": true},
        "multisine_wave_in_result": %s})";
    const auto withFlag = [&](const char* flag) {
        std::string text(ms);
        // find gives the position of the only "%s", and replace swaps its two characters for the
        // flag text.
        text.replace(text.find("%s"), 2, flag);
        return boost::json::value_to<EisMultisineParametersGenerate>(parse(text));
    };
    EXPECT_EQ(withFlag("true").multisine_wave_in_result, true);
    EXPECT_EQ(withFlag("false").multisine_wave_in_result, false);
    // A non-boolean flag, even the string "true" or the number 1, leaves the flag empty without
    // voiding the rest of the struct.
    EXPECT_EQ(withFlag("\"true\"").multisine_wave_in_result, std::nullopt);
    EXPECT_EQ(withFlag("1").multisine_wave_in_result, std::nullopt);
    // The other fields are still read: starting harmonic 7, and the integer meas_duration 1 as
    // 1.0.
    EXPECT_EQ(withFlag("true").multisine_starting_harmonic, 7u);
    EXPECT_EQ(withFlag("true").meas_duration, 1.0);
}

// Counts go through a strict reader that throws. 10.0 is read as 10, while 10.5 has a fraction, -1
// is negative and 1e20 exceeds the uint64 maximum of about 1.8e19, so each gives not_exact. A
// non-object document throws not_object instead of yielding an empty value.
TEST(EisParametersJson, StrictCountsAndEntries) {
    const auto generate = [](const char* ppd) {
        std::string text(kGenerateText);
        // 29 is the length of the replaced substring, so only the value after the colon changes.
        text.replace(text.find("\"points_per_decade_upper\": 20"), 29, std::string("\"points_per_decade_upper\": ") + ppd);
        return text;
    };
    EXPECT_EQ(boost::json::value_to<EisParametersGenerate>(parse(generate("10.0"))).points_per_decade_upper, 10u);
    for (const char* bad : {"10.5", "-1", "1e20"}) {
        EXPECT_EQ(readError<EisParametersGenerate>(generate(bad)), JsonConversionError::not_exact) << bad;
    }
    EXPECT_EQ(readError<EisParametersGenerate>("[1]"), JsonConversionError::not_object);
    EXPECT_EQ(readError<EisMultiSineTable>("3"), JsonConversionError::not_object);

    // Wraps a spectrum in a document with no drift correction; the top level stays lenient, but
    // entries inside the spectrum are read strictly.
    const auto table = [](const char* spectrum) {
        return std::string(R"({"bias": 0, "frequency_range": {"spectrum": )") + spectrum + "}}";
    };
    // The extra "comment" key is ignored, and the integers 100 and 1 are read as the doubles 100.0
    // and 1.0.
    const char* good = R"({"frequency": 100, "amplitude": 0.01, "pre_duration": 0.1, "pre_waves": 1, "meas_duration": 1, "meas_waves": 5, "comment": "x"})";
    EXPECT_EQ(boost::json::value_to<EisParametersFrequencyTable>(parse(table((std::string("[") + good + "]").c_str())))
                  .spectrum.at(0),
              (EisParametersFrequencyTableEntry{100.0, 0.01, 0.1, 1, 1.0, 5}));
    struct Case {
        std::string spectrum;
        JsonConversionError error;
    };
    // A missing meas_waves gives size_mismatch and a string frequency not_number. A negative
    // pre_waves in the second entry gives not_exact, which shows that entries after the first are
    // checked too. A bare number gives not_object.
    for (const Case& c : std::vector<Case>{
             {R"([{"frequency": 100, "amplitude": 0.01, "pre_duration": 0.1, "pre_waves": 1, "meas_duration": 1}])",
              JsonConversionError::size_mismatch},
             {R"([{"frequency": "100", "amplitude": 0.01, "pre_duration": 0.1, "pre_waves": 1, "meas_duration": 1, "meas_waves": 5}])",
              JsonConversionError::not_number},
             {std::string("[") + good + R"(, {"frequency": 1, "amplitude": 0.01, "pre_duration": 0.1, "pre_waves": -1, "meas_duration": 1, "meas_waves": 5}])",
              JsonConversionError::not_exact},
             {"[3]", JsonConversionError::not_object},
         }) {
        SCOPED_TRACE(c.spectrum);
        EXPECT_EQ(readError<EisParametersFrequencyTable>(table(c.spectrum.c_str())), c.error);
    }

    // meas_waves is written as 2.0 to show that an integral double is accepted as a count.
    const auto harmonics = [](const char* list) {
        return std::string(R"({"bias": 0, "frequency_range": {"fundamental_frequency": 1, "pre_duration": 0.1,
            "pre_waves": 1, "meas_duration": 1, "meas_waves": 2.0, "amplitude": 0.1, "harmonics": )") + list + "}}";
    };
    const auto read = boost::json::value_to<EisMultiSineTable>(parse(harmonics(R"([{"harmonic": 3, "weight": 1}])")));
    EXPECT_EQ(read.harmonics, (std::vector<EisMultiSineTableEntry>{{3, 1.0}}));
    EXPECT_EQ(read.meas_waves, 2u);
    EXPECT_EQ(read.fundamental_frequency, 1.0);
    // As with spectrum entries, a harmonic without its weight gives size_mismatch, a fractional
    // harmonic gives not_exact and bare numbers give not_object.
    EXPECT_EQ(readError<EisMultiSineTable>(harmonics(R"([{"harmonic": 3}])")), JsonConversionError::size_mismatch);
    EXPECT_EQ(readError<EisMultiSineTable>(harmonics(R"([{"harmonic": 3.5, "weight": 1.0}])")),
              JsonConversionError::not_exact);
    EXPECT_EQ(readError<EisMultiSineTable>(harmonics("[3, 5]")), JsonConversionError::not_object);
}

// Reached by the frequency-to-complex map's reader in this namespace; ADL alone does not find it
// for a standard type.
std::complex<double> readComplex(const char* text) {
    // The call is unqualified and made from within quavel, so the reader is reached without going
    // through value_to.
    return tag_invoke(boost::json::value_to_tag<std::complex<double>>{}, parse(text));
}

// Same pattern as readError, for the complex-number reader.
boost::system::error_code complexError(const char* text) {
    try {
        (void)readComplex(text);
    } catch (const boost::system::system_error& e) {
        return e.code();
    }
    return {};
}

// Both parts must be JSON doubles. 1e0 parses as a double and is accepted, the integers 1 and 0
// give not_double, a missing "imag" gives out_of_range, an array gives not_object, and the extra
// "x" key is ignored.
TEST(EisParametersJson, ComplexNumber) {
    EXPECT_EQ(readComplex(R"({"real": 1.0, "imag": -2.0, "x": 1})"), std::complex<double>(1.0, -2.0));
    EXPECT_EQ(readComplex(R"({"real": 1e0, "imag": 0.0})"), std::complex<double>(1.0, 0.0));
    EXPECT_EQ(complexError(R"({"real": 1, "imag": 0})"), JsonConversionError::not_double);
    EXPECT_EQ(complexError(R"({"real": 1.0})"), JsonConversionError::out_of_range);
    EXPECT_EQ(complexError("[1.0, 2.0]"), JsonConversionError::not_object);
}

}  // namespace
}  // namespace quavel
