// The engine's threads under preemption: more threads than cores, the cores kept
// busy by others, and (in the sanitizer builds) the core given away at the wait
// protocol's narrowest places. A lost wake-up shows as a run that stops moving,
// which the watchdog turns into a failure instead of a hang.

#include "Scatter.h"
#include "ScatterWake.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <random>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Aborts the process when Tick() has not been called for `patience`.
class TWatchdog {
public:
    TWatchdog(const char* what, std::chrono::seconds patience)
        : thread_([this, what, patience] {
              uint64_t last = ticks_.load();
              for (auto quiet = 0ms; !stop_.load(); std::this_thread::sleep_for(100ms)) {
                  const uint64_t now = ticks_.load();
                  quiet = now == last ? quiet + 100ms : 0ms;
                  last = now;
                  if (quiet >= patience) {
                      std::fprintf(stderr, "%s made no progress for %llds\n", what,
                                   static_cast<long long>(patience.count()));
                      std::abort();
                  }
              }
          }) {}
    ~TWatchdog() {
        stop_ = true;
        thread_.join();
    }
    void Tick() { ticks_.fetch_add(1, std::memory_order_relaxed); }

private:
    std::atomic<uint64_t> ticks_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Threads that keep `count` cores busy while they live.
class TBusyCores {
public:
    explicit TBusyCores(unsigned count) {
        for (unsigned i = 0; i < count; ++i)
            threads_.emplace_back([this] {
                for (volatile uint64_t n = 0; !stop_.load(std::memory_order_relaxed);) n = n + 1;
            });
    }
    ~TBusyCores() {
        stop_ = true;
        for (std::thread& t : threads_) t.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

}  // namespace

TEST(WakeWordTest, PingPongThatSleepsEveryTimeNeverLosesAWakeUp) {
    using ScatterEngine::TWakeWord;
    constexpr uint32_t Rounds = 20000;
    const ScatterEngine::TWaitPolicy sleepAtOnce{0, 0us};
    TBusyCores busy(std::max(2u, std::thread::hardware_concurrency()));
    TWatchdog watchdog("the ping-pong", 20s);
    TWakeWord ping, pong;
    std::thread other([&] {
        for (uint32_t i = 0; i < Rounds; ++i) {
            ping.AwaitChange(i, sleepAtOnce);
            pong.Store(i + 1);
        }
    });
    for (uint32_t i = 0; i < Rounds; ++i) {
        ping.Add(1);
        pong.AwaitChange(i, sleepAtOnce);
        watchdog.Tick();
    }
    other.join();
    EXPECT_EQ(ping.Load(), Rounds);
    EXPECT_EQ(pong.Load(), Rounds);
}

TEST(ScatterStressTest, ShortRunsOnMoreThreadsThanCoresFinishAndAreUndone) {
    constexpr int Width = 300, Height = 40;  // 75 columns of tiles: many narrow stripes
    std::vector<TColor> start(static_cast<size_t>(Width) * Height);
    std::iota(start.begin(), start.end(), TColor{0});
    TPixelGrid grid;
    grid.Assign(Width, Height, start);
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    // More threads than the cores left free, but not so many that every crossing waits a time slice.
    const unsigned mostThreads = std::min(MaxScatterThreads, cores / 2 + 2);

    std::mt19937 choose(7);
    TBusyCores busy(std::max(1u, cores / 2));
    TWatchdog watchdog("a scatter on many threads", 30s);
    for (int run = 0; run < 1000; ++run) {
        const unsigned threads = 2 + choose() % (mostThreads - 1);
        // Every eighth run long enough to go round the ring of sorted chunks.
        const uint64_t swaps = 1 + choose() % (run % 8 == 0 ? 60000 : 2000);
        TScatterRandom random(static_cast<uint32_t>(choose()));
        const uint32_t seed = random.Seed();
        ScatterSwaps(grid, random, swaps, threads);
        watchdog.Tick();
        UnscatterSwaps(grid, random, swaps, 2 + choose() % (mostThreads - 1));
        watchdog.Tick();
        ASSERT_EQ(random.Seed(), seed) << "run " << run;
    }
    std::vector<TColor> end;
    for (int x = 0; x < Width; ++x)
        for (int y = 0; y < Height; ++y) end.push_back(grid.At(x, y));
    EXPECT_EQ(end, start);
}
