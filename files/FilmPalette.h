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
        return indices_[cell & 0xFFFFFF];
    }

private:
    bool alpha_;
    bool exact_ = false;
    int transparent_ = -1;
    std::vector<TColor> colours_;
    std::vector<uint8_t> indices_;  // by the cell's 24 bits of colour
};
