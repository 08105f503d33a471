#pragma once

// A stretch of the sequence drawn once and sorted for the threads
// (ScatterChunks.cpp): the swaps each stripe performs on its own, and the swaps
// at its seams, which wait for the stripes on both sides.

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "ScatterDraws.h"
#include "ScatterMachine.h"

namespace ScatterEngine {

// The most stripes a grid is cut into: a sorter marks each drawn swap with its stripe in a byte.
constexpr unsigned MaxStripes = 254;

// The grid cut into stripes of whole tile columns, all as wide but the last: a
// power of two of pixels, so that a swap's stripe is its column shifted, which
// the sorting does for a block of swaps at once. Seam j lies between stripes j
// and j + 1. Any thread may take any stripe, so the last being narrower costs
// nothing.
class TStripeLayout {
public:
    // At least `stripes` stripes, or one a tile column where there are fewer, and
    // fewer than twice as many (at most MaxStripes).
    TStripeLayout(const TPixelGrid& grid, unsigned stripes);

    unsigned Stripes() const { return stripes_; }
    unsigned Seams() const { return stripes_ - 1; }
    uint32_t Shift() const { return shift_; }  // pixel column >> Shift() = stripe
    uint32_t StripeOf(uint32_t x) const { return x >> shift_; }

private:
    uint32_t shift_;
    unsigned stripes_;
};

// A chunk of the sequence sorted. A swap goes to its seams when it crosses one,
// or touches a cell that a swap at a seam touched earlier in the chunk: each cell
// then sees its swaps in the sequence's order if every stripe first performs its
// own swaps and the seams' swaps follow. The seams' swaps come in groups of
// neighbouring seams (a group is more than one seam only where swaps chain across
// a stripe), each of which waits for the stripes on both sides of its seams.
class TSortedChunk {
public:
    // A cache line of swaps: the sorting writes a stripe's swaps a whole line at a time.
    static constexpr uint32_t LineSwaps = CacheLineBytes / sizeof(TPackedSwap);
    struct alignas(CacheLineBytes) TSwapLine {
        std::array<TPackedSwap, LineSwaps> Swaps;
    };
    // A stripe's own swaps lie in a chain of blocks of this many lines, all full but
    // the last, so that they are sorted in one pass without knowing beforehand how
    // many each gets.
    static constexpr uint32_t BlockLines = 32;
    static constexpr uint32_t ChainBlockSwaps = BlockLines * LineSwaps;

    struct TSeamGroup {
        uint32_t FirstSeam;
        uint32_t LastSeam;
        uint32_t End;  // its swaps end at SeamSwaps()[End] and start where the one before ends
    };

    // Calls swapsIn(swaps, next) for stripe s's own swaps, block after block in
    // their order, with the next block (empty at the end) for looking ahead.
    template <class SwapsIn>
    void ForStripeSwaps(unsigned stripe, SwapsIn&& swapsIn) const {
        uint32_t block = firstBlock_[stripe];
        if (block == NoBlock) return;
        for (std::span<const TPackedSwap> now = BlockOf(block);;) {
            const uint32_t next = nextBlock_[block];
            const std::span<const TPackedSwap> following =
                next == NoBlock ? std::span<const TPackedSwap>() : BlockOf(next);
            swapsIn(now, following);
            if (next == NoBlock) return;
            block = next;
            now = following;
        }
    }
    std::span<const TPackedSwap> GroupSwaps(uint32_t group) const;
    const std::vector<TSeamGroup>& Groups() const { return groups_; }
    uint32_t GroupOfSeam(uint32_t seam) const { return groupOfSeam_[seam]; }
    // How many stripes a group waits for.
    static uint32_t StripesAround(const TSeamGroup& group) { return group.LastSeam - group.FirstSeam + 2; }

private:
    friend class TChunkSorter;
    static constexpr uint32_t NoBlock = UINT32_MAX;

    TPackedSwap* BlockStart(uint32_t block) { return blocks_[static_cast<size_t>(block) * BlockLines].Swaps.data(); }
    std::span<const TPackedSwap> BlockOf(uint32_t block) const {
        return {blocks_[static_cast<size_t>(block) * BlockLines].Swaps.data(), blockCount_[block]};
    }

