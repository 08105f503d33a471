#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "Graphics.h"
#include "InParallel.h"

// For libraries that decode straight into a Bitmap's memory (rows padded as its rows
// are): they write the top row first, where the Bitmap keeps its bottom row. Turns the
// rows the Bitmap's way up, pairs of rows on every core; `place(from, to)` puts one
// row's pixels in its place, as they are or with their channels reordered (never in
// place: `from` and `to` differ), and may be called on several threads at once.
template <class Place>
void TurnTopFirstRows(TBitmap& bitmap, Place&& place) {
    const int height = bitmap.Height();
    const size_t rowBytes = bitmap.Row(0).size();
    ForPartsInParallel(static_cast<size_t>(height + 1) / 2, 2 * rowBytes, [&](size_t first, size_t end) {
        std::vector<uint8_t> held(rowBytes);
        for (int top = static_cast<int>(first); top < static_cast<int>(end); ++top) {
            const int bottom = height - 1 - top;
            std::copy(bitmap.Row(top).begin(), bitmap.Row(top).end(), held.begin());
            if (bottom != top) place(bitmap.ScanLine(bottom), bitmap.ScanLine(top));
            place(held.data(), bitmap.ScanLine(bottom));
        }
    });
}
