// The engine's entry points, scattering and its undoing, and how many threads a
// run gets when the caller leaves it to the engine: one for small pictures, else
// as many as its timing of the batches finds fastest, up to the processors the
// process may run on.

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
// Up to this many it starts a run on one thread and tries every one: a grid this small
// stays in the caches, where one thread is fast and the threads' sorting of the
// sequence costs the most beside it.
constexpr uint64_t StartOnOneUpToPixels = 2 * 1000 * 1000;
// Each thread at least this many columns, so that swaps across seams stay rare.
constexpr int MinThreadWidth = 64;
// The parts a long call is cut into while another count of threads is tried.
constexpr uint64_t TriedParts = 16;

// Picks the threads for each batch of a run on one grid by timing the batches.
// On a machine whose cores are busy with other work, a thread that loses its core
// holds up what waits for its piece, so fewer threads than processors, or one,
// can be faster. The count in use is timed on every batch; now and then another
// is tried for a few batches (in turn: one thread, a quarter fewer, as many as
// there may be), dropped at once when one of them is far slower, and taken when the
// median of its batches beats the median of the last batches in use. After a
// losing try the next waits twice as many batches, and at least long enough that
// trying costs a small share of the run.
class TThreadChooser {
public:
    static TThreadChooser& Shared() {
        static TThreadChooser chooser;
        return chooser;
    }

    struct TChoice {
        unsigned Threads;
        bool Trying;
    };

    // The threads for the next batch on `grid`, at most `most`.
    TChoice Choose(TPixelGrid& grid, unsigned most) {
        const std::lock_guard lock(mutex_);
        const TGridKey key = TGridKey::Of(grid);
        TState& s = state_;
        if (key != s.Grid || most != s.Most) {
            const uint64_t pixels = static_cast<uint64_t>(grid.Width()) * static_cast<uint64_t>(grid.Height());
            s = TState{.Grid = key, .Most = most, .InUse = pixels <= StartOnOneUpToPixels ? 1 : most};
        }
        if (!s.Trying && s.BatchesUntilTry == 0 && s.InUseTimes.Count() >= TriedBatches &&
            s.SecondsSinceTry >= TryCostShare * s.LastTrySeconds) {
            s.Candidate = NextCandidate(s, grid);
            s.Trying = s.Candidate != s.InUse;
            s.WarmUpsLeft = TryWarmUps;
            s.TrySeconds = 0;
            s.Tried.Clear();
        }
        return {s.Trying ? s.Candidate : s.InUse, s.Trying};
    }

    // How long the batch just chosen took.
    void Record(uint64_t swaps, std::chrono::steady_clock::duration took) {
        if (swaps < MinTimedSwaps) return;
        const double seconds = std::chrono::duration<double>(took).count();
        const double secondsPerSwap = seconds / static_cast<double>(swaps);
        const std::lock_guard lock(mutex_);
        TState& s = state_;
        if (!s.Trying) {
            // A grid's first batch starts the helper threads and touches the ring's memory.
            if (!s.WarmedUp) {
                s.WarmedUp = true;
                return;
            }
            s.InUseTimes.Add(secondsPerSwap);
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
        if (s.InUseTimes.Count() > 0 && secondsPerSwap > GiveUpFactor * s.InUseTimes.Median()) return EndTry(false);
        s.Tried.Add(secondsPerSwap);
        if (s.Tried.Count() == TriedBatches)
            EndTry(s.InUseTimes.Count() == 0 || s.Tried.Median() < s.InUseTimes.Median());
    }

private:
    // Batches much shorter than the window's say little about speed.
    static constexpr uint64_t MinTimedSwaps = 1000;
    static constexpr uint32_t FirstTryInterval = 2;
    static constexpr uint32_t LongestTryInterval = 1024;
    // A try's first two batches are not judged: the helper threads may have to wake
    // up, the caches hold the other count's cells, and a first try of many threads
    // touches the memory of their ring of sorted chunks. The next ones are.
    static constexpr uint32_t TryWarmUps = 2;
    static constexpr size_t TriedBatches = 3;
    // A try batch this many times slower than the count in use ends the try.
    static constexpr double GiveUpFactor = 2;
    // Time in the count in use between tries, as a multiple of the last try's time.
    static constexpr double TryCostShare = 8;

    // The last few seconds-per-swap of one count.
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
        unsigned Most = 1;
        unsigned InUse = 1;
        bool WarmedUp = false;
        bool Trying = false;
        unsigned Candidate = 1;
        unsigned NextKind = 0;  // which kind of count the next try takes
        uint32_t WarmUpsLeft = 0;
        TRecentTimes InUseTimes = {};
        TRecentTimes Tried = {};
        uint32_t TryInterval = FirstTryInterval;
        uint32_t BatchesUntilTry = FirstTryInterval;
        double SecondsSinceTry = 0;
        double TrySeconds = 0;
        double LastTrySeconds = 0;
    };

    // One, a quarter fewer, every one: the first of them, from the next kind
    // on, that the grid gives work to a count of other than the count in use.
    static unsigned NextCandidate(TState& s, TPixelGrid& grid) {
        for (int k = 0; k < 3; ++k) {
            const unsigned kind = s.NextKind++ % 3;
            const unsigned step = std::max(1u, s.InUse / 4);
            const unsigned candidate = kind == 0   ? 1
                                       : kind == 1 ? ThreadsWithStripes(grid, s.InUse - std::min(step, s.InUse - 1))
                                                   : s.Most;
            if (candidate != s.InUse) return candidate;
        }
        return s.InUse;
    }

    void EndTry(bool won) {
        TState& s = state_;
        if (won) {
            s.InUse = s.Candidate;
            s.InUseTimes = s.Tried;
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
    return ThreadsWithStripes(grid, std::clamp(static_cast<unsigned>(grid.Width() / MinThreadWidth), 1u, processors));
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
    // A long call is timed in parts while another count is tried, so that a try
    // costs a share of the call rather than all of it.
    TThreadChooser& chooser = TThreadChooser::Shared();
    for (uint64_t left = swaps; left > 0;) {
        const TThreadChooser::TChoice choice = chooser.Choose(grid, many);
        const uint64_t part = choice.Trying ? std::min(left, std::max(SwapsPerBatch, swaps / TriedParts)) : left;
        const auto start = std::chrono::steady_clock::now();
        SwapOnThreads(direction, grid, random, part, choice.Threads);
        chooser.Record(part, std::chrono::steady_clock::now() - start);
        left -= part;
    }
}

}  // namespace

void ScatterSwaps(TPixelGrid& grid, TScatterRandom& random, uint64_t swaps, unsigned threads) {
    PerformSwaps(TDirection::Forward, grid, random, swaps, threads);
}

void UnscatterSwaps(TPixelGrid& grid, TScatterRandom& random, uint64_t swaps, unsigned threads) {
    PerformSwaps(TDirection::Backward, grid, random, swaps, threads);
}
