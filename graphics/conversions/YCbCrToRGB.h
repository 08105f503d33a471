#pragma once

#include <array>
#include <cstdint>
#include <span>

// YCbCr samples stored without JPEG: the file's luma coefficients, its reference black
// and white, and its subsampling. Samples come in data units of Horizontal x Vertical
// luma samples, row by row, then one blue and one red difference for them all; a row of
// units makes Vertical rows of pixels, each unit's differences shared by its pixels.
struct TYCbCrCoding {
    uint32_t Horizontal = 1;
    uint32_t Vertical = 1;
    std::array<float, 3> Luma{0.299F, 0.587F, 0.114F};  // red, green, blue
    std::array<float, 6> ReferenceBlackWhite{0, 255, 128, 255, 128, 255};

    uint32_t UnitBytes() const { return Horizontal * Vertical + 2; }
};

// One row of units, as many as cover `width` pixels, into the first `width` blue, green,
// red pixels of each of `rows` (fewer than Vertical at the picture's end; each at least
// `width` pixels long).
void YCbCrUnitsToBGR(const TYCbCrCoding& coding, std::span<const uint8_t> units, uint32_t width,
                     std::span<const std::span<uint8_t>> rows);
