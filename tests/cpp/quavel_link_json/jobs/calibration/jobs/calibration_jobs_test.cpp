/*
 * Tests the JSON handling of the calibration jobs. It covers checked calibration-type text, the
 * parameter objects of calibrate and set-calibration-data jobs, and the spectrum codec that keys
 * complex values by formatted frequency. It also covers result extraction for the
 * get-calibration-data, filter-usage-matrix and mesh-file jobs. For extraction, doneWith wraps a
 * result in a JOB_DONE message and extractionError turns anything thrown into text, so each table
 * row states its expected error as a string. Every table row first loads a known-good result, so a
 * failing row is seen to leave that earlier result in place.
 */
#include "quavel_link_json/jobs/calibration/jobs/calibration_jobs.hpp"

#include "quavel_json_common/json_common/base64.hpp"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <clocale>
#include <limits>
#include <cmath>
#include <locale>
#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace quavel {
namespace {

using boost::json::parse;
using boost::json::serialize;

// Builds the message shape that extractJobResult is given. The call runs inside extractionError's
// try block, so a parse failure of the result text is also reported as a code.
boost::json::object doneWith(const std::string& result) {
    boost::json::object message;
    message["type"] = "JOB_DONE";
    message["result"] = parse(result);
    return message;
}

// What an extraction throws, as text: the conversion error's value, or the exception's message.
template <class Job>
std::string extractionError(Job& job, const std::string& result) {
    try {
        job.extractJobResult(doneWith(result));
    } catch (const boost::system::system_error& e) {
        // system_error is caught before std::exception because it derives from it. Its numeric
        // code value is what the tables compare, for example "35".
        return std::to_string(e.code().value());
    } catch (const std::exception& e) {
        return e.what();
    }
    // Empty text means the extraction returned normally.
    return "";
}

// Saves both the C++ global locale and the C locale, and restores both on destruction. This holds
// even when the test is skipped or fails. savedC_ copies the text because the pointer that
// setlocale returns may be overwritten by a later setlocale call.
class LocaleGuard {
public:
    LocaleGuard() : saved_(std::locale()), savedC_(std::setlocale(LC_ALL, nullptr)) {}
    ~LocaleGuard() {
        std::locale::global(saved_);
        std::setlocale(LC_ALL, savedC_.c_str());
    }

private:
    std::locale saved_;
    std::string savedC_;
};

// Known enumerators map to lower-case snake names. An out-of-range value throws invalid_argument
// both from the checked function and while a CalibrateJob is constructed, so a bad type fails when
// the job is built.
TEST(CalibrationTypes, CheckedTextRefusesUnknownTypes) {
    EXPECT_EQ(checkedCalibrationTypeToString(CalibrationTypesEnum::VEX4_DC_GAIN), "vex4_dc_gain");
    EXPECT_EQ(checkedCalibrationTypeToString(CalibrationTypesEnum::REFERENCE_ADC), "reference_adc");
    EXPECT_EQ(checkedCalibrationTypeToString(CalibrationTypesEnum::DUMP), "dump");
    EXPECT_THROW((void)checkedCalibrationTypeToString(static_cast<CalibrationTypesEnum>(22)), std::invalid_argument);
    EXPECT_THROW((void)CalibrateJob(CalibrateParameters{static_cast<CalibrationTypesEnum>(-1), "", {}, {}}),
                 std::invalid_argument);
    const CalibrateJob job(CalibrateParameters{CalibrationTypesEnum::MAIN_SHUNT_SHORT, "p", {}, {}});
    EXPECT_EQ(serialize(job.getParameterObject()),
              R"({"calibration_type":"main_shunt_short","calibration_path":"p","indexes":[],"paths":[]})");
    EXPECT_EQ(job.getDatasetType(), 0);
}

TEST(CalibrationParameters, SetCalibrationDataForms) {
    const auto text = [](SetCalibrationDataParameters p) { return serialize(SetCalibrationDataJob(p).getParameterObject()); };
    // p fills every data form at once. Which form appears under data follows data_type alone.
    SetCalibrationDataParameters p{"dc", "MAIN:1:POT", {3}, "float", 1.5, {2.0}, {{1.0, {1.0, 0.0}}}, "s"};
    EXPECT_EQ(text(p), R"({"calibration_type":"dc","calibration_path":"MAIN:1:POT","indexes":[3],)"
                       R"("data":{"type":"float","value":1.5E0}})");
    p.data_type = "float_vector";
    p.float_vector_data.clear();
    EXPECT_EQ(serialize(SetCalibrationDataJob(p).getParameterObject().at("data")), R"({"type":"float_vector","value":[]})");
    p.data_type = "spectra";
    p.spectra_data.clear();
    EXPECT_EQ(serialize(SetCalibrationDataJob(p).getParameterObject().at("data")), R"({"type":"spectra","value":{}})");
    p.data_type = "string";
    EXPECT_EQ(serialize(SetCalibrationDataJob(p).getParameterObject().at("data")), R"({"type":"string","value":"s"})");
    // Type names match exactly. "Float" and an empty type give a data object that holds the type
    // and no value.
    for (const char* other : {"Float", ""}) {
        p.data_type = other;
        EXPECT_EQ(serialize(SetCalibrationDataJob(p).getParameterObject().at("data")),
                  std::string(R"({"type":")") + other + R"("})");
    }
}

// Keys are frequencies written with sixteen significant digits in exponent form. Members come out
// in ascending frequency, so 0.5 precedes 1000 even though it was given second.
TEST(CalibrationSpectrum, WrittenKeys) {
    EXPECT_EQ(serialize(spectrumToJson({{1000.0, {1.0, 2.0}}, {0.5, {3.0, -4.0}}})),
              R"({"5.000000000000000e-01":{"real":3E0,"imag":-4E0},"1.000000000000000e+03":{"real":1E0,"imag":2E0}})");
    EXPECT_EQ(serialize(spectrumToJson({{0.0, {}}, {-2.0, {}}})),
              R"({"-2.000000000000000e+00":{"real":0E0,"imag":0E0},"0.000000000000000e+00":{"real":0E0,"imag":0E0}})");
    // Sixteen equal digits share one key; the larger frequency's value wins.
    const auto same = spectrumToJson({{1.0, {1.0, 0.0}}, {1.0000000000000002, {2.0, 0.0}}});
    EXPECT_EQ(serialize(same), R"({"1.000000000000000e+00":{"real":2E0,"imag":0E0}})");
    // Reading parses the key text, so 0.30000000000000004 comes back as 0.3 after passing through
    // sixteen digits.
    EXPECT_EQ(spectrumFromJson(spectrumToJson({{0.30000000000000004, {1.0, 1.0}}})).begin()->first, 0.3);
}

TEST(CalibrationSpectrum, ReadKeysAndValues) {
    struct Case {
        const char* json;
        const char* error;  // empty: reads
        double frequency;
    };
    // Keys are read leniently: leading whitespace, a sign, hex, an exponent and inf forms are
    // accepted, and trailing text is ignored, so " 42Hz" gives 42 and "1,5" gives 1. Letters, the
    // empty key and both nan forms fail, and 1e999 is out of range. The key is checked before its
    // value, so "abc": 5 reports the key. An integer real, a missing imag, an array value or an
    // array document gives a conversion code.
    const Case cases[] = {
        {R"({"1e3": {"real": 1.0, "imag": 0.0}})", "", 1000.0},
        {R"({" 42Hz": {"real": 1.0, "imag": 0.0}})", "", 42.0},
        {R"({"\t+7.5": {"real": 1.0, "imag": 0.0}})", "", 7.5},
        {R"({"-0x10": {"real": 1.0, "imag": 0.0}})", "", -16.0},
        {R"({"1,5": {"real": 1.0, "imag": 0.0}})", "", 1.0},
        {R"({"abc": {"real": 1.0, "imag": 0.0}})", "invalid stod argument", 0},
        {R"({"": {"real": 1.0, "imag": 0.0}})", "invalid stod argument", 0},
        {R"({"nan": {"real": 1.0, "imag": 0.0}})", "invalid stod argument", 0},
        {R"({"1e999": {"real": 1.0, "imag": 0.0}})", "stod argument out of range", 0},
        {R"({"-inf": {"real": 1.0, "imag": 0.0}})", "", -std::numeric_limits<double>::infinity()},
        {R"({"inf": {"real": 1.0, "imag": 0.0}})", "", std::numeric_limits<double>::infinity()},
        {R"({" Infinity": {"real": 1.0, "imag": 0.0}})", "", std::numeric_limits<double>::infinity()},
        {R"({"-nan": {"real": 1.0, "imag": 0.0}})", "invalid stod argument", 0},
        {R"({"abc": 5})", "invalid stod argument", 0},
        {R"({"1": {"real": 1, "imag": 0.0}})", "35", 0},
        {R"({"1": {"real": 1.0}})", "40", 0},
        {R"({"1": [1.0, 0.0]})", "31", 0},
        {"[]", "31", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        std::string error;
        CalibrationSpectrum read;
        try {
            read = spectrumFromJson(parse(c.json));
        } catch (const boost::system::system_error& e) {
            error = std::to_string(e.code().value());
        } catch (const std::exception& e) {
            error = e.what();
        }
        EXPECT_EQ(error, c.error);
        // Only rows that are expected to read, marked by an empty error, check the single
        // frequency.
        if (*c.error == '\0') {
            ASSERT_EQ(read.size(), 1u);
            EXPECT_EQ(read.begin()->first, c.frequency);
        }
    }
    // "1000" and "1e3" parse to the same frequency, so one entry remains, holding the later
    // member's value 2.0.
    const auto twice = spectrumFromJson(parse(R"({"1000": {"real": 1.0, "imag": 0.0}, "1e3": {"real": 2.0, "imag": 0.0}})"));
    ASSERT_EQ(twice.size(), 1u);
    EXPECT_EQ(twice.at(1000.0), std::complex<double>(2.0, 0.0));
    EXPECT_TRUE(spectrumFromJson(parse("{}")).empty());
}

// Infinite frequencies are written as the keys "inf" and "-inf", and reading turns them back into
// infinities, so the whole spectrum compares equal after the round trip.
TEST(CalibrationSpectrum, InfiniteFrequenciesReadBackAsWritten) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    const CalibrationSpectrum written{{-inf, {1.0, 2.0}}, {5.0, {3.0, 4.0}}, {inf, {5.0, 6.0}}};
    const boost::json::value json = spectrumToJson(written);
    EXPECT_NE(serialize(json).find("\"inf\":"), std::string::npos);
    EXPECT_NE(serialize(json).find("\"-inf\":"), std::string::npos);
    EXPECT_EQ(spectrumFromJson(json), written);
}

// Under a locale whose decimal separator is a comma, written keys must still use a dot, as in
// 1.234500000000000e+03, and reading must parse them back. Both the C and the C++ locale are
// switched because each can affect number text.
TEST(CalibrationSpectrum, RoundTripUnderADecimalCommaLocale) {
    LocaleGuard guard;
    // The test is skipped rather than failed when either runtime lacks the locale. The guard still
    // restores both locales.
    if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) {
        GTEST_SKIP() << "de_DE.UTF-8 is not installed";
    }
    try {
        std::locale::global(std::locale("de_DE.UTF-8"));
    } catch (const std::runtime_error&) {
        GTEST_SKIP() << "de_DE.UTF-8 is not available to the C++ library";
    }
    const CalibrationSpectrum spectrum{{0.125, {1.5, -0.25}}, {1234.5, {3.0, 4.0}}, {1e5, {-1.0, 0.5}}};
    SetCalibrationDataParameters p{"filter", "VEX4:1", {2}, "spectra", 0.0, {}, spectrum, ""};
    const auto sent = SetCalibrationDataJob(p).getParameterObject();
    const std::string text = serialize(sent);
    EXPECT_NE(text.find("\"1.234500000000000e+03\""), std::string::npos) << text;

    GetCalibrationDataJob job;
    boost::json::object result;
    // The data object that the set job sends is fed back as a get result, so the writer and the
    // reader are checked against each other.
    result["data"] = sent.at("data");
    EXPECT_EQ(extractionError(job, serialize(result)), "");
    EXPECT_EQ(job.getCalibrationDataType(), CalibrationDataTypeEnum::SPECTRA);
    EXPECT_EQ(job.getSpectraData(), spectrum);
}

TEST(GetCalibrationDataResult, Table) {
    struct Case {
        const char* result;
        const char* error;
        CalibrationDataTypeEnum type;  // after a float 9.5 was read
    };
    // Only exact lower-case type names with a well-typed value are applied. "FLOAT", a numeric
    // type, an array under data and an absent data key all return without error and keep the float
    // 9.5. A float value of true or null is also skipped silently, whereas the integer 1 throws. A
    // row that throws keeps the type FLOAT from the preload.
    const Case cases[] = {
        {R"({"data": {"type": "float", "value": 1.5}})", "", CalibrationDataTypeEnum::FLOAT},
        {R"({"data": {"type": "float", "value": 1}})", "35", CalibrationDataTypeEnum::FLOAT},
        {R"({"data": {"type": "FLOAT", "value": 1.5}})", "", CalibrationDataTypeEnum::FLOAT},
        {R"({"data": {"type": "float", "value": true}})", "", CalibrationDataTypeEnum::FLOAT},
        {R"({"data": {"type": "float", "value": null}})", "", CalibrationDataTypeEnum::FLOAT},
        {R"({"data": {"type": 1, "value": 1.5}})", "", CalibrationDataTypeEnum::FLOAT},
        {R"({"data": [1]})", "", CalibrationDataTypeEnum::FLOAT},
        {R"({})", "", CalibrationDataTypeEnum::FLOAT},
        {R"({"data": {"type": "float_vector", "value": [1, 2.5]}})", "", CalibrationDataTypeEnum::FLOAT_VECTOR},
        {R"({"data": {"type": "float_vector", "value": 1.5}})", "30", CalibrationDataTypeEnum::FLOAT},
        {R"({"data": {"type": "float_vector", "value": [1, "2"]}})", "26", CalibrationDataTypeEnum::FLOAT},
        {R"({"data": {"type": "spectra", "value": {"1e3": {"real": 1.0, "imag": 2.0}}}})", "",
         CalibrationDataTypeEnum::SPECTRA},
        {R"({"data": {"type": "spectra", "value": {"x": {"real": 1.0, "imag": 2.0}}}})", "invalid stod argument",
         CalibrationDataTypeEnum::FLOAT},
        {R"({"data": {"type": "spectra", "value": [1]}})", "31", CalibrationDataTypeEnum::FLOAT},
        {R"({"data": {"type": "string", "value": "abc\u0000def"}})", "", CalibrationDataTypeEnum::STRING},
        {R"({"data": {"type": "string", "value": 5}})", "32", CalibrationDataTypeEnum::FLOAT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.result);
        GetCalibrationDataJob job;
        // A fresh job reports NaN and UNDEFINED before any extraction.
        EXPECT_TRUE(std::isnan(job.getFloatData()));
        EXPECT_EQ(job.getCalibrationDataType(), CalibrationDataTypeEnum::UNDEFINED);
        ASSERT_EQ(extractionError(job, R"({"data": {"type": "float", "value": 9.5}})"), "");
        EXPECT_EQ(extractionError(job, c.result), c.error);
        EXPECT_EQ(job.getCalibrationDataType(), c.type);
        // Type and value move together: a float stays 9.5 unless a float replaced it.
        if (std::string(c.result) == R"({"data": {"type": "float", "value": 1.5}})") {
            EXPECT_EQ(job.getFloatData(), 1.5);
        } else {
            EXPECT_EQ(job.getFloatData(), 9.5);
        }
        if (c.type == CalibrationDataTypeEnum::FLOAT_VECTOR) EXPECT_EQ(job.getFloatVectorData(), (std::vector<double>{1.0, 2.5}));
        if (c.type == CalibrationDataTypeEnum::SPECTRA) EXPECT_EQ(job.getSpectraData().at(1000.0), std::complex<double>(1.0, 2.0));
        if (c.type == CalibrationDataTypeEnum::STRING) EXPECT_EQ(job.getStringData(), "abc");
    }
}

TEST(GetCalibrationDataResult, ReadWhileAnotherThreadExtracts) {
    // The job's result is written on the thread that runs the job and may be read on another.
    GetCalibrationDataJob job;
    const std::string results[] = {R"({"data": {"type": "float", "value": 2.5}})",
                                   R"({"data": {"type": "float_vector", "value": [1, 2]}})",
                                   R"({"data": {"type": "string", "value": "abc"}})",
                                   R"({"data": {"type": "spectra", "value": {"1e3": {"real": 1.0, "imag": 2.0}}}})"};
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < 2000; ++i) job.extractJobResult(doneWith(results[i % 4]));
        done = true;
    });
    int reads = 0;
    // The loop reads at least once, even if the writer has already finished.
    while (!done.load() || reads == 0) {
        const double value = job.getFloatData();
        // Each getter must show either its default or the single value that kind is written with,
        // so a mixed or partial value fails.
        EXPECT_TRUE(std::isnan(value) || value == 2.5) << value;
        const auto vector = job.getFloatVectorData();
        EXPECT_TRUE(vector.empty() || vector == (std::vector<double>{1.0, 2.0}));
        const std::string text = job.getStringData();
        EXPECT_TRUE(text.empty() || text == "abc") << text;
        EXPECT_LE(job.getSpectraData().size(), 1u);
        (void)job.getCalibrationDataType();
        ++reads;
    }
    writer.join();
    // The last of the 2000 extractions uses index 1999 % 4 = 3, the spectra result. The float 2.5
    // written earlier stays because only a float result replaces it.
    EXPECT_EQ(job.getCalibrationDataType(), CalibrationDataTypeEnum::SPECTRA);
    EXPECT_EQ(job.getFloatData(), 2.5);
}

