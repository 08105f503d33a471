#pragma once

// Many threads on one grid (ScatterStripes.cpp), and what the thread chooser
// keeps per grid.

#include <cstdint>

#include "Scatter.h"
#include "ScatterDraws.h"

namespace ScatterEngine {

// Which grid a run is on, for the state kept from one of its batches to the next.
struct TGridKey {
    const TColor* Cells = nullptr;
    int Width = 0;
    int Height = 0;
    static TGridKey Of(TPixelGrid& grid) { return {grid.Data(), grid.Width(), grid.Height()}; }
    bool operator==(const TGridKey&) const = default;
};

// How many of `threads` threads a run on `grid` can give work: no more than its stripes.
unsigned ThreadsWithStripes(const TPixelGrid& grid, unsigned threads);

// Performs the swaps in `direction` on up to `threads` threads.
void SwapOnThreads(TDirection direction, TPixelGrid& grid, TScatterRandom& random, uint64_t swaps, unsigned threads);

}  // namespace ScatterEngine
