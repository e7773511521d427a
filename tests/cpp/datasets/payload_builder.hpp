/*
 * Packs doubles into little-endian byte payloads for tests: appendDoubles copies each value's bits
 * into a 64-bit integer, byte-swaps it on big-endian hosts and appends the eight bytes;
 * packDoubles starts from an empty buffer, and sequence builds consecutive values to pack.
 */
#pragma once

// Job-result payloads made by the tests: doubles packed little-endian, column after column.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace quavel::payload_test {

inline void appendDoubles(std::vector<std::byte>& out, const std::vector<double>& values) {
    for (const double v : values) {
        std::uint64_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        // The swap makes the stored bytes little-endian on any host, so packDoubles({1.0}) gives
        // the same eight bytes everywhere.
        if constexpr (std::endian::native == std::endian::big) bits = __builtin_bswap64(bits);
        const std::size_t at = out.size();
        out.resize(at + sizeof bits);
        std::memcpy(out.data() + at, &bits, sizeof bits);
    }
}

inline std::vector<std::byte> packDoubles(const std::vector<double>& values) {
    std::vector<std::byte> out;
    appendDoubles(out, values);
    return out;
}

// 0, 1, 2, ... offset by `start`.
inline std::vector<double> sequence(std::size_t count, double start) {
    std::vector<double> values(count);
    // For example, sequence(3, 5.0) gives 5, 6, 7, and a count of 0 gives an empty vector.
    for (std::size_t i = 0; i < count; ++i) values[i] = start + static_cast<double>(i);
    return values;
}

}  // namespace quavel::payload_test
