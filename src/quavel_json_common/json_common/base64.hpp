#pragma once

// Base64 with the standard alphabet (RFC 4648), as resource data travels in JSON.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quavel {

// Full groups of four characters, the last one padded with "=".
std::string base64Encode(std::span<const std::uint8_t> bytes);
std::string base64Encode(std::string_view bytes);

// Appends the decoded bytes to `out`. Line breaks and white space are skipped anywhere; padding
// is optional, but after the first "=" only "=" and white space may follow, and there must be
// enough of them to complete a group of two or three characters. Any other character outside the alphabet, or a final group of a single
// character, makes the text invalid: then false is returned and `out` is left as it was, so a
// truncated decode never passes for the whole content.
bool base64DecodeAppend(std::string_view text, std::vector<std::uint8_t>& out);

// The decoded bytes, or nothing when the text is invalid (see base64DecodeAppend).
std::optional<std::vector<std::uint8_t>> base64Decode(std::string_view text);

// Upper bound of the bytes that `characters` base64 characters decode to.
constexpr std::size_t base64DecodedSizeBound(std::size_t characters) noexcept {
    return characters / 4 * 3 + 2;
}

}  // namespace quavel