TEST(FilterUsageMatrixResult, Table) {
    struct Case {
        const char* result;
        const char* error;
        std::size_t pairs;  // after a matrix of one pair
    };
    // Rows start from the one pair (5, 6), so a count of 1 after an error means the old matrix was
    // kept. Each pair must be exactly two non-negative integral numbers: 1.0 is accepted, while
    // 1.5 and -1 are not. A missing matrix key throws, while the non-object result 7 returns
    // without error.
    const Case cases[] = {
        {R"({"matrix": [[1, 2], [3, 4]]})", "", 2},
        {R"({"matrix": [[1.0, 2]]})", "", 1},
        {R"({"matrix": []})", "", 0},
        {R"({"matrix": [[1, 2, 3]]})", "37", 1},
        {R"({"matrix": [[-1, 2]]})", "27", 1},
        {R"({"matrix": [[1.5, 2]]})", "27", 1},
        {R"({"matrix": [[1, "2"]]})", "26", 1},
        {R"({"matrix": [3]})", "30", 1},
        {R"({"matrix": 3})", "30", 1},
        {R"({})", "37", 1},
        {"7", "", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.result);
        GetFilterUsageMatrixJob job;
        ASSERT_EQ(extractionError(job, R"({"matrix": [[5, 6]]})"), "");
        EXPECT_EQ(extractionError(job, c.result), c.error);
        EXPECT_EQ(job.getJobResult().matrix.size(), c.pairs);
    }
    GetFilterUsageMatrixJob job;
    ASSERT_EQ(extractionError(job, R"({"matrix": [[1, 2], [3, 4]]})"), "");
    // Pairs keep their order and element order as 64-bit unsigned values.
    EXPECT_EQ(job.getJobResult().matrix[1], (std::pair<std::uint64_t, std::uint64_t>{3, 4}));
}

