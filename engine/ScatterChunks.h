#pragma once

// A stretch of the sequence drawn once and sorted for the threads
// (ScatterChunks.cpp): the swaps each stripe performs on its own, and the swaps
// at its seams, which wait for the stripes on both sides.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "ScatterDraws.h"

namespace ScatterEngine {

struct TSwapPair {
    uint32_t First;
    uint32_t Second;
};

// The grid cut into stripes of whole tile columns, as even as the columns allow.
// Seam j lies between stripes j and j + 1.
class TStripeLayout {
public:
    TStripeLayout(const TPixelGrid& grid, unsigned stripes);

    unsigned Stripes() const { return stripes_; }
    unsigned Seams() const { return stripes_ - 1; }
    uint32_t Columns() const { return static_cast<uint32_t>(stripeOfColumn_.size()); }
    uint16_t StripeOf(uint32_t x) const { return stripeOfColumn_[x]; }

private:
    unsigned stripes_;
    std::vector<uint16_t> stripeOfColumn_;  // per pixel column
};

// A chunk of the sequence sorted. A swap goes to its seams when it crosses one,
// or touches a cell that a swap at a seam touched earlier in the chunk: each cell
// then sees its swaps in the sequence's order if every stripe first performs its
// own swaps and the seams' swaps follow. The seams' swaps come in groups of
// neighbouring seams (a group is more than one seam only where swaps chain across
// a stripe), each of which waits for the stripes on both sides of its seams.
struct TSortedChunk {
    struct TSeamGroup {
        uint32_t FirstSeam;
        uint32_t LastSeam;
        uint32_t End;  // its swaps end at Swaps[End] and start where the one before ends
    };

    // The stripes' own swaps, stripe by stripe, then the groups' swaps, each in the sequence's order.
    std::vector<TSwapPair> Swaps;
    std::vector<uint32_t> StripeEnd;  // stripe s's swaps end at Swaps[StripeEnd[s]]
    std::vector<TSeamGroup> Groups;
    std::vector<uint32_t> GroupOfSeam;

    std::span<const TSwapPair> StripeSwaps(unsigned stripe) const;
    std::span<const TSwapPair> GroupSwaps(uint32_t group) const;
    // How many stripes a group waits for.
    static uint32_t StripesAround(const TSeamGroup& group) { return group.LastSeam - group.FirstSeam + 2; }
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
        uint32_t Index;  // in drawn_
        uint32_t Seam;
    };

    template <TDirection D>
    void SortIn(TGridShape shape, const TStripeLayout& layout, uint32_t seed, uint32_t swaps, TSortedChunk& out);
    // The slow path of a swap that crosses a seam or lies in a column with seam
    // cells: returns the stripe that performs it, or `layout.Stripes()` for the seams.
    uint32_t Classify(const TStripeLayout& layout, uint32_t index, TSwapPair swap, uint32_t firstX, uint32_t secondX);
    bool Watched(uint32_t x) const { return columnGeneration_[x] == generation_; }
    void Lay(const TStripeLayout& layout, uint32_t swaps, TSortedChunk& out);

    uint32_t generation_ = 0;
    std::vector<uint32_t> columnGeneration_;  // a column holds seam cells when it has the chunk's generation
    TSeamCells seamCells_;
    std::vector<uint8_t> linked_;  // seam j and seam j + 1 are in one group
    std::vector<TSwapPair> drawn_;
    std::vector<uint16_t> kinds_;   // the stripe that performs each drawn swap, or Stripes() for the seams
    std::vector<uint32_t> counts_;  // per kind
    std::vector<TSeamSwap> seamSwaps_;
};

}  // namespace ScatterEngine
