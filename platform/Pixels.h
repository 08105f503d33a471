#pragma once

// Colours, their conversions to and from 24-bit pixels, and the size cap: what the
// scattering engine shares with the platform. Header-only, so that the engine uses
// them without linking the platform.

#include <cstdint>
#include <cstring>

// Red in the lowest byte, then green, then blue; top byte 0.
using TColor = uint32_t;

constexpr TColor RGB(uint8_t r, uint8_t g, uint8_t b) {
    return static_cast<TColor>(r) | static_cast<TColor>(g) << 8 | static_cast<TColor>(b) << 16;
}
constexpr uint8_t GetRValue(TColor c) { return static_cast<uint8_t>(c); }
constexpr uint8_t GetGValue(TColor c) { return static_cast<uint8_t>(c >> 8); }
constexpr uint8_t GetBValue(TColor c) { return static_cast<uint8_t>(c >> 16); }

// Four colours in one vector register, for the loops that move every pixel.
using TColorQuad = TColor __attribute__((vector_size(4 * sizeof(TColor))));

// The colour of one 24-bit pixel (blue, green, red bytes).
constexpr TColor Bgr24Color(const uint8_t* bgr) { return RGB(bgr[2], bgr[1], bgr[0]); }

// Four 24-bit pixels as colours: one byte shuffle where the caller is compiled for
// SSSE3 or later. Reads 16 bytes, so the 4 bytes after the fourth pixel must lie
// inside the caller's buffer.
inline TColorQuad Bgr24ToColorQuad(const uint8_t* bgr) {
    using TBytes16 = uint8_t __attribute__((vector_size(16)));
    TBytes16 bytes;
    std::memcpy(&bytes, bgr, sizeof bytes);
    const TBytes16 colors =
        __builtin_shufflevector(bytes, TBytes16{}, 2, 1, 0, 16, 5, 4, 3, 16, 8, 7, 6, 16, 11, 10, 9, 16);
    TColorQuad quad;
    std::memcpy(&quad, &colors, sizeof quad);
    return quad;
}

// `count` colours written as the 24-bit pixels of a row, four per 16-byte shuffle:
// this runs for every pixel of a write-back and a conversion. Always inlined, so that
// it takes on the vector unit of its caller, which is compiled for SSSE3 where it can be.
// The row is prefetched well ahead: a caller that walks the rows upwards in memory
// (bottom row first) has the next row's start fetched before it gets there.
__attribute__((always_inline)) inline void ColorsToBgr24(const TColor* in, int count, uint8_t* row) {
    using TBytes16 = uint8_t __attribute__((vector_size(16)));
    int i = 0;
    for (; i + 6 <= count; i += 4) {  // the 16-byte store stays inside the row; its last 4 bytes are rewritten next
        __builtin_prefetch(row + 3 * i + 1024, 1);
        TBytes16 colors;
        std::memcpy(&colors, in + i, sizeof colors);
        const TBytes16 bytes =
            __builtin_shufflevector(colors, colors, 2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, 15, 15, 15, 15);
        std::memcpy(row + 3 * i, &bytes, sizeof bytes);
    }
    for (; i < count; ++i) {
        row[3 * i] = GetBValue(in[i]);
        row[3 * i + 1] = GetGValue(in[i]);
        row[3 * i + 2] = GetRValue(in[i]);
    }
}

// The one place that caps how large a picture may be. 1 GiB of pixel rows holds
// a 100-megapixel photograph even at 32 bits per pixel. Fuzzing builds lower it,
// so that each input runs quickly.
#ifndef KELVORIN_MAX_BITMAP_BYTES
#define KELVORIN_MAX_BITMAP_BYTES (int64_t{1} << 30)
#endif
constexpr int64_t MaxBitmapBytes = KELVORIN_MAX_BITMAP_BYTES;
constexpr int MaxBitmapDimension = 1 << 20;

// Whether a picture of these sides could be a Bitmap at all, whatever its pixel format.
constexpr bool FitsBitmapDimensions(int64_t width, int64_t height) {
    return width <= MaxBitmapDimension && height <= MaxBitmapDimension;
}
