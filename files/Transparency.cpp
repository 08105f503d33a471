/*
 * Decides whether a picture's alpha counts, and converts between the ways of holding transparency:
 * alpha flattened over white, or a transparent palette index turned into alpha. Both conversions
 * fill a new Bitmap in parallel parts of whole rows, so threads do not write to the same row. The
 * Metadata links the functions: the HasAlpha that TransparentIndexToAlpha sets is what UsesAlpha
 * trusts before looking at pixels.
 */
#include "Transparency.h"

#include <array>
#include <cstring>

#include "InParallel.h"

bool UsesAlpha(const TBitmap& bitmap) {
    if (bitmap.PixelFormat() != TPixelFormat::pf32bit) return false;
    if (bitmap.Metadata().HasAlpha) return true;
    for (int y = 0; y < bitmap.Height(); ++y) {
        const auto row = bitmap.Row(y);
        for (size_t i = 3; i < row.size(); i += 4)
            if (row[i] != 0) return true;
    }
    return false;
}

// Takes four bytes a pixel from the source, so the picture has to be 32-bit already. The result
// starts with fresh Metadata.
TBitmap OverWhite(const TBitmap& bitmap) {
    TBitmap flat;
    flat.SetPixelFormat(TPixelFormat::pf24bit);
    flat.SetSizeForOverwrite(bitmap.Width(), bitmap.Height());
    ForPartsInParallel(static_cast<size_t>(bitmap.Height()), static_cast<uint64_t>(bitmap.RowBytes()),
                       [&](size_t first, size_t end) {
                           for (int y = static_cast<int>(first); y < static_cast<int>(end); ++y) {
                               const uint8_t* in = bitmap.ScanLine(y);
                               uint8_t* out = flat.ScanLine(y);
                               for (int x = 0; x < bitmap.Width(); ++x, in += 4, out += 3) {
                                   // Adding 127 rounds to nearest. A value of 100 with alpha 128
                                   // gives (12800 + 32385 + 127) / 255 = 177; alpha 0 gives 255
                                   // and alpha 255 the value itself.
                                   const int alpha = in[3];
                                   for (int c = 0; c < 3; ++c)
                                       out[c] = static_cast<uint8_t>((in[c] * alpha + 255 * (255 - alpha) + 127) / 255);
                               }
                           }
                       });
    return flat;
}

bool TransparentIndexToAlpha(TBitmap& bitmap) {
    const int transparent = bitmap.Metadata().TransparentIndex;
    if (transparent < 0 || bitmap.PixelFormat() != TPixelFormat::pf8bit || bitmap.Empty()) return false;
    if (int64_t{bitmap.Width()} * 4 * bitmap.Height() > MaxBitmapBytes) return false;

    // Each index's blue, green, red and alpha bytes, as a 32-bit row holds them.
    std::array<std::array<uint8_t, 4>, MaxPaletteEntries> pixelOf{};
    // Worked out once per index, so that a pixel costs only a lookup and a copy. Without a palette
    // every index is black.
    for (int i = 0; i < MaxPaletteEntries; ++i) {
        const TColor colour = bitmap.Palette() ? bitmap.Palette()->Color(i) : TColor{0};
        pixelOf[static_cast<size_t>(i)] = {GetBValue(colour), GetGValue(colour), GetRValue(colour),
                                           uint8_t(i == transparent ? 0 : 255)};
    }
    TBitmap withAlpha;
    withAlpha.SetPixelFormat(TPixelFormat::pf32bit);
    withAlpha.SetSizeForOverwrite(bitmap.Width(), bitmap.Height());
    ForPartsInParallel(static_cast<size_t>(bitmap.Height()), uint64_t{4} * static_cast<uint64_t>(bitmap.Width()),
                       [&](size_t first, size_t end) {
                           for (int y = static_cast<int>(first); y < static_cast<int>(end); ++y) {
                               const uint8_t* in = bitmap.ScanLine(y);
                               uint8_t* out = withAlpha.ScanLine(y);
                               for (int x = 0; x < bitmap.Width(); ++x, out += 4)
                                   std::memcpy(out, pixelOf[in[x]].data(), 4);
                           }
                       });
    // Taken out first, because the assignment below replaces the whole Bitmap, Metadata included.
    TPictureMetadata metadata = std::move(bitmap.Metadata());
    bitmap = std::move(withAlpha);
    metadata.HasAlpha = true;
    metadata.TransparentIndex = -1;
    bitmap.Metadata() = std::move(metadata);
    return true;
}
