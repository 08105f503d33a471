// Many threads on one grid. The grid is split into vertical stripes on tile
// column boundaries, so that each stripe is one stretch of memory and no cache
// line is shared. Every thread draws the whole sequence and performs, in order,
// the swaps whose two cells lie in its own stripe. A swap across the seam between
// two neighbouring stripes waits until both owners have reached it: both have
// finished every earlier swap, the second to arrive performs it, and the first
// goes on once it is done. Swaps that touch different cells commute, so the grid
// ends exactly as the one-thread loop leaves it; backward, every thread keeps
// the same swaps last first, and the crossings still come to both owners of a
// seam in the same order. Here too: the threads kept between calls, and the
// balance that moves the seams towards where every thread works equally long.

#include "ScatterStripes.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <numeric>
#include <span>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "Exception.h"
#include "ScatterKeptSwaps.h"
#include "ScatterMachine.h"
#include "ScatterOneThread.h"
#include "ScatterWake.h"

namespace ScatterEngine {

namespace {

// The meeting point of the owners of two neighbouring stripes. Crossing swaps
// come to both in the same order, so the arrivals count 2c and 2c + 1 for the
// c-th crossing, and Done counts the crossings performed (modulo 2^31, so that
// it steps in line with Arrivals / 2 when Arrivals wraps).
struct alignas(CacheLineBytes) TSeam {
    std::atomic<uint32_t> Arrivals{0};
    TWakeWord Done;
};

constexpr uint32_t CrossingMask = 0x7FFFFFFFu;

using TClock = std::chrono::steady_clock;

// Returns how long this owner waited for the other.
TClock::duration CrossSeam(TSeam& seam, TColor* cells, uint32_t first, uint32_t second) {
    const uint32_t ticket = seam.Arrivals.fetch_add(1, std::memory_order_acq_rel);
    const uint32_t crossing = ticket / 2;
    if (ticket % 2 == 0) {
        const TClock::time_point start = TClock::now();
        seam.Done.AwaitChange(crossing);
        return TClock::now() - start;
    }
    std::swap(cells[first], cells[second]);
    seam.Done.Store((crossing + 1) & CrossingMask);
    return {};
}

struct TStripeJob {
    TDirection Direction;
    TColor* Cells;
    TGridShape Shape;
    uint32_t Seed;
    uint64_t Swaps;
    unsigned Stripes;
    const uint32_t* Bounds;  // stripe s owns cells Bounds[s] .. Bounds[s + 1] - 1
    TSeam* Seams;            // seam s lies between stripes s and s + 1
    // Written by each stripe's thread: its time at work, the waits at its seams left out.
    TClock::duration* Busy;
};

// Returns the seed after the last draw.
uint32_t ScatterStripe(const TStripeJob& job, unsigned stripe) {
    const uint32_t lo = job.Bounds[stripe];
    const uint32_t span = job.Bounds[stripe + 1] - lo;
    TSeam* const left = stripe > 0 ? &job.Seams[stripe - 1] : nullptr;
    TSeam* const right = stripe + 1 < job.Stripes ? &job.Seams[stripe] : nullptr;
    TColor* const cells = job.Cells;

    const TClock::time_point start = TClock::now();
    TClock::duration waited{};
    TKeptSwaps kept(job.Direction, job.Shape, job.Seed, job.Swaps, lo, span);
    uint64_t head = 0, prefetched = 0;
    for (;;) {
        while (kept.Tail() - head < LookAhead + BlockSwaps)
            if (!kept.KeepNextBlock()) break;
        const uint64_t tail = kept.Tail();
        if (head == tail) {
            job.Busy[stripe] = TClock::now() - start - waited;
            return kept.Seed();
        }
        for (const uint64_t stop = std::min(tail, head + BlockSwaps); head < stop; ++head) {
            for (; prefetched < tail && prefetched - head <= LookAhead; ++prefetched)
                Prefetch(cells, kept.First[prefetched % TKeptSwaps::Capacity],
                         kept.Second[prefetched % TKeptSwaps::Capacity]);
            const uint32_t first = kept.First[head % TKeptSwaps::Capacity];
            const uint32_t second = kept.Second[head % TKeptSwaps::Capacity];
            const bool firstHere = first - lo < span, secondHere = second - lo < span;
            if (firstHere && secondHere) [[likely]]
                std::swap(cells[first], cells[second]);
            else
                waited += CrossSeam(*(std::min(first, second) < lo ? left : right), cells, first, second);
        }
    }
}

// The threads besides the caller's, kept from one call to the next: a batch of
// 10,000 swaps takes tens of microseconds, less than starting a thread.
class TScatterTeam {
public:
    static TScatterTeam& Shared() {
        static TScatterTeam team;
        return team;
    }

