#pragma once

#include "quavel_json_common/json_common/configuration/setting.hpp"

#include <boost/json/object.hpp>

#include <string>
#include <string_view>
#include <unordered_map>

namespace quavel {

// Device settings by name; the iteration order carries no meaning.
class SettingsSet {
public:
    using Map = std::unordered_map<std::string, Setting>;

    // Inserts an UNINITIALIZED setting when the name is new.
    Setting& operator[](std::string_view name);

    // True for an empty set.
    bool allSuccessfullyUpdated() const noexcept;

    Map::iterator begin() noexcept { return settings_.begin(); }
    Map::iterator end() noexcept { return settings_.end(); }
    Map::const_iterator begin() const noexcept { return settings_.begin(); }
    Map::const_iterator end() const noexcept { return settings_.end(); }
    std::size_t size() const noexcept { return settings_.size(); }

private:
    Map settings_;
};

// The "settings" member of "/settings/set": one member per setting by its type; UNINITIALIZED
// settings are left out, the update outcome is never written.
boost::json::object settingsToJson(const SettingsSet& settings);

// The "settings" member of a "/settings/get" reply. Members of kinds that carry no setting
// (null, arrays, objects, integers beyond the signed 64-bit range) are skipped.
SettingsSet settingsFromJson(const boost::json::object& settings);

// Records the per-setting outcome of a "/settings/set" reply in the set that was sent.
void updateSettingsVector(const boost::json::object& reply, SettingsSet& settings);

}  // namespace quavel
