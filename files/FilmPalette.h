#pragma once

#include <cstdint>
#include <vector>

#include "Scatter.h"

// One palette for every frame of a film: a scatter moves pixels and changes no
// colour, so the first frame's colours are every frame's. A picture of 256
// colours or fewer keeps them exactly; a true-colour one is reduced once by
// median cut, without dithering, so that every frame is a permutation of the
// first frame's pixels.
class TFilmPalette {
public:
    static constexpr int MaxColours = 256;

    // `alpha`: whether the cells' top bytes are alpha; below 128 a pixel is
    // transparent, and all transparent pixels share one entry.
    TFilmPalette(const TPixelGrid& grid, bool alpha);

    // The entries as colours (0x00BBGGRR), at most MaxColours of them, the transparent one included.
    const std::vector<TColor>& Colours() const { return colours_; }
    // The transparent entry, or -1 when no pixel is transparent.
    int TransparentIndex() const { return transparent_; }
    // Whether every colour of the picture is an entry.
    bool Exact() const { return exact_; }
    // The entry a cell is shown as.
    uint8_t IndexOf(TColor cell) const {
        if (alpha_ && cell >> 24 < 128) return static_cast<uint8_t>(transparent_);
        return indices_[exact_ ? cell & 0xFFFFFF : BinOf(cell)];
    }

    // A reduced palette works on colours of 6 bits a channel: fine enough that no
    // two entries a picture needs fall together, and its table of 256 KiB stays in
    // the cache while a frame of noise looks up a colour for every pixel.
    static constexpr int BinBits = 6;
    static uint32_t BinOf(TColor c) {
        constexpr int Shift = 8 - BinBits;
        constexpr uint32_t Mask = (1u << BinBits) - 1;
        return (c >> Shift & Mask) << (2 * BinBits) | (c >> (8 + Shift) & Mask) << BinBits | (c >> (16 + Shift) & Mask);
    }

private:
    bool alpha_;
    bool exact_ = false;
    int transparent_ = -1;
    std::vector<TColor> colours_;
    std::vector<uint8_t> indices_;  // by the cell's 24 bits of colour when exact, else by its bin
};
