#pragma once

// The swaps each thread keeps from the whole sequence (ScatterKeptSwaps.cpp).

#include <array>
#include <cstdint>

#include "ScatterDraws.h"
#include "ScatterMachine.h"

namespace ScatterEngine {

constexpr int WideKeep = 16;

// How far ahead of the swap in hand a thread prefetches, in swaps of its own.
constexpr uint64_t LookAhead = BlockSwaps;

// The swaps a thread keeps from the sequence, in order: its own and those across
// its seams. Filled a drawn block at a time until LookAhead + BlockSwaps are
// waiting, so it holds at most LookAhead + 2 * BlockSwaps - 1.
class TKeptSwaps {
public:
    static constexpr uint64_t Capacity = 256;
    static_assert(Capacity >= LookAhead + 2 * BlockSwaps - 1 + WideKeep && (Capacity & (Capacity - 1)) == 0);

    // Keeps the swaps of a run of `swaps` swaps from `seed` in `direction` that
    // touch cells lo .. lo + span - 1, which are whole tile columns.
    TKeptSwaps(TDirection direction, TGridShape shape, uint32_t seed, uint64_t swaps, uint32_t lo, uint32_t span)
        : direction_(direction), shape_(shape), seed_(seed), swapsLeft_(swaps), lo_(lo), span_(span) {}

    // Draws the next block of the sequence and appends the swaps it keeps at
    // Tail(). False once the whole sequence is drawn.
    bool KeepNextBlock();

    uint64_t Tail() const { return tail_; }
    // The seed after the last draw (backward: before the first swap undone).
    uint32_t Seed() const { return seed_; }

    // Room past the ring's end for one whole vector written at its last place.
    std::array<uint32_t, Capacity + WideKeep> First;
    std::array<uint32_t, Capacity + WideKeep> Second;

private:
#if KELVORIN_WIDE_KEEP
    // Draws of `count` swaps from the seed `start`, sixteen at a time.
    KELVORIN_AVX512 void KeepWide(const TJumpTable& jumps, uint32_t start, int count);
#endif
    template <TDirection D>
    bool KeepNextBlockIn();

    TDirection direction_;
    TGridShape shape_;
    uint32_t seed_;
    uint64_t swapsLeft_;
    uint32_t lo_;
    uint32_t span_;
    uint64_t tail_ = 0;
};

}  // namespace ScatterEngine
