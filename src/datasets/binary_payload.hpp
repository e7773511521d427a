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
#include <compare>
#include <iterator>
#include <span>
#include <vector>

namespace quavel::payload {

inline std::size_t doubleCount(std::span<const std::byte> payload) noexcept {
    return payload.size() / sizeof(double);
}

inline double loadDouble(const std::byte* at) noexcept {
    std::uint64_t bits;
    std::memcpy(&bits, at, sizeof bits);
    if constexpr (std::endian::native == std::endian::big) {
        bits = __builtin_bswap64(bits);
    }
    return std::bit_cast<double>(bits);
}

// Walks little-endian doubles in a byte buffer, so that a track can be built from them in one
// pass (sized once, no zero-filling first).
class DoubleReader {
public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = double;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = double;

    DoubleReader() = default;
    explicit DoubleReader(const std::byte* at) noexcept : at_(at) {}

    double operator*() const noexcept { return loadDouble(at_); }
    DoubleReader& operator++() noexcept { at_ += sizeof(double); return *this; }
    DoubleReader operator++(int) noexcept { DoubleReader old = *this; ++*this; return old; }
    DoubleReader& operator--() noexcept { at_ -= sizeof(double); return *this; }
    DoubleReader operator--(int) noexcept { DoubleReader old = *this; --*this; return old; }
    DoubleReader& operator+=(difference_type n) noexcept { at_ += n * static_cast<difference_type>(sizeof(double)); return *this; }
    DoubleReader& operator-=(difference_type n) noexcept { return *this += -n; }
    friend DoubleReader operator+(DoubleReader it, difference_type n) noexcept { return it += n; }
    friend DoubleReader operator+(difference_type n, DoubleReader it) noexcept { return it += n; }
    friend DoubleReader operator-(DoubleReader it, difference_type n) noexcept { return it -= n; }
    friend difference_type operator-(DoubleReader a, DoubleReader b) noexcept {
        return (a.at_ - b.at_) / static_cast<difference_type>(sizeof(double));
    }
    double operator[](difference_type n) const noexcept { return *(*this + n); }
    friend auto operator<=>(const DoubleReader&, const DoubleReader&) = default;

private:
    const std::byte* at_ = nullptr;
};

// `count` doubles starting at double index `first`; the caller has checked the range.
inline std::vector<double> readDoubles(std::span<const std::byte> payload, std::size_t first, std::size_t count) {
    const DoubleReader begin(payload.data() + first * sizeof(double));
    return std::vector<double>(begin, begin + static_cast<std::ptrdiff_t>(count));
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
