#pragma once

#include "quavel_json_common/json_common/enum_names.hpp"

#include <cstdint>

namespace quavel {

enum class QuavelLinkConnectionStatusEnum : std::int32_t { DISCONNECTED = 0, CONNECTED = 1 };
BOOST_DESCRIBE_ENUM(QuavelLinkConnectionStatusEnum, DISCONNECTED, CONNECTED)

// Single bits, combined by OR into the link's flags; a flag counts as set when all its bits are.
namespace QuavelLinkConnectionFlags {
inline constexpr std::uint32_t NONE = 0;
inline constexpr std::uint32_t USE_SSL = 1;
inline constexpr std::uint32_t SKIP_SSL_CERT_VALIDATION = 2;
inline constexpr std::uint32_t SKIP_SSL_HOSTNAME_MATCHING = 4;
inline constexpr std::uint32_t SSL_DO_NOT_USE_SYSTEM_CAS = 8;
inline constexpr std::uint32_t IGNORE_PROTOCOL_MISMATCH = 16;
inline constexpr std::uint32_t SSL_VERIFY_CUSTOM_HOSTNAME = 32;
}  // namespace QuavelLinkConnectionFlags

constexpr bool hasFlag(std::uint32_t flags, std::uint32_t flag) noexcept {
    return (flags & flag) == flag;
}

}  // namespace quavel
