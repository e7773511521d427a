#pragma once

// Durations from Python: a datetime.timedelta, or a float in seconds (an int is refused), as whole
// milliseconds by truncation. Negative durations count as zero and durations too long for 64 bits
// saturate; NaN is refused. (pybind11's own chrono conversion turns inf, NaN and huge values into
// undefined behaviour, which made every request time out at once.)

#include <pybind11/pybind11.h>

#include <datetime.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace quavel::python {

struct Duration {
    std::uint64_t milliseconds = 0;
};

}  // namespace quavel::python

namespace pybind11::detail {

template <>
struct type_caster<quavel::python::Duration> {
    PYBIND11_TYPE_CASTER(quavel::python::Duration, const_name("datetime.timedelta"));

    bool load(handle src, bool) {
        if (!PyDateTimeAPI) {
            PyDateTime_IMPORT;
        }
        if (!src) return false;
        if (PyDelta_Check(src.ptr())) {
            // |days| stays below 1e9, so the sum cannot overflow 64 bits.
            const std::int64_t milliseconds = std::int64_t{PyDateTime_DELTA_GET_DAYS(src.ptr())} * 86'400'000 +
                                              std::int64_t{PyDateTime_DELTA_GET_SECONDS(src.ptr())} * 1'000 +
                                              PyDateTime_DELTA_GET_MICROSECONDS(src.ptr()) / 1'000;
            value.milliseconds = milliseconds > 0 ? static_cast<std::uint64_t>(milliseconds) : 0;
            return true;
        }
        if (PyFloat_Check(src.ptr())) {
            const double milliseconds = PyFloat_AsDouble(src.ptr()) * 1000.0;
            if (std::isnan(milliseconds)) throw value_error("a duration cannot be NaN");
            constexpr double limit = 18446744073709551616.0;  // 2^64
            value.milliseconds = !(milliseconds > 0.0) ? 0
                                 : milliseconds >= limit
                                     ? std::numeric_limits<std::uint64_t>::max()
                                     : static_cast<std::uint64_t>(milliseconds);
            return true;
        }
        return false;
    }

    static handle cast(const quavel::python::Duration& src, return_value_policy, handle) {
        if (!PyDateTimeAPI) {
            PyDateTime_IMPORT;
        }
        constexpr std::uint64_t kPerDay = 86'400'000;
        constexpr std::uint64_t kMaxDays = 999'999'999;
        const std::uint64_t days = src.milliseconds / kPerDay;
        if (days > kMaxDays) return PyDelta_FromDSU(static_cast<int>(kMaxDays), 0, 0);
        const std::uint64_t rest = src.milliseconds % kPerDay;
        return PyDelta_FromDSU(static_cast<int>(days), static_cast<int>(rest / 1000),
                               static_cast<int>(rest % 1000) * 1000);
    }
};

}  // namespace pybind11::detail
