/*
 * Checks how many processors the program may use, as told by a cgroup quota line and by a thread's
 * affinity mask.
 */
#include "Processors.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <optional>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

TEST(ProcessorsTest, CpuMaxLinesGiveTheirQuotaRoundedUp) {
    // Quota divided by period: 150000 / 100000 is 1.5 and gives 2, 50000 / 100000 is 0.5 and gives
    // 1. A zero quota, a missing period or text that is no number gives no limit, as max does.
    const std::pair<std::string_view, std::optional<unsigned>> cases[] = {
        {"max 100000\n", std::nullopt},  // no limit
        {"200000 100000\n", 2},
        {"150000 100000", 2},
        {"50000 100000", 1},
        {"1600000 100000", 16},
        {"0 100000", std::nullopt},
        {"100000", std::nullopt},
        {"a b", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [line, processors] : cases) EXPECT_EQ(ProcessorsAllowedByCpuMax(line), processors) << line;
}

TEST(ProcessorsTest, AnAffinityMaskOfFewerProcessorsIsCounted) {
    cpu_set_t allowed;
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    std::vector<int> processors;
    for (int cpu = 0; cpu < CPU_SETSIZE && processors.size() < 2; ++cpu)
        if (CPU_ISSET(cpu, &allowed)) processors.push_back(cpu);
    const auto quota = ProcessorsInCgroupQuota();
    for (size_t count = 1; count <= processors.size(); ++count) {
        // A quota smaller than the mask would decide the count instead, so the mask could not be
        // seen in the result.
        if (quota && *quota < count) continue;
        // On a thread of its own, whose mask is the one sched_getaffinity(0) reads.
        unsigned counted = 0;
        std::thread([&] {
            cpu_set_t fewer;
            CPU_ZERO(&fewer);
            for (size_t i = 0; i < count; ++i) CPU_SET(processors[i], &fewer);
            // If the mask cannot be set, counted stays 0 and the check after the join fails.
            if (sched_setaffinity(0, sizeof fewer, &fewer) == 0) counted = CountUsableProcessors();
        }).join();
        EXPECT_EQ(counted, count);
    }
}
