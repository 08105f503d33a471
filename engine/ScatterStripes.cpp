// Many threads on one grid. The grid is cut into vertical stripes of whole tile
// columns, so that each stripe is one stretch of memory, and the run into chunks
// of the sequence. The work comes in small pieces that any thread may take: draw
// and sort a chunk (ScatterChunks.cpp), perform one stripe's own swaps of a
// chunk, perform one seam group's swaps of a chunk. A stripe takes its chunks in
// order, each once the seams beside it are done with the one before; a group
// comes once every stripe around it is done with the chunk, and is performed by
// whichever of them finishes last. No thread owns a stripe, so a thread that
// loses its core holds up only the piece in its hands and what waits for it;
// the others work on, in other stripes and chunks ahead, as far as the ring of
// sorted chunks reaches. The grid ends exactly as the one-thread loop leaves it
// (ScatterChunks.cpp says why), forward and backward alike.

#include "ScatterStripes.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "Exception.h"
#include "ScatterChunks.h"
#include "ScatterMachine.h"
#include "ScatterOneThread.h"
#include "ScatterWake.h"

namespace ScatterEngine {

namespace {

// Stripes per thread asked for: more stripes than threads leave a thread that
// finds its neighbours busy something else to take.
constexpr unsigned StripesPerThread = 4;
// Stripes at least this wide where there are enough for the threads (see StripesFor).
constexpr int MinStripeWidth = 128;
// A chunk at most this many swaps, and at most a sixteenth of the grid's cells,
// so that chains of seam swaps through a chunk stay short; at least enough that
// a piece is worth handing out.
constexpr uint32_t MaxChunkSwaps = 1 << 18;
constexpr uint32_t MinChunkSwaps = 1 << 10;
// Chunks sorted ahead of the slowest stripe, at most.
constexpr uint32_t RingChunks = 16;
// How far ahead of the swap in hand a stripe prefetches.
constexpr size_t LookAhead = 32;

// An atomic on a cache line of its own, since different threads write neighbours.
template <class T>
struct alignas(CacheLineBytes) TOwnLine {
    std::atomic<T> Value{};
};

// One place in the ring of sorted chunks.
struct TChunkSlot {
    TSortedChunk Sorted;
    std::unique_ptr<std::atomic<uint32_t>[]> Arrivals;  // per seam group: stripes around it done with the chunk
    size_t ArrivalCount = 0;
    alignas(CacheLineBytes) std::atomic<uint64_t> Drawn{UINT64_MAX};  // the chunk sorted here
    std::atomic<uint64_t> FreeFor{0};  // the chunk that may be sorted here next
    std::atomic<uint32_t> PiecesLeft{0};
};

struct alignas(CacheLineBytes) TStripeState {
    std::atomic<uint64_t> Next{0};  // the chunk it does next
    std::atomic<bool> Busy{false};
};

// One call's work, shared by the threads that take part.
struct TRun {
    TDirection Direction;
    TColor* Cells;
    TGridShape Shape;
    TNeighbourSteps Steps;
    const TStripeLayout& Layout;
    uint32_t Seed;
    uint64_t Swaps;
    uint32_t ChunkSwaps;
    uint64_t Chunks;
    unsigned Threads;
    std::span<TChunkSlot> Ring;
    std::span<TChunkSorter> Sorters;  // one per thread
    std::vector<TStripeState> Stripes;
    std::vector<TOwnLine<uint64_t>> SeamDone;  // chunks whose seam swaps there are done
    alignas(CacheLineBytes) std::atomic<uint64_t> NextToSort{0};
    alignas(CacheLineBytes) std::atomic<uint64_t> Retired{0};  // chunks whose every piece is done
    alignas(CacheLineBytes) TWakeWord Progress;  // a step for every piece done
    // The chunks the threads perform: all, or those before the first whose sorting
    // could not have its memory. No stripe passes a chunk that was never sorted, so
    // the grid is then exactly as after those chunks, and the caller's thread does
    // the rest of the run alone, which needs no memory.
    alignas(CacheLineBytes) std::atomic<uint64_t> SortedChunks;

    TRun(TDirection direction, TPixelGrid& grid, const TStripeLayout& layout, uint32_t seed, uint64_t swaps,
         uint32_t chunkSwaps, unsigned threads, std::span<TChunkSlot> ring, std::span<TChunkSorter> sorters)
        : Direction(direction),
          Cells(grid.Data()),
          Shape(TGridShape::Of(grid)),
          Steps(Shape.TileColumnCells),
          Layout(layout),
          Seed(seed),
          Swaps(swaps),
          ChunkSwaps(chunkSwaps),
          Chunks((swaps + chunkSwaps - 1) / chunkSwaps),
          Threads(threads),
          Ring(ring),
          Sorters(sorters),
          Stripes(layout.Stripes()),
          SeamDone(layout.Seams()),
          SortedChunks(Chunks) {
        for (size_t i = 0; i < ring.size(); ++i) {
            ring[i].Drawn.store(UINT64_MAX, std::memory_order_relaxed);
            ring[i].FreeFor.store(i, std::memory_order_relaxed);
        }
    }

