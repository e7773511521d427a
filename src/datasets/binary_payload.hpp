#pragma once

// Reading the little-endian doubles of a job-result payload, and the overflow-checked arithmetic
// with which the builders check sizes taken from the device against the bytes actually present.

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <span>

namespace quavel::payload {

inline std::size_t doubleCount(std::span<const std::byte> payload) noexcept {
    return payload.size() / sizeof(double);
}

// Copies `count` doubles starting at double index `first`; the caller has checked the range.
inline void copyDoubles(std::span<const std::byte> payload, std::size_t first, std::size_t count, double* out) noexcept {
    if (count == 0) {
        return;
    }
    std::memcpy(out, payload.data() + first * sizeof(double), count * sizeof(double));
    if constexpr (std::endian::native == std::endian::big) {
        for (std::size_t i = 0; i < count; ++i) {
            std::uint64_t bits;
            std::memcpy(&bits, out + i, sizeof bits);
            bits = __builtin_bswap64(bits);
            std::memcpy(out + i, &bits, sizeof bits);
        }
    }
}

inline std::optional<std::size_t> checkedAdd(std::size_t a, std::size_t b) noexcept {
    std::size_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) {
        return std::nullopt;
    }
    return sum;
}

inline std::optional<std::size_t> checkedMul(std::size_t a, std::size_t b) noexcept {
    std::size_t product = 0;
    if (__builtin_mul_overflow(a, b, &product)) {
        return std::nullopt;
    }
    return product;
}

// True when [first, first + count) lies within `available` doubles.
inline bool fits(std::size_t first, std::size_t count, std::size_t available) noexcept {
    const auto end = checkedAdd(first, count);
    return end && *end <= available;
}

// A size sent as a double: non-finite, negative or not representable values count as 0, the
// fraction is dropped.
inline std::uint64_t sizeFromDouble(double value) noexcept {
    if (!std::isfinite(value) || value < 0.0 || value >= 18446744073709551616.0) {
        return 0;
    }
    return static_cast<std::uint64_t>(value);
}

// A wave id sent as a double, rounded half away from zero; empty for non-finite or
// out-of-range values, which name no wave.
inline std::optional<std::int64_t> roundedId(double value) noexcept {
    if (!std::isfinite(value)) {
        return std::nullopt;
    }
    const double rounded = std::round(value);
    if (rounded < -9223372036854775808.0 || rounded >= 9223372036854775808.0) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(rounded);
}

}  // namespace quavel::payload