    // Runs stripe 0 on the calling thread and the others on the team's threads.
    // Returns the seed after the last draw.
    uint32_t Run(const TStripeJob& job) {
        const std::lock_guard lock(runMutex_);
        while (helpers_.size() < job.Stripes - 1) Hire();
        finished_.Store(0);
        for (unsigned s = 1; s < job.Stripes; ++s) {
            THelper& helper = *helpers_[s - 1];
            helper.Job = &job;
            helper.Go.Add(1);
        }
        const uint32_t seed = ScatterStripe(job, 0);
        for (uint32_t done; (done = finished_.Load()) != job.Stripes - 1;) finished_.AwaitChange(done);
        return seed;
    }

    ~TScatterTeam() {
        for (const auto& helper : helpers_) {
            helper->Stop = true;
            helper->Go.Add(1);
            helper->Thread.join();
        }
    }

private:
    struct alignas(CacheLineBytes) THelper {
        TWakeWord Go;  // one step per job, and one to stop
        const TStripeJob* Job = nullptr;
        bool Stop = false;
        std::thread Thread;
    };

    TScatterTeam() = default;

    void Hire() {
        auto helper = std::make_unique<THelper>();
        const auto stripe = static_cast<unsigned>(helpers_.size() + 1);
        try {
            helper->Thread = std::thread(&TScatterTeam::Work, this, helper.get(), stripe);
        } catch (const std::system_error& e) {
            throw EOutOfResources(Format("Cannot start a thread to scatter on: %s", e.what()));
        }
        helpers_.push_back(std::move(helper));
    }

    void Work(THelper* helper, unsigned stripe) {
        for (uint32_t seen = 0;;) {
            helper->Go.AwaitChange(seen);
            seen = helper->Go.Load();
            if (helper->Stop) return;
            // The job lives on the caller's stack until every stripe is counted.
            ScatterStripe(*helper->Job, stripe);
            finished_.Add(1);
        }
    }

    std::mutex runMutex_;
    std::vector<std::unique_ptr<THelper>> helpers_;
    alignas(CacheLineBytes) TWakeWord finished_;
};

// Where the seams of a run on one grid lie. Two cores are not always equally fast (a
// virtual machine's cores share their hardware with others'), and every batch ends
// when its slowest stripe does, so the stripes start even and then follow each
// thread's measured speed: a stripe's share moves towards its columns per second
// of work, and settles where every thread works equally long.
class TStripeBalance {
public:
    static TStripeBalance& Shared() {
        static TStripeBalance balance;
        return balance;
    }

