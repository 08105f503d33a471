// The engine's entry points, scattering and its undoing, and how many threads a
// run gets when the caller leaves it to the engine: one for small pictures, else one or every core
// batch by batch, whichever its timing of the batches finds faster.

#include "Scatter.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <mutex>
#include <string>

#include "Exception.h"
#include "Processors.h"
#include "ScatterDraws.h"
#include "ScatterStripes.h"

using namespace ScatterEngine;

namespace {

// Up to this many pixels the engine keeps to one thread when it chooses.
constexpr uint64_t OneThreadUpToPixels = 256 * 1024;
// Each thread at least this many columns, so that swaps across seams stay rare.
constexpr int MinThreadWidth = 128;

// Picks one thread or many for each batch of a run on one grid by timing the
// batches. Every batch ends when its slowest thread does, so on a machine whose
// cores are busy with other work a batch waits for whichever thread lost its
// core, and one thread can be several times faster than two. The
// mode in use is timed on every batch; the other is tried now and then for a few
// batches, and dropped at once when one of them is far slower. After a losing
// try the next waits twice as many batches, and at least long enough that trying
// costs a small share of the run. Modes are compared by the median of their
// recent batches, so that one batch that lost its core decides nothing.
class TThreadChooser {
public:
    static TThreadChooser& Shared() {
        static TThreadChooser chooser;
        return chooser;
    }

    // The threads for the next batch on `grid`: `many` or 1.
    unsigned Choose(TPixelGrid& grid, unsigned many) {
        const std::lock_guard lock(mutex_);
        const TGridKey key = TGridKey::Of(grid);
        TState& s = state_;
        if (key != s.Grid) s = TState{.Grid = key};
        if (!s.Trying && s.BatchesUntilTry == 0 && s.SecondsSinceTry >= TryCostShare * s.LastTrySeconds) {
            s.Trying = true;
            s.WarmUpsLeft = TryWarmUps;
            s.TrySeconds = 0;
            s.Tried.Clear();
        }
        return s.UseMany != s.Trying ? many : 1;
    }

    // How long the batch just chosen took.
    void Record(uint64_t swaps, std::chrono::steady_clock::duration took) {
        if (swaps < MinTimedSwaps) return;
        const double seconds = std::chrono::duration<double>(took).count();
        const double secondsPerSwap = seconds / static_cast<double>(swaps);
        const std::lock_guard lock(mutex_);
        TState& s = state_;
        if (!s.Trying) {
            s.InUse.Add(secondsPerSwap);
            s.SecondsSinceTry += seconds;
            if (s.BatchesUntilTry > 0) --s.BatchesUntilTry;
            return;
        }
        s.TrySeconds += seconds;
        // Not judged, not even to give up on: on a virtual machine, waking a
        // helper thread whose core is idle can take longer than GiveUpFactor batches.
        if (s.WarmUpsLeft > 0) {
            --s.WarmUpsLeft;
            return;
        }
        if (s.InUse.Count() > 0 && secondsPerSwap > GiveUpFactor * s.InUse.Median()) return EndTry(false);
        s.Tried.Add(secondsPerSwap);
        if (s.Tried.Count() == TriedBatches) EndTry(s.InUse.Count() == 0 || s.Tried.Median() < s.InUse.Median());
    }

private:
    // Batches much shorter than the window's say little about speed.
    static constexpr uint64_t MinTimedSwaps = 1000;
    static constexpr uint32_t FirstTryInterval = 16;
    static constexpr uint32_t LongestTryInterval = 1024;
    // A try's first batch is not judged: the helper threads may have to wake up,
    // and the caches hold the other mode's cells. The next ones are.
    static constexpr uint32_t TryWarmUps = 1;
    static constexpr size_t TriedBatches = 3;
    // A try batch this many times slower than the mode in use ends the try.
    static constexpr double GiveUpFactor = 8;
    // Time in the mode in use between tries, as a multiple of the last try's time.
    static constexpr double TryCostShare = 32;

