/*
 * Fixed names for dataset tracks and for the units shown with them, as compile-time string views.
 * TrackNames holds the keys under which a track is stored and found, so changing one of these
 * texts stops it from matching tracks stored under the old text. UnitNames mostly uses the same
 * member names, so the unit for a track is reached through the same identifier in the other
 * namespace. It has no entry for DC or AMPLITUDE, and it gives phase and filter units under
 * PHASE_RAD, FILTER and FILTER_HZ.
 */
#pragma once

#include <string_view>

namespace quavel {

// Names under which dataset tracks are stored and looked up ("bandwith" is the stored spelling).
namespace TrackNames {
// inline constexpr gives one definition shared by every translation unit that includes this
// header, and string_view keeps each name usable in constant expressions.
inline constexpr std::string_view TIME = "time";
inline constexpr std::string_view VOLTAGE = "voltage";
inline constexpr std::string_view CURRENT = "current";
inline constexpr std::string_view FREQUENCY = "frequency";
inline constexpr std::string_view PERIODS = "periods";
// The vertical bars are part of the stored key text, not display formatting.
inline constexpr std::string_view IMPEDANCE_ABSOLUTE = "|impedance|";
inline constexpr std::string_view PHASE = "phase";
inline constexpr std::string_view IMPEDANCE_ERROR = "impedance error";
inline constexpr std::string_view PHASE_ERROR = "phase error";
inline constexpr std::string_view IMPEDANCE_DRIFT = "impedance drift";
inline constexpr std::string_view PHASE_DRIFT = "phase drift";
inline constexpr std::string_view DC = "dc";
inline constexpr std::string_view AMPLITUDE = "amplitude";
inline constexpr std::string_view GAIN = "gain";
inline constexpr std::string_view FILTER = "filter";
inline constexpr std::string_view THD = "thd";
inline constexpr std::string_view DRIFT = "drift";
inline constexpr std::string_view SHUNT = "shunt";
inline constexpr std::string_view BANDWITH = "bandwith";
inline constexpr std::string_view WAVE_ID = "wave_id";
inline constexpr std::string_view WAVE_SIZE = "wave_size";
}  // namespace TrackNames

namespace UnitNames {
inline constexpr std::string_view TIME = "s";
inline constexpr std::string_view VOLTAGE = "V";
inline constexpr std::string_view CURRENT = "A";
inline constexpr std::string_view FREQUENCY = "Hz";
inline constexpr std::string_view PERIODS = "";
inline constexpr std::string_view IMPEDANCE_ABSOLUTE = "\xE2\x84\xA6";  // U+2126 OHM SIGN
inline constexpr std::string_view PHASE_RAD = "rad";
inline constexpr std::string_view IMPEDANCE_ERROR = "";
inline constexpr std::string_view PHASE_ERROR = "";
inline constexpr std::string_view IMPEDANCE_DRIFT = "";
inline constexpr std::string_view PHASE_DRIFT = "";
inline constexpr std::string_view GAIN = "";
inline constexpr std::string_view FILTER = "";
inline constexpr std::string_view FILTER_HZ = "Hz";
inline constexpr std::string_view THD = "%";
// Drift is counted per period, not per second.
inline constexpr std::string_view DRIFT = "1/period";
inline constexpr std::string_view SHUNT = "";
inline constexpr std::string_view BANDWITH = "";
inline constexpr std::string_view WAVE_ID = "";
inline constexpr std::string_view WAVE_SIZE = "";
}  // namespace UnitNames

}  // namespace quavel
