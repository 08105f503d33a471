#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "Graphics.h"

// How the writers see a Bitmap's pixels, so that every output type keeps the same
// ones: indices into the palette for a picture of 8 bits or less (grey levels
// when every palette entry is grey), RGBA for a 32-bit picture whose fourth byte
// is used as alpha, 8-bit RGB otherwise.
enum class TPixelKind { Palette, Grey, Rgb, Rgba };

class TPixelRows {
public:
    // `indexed`: whether the writer stores palette and grey pictures as such;
    // if not, they come as RGB.
    TPixelRows(const TBitmap& bitmap, bool indexed);

    TPixelKind Kind() const { return kind_; }
    int Samples() const;        // a pixel's: 1, 3 or 4
    int BitsPerSample() const;  // the Bitmap's depth for Palette, else 8
    size_t RowBytes() const;
    // For Palette: every index the depth can hold. An index past the Bitmap's
    // palette shows black, and a reader of the file must see the same.
    const std::vector<TPaletteEntry>& Palette() const { return palette_; }

    // Row y (0 = top) in this layout, packed most significant bits first.
    void Fill(int y, std::span<uint8_t> row);

private:
    const TBitmap& bitmap_;
    TPixelKind kind_;
    std::vector<TPaletteEntry> palette_;
    std::vector<TColor> colors_;
};