    // The last few seconds-per-swap of one mode.
    class TRecentTimes {
    public:
        void Add(double secondsPerSwap) { times_[next_++ % times_.size()] = secondsPerSwap; }
        size_t Count() const { return std::min(next_, times_.size()); }
        void Clear() { next_ = 0; }
        double Median() const {
            std::array<double, 8> sorted = times_;
            const auto middle = sorted.begin() + static_cast<ptrdiff_t>(Count() / 2);
            std::nth_element(sorted.begin(), middle, sorted.begin() + static_cast<ptrdiff_t>(Count()));
            return *middle;
        }

    private:
        std::array<double, 8> times_{};
        size_t next_ = 0;
    };

    struct TState {
        TGridKey Grid;
        bool UseMany = true;
        bool Trying = false;
        uint32_t WarmUpsLeft = 0;
        TRecentTimes InUse = {};  // the mode in use
        TRecentTimes Tried = {};  // the other, during a try
        uint32_t TryInterval = FirstTryInterval;
        uint32_t BatchesUntilTry = FirstTryInterval;
        double SecondsSinceTry = 0;
        double TrySeconds = 0;
        double LastTrySeconds = 0;
    };

    void EndTry(bool won) {
        TState& s = state_;
        if (won) {
            s.UseMany = !s.UseMany;
            s.InUse = s.Tried;
            s.TryInterval = FirstTryInterval;
            s.LastTrySeconds = 0;
        } else {
            s.TryInterval = std::min(s.TryInterval * 2, LongestTryInterval);
            s.LastTrySeconds = s.TrySeconds;
        }
        s.BatchesUntilTry = s.TryInterval;
        s.SecondsSinceTry = 0;
        s.Trying = false;
    }

    std::mutex mutex_;
    TState state_;
};

}  // namespace

unsigned ScatterThreadsFor(const TPixelGrid& grid) {
    const uint64_t pixels = static_cast<uint64_t>(grid.Width()) * static_cast<uint64_t>(grid.Height());
    if (pixels <= OneThreadUpToPixels) return 1;
    const unsigned processors = std::min(UsableProcessors(), MaxScatterThreads);
    return std::clamp(static_cast<unsigned>(grid.Width() / MinThreadWidth), 1u, processors);
}

void RequireScatterSize(int width, int height) {
    if (width < MinScatterSize || height < MinScatterSize)
        throw EInvalidGraphicOperation(std::string(TooSmallToScatterMessage));
}

namespace {

// Checks the grid and the thread count, then performs the swaps in `direction`
// on the threads asked for, or on one or many as the chooser finds faster.
void PerformSwaps(TDirection direction, TPixelGrid& grid, TScatterRandom& random, uint64_t swaps, unsigned threads) {
    RequireScatterSize(grid.Width(), grid.Height());
    if (threads > MaxScatterThreads)
        throw EInvalidGraphicOperation(Format("Cannot scatter on %u threads; at most %u", threads, MaxScatterThreads));
    if (threads != AnyScatterThreads) {
        SwapOnThreads(direction, grid, random, swaps, threads);
        return;
    }
    const unsigned many = ScatterThreadsFor(grid);
    if (many == 1) {
        SwapOnThreads(direction, grid, random, swaps, 1);
        return;
    }
    TThreadChooser& chooser = TThreadChooser::Shared();
    const unsigned chosen = chooser.Choose(grid, many);
    const auto start = std::chrono::steady_clock::now();
    SwapOnThreads(direction, grid, random, swaps, chosen);
    chooser.Record(swaps, std::chrono::steady_clock::now() - start);
}

}  // namespace

void ScatterSwaps(TPixelGrid& grid, TScatterRandom& random, uint64_t swaps, unsigned threads) {
    PerformSwaps(TDirection::Forward, grid, random, swaps, threads);
}

void UnscatterSwaps(TPixelGrid& grid, TScatterRandom& random, uint64_t swaps, unsigned threads) {
    PerformSwaps(TDirection::Backward, grid, random, swaps, threads);
}
