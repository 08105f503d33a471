#pragma once
// A rate measured with and without something in pairs of runs, which of the two
// first taking turns from pair to pair, so that a busy machine slows both alike.

#include <algorithm>
#include <vector>

inline double Median(std::vector<double> values) {
    std::ranges::sort(values);
    return values[values.size() / 2];
}

struct TPairedRuns {
    std::vector<double> With, Without, Ratios;  // per pair; ratio: with / without

    // One pair of measure(true) and measure(false); gives the pair's ratio.
    template <class Measure>
    double Add(Measure&& measure) {
        const bool withFirst = With.size() % 2 == 0;
        const double first = measure(withFirst);
        const double second = measure(!withFirst);
        With.push_back(withFirst ? first : second);
        Without.push_back(withFirst ? second : first);
        Ratios.push_back(With.back() / Without.back());
        return Ratios.back();
    }
};
