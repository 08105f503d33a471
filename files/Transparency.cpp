#include "Transparency.h"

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
                                   const int alpha = in[3];
                                   for (int c = 0; c < 3; ++c)
                                       out[c] = static_cast<uint8_t>((in[c] * alpha + 255 * (255 - alpha) + 127) / 255);
                               }
                           }
                       });
    return flat;
}
