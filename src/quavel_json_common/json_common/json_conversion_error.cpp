/*
 * Supplies the error_category behind JsonConversionError codes. make_error_code pairs each
 * enumerator with the single category returned here, and both message overloads share one lookup,
 * so the string and buffer forms always give the same text.
 */
#include "quavel_json_common/json_common/json_conversion_error.hpp"

#include <string>

namespace quavel {

namespace {

class JsonConversionCategory final : public boost::system::error_category {
public:
    const char* name() const noexcept override { return "boost.json"; }

    std::string message(int ev) const override { return describe(ev); }

    // The buffer is unused because every text is a string literal that outlives the call.
    char const* message(int ev, char*, std::size_t) const noexcept override { return describe(ev); }

private:
    static const char* describe(int ev) noexcept {
        // The int is cast back to the enumeration; a value matching no enumerator, e.g. 17, falls
        // through the switch to "unknown error".
        switch (static_cast<JsonConversionError>(ev)) {
        case JsonConversionError::exception: return "got exception";
        case JsonConversionError::not_number: return "not a number";
        case JsonConversionError::not_exact: return "not exact";
        case JsonConversionError::not_null: return "value is not null";
        case JsonConversionError::not_bool: return "value is not boolean";
        case JsonConversionError::not_array: return "value is not an array";
        case JsonConversionError::not_object: return "value is not an object";
        case JsonConversionError::not_string: return "value is not a string";
        case JsonConversionError::not_double: return "value is not a double";
        case JsonConversionError::size_mismatch: return "source composite size does not match target size";
        case JsonConversionError::exhausted_variants: return "exhausted all variants";
        case JsonConversionError::unknown_name: return "unknown name";
        case JsonConversionError::out_of_range: return "out of range";
        }
        return "unknown error";
    }
};

}  // namespace

const boost::system::error_category& jsonConversionCategory() noexcept {
    // A function-local static is built once, thread-safely, so every code of this kind refers to
    // the same category object and compares equal by category.
    static const JsonConversionCategory category;
    return category;
}

}  // namespace quavel
