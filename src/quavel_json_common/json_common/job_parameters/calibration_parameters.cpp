/*
 * Converts calibration parameters, spectra and filter usage matrices to and from Boost.JSON
 * values. Writing builds objects directly. Reading checks each JSON shape and throws
 * boost::system::system_error with a JsonConversionError code on a mismatch. Spectrum keys go
 * through a locale-independent parser modelled on std::stod, which throws the standard exceptions
 * instead.
 */
#include "quavel_json_common/json_common/job_parameters/calibration_parameters.hpp"
#include "quavel_json_common/json_common/job_parameters/eis_parameters.hpp"

#include <boost/json/object.hpp>
#include <boost/system/system_error.hpp>
#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <stdexcept>
#include <string_view>
#include <system_error>

namespace quavel {

namespace {

// Turns a shape fault into a thrown boost::system::system_error so that every reader here reports
// it the same way; it never returns.
[[noreturn]] void raise(JsonConversionError e) { throw boost::system::system_error(make_error_code(e)); }

// std::stod's prefix rule without the C library: a locale with a decimal comma reads the same.
double frequencyFromKey(std::string_view text) {
    // These are the characters isspace accepts in the C locale. An all-blank key becomes empty and
    // is rejected below with invalid_argument.
    const auto first = text.find_first_not_of(" \t\n\v\f\r");
    text = first == std::string_view::npos ? std::string_view() : text.substr(first);
    bool negative = false;
    // from_chars accepts no leading '+', so one sign of either kind is removed here and applied to
    // the result at the end; for example "-1e3" gives -1000.
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
        // A second sign is no number.
        if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
            throw std::invalid_argument("invalid stod argument");
        }
    }
    auto format = std::chars_format::general;
    // A "0x" prefix counts only when a hex digit or point follows. So "0x1p4" reads in hex mode as
    // 16, while "0xg" stays in general mode and reads just the leading 0.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        const char c = text[2];
        const bool hexDigit = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '.';
        if (hexDigit) {
            text.remove_prefix(2);
            format = std::chars_format::hex;
        }
    }
    double value = 0.0;
    // The parse may stop early: "12abc" gives 12, which is the prefix rule. Only a parse that
    // consumes nothing is rejected.
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value, format);
    if (result.ec == std::errc::result_out_of_range) {
        throw std::out_of_range("stod argument out of range");
    }
    if (result.ec != std::errc() || result.ptr == text.data() || std::isnan(value)) {
        // A NaN frequency would break the map's ordering.
        throw std::invalid_argument("invalid stod argument");
    }
    // "inf" and "infinity" read as infinity: the spectrum writer writes infinite frequencies so.
    return negative ? -value : value;
}

}  // namespace

// UNDEFINED, and any value not listed, leaves the switch and gives an empty string.
std::string calibrationDataTypeToString(CalibrationDataTypeEnum type) {
    switch (type) {
    case CalibrationDataTypeEnum::FLOAT: return "float";
    case CalibrationDataTypeEnum::FLOAT_VECTOR: return "float_vector";
    case CalibrationDataTypeEnum::SPECTRA: return "spectra";
    case CalibrationDataTypeEnum::STRING: return "string";
    case CalibrationDataTypeEnum::UNDEFINED: break;
    }
    return {};
}

// Any other data_type text, for example "int", still writes "type" but no "value". Only the member
// that data_type names is written.
void tag_invoke(boost::json::value_from_tag, boost::json::value& jv, const SetCalibrationDataParameters& p) {
    boost::json::object data;
    data["type"] = p.data_type;
    if (p.data_type == "float") {
        data["value"] = p.float_data;
    } else if (p.data_type == "float_vector") {
        data["value"] = writeJson(p.float_vector_data);
    } else if (p.data_type == "spectra") {
        data["value"] = spectrumToJson(p.spectra_data);
    } else if (p.data_type == "string") {
        data["value"] = p.string_data;
    }
    boost::json::object object;
    object["calibration_type"] = p.calibration_type;
    object["calibration_path"] = p.calibration_path;
    object["indexes"] = writeJson(p.indexes);
    object["data"] = std::move(data);
    jv = std::move(object);
}

boost::json::value spectrumToJson(const CalibrationSpectrum& spectrum) {
    boost::json::object object;
    for (const auto& [frequency, value] : spectrum) {
        boost::json::object point;
        point["real"] = value.real();
        point["imag"] = value.imag();
        // Frequencies equal to 16 digits share a key: the later one's value wins, the place stays.
        object[fmt::format("{:.15e}", frequency)] = std::move(point);
    }
    return object;
}

// insert_or_assign lets a later key that reads to the same frequency overwrite the earlier value,
// as with "1e3" followed by "1000". Any bad key or value aborts the whole read, and no partial
// spectrum is returned.
CalibrationSpectrum spectrumFromJson(const boost::json::value& jv) {
    const auto* object = jv.if_object();
    if (object == nullptr) raise(JsonConversionError::not_object);
    CalibrationSpectrum spectrum;
    for (const auto& member : *object) {
        const double frequency = frequencyFromKey(std::string_view(member.key().data(), member.key().size()));
        spectrum.insert_or_assign(frequency, tag_invoke(boost::json::value_to_tag<std::complex<double>>{}, member.value()));
    }
    return spectrum;
}

// A missing "matrix" is reported as size_mismatch and a non-array as not_array. Each row must be a
// two-element array, and the error code from json_detail::readInteger for either element is thrown
// unchanged.
FilterUsageMatrix tag_invoke(boost::json::value_to_tag<FilterUsageMatrix>, const boost::json::value& jv) {
    const auto* object = jv.if_object();
    if (object == nullptr) raise(JsonConversionError::not_object);
    const auto* matrix = object->if_contains("matrix");
    if (matrix == nullptr) raise(JsonConversionError::size_mismatch);
    const auto* rows = matrix->if_array();
    if (rows == nullptr) raise(JsonConversionError::not_array);
    FilterUsageMatrix result;
    result.matrix.reserve(rows->size());
    for (const auto& row : *rows) {
        const auto* pair = row.if_array();
        if (pair == nullptr) raise(JsonConversionError::not_array);
        if (pair->size() != 2) raise(JsonConversionError::size_mismatch);
        std::uint64_t first = 0;
        std::uint64_t second = 0;
        if (auto ec = json_detail::readInteger((*pair)[0], first)) throw boost::system::system_error(ec);
        if (auto ec = json_detail::readInteger((*pair)[1], second)) throw boost::system::system_error(ec);
        result.matrix.emplace_back(first, second);
    }
    return result;
}

}  // namespace quavel
