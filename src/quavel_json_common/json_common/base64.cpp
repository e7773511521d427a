/*
 * Converts bytes to and from standard-alphabet base64 text. Encoding walks the input in 3-byte
 * groups and emits four characters for each, padding the last group with "=". Decoding looks each
 * character up in a 256-entry class table built at compile time, gathers 6-bit values into 24-bit
 * groups, and checks the leftover group and the padding at the end. base64Decode is
 * base64DecodeAppend into a fresh vector, so both share one validation path.
 */
#include "quavel_json_common/json_common/base64.hpp"

#include <algorithm>
#include <array>

namespace quavel {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// These marker classes share the decode table with the 6-bit values 0..63, and all three lie above
// 63, so none can be mistaken for data.
constexpr std::uint8_t kInvalid = 0xFF;
constexpr std::uint8_t kSpace = 0xFE;
constexpr std::uint8_t kPad = 0xFD;

constexpr std::array<std::uint8_t, 256> makeDecodeTable() {
    std::array<std::uint8_t, 256> table{};
    for (auto& entry : table) entry = kInvalid;
    for (std::uint8_t i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = i;
    for (unsigned char c : {' ', '\t', '\r', '\n', '\v', '\f'}) table[c] = kSpace;
    table[static_cast<unsigned char>('=')] = kPad;
    return table;
}

constexpr std::array<std::uint8_t, 256> kDecode = makeDecodeTable();

}  // namespace

std::string base64Encode(std::span<const std::uint8_t> bytes) {
    std::string text;
    // Four characters are reserved for each started group of three bytes: 5 bytes give (5 + 2) / 3
    // * 4 = 8 characters.
    text.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t group = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        text.push_back(kAlphabet[(group >> 18) & 0x3F]);
        text.push_back(kAlphabet[(group >> 12) & 0x3F]);
        text.push_back(kAlphabet[(group >> 6) & 0x3F]);
        text.push_back(kAlphabet[group & 0x3F]);
    }
    // rest is 0, 1 or 2. One leftover byte yields two characters plus "==", and two bytes yield
    // three characters plus "=", so "M" encodes to "TQ==".
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        std::uint32_t group = std::uint32_t{bytes[i]} << 16;
        if (rest == 2) group |= std::uint32_t{bytes[i + 1]} << 8;
        text.push_back(kAlphabet[(group >> 18) & 0x3F]);
        text.push_back(kAlphabet[(group >> 12) & 0x3F]);
        text.push_back(rest == 2 ? kAlphabet[(group >> 6) & 0x3F] : '=');
        text.push_back('=');
    }
    return text;
}

std::string base64Encode(std::string_view bytes) {
    return base64Encode(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

bool base64DecodeAppend(std::string_view text, std::vector<std::uint8_t>& out) {
    const std::size_t before = out.size();
    // Geometric growth: an exact reservation would copy the whole buffer on every append.
    const std::size_t needed = before + base64DecodedSizeBound(text.size());
    if (needed > out.capacity()) {
        // Doubling is guarded because 2 * capacity would overflow once capacity exceeds half of
        // max_size; past that point the target is max_size itself.
        const std::size_t doubled = out.capacity() <= out.max_size() / 2 ? 2 * out.capacity() : out.max_size();
        out.reserve(std::max(needed, doubled));
    }
    std::uint32_t group = 0;
    int inGroup = 0;  // characters of the current group read so far
    int padding = 0;
    for (const char ch : text) {
        const std::uint8_t v = kDecode[static_cast<unsigned char>(ch)];
        if (v == kSpace) continue;
        if (v == kPad) {
            ++padding;
            continue;
        }
        if (v == kInvalid || padding > 0) {
            // Nothing but padding and white space may follow the first "=".
            out.resize(before);
            return false;
        }
        group = (group << 6) | v;
        if (++inGroup == 4) {
            out.push_back(static_cast<std::uint8_t>(group >> 16));
            out.push_back(static_cast<std::uint8_t>(group >> 8));
            out.push_back(static_cast<std::uint8_t>(group));
            group = 0;
            inGroup = 0;
        }
    }
    // Padding completes a group of two or three characters, or is absent; more "=" after a
    // complete group are harmless. Padding with no data before it is no base64 text.
    const bool anyData = out.size() > before || inGroup > 0;
    const bool paddingFits =
        padding == 0 || (inGroup >= 2 && inGroup + padding >= 4) || (inGroup == 0 && anyData);
    // A lone leftover character holds only 6 bits, less than a byte, so it is rejected. "QQ"
    // (inGroup 2, padding 0) passes, while "QQ=" fails because 2 + 1 < 4.
    if (inGroup == 1 || !paddingFits) {
        out.resize(before);
        return false;
    }
    // Two leftover characters carry 12 bits and three carry 18; dropping the 4 or 2 surplus low
    // bits leaves one or two whole bytes.
    if (inGroup == 2) {
        out.push_back(static_cast<std::uint8_t>(group >> 4));
    } else if (inGroup == 3) {
        out.push_back(static_cast<std::uint8_t>(group >> 10));
        out.push_back(static_cast<std::uint8_t>(group >> 2));
    }
    return true;
}

std::optional<std::vector<std::uint8_t>> base64Decode(std::string_view text) {
    std::vector<std::uint8_t> bytes;
    if (!base64DecodeAppend(text, bytes)) return std::nullopt;
    return bytes;
}

}  // namespace quavel
