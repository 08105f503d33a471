/*
 * Checks ForPartsInParallel by counting how often each item is visited. The callbacks raise plain
 * ints without a lock, which relies on each item belonging to one chunk; a skipped item shows as 0
 * and a repeated one as 2. Further tests cover which exception reaches the caller, and calls that
 * are nested or made from several threads at once.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "InParallel.h"

namespace {

TEST(InParallel, EveryItemIsWorkedOnOnceInConsecutiveChunks) {
    for (const size_t count : {0u, 1u, 7u, 1001u, 4099u}) {
        for (const uint64_t bytesPerItem : {1u, 1000u, 1u << 20}) {
            std::vector<int> visits(count, 0);
            ForPartsInParallel(count, bytesPerItem, [&](size_t first, size_t end) {
                ASSERT_LE(first, end);
                for (size_t i = first; i < end; ++i) ++visits[i];
            });
            EXPECT_EQ(visits, std::vector<int>(count, 1)) << count << " items of " << bytesPerItem << " bytes";
        }
    }
}

TEST(InParallel, TheEarliestFailureComesOutOnceEveryEarlierItemRan) {
    // One item per chunk; items 10, 13, 16, ... fail.
    constexpr size_t count = 64;
    std::vector<int> visits(count, 0);
    try {
        ForPartsInParallel(count, 1u << 20, [&](size_t first, size_t end) {
            for (size_t i = first; i < end; ++i) {
                ++visits[i];
                if (i >= 10 && i % 3 == 1) throw std::runtime_error(std::to_string(i));
            }
        });
        FAIL() << "nothing thrown";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "10");
    }
    // Items before the failure must all have run. Later ones may be skipped but never repeated.
    for (size_t i = 0; i <= 10; ++i) EXPECT_EQ(visits[i], 1) << i;
    for (size_t i = 11; i < count; ++i) EXPECT_LE(visits[i], 1) << i;
}

// Loads may run on several threads at once (the command line's jobs), and a job's work
// may itself share out work: every call must finish with all of its items done once.
TEST(InParallel, CallsFromSeveralThreadsAndFromInsideAJobAllFinish) {
    constexpr size_t outer = 16, inner = 3000;
    const auto nestedJob = [&] {
        // Each call has its own counters, so simultaneous callers share no items.
        std::vector<std::vector<int>> visits(outer, std::vector<int>(inner, 0));
        ForPartsInParallel(outer, 1u << 20, [&](size_t first, size_t end) {
            for (size_t o = first; o < end; ++o)
                ForPartsInParallel(inner, 1000, [&](size_t f, size_t e) {
                    for (size_t i = f; i < e; ++i) ++visits[o][i];
                });
        });
        return visits == std::vector<std::vector<int>>(outer, std::vector<int>(inner, 1));
    };
    // Ints and not bools: vector<bool> packs its elements, and threads writing neighbouring ones
    // would race.
    std::vector<int> allDone(4, 0);
    std::vector<std::thread> callers;
    for (size_t t = 0; t < allDone.size(); ++t)
        callers.emplace_back([&, t] {
            bool done = true;
            // nestedJob stands first so that it still runs after a failed round.
            for (int round = 0; round < 20; ++round) done = nestedJob() && done;
            allDone[t] = done;
        });
    for (std::thread& caller : callers) caller.join();
    EXPECT_EQ(allDone, std::vector<int>(allDone.size(), 1));
}

}  // namespace
