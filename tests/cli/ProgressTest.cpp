// The progress line's figures as people read them.
#include <gtest/gtest.h>

#include "Progress.h"

namespace {

// Checks PlainRate against a table: rounding can carry a rate into the next prefix, so 999.6 reads
// 1.00 k/s, and beyond T the figure grows instead, 5e15 reading 5000 T/s.
TEST(Progress, RatesHaveThreeFiguresAndAMetricPrefix) {
    const struct {
        double PerSecond;
        const char* Shown;
    } cases[] = {{0.5, "0.50/s"},       {12.34, "12.3/s"},      {647, "647/s"},        {999.4, "999/s"},
                 {999.6, "1.00 k/s"},   {64'700, "64.7 k/s"},   {6.473e8, "647 M/s"},  {1.234e9, "1.23 G/s"},
                 {9.999e11, "1.00 T/s"}, {5e15, "5000 T/s"}};
    for (const auto& c : cases) EXPECT_EQ(PlainRate(c.PerSecond), c.Shown) << c.PerSecond;
}

}  // namespace
