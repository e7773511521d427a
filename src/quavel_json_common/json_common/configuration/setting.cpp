/*
 * Setters that replace the held variant alternative and move the type tag along with it. Each
 * returns the setting, so calls can be chained after SettingsSet::operator[].
 */
#include "quavel_json_common/json_common/configuration/setting.hpp"

namespace quavel {

Setting& Setting::assignBool(bool value) {
    // emplace by index fixes the alternative even for arguments that convert to several
    // alternatives.
    value_.emplace<0>(value);
    type_ = Type::BOOL;
    return *this;
}

Setting& Setting::assignInt(std::int32_t value) {
    value_.emplace<1>(value);
    type_ = Type::INT;
    return *this;
}

Setting& Setting::assignDouble(double value) {
    value_.emplace<2>(value);
    type_ = Type::DOUBLE;
    return *this;
}

Setting& Setting::assignString(std::string_view value) {
    value_.emplace<3>(value);
    type_ = Type::STRING;
    return *this;
}

ErrorObject Setting::getUpdateFailureReason() const {
    return updateFailureReason_ ? *updateFailureReason_ : ErrorObject();
}

}  // namespace quavel
