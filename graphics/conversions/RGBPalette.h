#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>

#include "Graphics.h"

// A palette from consecutive red, green, blue bytes, the way PCX and GIF files and most
// others store their colour tables. Takes at most 256 entries; a trailing partial triple
// is ignored.
inline TLogPalette LogPaletteFromTriples(std::span<const uint8_t> rgb) {
    TLogPalette logPalette;
    const size_t count = std::min<size_t>(rgb.size() / 3, MaxPaletteEntries);
    logPalette.palNumEntries = static_cast<uint16_t>(count);
    for (size_t i = 0; i < count; ++i) logPalette.palPalEntry[i] = {rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2], 0};
    return logPalette;
}

inline std::unique_ptr<TPalette> CreatePaletteFromTriples(std::span<const uint8_t> rgb) {
    return CreatePalette(LogPaletteFromTriples(rgb));
}