    // Bounds of up to `threads` stripes of whole tile columns, at least one each.
    std::vector<uint32_t> Bounds(TPixelGrid& grid, unsigned threads) {
        const auto tileColumns = grid.TileColumns();
        const uint32_t stripes = std::min(threads, tileColumns);
        // A batch on one thread leaves the balance alone: the engine tries one thread
        // now and then, and its next batch on many would start from even stripes again.
        if (stripes == 1) return {0, tileColumns * grid.TileColumnCells()};
        const std::lock_guard lock(mutex_);
        const TKey key{TGridKey::Of(grid), stripes};
        if (key != key_) {
            key_ = key;
            shares_.assign(stripes, 1.0 / stripes);
        }
        std::vector<uint32_t> bounds(stripes + 1);
        double before = 0;
        for (uint32_t s = 1; s < stripes; ++s) {
            before += shares_[s - 1];
            const auto column = static_cast<uint32_t>(before * tileColumns + 0.5);
            bounds[s] = std::clamp(column, bounds[s - 1] + 1, tileColumns - (stripes - s));
        }
        bounds[stripes] = tileColumns;
        for (uint32_t& bound : bounds) bound *= grid.TileColumnCells();
        return bounds;
    }

    // How long each stripe of `bounds` on `grid` worked in a batch of `swaps` swaps.
    void Record(TPixelGrid& grid, std::span<const uint32_t> bounds, std::span<const TClock::duration> busy,
                uint64_t swaps) {
        if (swaps < MinBalancedSwaps) return;
        const size_t stripes = busy.size();
        std::vector<double> speeds(stripes);
        for (size_t s = 0; s < stripes; ++s) {
            const double seconds = std::chrono::duration<double>(busy[s]).count();
            if (seconds <= 0) return;
            speeds[s] = (bounds[s + 1] - bounds[s]) / seconds;
        }
        const double total = std::accumulate(speeds.begin(), speeds.end(), 0.0);
        const std::lock_guard lock(mutex_);
        // Another run may have taken the balance over meanwhile.
        if (TKey{TGridKey::Of(grid), static_cast<uint32_t>(stripes)} != key_) return;
        for (size_t s = 0; s < stripes; ++s) {
            const double share = shares_[s] + Step * (speeds[s] / total - shares_[s]);
            shares_[s] = std::max(share, MinShareOfEven / static_cast<double>(stripes));
        }
        const double sum = std::accumulate(shares_.begin(), shares_.end(), 0.0);
        for (double& share : shares_) share /= sum;
    }

private:
    // Batches much shorter than the window's say little about speed.
    static constexpr uint64_t MinBalancedSwaps = 1000;
    // How far one batch moves the shares towards what it measured.
    static constexpr double Step = 0.25;
    // No stripe shrinks below this part of an even share, whatever one batch says.
    static constexpr double MinShareOfEven = 0.25;

    struct TKey {
        TGridKey Grid;
        uint32_t Stripes = 0;
        bool operator==(const TKey&) const = default;
    };

    std::mutex mutex_;
    TKey key_;
    std::vector<double> shares_;
};

}  // namespace

// Performs the swaps on up to `threads` threads.
void SwapOnThreads(TDirection direction, TPixelGrid& grid, TScatterRandom& random, uint64_t swaps, unsigned threads) {
    const TGridShape shape = TGridShape::Of(grid);
    TStripeBalance& balance = TStripeBalance::Shared();
    const std::vector<uint32_t> bounds = balance.Bounds(grid, threads);
    const auto stripes = static_cast<unsigned>(bounds.size() - 1);
    if (stripes == 1 || swaps == 0) {
        random.SetSeed(direction == TDirection::Forward
                           ? ScatterOnOneThread<TDirection::Forward>(grid.Data(), shape, random.Seed(), swaps)
                           : ScatterOnOneThread<TDirection::Backward>(grid.Data(), shape, random.Seed(), swaps));
        return;
    }
    std::vector<TSeam> seams(stripes - 1);
    std::vector<TClock::duration> busy(stripes);
    const TStripeJob job{direction, grid.Data(),   shape,        random.Seed(), swaps,
                         stripes,   bounds.data(), seams.data(), busy.data()};
    random.SetSeed(TScatterTeam::Shared().Run(job));
    balance.Record(grid, bounds, busy, swaps);
}

}  // namespace ScatterEngine
