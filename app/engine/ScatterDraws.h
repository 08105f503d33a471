#pragma once

// The generator's draws, a block of swaps at a time. The draws never depend on
// the pixels, so the loops draw a block of swaps ahead, turn them into cell
// indexes, and prefetch the cells of the next block while they swap the current
// one, in the original order. Every draw of a block is computed straight from
// the block's starting seed (seed_k = A_k * seed + C_k, from a table made at
// compile time), so the draws are independent of each other rather than one
// long chain, and a block can be stepped past in one multiply and add.

#include <algorithm>
#include <array>
#include <cstdint>

#include "Scatter.h"

namespace ScatterEngine {

constexpr int BlockSwaps = 64;
constexpr int DrawsPerSwap = 4;  // x, y, dx, dy

// A_k and C_k for the draws of one block: Multiplier[d][j] and Increment[d][j]
// take the block's starting seed to the seed of draw d of swap j.
struct TJumpTable {
    std::array<std::array<uint32_t, BlockSwaps>, DrawsPerSwap> Multiplier{};
    std::array<std::array<uint32_t, BlockSwaps>, DrawsPerSwap> Increment{};
};

constexpr TJumpTable MakeJumpTable() {
    TJumpTable table;
    uint32_t a = 1, c = 0;
    for (int j = 0; j < BlockSwaps; ++j) {
        for (int d = 0; d < DrawsPerSwap; ++d) {
            a *= TScatterRandom::Multiplier;
            c = c * TScatterRandom::Multiplier + 1;
            table.Multiplier[d][j] = a;
            table.Increment[d][j] = c;
        }
    }
    return table;
}

inline constexpr TJumpTable Jumps = MakeJumpTable();

enum TDraw { DrawX, DrawY, DrawDX, DrawDY };

// Cell indexes of the swaps of one block: cells First[j] and Second[j] are exchanged.
struct TSwapBlock {
    std::array<uint32_t, BlockSwaps> First;
    std::array<uint32_t, BlockSwaps> Second;
};

struct TGridShape {
    uint32_t LimitX;  // width - 2
    uint32_t LimitY;  // height - 2
    uint32_t TileColumnCells;

    static TGridShape Of(TPixelGrid& grid) {
        return {static_cast<uint32_t>(grid.Width() - 2), static_cast<uint32_t>(grid.Height() - 2),
                grid.TileColumnCells()};
    }
};

inline uint32_t HighWord(uint32_t seed, uint32_t n) {
    return static_cast<uint32_t>((static_cast<uint64_t>(seed) * n) >> 32);
}

// The seed of draw d of swap j of a block that starts from the seed `start`.
inline uint32_t SeedOfDraw(uint32_t start, TDraw d, int j) {
    return Jumps.Multiplier[d][j] * start + Jumps.Increment[d][j];
}

// Draws a whole block of swaps from the seed `start`. The fixed trip count lets
// the compiler vectorise it; a run that ends mid-block leaves the rest unused.
void DrawBlock(uint32_t start, TGridShape shape, TSwapBlock& block);

// Counts the next block, up to BlockSwaps of the swaps left, and advances the
// seed past the swaps it counts. Returns that count (0 at the end).
inline int StepPastBlock(uint32_t& seed, uint64_t& swapsLeft) {
    const int count = static_cast<int>(std::min<uint64_t>(swapsLeft, BlockSwaps));
    if (count == 0) return 0;
    swapsLeft -= static_cast<uint64_t>(count);
    seed = SeedOfDraw(seed, DrawDY, count - 1);
    return count;
}

// Draws the next block and steps past it. Returns its count (0 at the end).
inline int DrawNextBlock(uint32_t& seed, uint64_t& swapsLeft, TGridShape shape, TSwapBlock& block) {
    const uint32_t start = seed;
    const int count = StepPastBlock(seed, swapsLeft);
    if (count > 0) DrawBlock(start, shape, block);
    return count;
}

inline void Prefetch(const TColor* cells, uint32_t first, uint32_t second) {
    __builtin_prefetch(cells + first, 1);
    __builtin_prefetch(cells + second, 1);
}

}  // namespace ScatterEngine
