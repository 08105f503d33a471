// The swap loop on one thread: what small pictures run, and what many threads
// must come out exactly as, forward and backward alike. Two blocks of draws
// take turns, so that the cells of the next block are fetched while the current
// block's swaps are done, in the order drawn.

#include "ScatterOneThread.h"

#include <array>
#include <utility>

namespace ScatterEngine {

template <TDirection D>
uint32_t ScatterOnOneThread(TColor* cells, TGridShape shape, uint32_t seed, uint64_t swaps) {
    // Every entry always holds a cell of the grid (0 before its first draw), so
    // the next block can be prefetched whole, even past its last counted swap.
    std::array<TSwapBlock, 2> blocks{};
    int count = DrawNextBlock<D>(seed, swaps, shape, blocks[0]);
    for (int j = 0; j < count; ++j) Prefetch(cells, blocks[0].First[j], blocks[0].Second[j]);

    for (int current = 0; count > 0; current ^= 1) {
        const TSwapBlock& now = blocks[current];
        const TSwapBlock& next = blocks[current ^ 1];
        const int following = DrawNextBlock<D>(seed, swaps, shape, blocks[current ^ 1]);
        for (int j = 0; j < count; ++j) {
            Prefetch(cells, next.First[j], next.Second[j]);
            std::swap(cells[now.First[j]], cells[now.Second[j]]);
        }
        count = following;
    }
    return seed;
}

template uint32_t ScatterOnOneThread<TDirection::Forward>(TColor*, TGridShape, uint32_t, uint64_t);
template uint32_t ScatterOnOneThread<TDirection::Backward>(TColor*, TGridShape, uint32_t, uint64_t);

}  // namespace ScatterEngine