TEST(MeshJsonFileResult, Table) {
    // Encoding "abc" with base64Encode checks the encoder against the decoder in the first row.
    const std::string three = base64Encode(std::string_view("abc"));
    struct Case {
        std::string result;
        std::string error;
        std::string bytes;  // after "xyz" was read
    };
    const std::string prefix = "Failed to decode file content: ";
    // Rows start from the content that the struct comment says reads as "xyz". Padding may be
    // absent or doubled, inner spaces and newlines are skipped, and empty content gives no bytes.
    // A character outside the alphabet or a lone final character fails. Errors arrive as text with
    // the fixed prefix and keep "xyz", and an array result is ignored.
    const Case cases[] = {
        {R"({"file": {"content": ")" + three + R"("}})", "", "abc"},
        {R"({"file": {"content": "YWI="}})", "", "ab"},
        {R"({"file": {"content": "YWI"}})", "", "ab"},
        {R"({"file": {"content": "YW Jj\nZA=="}})", "", "abcd"},
        {R"({"file": {"content": "YWJj="}})", "", "abc"},
        {R"({"file": {"content": "YWI=="}})", "", "ab"},
        {R"({"file": {"content": ""}})", "", ""},
        {R"({"file": {"content": "YW*j"}})", prefix + "invalid base64 content", "xyz"},
        {R"({"file": {"content": "Y"}})", prefix + "invalid base64 content", "xyz"},
        {R"({"file": {"content": 5}})", prefix + "No valid 'content' field found in file object", "xyz"},
        {R"({"file": "x"})", prefix + "No valid 'file' object found", "xyz"},
        {R"({})", prefix + "No valid 'file' object found", "xyz"},
        {"[]", "", "xyz"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.result);
        GetMeshJsonFileJob job;
        ASSERT_EQ(extractionError(job, R"({"file": {"content": "eHl6"}})"), "");
        EXPECT_EQ(extractionError(job, c.result), c.error);
        const auto bytes = job.getJobResult();
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()), c.bytes);
    }
}

}  // namespace
}  // namespace quavel
