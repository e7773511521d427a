/*
 * Checks the text names of calibration types: each of the 22 numbered enumerators maps to its
 * lower-case wire text, any other value falls back to "dc", and the upper-case enumerator names
 * read back and write out case-sensitively. It also pins the numbers and names of the calibration
 * data types.
 */
#include "quavel_json_common/json_common/job_parameters/calibration_types.hpp"

#include <gtest/gtest.h>

#include <cstdint>

namespace quavel {
namespace {

TEST(CalibrationTypes, EveryEnumeratorHasItsWireText) {
    struct Case {
        std::int32_t value;
        const char* text;
    };
    // The values 0 to 21 are cast from plain integers, so the test also fixes each enumerator's
    // number and not only its text.
    const Case cases[] = {
        {0, "dump"},
        {1, "load"},
        {2, "dc"},
        {3, "main_shunts_dc"},
        {4, "external_potentiostat_dc"},
        {5, "filter"},
        {6, "gain"},
        {7, "vex_filter"},
        {8, "vex_gain"},
        {9, "vex4_filter"},
        {10, "vex4_gain"},
        {11, "vex4_dc_gain"},
        {12, "voltage_range"},
        {13, "shunt_open"},
        {14, "shunt_load"},
        {15, "shunt_short"},
        {16, "shunt_reference"},
        {17, "main_voltage_range"},
        {18, "main_shunt_open"},
        {19, "main_shunt_load"},
        {20, "main_shunt_short"},
        {21, "reference_adc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(calibrationTypeToString(static_cast<CalibrationTypesEnum>(c.value)), c.text);
    }
    // Naming the last enumerators directly ties the numeric table to the enumeration itself.
    EXPECT_EQ(calibrationTypeToString(CalibrationTypesEnum::VEX4_DC_GAIN), "vex4_dc_gain");
    EXPECT_EQ(calibrationTypeToString(CalibrationTypesEnum::REFERENCE_ADC), "reference_adc");
}

TEST(CalibrationTypes, ValuesOutsideTheEnumerationGiveDc) {
    // The extremes and the values just past 21 are all expected to take the same fallback as a
    // valid "dc" type.
    for (std::int32_t value : {-1, 22, 23, 100, INT32_MIN, INT32_MAX}) {
        SCOPED_TRACE(value);
        EXPECT_EQ(calibrationTypeToString(static_cast<CalibrationTypesEnum>(value)), "dc");
    }
}

TEST(CalibrationTypes, NamesReadBackCaseSensitively) {
    CalibrationTypesEnum type = CalibrationTypesEnum::DUMP;
    EXPECT_TRUE(enumFromName("VEX4_GAIN", type));
    EXPECT_EQ(type, CalibrationTypesEnum::VEX4_GAIN);
    // The failed lookup of the lower-case wire text must leave the earlier result in the output
    // argument untouched.
    EXPECT_FALSE(enumFromName("vex4_gain", type));
    EXPECT_EQ(type, CalibrationTypesEnum::VEX4_GAIN);
    EXPECT_STREQ(enumName(CalibrationTypesEnum::MAIN_SHUNTS_DC), "MAIN_SHUNTS_DC");
    // 22 is one past the last enumerator, so enumName has no name to give and returns a null
    // pointer.
    EXPECT_EQ(enumName(static_cast<CalibrationTypesEnum>(22)), nullptr);
}

TEST(CalibrationTypes, DataTypeNames) {
    struct Case {
        CalibrationDataTypeEnum type;
        std::int32_t value;
        const char* name;
    };
    const Case cases[] = {
        {CalibrationDataTypeEnum::UNDEFINED, 0, "UNDEFINED"}, {CalibrationDataTypeEnum::FLOAT, 1, "FLOAT"},
        {CalibrationDataTypeEnum::FLOAT_VECTOR, 2, "FLOAT_VECTOR"}, {CalibrationDataTypeEnum::SPECTRA, 3, "SPECTRA"},
        {CalibrationDataTypeEnum::STRING, 4, "STRING"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(static_cast<std::int32_t>(c.type), c.value);
        EXPECT_STREQ(enumName(c.type), c.name);
    }
}

}  // namespace
}  // namespace quavel
