// The figure of a benchmark: the median of its runs with the lowest and highest beside it, so
// that one lucky or unlucky run on a shared machine neither makes nor hides a result.

#pragma once

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <vector>

namespace quavel::bench {

struct Spread {
    double median = 0;
    double min = 0;
    double max = 0;
};

inline Spread spread(std::vector<double> runs) {
    if (runs.empty()) return {};
    std::sort(runs.begin(), runs.end());
    const std::size_t middle = runs.size() / 2;
    const double median = runs.size() % 2 != 0 ? runs[middle] : (runs[middle - 1] + runs[middle]) / 2;
    return {median, runs.front(), runs.back()};
}

// "median [min-max]", each with `decimals` digits after the point.
inline std::string text(const Spread& s, int decimals) {
    return fmt::format("{:.{}f} [{:.{}f}-{:.{}f}]", s.median, decimals, s.min, decimals, s.max, decimals);
}

inline std::string text(const std::vector<double>& runs, int decimals) {
    return text(spread(runs), decimals);
}

// Each run's figure divided by the reference's of the same run, when the runs were taken in turns.
inline std::vector<double> ratios(const std::vector<double>& figures, const std::vector<double>& reference) {
    std::vector<double> r;
    for (std::size_t i = 0; i < figures.size() && i < reference.size(); ++i) r.push_back(figures[i] / reference[i]);
    return r;
}

}  // namespace quavel::bench
