#pragma once

#include <numeric>
#include <vector>

#include "Scatter.h"

// Cells numbered by their starting place, column by column, so that each one's origin can be told.
inline std::vector<TColor> NumberedCells(int width, int height) {
    std::vector<TColor> cells(static_cast<size_t>(width) * height);
    std::iota(cells.begin(), cells.end(), TColor{0});
    return cells;
}

// The grid's cells column by column, as NumberedCells lists them.
inline std::vector<TColor> CellsOf(const TPixelGrid& grid) {
    std::vector<TColor> cells;
    for (int x = 0; x < grid.Width(); ++x)
        for (int y = 0; y < grid.Height(); ++y) cells.push_back(grid.At(x, y));
    return cells;
}

// A grid whose every cell is a colour of its own.
inline TPixelGrid NumberedGrid(int width, int height) {
    TPixelGrid grid;
    grid.Assign(width, height, NumberedCells(width, height));
    return grid;
}
