#pragma once

#include "quavel_json_common/json_common/logging/error_object.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace quavel {

// One device setting: a typed value and the outcome of its last "/settings/set". The tag always
// matches the held alternative (tag = index + 1); UNINITIALIZED holds the boolean false.
class Setting {
public:
    enum class Type : std::int32_t { UNINITIALIZED = 0, BOOL = 1, INT = 2, DOUBLE = 3, STRING = 4 };
    using Value = std::variant<bool, std::int32_t, double, std::string>;

    Setting() = default;
    explicit Setting(bool value) : type_(Type::BOOL), value_(std::in_place_index<0>, value) {}
    explicit Setting(std::int32_t value) : type_(Type::INT), value_(std::in_place_index<1>, value) {}
    explicit Setting(double value) : type_(Type::DOUBLE), value_(std::in_place_index<2>, value) {}
    explicit Setting(std::string_view value) : type_(Type::STRING), value_(std::in_place_index<3>, value) {}
    explicit Setting(const char* value) : Setting(std::string_view(value)) {}

    Setting& assignBool(bool value);
    Setting& assignInt(std::int32_t value);
    Setting& assignDouble(double value);
    Setting& assignString(std::string_view value);

    Type getType() const noexcept { return type_; }

    // Each checks the held alternative and throws std::bad_variant_access on another one.
    bool getBoolValue() const { return std::get<0>(value_); }
    std::int32_t getIntValue() const { return std::get<1>(value_); }
    double getDoubleValue() const { return std::get<2>(value_); }
    std::string getStringValue() const { return std::get<3>(value_); }

    bool successfullyUpdated() const noexcept { return successfullyUpdated_; }
    void setSuccessfullyUpdated(bool updated) noexcept { successfullyUpdated_ = updated; }

    // The default error object when no reason is stored.
    ErrorObject getUpdateFailureReason() const;
    bool hasUpdateFailureReason() const noexcept { return updateFailureReason_.has_value(); }
    void setUpdateFailureReason(ErrorObject reason) { updateFailureReason_ = std::move(reason); }

private:
    Type type_ = Type::UNINITIALIZED;
    Value value_{std::in_place_index<0>, false};
    bool successfullyUpdated_ = false;
    std::optional<ErrorObject> updateFailureReason_;
};

}  // namespace quavel
