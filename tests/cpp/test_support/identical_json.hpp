/*
 * Compares two JSON values recursively and returns a gtest result naming the first pair that
 * differs. Kinds are checked first, doubles by bit pattern, arrays and objects member by member
 * with the same `ordered` flag, and any other kind by the library's own equality.
 */
#pragma once

// Equality of JSON values that tells NaN and the sign of zero apart: the same kinds, doubles equal
// bit for bit, the same members (in the same order where `ordered`).

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <bit>
#include <cstddef>
#include <cstdint>

namespace quavel::test {

inline ::testing::AssertionResult identicalJson(const boost::json::value& a, const boost::json::value& b,
                                                bool ordered = true) {
    namespace json = boost::json;
    // Kinds must match exactly, so 1 stored as int64 and 1 stored as uint64 count as different.
    if (a.kind() != b.kind()) return ::testing::AssertionFailure() << json::serialize(a) << " vs " << json::serialize(b);
    if (a.is_double()) {
        // 0.0 has all bits clear while -0.0 has the sign bit set, so they fail here although ==
        // would call them equal.
        if (std::bit_cast<std::uint64_t>(a.get_double()) == std::bit_cast<std::uint64_t>(b.get_double())) {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << json::serialize(a) << " vs " << json::serialize(b);
    }
    if (a.is_array()) {
        const auto& x = a.get_array();
        const auto& y = b.get_array();
        if (x.size() != y.size()) return ::testing::AssertionFailure() << "array sizes " << x.size() << " vs " << y.size();
        for (std::size_t i = 0; i < x.size(); ++i) {
            if (auto r = identicalJson(x[i], y[i], ordered); !r) return r;
        }
        return ::testing::AssertionSuccess();
    }
    if (a.is_object()) {
        const auto& x = a.get_object();
        const auto& y = b.get_object();
        if (x.size() != y.size()) return ::testing::AssertionFailure() << "object sizes " << x.size() << " vs " << y.size();
        // Sizes already match, so in ordered mode `it` advances in step with `x` and never passes
        // the end of `y`.
        auto it = y.begin();
        for (const auto& member : x) {
            const json::value* other = nullptr;
            if (ordered) {
                if (member.key() != it->key()) return ::testing::AssertionFailure() << member.key() << " vs " << it->key();
                other = &(it++)->value();
            } else if ((other = y.if_contains(member.key())) == nullptr) {
                return ::testing::AssertionFailure() << "no member " << member.key();
            }
            if (auto r = identicalJson(member.value(), *other, ordered); !r) return r;
        }
        return ::testing::AssertionSuccess();
    }
    // Only null, bool, integer and string values reach this point.
    if (a == b) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << json::serialize(a) << " vs " << json::serialize(b);
}

}  // namespace quavel::test
