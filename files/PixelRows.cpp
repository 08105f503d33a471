/*
 * Lays a Bitmap's rows out as the bytes a file writer stores. The constructor settles the kind
 * once; the sizes and Fill follow from it. Fill uses colors_ as scratch, so threads filling at the
 * same time each need a copy, and the Bitmap, held by reference, must outlive them.
 */
#include "PixelRows.h"

#include "Transparency.h"

#include <algorithm>

namespace {

std::vector<TPaletteEntry> FullPalette(const TBitmap& bitmap) {
    std::vector<TPaletteEntry> entries(size_t{1} << bitmap.BitsPerPixel());
    const auto own = bitmap.Palette()->Entries();
    // Entries not copied over stay black: a 4-bit picture with 10 colours gets 16 entries, the
    // last six black. A longer palette is cut.
    std::copy_n(own.begin(), std::min(own.size(), entries.size()), entries.begin());
    return entries;
}

}  // namespace

TPixelRows::TPixelRows(const TBitmap& bitmap, bool indexed)
    : bitmap_(bitmap), kind_(TPixelKind::Rgb), colors_(bitmap.Width()) {
    if (bitmap.BitsPerPixel() <= 8 && bitmap.Palette()) {
        if (!indexed) return;
        palette_ = FullPalette(bitmap);
        const bool grey = std::ranges::all_of(
            palette_, [](const TPaletteEntry& e) { return e.peRed == e.peGreen && e.peGreen == e.peBlue; });
        kind_ = grey ? TPixelKind::Grey : TPixelKind::Palette;
        // Grey rows hold levels, not indices, so no palette goes with them.
        if (grey) palette_.clear();
    } else if (bitmap.PixelFormat() == TPixelFormat::pf32bit && UsesAlpha(bitmap)) {
        kind_ = TPixelKind::Rgba;
    }
}

int TPixelRows::Samples() const {
    switch (kind_) {
        case TPixelKind::Rgb:
            return 3;
        case TPixelKind::Rgba:
            return 4;
        default:
            return 1;
    }
}

int TPixelRows::BitsPerSample() const { return kind_ == TPixelKind::Palette ? bitmap_.BitsPerPixel() : 8; }

size_t TPixelRows::RowBytes() const {
    // Rounded up to whole bytes: five 4-bit pixels are 20 bits and take 3 bytes.
    return (static_cast<size_t>(bitmap_.Width()) * Samples() * BitsPerSample() + 7) / 8;
}

void TPixelRows::Fill(int y, std::span<uint8_t> row) {
    if (kind_ == TPixelKind::Palette) {
        // The Bitmap's indexed rows already pack pixels most significant bits first.
        const auto pixels = bitmap_.Row(y);
        std::copy_n(pixels.begin(), std::min(pixels.size(), row.size()), row.begin());
        return;
    }
    bitmap_.GetRowColors(y, colors_);
    const auto alpha = bitmap_.Row(y);
    uint8_t* out = row.data();
    for (size_t x = 0; x < colors_.size(); ++x) {
        const TColor c = colors_[x];
        *out++ = GetRValue(c);
        // The three channels are equal here, so red alone is the level.
        if (kind_ == TPixelKind::Grey) continue;
        *out++ = GetGValue(c);
        *out++ = GetBValue(c);
        // Alpha is taken from the raw row: pixel 2's is byte 11.
        if (kind_ == TPixelKind::Rgba) *out++ = alpha[4 * x + 3];
    }
}
