/*
 * Declares the calibration kinds and calibration data kinds with fixed 32-bit values and their
 * Boost.Describe descriptions. enumName and enumFromName visit enumerators in description order,
 * not numeric order.
 */
#pragma once

#include "quavel_json_common/json_common/enum_names.hpp"

#include <cstdint>
#include <string>

namespace quavel {

// The numeric values are set explicitly and differ from the described order, so neither list can
// be reordered to match the other without changing what a stored number means.
enum class CalibrationTypesEnum : std::int32_t {
    DUMP = 0,
    LOAD = 1,
    DC = 2,
    MAIN_SHUNTS_DC = 3,
    EXTERNAL_POTENTIOSTAT_DC = 4,
    FILTER = 5,
    GAIN = 6,
    VEX_FILTER = 7,
    VEX_GAIN = 8,
    VEX4_FILTER = 9,
    VEX4_GAIN = 10,
    VEX4_DC_GAIN = 11,
    VOLTAGE_RANGE = 12,
    SHUNT_OPEN = 13,
    SHUNT_LOAD = 14,
    SHUNT_SHORT = 15,
    SHUNT_REFERENCE = 16,
    MAIN_VOLTAGE_RANGE = 17,
    MAIN_SHUNT_OPEN = 18,
    MAIN_SHUNT_LOAD = 19,
    MAIN_SHUNT_SHORT = 20,
    REFERENCE_ADC = 21,
};
// DC first: it is the calibration users reach for, and the order users see.
BOOST_DESCRIBE_ENUM(CalibrationTypesEnum, DC, MAIN_SHUNTS_DC, EXTERNAL_POTENTIOSTAT_DC, DUMP, LOAD, FILTER, GAIN,
                    VEX_FILTER, VEX_GAIN, VEX4_FILTER, VEX4_GAIN, VEX4_DC_GAIN, VOLTAGE_RANGE, SHUNT_OPEN,
                    SHUNT_LOAD, SHUNT_SHORT, SHUNT_REFERENCE, MAIN_VOLTAGE_RANGE, MAIN_SHUNT_OPEN, MAIN_SHUNT_LOAD,
                    MAIN_SHUNT_SHORT, REFERENCE_ADC)

// The "calibration_type" text; DC and any unlisted value give "dc".
std::string calibrationTypeToString(CalibrationTypesEnum type);

// UNDEFINED is 0, the value a zero-initialised enum holds, and calibrationDataTypeToString maps it
// to empty text.
enum class CalibrationDataTypeEnum : std::int32_t { UNDEFINED = 0, FLOAT = 1, FLOAT_VECTOR = 2, SPECTRA = 3, STRING = 4 };
BOOST_DESCRIBE_ENUM(CalibrationDataTypeEnum, UNDEFINED, FLOAT, FLOAT_VECTOR, SPECTRA, STRING)

}  // namespace quavel
