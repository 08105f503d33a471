#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "Graphics.h"

// Ink of a CMYK file that embeds a CMYK profile becomes light through colour
// management, which the format library leaves to the program: the program sets the
// conversion when it registers its formats. Unset, or where it gives nothing (a profile
// it cannot use), the plain conversion of ink to light stays, as for files without one.

// Ink (32 bits: cyan, magenta, yellow, black; `inverted`: 255 for no ink) through the
// profile into a 24-bit sRGB picture, or nothing.
using TProfiledInkConversion = std::optional<TBitmap> (*)(const TBitmap& ink, std::span<const uint8_t> profile,
                                                          bool inverted);
void SetProfiledInkConversion(TProfiledInkConversion conversion);

// Whether a reader keeps the ink of a file with this profile as it is stored, for
// InkIntoLight: a conversion is set and the profile's header names CMYK.
bool KeepsInkFor(std::span<const uint8_t> profile);

// A picture of kept ink (32 bits: cyan, magenta, yellow, black, 0 for no ink) made a
// 24-bit picture of light in place: through the profile of its metadata, or where that
// gives nothing, by the plain conversion. The metadata keeps all but the profile, whose
// work is done, and says no alpha. The caller's load budget holds the 24-bit picture.
void InkIntoLight(TBitmap& picture);
