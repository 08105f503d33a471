#pragma once

// The generator's draws, a block of swaps at a time. The draws never depend on
// the pixels, so the loops draw a block of swaps ahead, turn them into cell
// indexes, and prefetch the cells of the next block while they swap the current
// one. Every draw of a block is computed straight from the block's starting
// seed (seed_k = A_k * seed + C_k, from a table made at compile time), so the
// draws are independent of each other rather than one long chain, and a block
// can be stepped past in one multiply and add. The generator's multiplier is
// odd and so has an inverse modulo 2^32: the same holds for the steps back, and
// a reverse run draws its blocks just as fast as a forward one.

#include <algorithm>
#include <array>
#include <cstdint>

#include "Scatter.h"

namespace ScatterEngine {

constexpr int BlockSwaps = 64;
constexpr int DrawsPerSwap = 4;  // x, y, dx, dy

// Which way a run goes: forward draws the swaps in order from the seed it starts
// from; backward performs the same swaps last first, from the seed a forward run
// ended with, and so undoes it (every swap is its own inverse).
enum class TDirection { Forward, Backward };

// A_k and C_k for the draws of one block: Multiplier[d][j] and Increment[d][j]
// take the seed a block starts from to the seed of draw d of its j-th swap in
// the direction's order, and Past*[count - 1] to the seed after a block of
// `count` swaps. Backward, a block starts from the seed after its last swap.
struct TJumpTable {
    std::array<std::array<uint32_t, BlockSwaps>, DrawsPerSwap> Multiplier{};
    std::array<std::array<uint32_t, BlockSwaps>, DrawsPerSwap> Increment{};
    std::array<uint32_t, BlockSwaps> PastMultiplier{};
    std::array<uint32_t, BlockSwaps> PastIncrement{};
};

// a^-1 modulo 2^32 for odd a, by Newton's iteration: each step doubles the bits that are right.
constexpr uint32_t InverseModulo2To32(uint32_t a) {
    uint32_t inverse = a;
    for (int i = 0; i < 5; ++i) inverse *= 2 - a * inverse;
    return inverse;
}

constexpr uint32_t InverseMultiplier = InverseModulo2To32(TScatterRandom::Multiplier);
static_assert(InverseMultiplier * TScatterRandom::Multiplier == 1u);

constexpr TJumpTable MakeJumpTable(TDirection direction) {
    // One step of the generator, forward s * a + 1, backward (s - 1) * a^-1, as
    // s * step + stepIncrement; multiplier[k] and increment[k] make k of them.
    const bool forward = direction == TDirection::Forward;
    const uint32_t step = forward ? TScatterRandom::Multiplier : InverseMultiplier;
    const uint32_t stepIncrement = forward ? 1u : 0u - InverseMultiplier;
    constexpr int Steps = DrawsPerSwap * BlockSwaps;
    std::array<uint32_t, Steps + 1> multiplier{1}, increment{0};
    for (int k = 1; k <= Steps; ++k) {
        multiplier[k] = multiplier[k - 1] * step;
        increment[k] = increment[k - 1] * step + stepIncrement;
    }
    TJumpTable table;
    for (int j = 0; j < BlockSwaps; ++j) {
        for (int d = 0; d < DrawsPerSwap; ++d) {
            // Backward, the last swap's dy is the seed itself and its x three steps back.
            const int k = forward ? DrawsPerSwap * j + d + 1 : DrawsPerSwap * j + DrawsPerSwap - 1 - d;
            table.Multiplier[d][j] = multiplier[k];
            table.Increment[d][j] = increment[k];
        }
        table.PastMultiplier[j] = multiplier[DrawsPerSwap * (j + 1)];
        table.PastIncrement[j] = increment[DrawsPerSwap * (j + 1)];
    }
    return table;
}

template <TDirection D>
inline constexpr TJumpTable Jumps = MakeJumpTable(D);
// A whole block back undoes a whole block forward.
static_assert(Jumps<TDirection::Forward>.PastMultiplier.back() * Jumps<TDirection::Backward>.PastMultiplier.back() ==
              1u);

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

// A swap in one word, for the lists the threads pass each other: the first
// cell's index, and in the top bits which way its diagonal neighbour lies
// (bit 29 right, bit 28 down).
using TPackedSwap = uint32_t;
constexpr int PackedWayShift = 28;
constexpr uint32_t PackedCellMask = (1u << PackedWayShift) - 1;
static_assert(MaxBitmapBytes / sizeof(TColor) <= PackedCellMask + 1, "every cell index fits below the way bits");

// The second cell of a packed swap: the step to the neighbour follows from the
// way and the first cell's place in its tile (4 x 4 cells, column by column).
class TNeighbourSteps {
public:
    explicit TNeighbourSteps(uint32_t tileColumnCells) {
        const auto cellsPerTileColumn = static_cast<int32_t>(tileColumnCells);
        for (uint32_t way = 0; way < 4; ++way)
            for (uint32_t place = 0; place < TPixelGrid::TileCells; ++place) {
                const uint32_t column = place / TPixelGrid::TileSize, row = place % TPixelGrid::TileSize;
                const bool right = way & 2, down = way & 1;
                const int32_t across = right ? (column < 3 ? 4 : cellsPerTileColumn - 12)
                                             : (column > 0 ? -4 : 12 - cellsPerTileColumn);
                const int32_t along = down ? (row < 3 ? 1 : 13) : (row > 0 ? -1 : -13);
                steps_[way * TPixelGrid::TileCells + place] = static_cast<uint32_t>(across + along);
            }
    }
    static uint32_t First(TPackedSwap swap) { return swap & PackedCellMask; }
    uint32_t Second(TPackedSwap swap) const {
        return First(swap) + steps_[(swap >> (PackedWayShift - 4) & 0x30) | (swap & 0xF)];
    }

private:
    std::array<uint32_t, 4 * TPixelGrid::TileCells> steps_{};
};

// A block of packed swaps with the pixel columns of both cells, which tell whose
// stripe a swap is in.
struct TPackedSwapBlock {
    std::array<TPackedSwap, BlockSwaps> Swaps;
    std::array<uint32_t, BlockSwaps> FirstX;
    std::array<uint32_t, BlockSwaps> SecondX;
};

inline uint32_t HighWord(uint32_t seed, uint32_t n) {
    return static_cast<uint32_t>((static_cast<uint64_t>(seed) * n) >> 32);
}

// The seed of draw d of the j-th swap of a block that starts from the seed `start`.
template <TDirection D>
inline uint32_t SeedOfDraw(uint32_t start, TDraw d, int j) {
    return Jumps<D>.Multiplier[d][j] * start + Jumps<D>.Increment[d][j];
}

// Draws a whole block of swaps from the seed `start`, in the direction's order.
// The fixed trip count lets the compiler vectorise it; a run that ends mid-block
// leaves the rest unused (backward, the rest are swaps before the block).
template <TDirection D>
void DrawBlock(uint32_t start, TGridShape shape, TSwapBlock& block);
template <>
void DrawBlock<TDirection::Forward>(uint32_t start, TGridShape shape, TSwapBlock& block);
template <>
void DrawBlock<TDirection::Backward>(uint32_t start, TGridShape shape, TSwapBlock& block);
template <TDirection D>
void DrawBlock(uint32_t start, TGridShape shape, TPackedSwapBlock& block);
template <>
void DrawBlock<TDirection::Forward>(uint32_t start, TGridShape shape, TPackedSwapBlock& block);
template <>
void DrawBlock<TDirection::Backward>(uint32_t start, TGridShape shape, TPackedSwapBlock& block);

// Counts the next block, up to BlockSwaps of the swaps left, and advances the
// seed past the swaps it counts. Returns that count (0 at the end).
template <TDirection D>
inline int StepPastBlock(uint32_t& seed, uint64_t& swapsLeft) {
    const int count = static_cast<int>(std::min<uint64_t>(swapsLeft, BlockSwaps));
    if (count == 0) return 0;
    swapsLeft -= static_cast<uint64_t>(count);
    seed = Jumps<D>.PastMultiplier[count - 1] * seed + Jumps<D>.PastIncrement[count - 1];
    return count;
}

// The seed `swaps` swaps on from `seed` in the direction's order (backward: before
// them), by squaring the one-swap step: a chunk far into a run starts at once.
template <TDirection D>
constexpr uint32_t SeedAfterSwaps(uint32_t seed, uint64_t swaps) {
    uint32_t multiplier = Jumps<D>.PastMultiplier[0], increment = Jumps<D>.PastIncrement[0];
    for (; swaps != 0; swaps >>= 1) {
        if (swaps & 1) seed = multiplier * seed + increment;
        increment = multiplier * increment + increment;
        multiplier *= multiplier;
    }
    return seed;
}
static_assert(SeedAfterSwaps<TDirection::Forward>(7, 3) ==
              Jumps<TDirection::Forward>.PastMultiplier[2] * 7 + Jumps<TDirection::Forward>.PastIncrement[2]);
static_assert(SeedAfterSwaps<TDirection::Backward>(SeedAfterSwaps<TDirection::Forward>(12345, 1000003), 1000003) ==
              12345);

// Draws the next block and steps past it. Returns its count (0 at the end).
template <TDirection D, class Block>
inline int DrawNextBlock(uint32_t& seed, uint64_t& swapsLeft, TGridShape shape, Block& block) {
    const uint32_t start = seed;
    const int count = StepPastBlock<D>(seed, swapsLeft);
    if (count > 0) DrawBlock<D>(start, shape, block);
    return count;
}

inline void Prefetch(const TColor* cells, uint32_t first, uint32_t second) {
    __builtin_prefetch(cells + first, 1);
    __builtin_prefetch(cells + second, 1);
}

}  // namespace ScatterEngine
