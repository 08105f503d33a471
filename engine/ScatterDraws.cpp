// The block draws themselves, compiled once per vector width the processor may
// have (see ScatterDraws.h for why blocks), and the seed a run starts from.

#include "ScatterDraws.h"

#include <chrono>
#include <type_traits>

#include "ScatterMachine.h"

uint32_t SeedFromClock() { return static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count()); }

namespace ScatterEngine {

namespace {

template <TDirection D, class Block>
[[gnu::always_inline]] inline void DrawBlockIn(uint32_t start, TGridShape shape, Block& block) {
    for (int j = 0; j < BlockSwaps; ++j) {
        const uint32_t x = HighWord(SeedOfDraw<D>(start, DrawX, j), shape.LimitX) + 1;
        const uint32_t y = HighWord(SeedOfDraw<D>(start, DrawY, j), shape.LimitY) + 1;
        // random(2) is the top bit of the seed; 1 means +1, 0 means -1.
        const uint32_t right = SeedOfDraw<D>(start, DrawDX, j) >> 31;
        const uint32_t down = SeedOfDraw<D>(start, DrawDY, j) >> 31;
        const uint32_t first = TPixelGrid::CellIndex(x, y, shape.TileColumnCells);
        if constexpr (std::is_same_v<Block, TPackedSwapBlock>) {
            block.Swaps[j] = first | (right << 1 | down) << PackedWayShift;
            block.FirstX[j] = x;
            block.SecondX[j] = x + right * 2 - 1;
        } else {
            block.First[j] = first;
            block.Second[j] = TPixelGrid::CellIndex(x + right * 2 - 1, y + down * 2 - 1, shape.TileColumnCells);
        }
    }
}

KELVORIN_VECTOR_CLONES void DrawForwardClones(uint32_t start, TGridShape shape, TSwapBlock& block) {
    DrawBlockIn<TDirection::Forward>(start, shape, block);
}

KELVORIN_VECTOR_CLONES void DrawBackwardClones(uint32_t start, TGridShape shape, TSwapBlock& block) {
    DrawBlockIn<TDirection::Backward>(start, shape, block);
}

KELVORIN_VECTOR_CLONES void DrawForwardPackedClones(uint32_t start, TGridShape shape, TPackedSwapBlock& block) {
    DrawBlockIn<TDirection::Forward>(start, shape, block);
}

KELVORIN_VECTOR_CLONES void DrawBackwardPackedClones(uint32_t start, TGridShape shape, TPackedSwapBlock& block) {
    DrawBlockIn<TDirection::Backward>(start, shape, block);
}

}  // namespace

// Plain functions around the clones: clang names an exported clone's resolver
// apart from the function, so callers in other files would not link.
template <>
void DrawBlock<TDirection::Forward>(uint32_t start, TGridShape shape, TSwapBlock& block) {
    DrawForwardClones(start, shape, block);
}

template <>
void DrawBlock<TDirection::Backward>(uint32_t start, TGridShape shape, TSwapBlock& block) {
    DrawBackwardClones(start, shape, block);
}

template <>
void DrawBlock<TDirection::Forward>(uint32_t start, TGridShape shape, TPackedSwapBlock& block) {
    DrawForwardPackedClones(start, shape, block);
}

template <>
void DrawBlock<TDirection::Backward>(uint32_t start, TGridShape shape, TPackedSwapBlock& block) {
    DrawBackwardPackedClones(start, shape, block);
}

}  // namespace ScatterEngine
