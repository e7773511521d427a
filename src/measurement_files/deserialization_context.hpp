#pragma once

// The state shared by the element readers of one import.

#include "measurement_files/quavel_file_info.hpp"
#include "quavel_json_common/json_common/logging/error_object.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

namespace quavel::QXml {

// Readers report problems here and return an empty result; the first report wins so that the
// innermost reader's reason reaches the caller.
struct DeserializationContext {
    QuavelFileInfo file_info;
    std::uint64_t format_version = XmlFormatVersion::CURRENT;
    std::optional<ErrorObject> error;

    void reportError(std::string_view message);
    bool hasError() const noexcept { return error.has_value(); }
    // The recorded error (the context then holds none), or the default "no error" object.
    ErrorObject takeError();
};

}  // namespace quavel::QXml
