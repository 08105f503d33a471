/*
 * Moves a Bitmap's colours into the scattering grid and back, by pixel format: where RowPixelsOf
 * names a layout the grid walks the Bitmap's memory itself, otherwise it gets one row of colours
 * at a time through a callback.
 */
#include "PictureGrid.h"

#include <optional>

namespace {

// The formats whose rows the grid reads and writes itself.
std::optional<TRowPixels> RowPixelsOf(const TBitmap& bitmap) {
    switch (bitmap.PixelFormat()) {
        case TPixelFormat::pf24bit:
            return TRowPixels::Bgr24;
        case TPixelFormat::pf32bit:
        case TPixelFormat::pfDevice:
            return TRowPixels::Bgra32;
        default:
            return std::nullopt;
    }
}

// A Bitmap's rows lie bottom-up in one block, RowStride() bytes apart.
template <class Rows, class Bitmap>
Rows RowsOf(Bitmap& bitmap, TRowPixels pixels) {
    Rows rows{nullptr, 0, bitmap.Width(), bitmap.Height(), pixels};
    // An empty Bitmap has no first row to point at, so First stays null and Stride 0.
    if (!bitmap.Empty()) {
        rows.First = bitmap.ScanLine(0);
        // Row 0 is the top and lies last in memory, so the step down is negative: with 300-byte
        // rows, row 2 starts 600 bytes before First.
        rows.Stride = -static_cast<ptrdiff_t>(bitmap.RowStride());
    }
    return rows;
}

}  // namespace

void CaptureGrid(TPixelGrid& grid, const TBitmap& bitmap) {
    if (const auto pixels = RowPixelsOf(bitmap)) {
        grid.Capture(RowsOf<TPixelRows>(bitmap, *pixels));
        return;
    }
    grid.Capture(bitmap.Width(), bitmap.Height(),
                 [&bitmap](int y, std::span<TColor> cells) { bitmap.GetRowColors(y, cells); });
}

void WriteBackGrid(const TPixelGrid& grid, TBitmap& bitmap) {
    if (const auto pixels = RowPixelsOf(bitmap)) {
        grid.WriteBack(RowsOf<TWritablePixelRows>(bitmap, *pixels));
        return;
    }
    grid.WriteBack(bitmap.Width(), bitmap.Height(),
                   [&bitmap](int y, std::span<const TColor> cells) { bitmap.SetRowColors(y, cells); });
}
