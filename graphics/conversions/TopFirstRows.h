#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "Graphics.h"

// For libraries that decode straight into a Bitmap's memory (rows padded as its rows
// are): they write the top row first, where the Bitmap keeps its bottom row. Turns the
// rows the Bitmap's way up; `place(from, to)` puts one row's pixels in its place, as they
// are or with their channels reordered (never in place: `from` and `to` differ).
template <class Place>
void TurnTopFirstRows(TBitmap& bitmap, Place&& place) {
    std::vector<uint8_t> held(bitmap.Row(0).size());
    for (int top = 0, bottom = bitmap.Height() - 1; top <= bottom; ++top, --bottom) {
        std::copy(bitmap.Row(top).begin(), bitmap.Row(top).end(), held.begin());
        place(bitmap.ScanLine(bottom), bitmap.ScanLine(top));
        place(held.data(), bitmap.ScanLine(bottom));
    }
}