    std::vector<TSwapLine> blocks_;
    std::vector<uint32_t> nextBlock_, blockCount_;  // per block: the next in its chain (or NoBlock), its swaps
    std::vector<uint32_t> firstBlock_;  // per stripe, NoBlock for none
    std::vector<TPackedSwap> seamSwaps_;  // group by group
    std::vector<TSeamGroup> groups_;
    std::vector<uint32_t> groupOfSeam_;
};

// Sorts chunks; each thread has one, since it keeps what it learns of a chunk between calls.
class TChunkSorter {
public:
    // Draws `swaps` swaps from `seed` (the seed a block of them starts from, in
    // `direction`'s order) and sorts them into `out` for `layout`'s stripes.
    void Sort(TDirection direction, TGridShape shape, const TStripeLayout& layout, uint32_t seed, uint32_t swaps,
              TSortedChunk& out);

private:
    // The cells that swaps at the seams have touched in the chunk so far, and the
    // seam each was first reached from; a table with open addressing, emptied by
    // moving on to the next generation.
    class TSeamCells {
    public:
        void Start();
        std::optional<uint32_t> Find(uint32_t cell) const;
        void Mark(uint32_t cell, uint32_t seam);

    private:
        struct TEntry {
            uint32_t Cell = 0;
            uint32_t Generation = 0;
            uint32_t Seam = 0;
        };
        size_t SlotOf(uint32_t cell) const;
        void Grow();

        std::vector<TEntry> table_;
        uint32_t generation_ = 0;
        size_t count_ = 0;
    };

    struct TSeamSwap {
        TPackedSwap Swap;
        uint32_t Seam;
    };

    static constexpr uint32_t LineSwaps = TSortedChunk::LineSwaps;
    // The kind of a drawn swap that goes to the seams; the others' kind is their stripe.
    static constexpr uint8_t SeamKind = UINT8_MAX;

    // The kind of a drawn swap that needs a closer look: it crosses a seam, or
    // one of its cells lies within Band of one.
    static constexpr uint8_t LookKind = UINT8_MAX - 1;
    static_assert(MaxStripes <= LookKind, "stripe numbers stay below both kinds");

    template <TDirection D>
    void SortIn(TGridShape shape, const TStripeLayout& layout, uint32_t seed, uint32_t swaps, TSortedChunk& out);
    void Start(const TStripeLayout& layout, uint32_t swaps, TSortedChunk& out);
    // Where a stripe's next line goes, and where the block it goes in ends.
    struct TChainEnd {
        TPackedSwap* At = nullptr;
        TPackedSwap* End = nullptr;
    };
    // A drawn block's swaps, each onto its stripe's line, which goes to the end of
    // the stripe's chain when full.
    void Append(TSortedChunk& out, const TPackedSwapBlock& block, int count, const uint8_t* kinds);
    // The first `count` swaps of a stripe's line to the end of its chain.
    void WriteLine(TSortedChunk& out, uint32_t stripe, uint32_t count);
    void NewBlock(TSortedChunk& out, uint32_t stripe);
    void CloseBlock(TSortedChunk& out, uint32_t stripe);
    // Whether column x lies within the band of a seam.
    bool Near(const TStripeLayout& layout, uint32_t x) const {
        const uint32_t last = (1u << layout.Shift()) - 1;
        return (x & last) < band_ || last - (x & last) < band_;
    }
    // The closer look: true when the swap goes to the seams.
    bool ToSeams(const TStripeLayout& layout, const TNeighbourSteps& steps, TPackedSwap swap, uint32_t firstX,
                 uint32_t secondX);
    void Finish(const TStripeLayout& layout, TSortedChunk& out);

    // Every seam cell of the chunk so far lies within this many columns of a seam.
    uint32_t band_ = 0;
    TSeamCells seamCells_;
    std::vector<uint8_t> linked_;  // seam j and seam j + 1 are in one group
    std::vector<TSeamSwap> seamSwaps_;
    std::vector<uint32_t> groupAt_;  // per group, while laying them out
    std::vector<TChainEnd> chainEnds_;  // per stripe
    // Per stripe, the line being filled and its swaps so far: the stores of the
    // sorting stay in this thread's cache until a line is whole.
    std::vector<TSortedChunk::TSwapLine> lines_;
    std::vector<uint32_t> lineCounts_;
    std::vector<uint32_t> lastBlock_;  // per stripe: the block its chain ends in, or NoBlock
    uint32_t blocksUsed_ = 0;
};

}  // namespace ScatterEngine