    TChunkSlot& SlotOf(uint64_t chunk) const { return Ring[chunk % Ring.size()]; }
};

void PrefetchFirst(TColor* cells, const TNeighbourSteps& steps, std::span<const TPackedSwap> swaps) {
    for (size_t i = 0; i < std::min(swaps.size(), LookAhead); ++i)
        Prefetch(cells, TNeighbourSteps::First(swaps[i]), steps.Second(swaps[i]));
}

// Performs `swaps` in order, prefetching the cells LookAhead swaps on, into `next`
// at the end; the first LookAhead are prefetched before.
void SwapInOrder(TColor* cells, const TNeighbourSteps& steps, std::span<const TPackedSwap> swaps,
                 std::span<const TPackedSwap> next = {}) {
    const size_t count = swaps.size();
    for (size_t i = 0; i < count; ++i) {
        if (const size_t ahead = i + LookAhead; ahead < count)
            Prefetch(cells, TNeighbourSteps::First(swaps[ahead]), steps.Second(swaps[ahead]));
        else if (ahead - count < next.size())
            Prefetch(cells, TNeighbourSteps::First(next[ahead - count]), steps.Second(next[ahead - count]));
        std::swap(cells[TNeighbourSteps::First(swaps[i])], cells[steps.Second(swaps[i])]);
    }
}

void SwapStripe(const TRun& run, const TSortedChunk& chunk, unsigned stripe) {
    bool first = true;
    chunk.ForStripeSwaps(stripe, [&](std::span<const TPackedSwap> swaps, std::span<const TPackedSwap> next) {
        if (first) PrefetchFirst(run.Cells, run.Steps, swaps);
        first = false;
        // The sorting streamed the lists past the caches, and the blocks of a chain
        // lie apart: the next block is asked for while this one is done.
        for (size_t i = 0; i < next.size(); i += TSortedChunk::LineSwaps) __builtin_prefetch(next.data() + i);
        SwapInOrder(run.Cells, run.Steps, swaps, next);
    });
}

void SwapGroup(const TRun& run, const TSortedChunk& chunk, uint32_t group) {
    PrefetchFirst(run.Cells, run.Steps, chunk.GroupSwaps(group));
    SwapInOrder(run.Cells, run.Steps, chunk.GroupSwaps(group));
}

// One more piece of `chunk` done; the last frees its place in the ring.
void FinishPiece(TRun& run, uint64_t chunk) {
    TChunkSlot& slot = run.SlotOf(chunk);
    if (slot.PiecesLeft.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    slot.FreeFor.store(chunk + run.Ring.size(), std::memory_order_release);
    run.Retired.fetch_add(1, std::memory_order_acq_rel);
}

// Stripe `stripe` is done with `chunk`: the last of the stripes around a seam
// group performs the group's swaps.
void ArriveAtSeams(TRun& run, uint64_t chunk, unsigned stripe) {
    TChunkSlot& slot = run.SlotOf(chunk);
    const TSortedChunk& sorted = slot.Sorted;
    const unsigned stripes = run.Layout.Stripes();
    uint32_t groups[2];
    int count = 0;
    if (stripe > 0) groups[count++] = sorted.GroupOfSeam(stripe - 1);
    if (stripe + 1 < stripes && (count == 0 || groups[0] != sorted.GroupOfSeam(stripe)))
        groups[count++] = sorted.GroupOfSeam(stripe);
    for (int i = 0; i < count; ++i) {
        const uint32_t g = groups[i];
        const TSortedChunk::TSeamGroup& group = sorted.Groups()[g];
        if (slot.Arrivals[g].fetch_add(1, std::memory_order_acq_rel) + 1 != TSortedChunk::StripesAround(group))
            continue;
        SwapGroup(run, sorted, g);
        for (uint32_t seam = group.FirstSeam; seam <= group.LastSeam; ++seam)
            run.SeamDone[seam].Value.store(chunk + 1, std::memory_order_release);
        FinishPiece(run, chunk);
    }
}

// Takes the next chunk of a stripe that is ready for it, of the `count` stripes
// from `first` on; false when none is.
bool TryStripe(TRun& run, unsigned first, unsigned count) {
    const unsigned stripes = run.Layout.Stripes();
    for (unsigned k = 0; k < count; ++k) {
        const unsigned s = (first + k) % stripes;
        TStripeState& state = run.Stripes[s];
        const uint64_t chunk = state.Next.load(std::memory_order_acquire);
        if (chunk >= run.Chunks || run.SlotOf(chunk).Drawn.load(std::memory_order_acquire) != chunk) continue;
        if (s > 0 && run.SeamDone[s - 1].Value.load(std::memory_order_acquire) < chunk) continue;
        if (s + 1 < stripes && run.SeamDone[s].Value.load(std::memory_order_acquire) < chunk) continue;
        if (state.Busy.exchange(true, std::memory_order_acquire)) continue;
        // Another thread may have done this chunk between the look and the claim.
        if (state.Next.load(std::memory_order_relaxed) != chunk) {
            state.Busy.store(false, std::memory_order_release);
            continue;
        }
        SwapStripe(run, run.SlotOf(chunk).Sorted, s);
        state.Next.store(chunk + 1, std::memory_order_relaxed);
        state.Busy.store(false, std::memory_order_release);
        ArriveAtSeams(run, chunk, s);
        FinishPiece(run, chunk);
        return true;
    }
    return false;
}

// Draws and sorts `chunk` into its place in the ring and hands it to the stripes.
void SortInto(TRun& run, unsigned worker, uint64_t chunk) {
    TChunkSlot& slot = run.SlotOf(chunk);
    const uint64_t done = chunk * run.ChunkSwaps;
    const auto swaps = static_cast<uint32_t>(std::min<uint64_t>(run.ChunkSwaps, run.Swaps - done));
    const uint32_t seed = run.Direction == TDirection::Forward ? SeedAfterSwaps<TDirection::Forward>(run.Seed, done)
                                                               : SeedAfterSwaps<TDirection::Backward>(run.Seed, done);
    run.Sorters[worker].Sort(run.Direction, run.Shape, run.Layout, seed, swaps, slot.Sorted);
    const size_t groups = slot.Sorted.Groups().size();
    if (slot.ArrivalCount < groups) {
        slot.Arrivals = std::make_unique<std::atomic<uint32_t>[]>(groups);
        slot.ArrivalCount = groups;
    }
    for (size_t g = 0; g < groups; ++g) slot.Arrivals[g].store(0, std::memory_order_relaxed);
    slot.PiecesLeft.store(static_cast<uint32_t>(run.Layout.Stripes() + groups), std::memory_order_relaxed);
    slot.Drawn.store(chunk, std::memory_order_release);
}

// No chunk from `chunk` on is performed on the threads.
void StopSortingAt(TRun& run, uint64_t chunk) {
    uint64_t sorted = run.SortedChunks.load();
    while (chunk < sorted && !run.SortedChunks.compare_exchange_weak(sorted, chunk)) {
    }
}

// Sorts the next chunk if its place in the ring is free: true when it took one,
// sorted or found no memory for.
bool TrySort(TRun& run, unsigned worker) {
    uint64_t chunk = run.NextToSort.load(std::memory_order_relaxed);
    do {
        if (chunk >= run.SortedChunks.load() || run.SlotOf(chunk).FreeFor.load(std::memory_order_acquire) != chunk)
            return false;
    } while (!run.NextToSort.compare_exchange_weak(chunk, chunk + 1, std::memory_order_relaxed));
    try {
        SortInto(run, worker, chunk);
    } catch (const std::bad_alloc&) {
        StopSortingAt(run, chunk);
    }
    return true;
}

// What every thread of a run does until the run is done: its own stripes first,
// whose cells its caches hold from the chunk before, else sorting ahead, else
// another thread's stripes, else waiting for another's piece.
void Work(TRun& run, unsigned worker) {
    const unsigned stripes = run.Layout.Stripes();
    const unsigned home = worker * stripes / run.Threads, homeEnd = (worker + 1) * stripes / run.Threads;
    for (;;) {
        const uint32_t seen = run.Progress.Load();
        if (run.Retired.load(std::memory_order_acquire) == run.SortedChunks.load()) return;
        const bool worked =
            TryStripe(run, home, homeEnd - home) || TrySort(run, worker) || TryStripe(run, homeEnd, stripes);
        if (worked)
            run.Progress.Add(1);
        else
            run.Progress.AwaitChange(seen);
    }
}

// The threads besides the caller's, kept from one call to the next, and the
// memory a run sorts its chunks into: both cost more to make than a batch takes.
class TScatterTeam {
public:
    static TScatterTeam& Shared() {
        static TScatterTeam team;
        return team;
    }

    // Runs `swaps` swaps in `direction` on `threads` threads. Returns the seed after the last draw.
    uint32_t Run(TDirection direction, TPixelGrid& grid, const TStripeLayout& layout, uint32_t seed, uint64_t swaps,
                 uint32_t chunkSwaps, unsigned threads) {
        const std::lock_guard lock(runMutex_);
        while (helpers_.size() < threads - 1) Hire();
        if (sorters_.size() < threads) sorters_.resize(threads);
        TRun run(direction, grid, layout, seed, swaps, chunkSwaps, threads, ring_, sorters_);
        run_.store(&run, std::memory_order_seq_cst);
        posted_.Add(1);
        Work(run, 0);
        run_.store(nullptr, std::memory_order_seq_cst);
        // A helper counts itself before it looks for the run, and the caller looks
        // at the count after taking the run away, all sequentially consistent: so
        // either the helper finds no run, or the caller waits for it to leave.
        for (uint32_t inside; (inside = inside_.Load()) != 0;) inside_.AwaitChange(inside);
        const uint64_t done = std::min(run.SortedChunks.load() * chunkSwaps, swaps);
        return direction == TDirection::Forward
                   ? ScatterOnOneThread<TDirection::Forward>(
                         grid.Data(), run.Shape, SeedAfterSwaps<TDirection::Forward>(seed, done), swaps - done)
                   : ScatterOnOneThread<TDirection::Backward>(
                         grid.Data(), run.Shape, SeedAfterSwaps<TDirection::Backward>(seed, done), swaps - done);
    }

    ~TScatterTeam() {
        stop_.store(true);
        posted_.Add(1);
        for (const auto& helper : helpers_) helper->join();
    }

private:
    TScatterTeam() : ring_(RingChunks) {}

    void Hire() {
        const auto worker = static_cast<unsigned>(helpers_.size() + 1);
        try {
            helpers_.push_back(std::make_unique<std::thread>(&TScatterTeam::Help, this, worker));
        } catch (const std::system_error& e) {
            throw EOutOfResources(Format("Cannot start a thread to scatter on: %s", e.what()));
        }
    }

    void Help(unsigned worker) {
        for (uint32_t seen = 0;;) {
            posted_.AwaitChange(seen);
            seen = posted_.Load();
            if (stop_.load()) return;
            inside_.Add(1);
            // The run lives on the caller's stack until every helper inside has left.
            if (TRun* run = run_.load(std::memory_order_seq_cst); run && worker < run->Threads) Work(*run, worker);
            inside_.Add(UINT32_MAX);  // one fewer
        }
    }

    std::mutex runMutex_;
    std::vector<TChunkSlot> ring_;
    std::vector<TChunkSorter> sorters_;
    std::vector<std::unique_ptr<std::thread>> helpers_;
    std::atomic<TRun*> run_{nullptr};
    std::atomic<bool> stop_{false};
    alignas(CacheLineBytes) TWakeWord posted_;  // a step for every run, and one to stop
    alignas(CacheLineBytes) TWakeWord inside_;  // helpers inside a run
};

// Up to StripesPerThread a thread while they stay MinStripeWidth wide, since
// every swap near a seam takes a closer look when sorted; and at least one a
// thread, however narrow, as the caller asked for the threads.
unsigned StripesFor(const TPixelGrid& grid, unsigned threads) {
    const auto wide = static_cast<unsigned>(grid.Width() / MinStripeWidth);
    return std::min({std::max(threads, std::min(threads * StripesPerThread, wide)), grid.TileColumns(), MaxStripes});
}

}  // namespace

unsigned ThreadsWithStripes(const TPixelGrid& grid, unsigned threads) {
    return threads > 1 ? std::min(threads, TStripeLayout(grid, StripesFor(grid, threads)).Stripes()) : 1;
}

void SwapOnThreads(TDirection direction, TPixelGrid& grid, TScatterRandom& random, uint64_t swaps, unsigned threads) {
    const TGridShape shape = TGridShape::Of(grid);
    const TStripeLayout layout(grid, threads > 1 ? StripesFor(grid, threads) : 1);
    if (layout.Stripes() < 2 || swaps == 0) {
        random.SetSeed(direction == TDirection::Forward
                           ? ScatterOnOneThread<TDirection::Forward>(grid.Data(), shape, random.Seed(), swaps)
                           : ScatterOnOneThread<TDirection::Backward>(grid.Data(), shape, random.Seed(), swaps));
        return;
    }
    const uint64_t cells = static_cast<uint64_t>(grid.Width()) * static_cast<uint64_t>(grid.Height());
    // Enough chunks that every thread has some to sort.
    const uint64_t shared = (swaps + 4 * threads - 1) / (4 * threads);
    const auto chunkSwaps = static_cast<uint32_t>(
        std::clamp<uint64_t>(shared, MinChunkSwaps, std::clamp<uint64_t>(cells / 16, MinChunkSwaps, MaxChunkSwaps)));
    random.SetSeed(TScatterTeam::Shared().Run(direction, grid, layout, random.Seed(), swaps, chunkSwaps,
                                              std::min(threads, layout.Stripes())));
}

}  // namespace ScatterEngine
