#pragma once

#include <boost/system/error_code.hpp>

#include <type_traits>

namespace quavel {

// Conversion failures of the described-structure readers. The numbers and messages are
// what callers and the device tools have always seen; Boost 1.81's own json::error numbers
// these differently, hence a category of our own.
enum class JsonConversionError {
    exception = 16,
    not_number = 26,
    not_exact = 27,
    not_null = 28,
    not_bool = 29,
    not_array = 30,
    not_object = 31,
    not_string = 32,
    not_double = 35,
    size_mismatch = 37,
    exhausted_variants = 38,
    unknown_name = 39,
    out_of_range = 40,  // a required key that a lookup did not find
};

const boost::system::error_category& jsonConversionCategory() noexcept;

inline boost::system::error_code make_error_code(JsonConversionError e) noexcept {
    return {static_cast<int>(e), jsonConversionCategory()};
}

}  // namespace quavel

template <>
struct boost::system::is_error_code_enum<quavel::JsonConversionError> : std::true_type {};
