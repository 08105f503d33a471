#include "Upright.h"

#include <vector>

#include "InParallel.h"

namespace {

// Where output pixel (u, v) comes from: x = XU*u + XV*v + X0, y likewise.
struct TSourceMap {
    int XU, XV, X0, YU, YV, Y0;
};

TSourceMap SourceMapOf(int orientation, int width, int height) {
    const int right = width - 1, bottom = height - 1;
    switch (orientation) {
        case 2:
            return {-1, 0, right, 0, 1, 0};
        case 3:
            return {-1, 0, right, 0, -1, bottom};
        case 4:
            return {1, 0, 0, 0, -1, bottom};
        case 5:
            return {0, 1, 0, 1, 0, 0};
        case 6:
            return {0, 1, 0, -1, 0, bottom};
        case 7:
            return {0, -1, right, -1, 0, bottom};
        default:  // 8
            return {0, -1, right, 1, 0, 0};
    }
}

// Copies pixel `from` of one row to pixel `to` of another, `bits` bits a pixel.
// Indexed rows of 1 and 4 bits pack their pixels most significant bits first.
inline void CopyPixel(const uint8_t* source, int from, uint8_t* dest, int to, int bits) {
    if (bits >= 8) {
        const int bytes = bits / 8;
        for (int i = 0; i < bytes; ++i) dest[to * bytes + i] = source[from * bytes + i];
        return;
    }
    const int perByte = 8 / bits, mask = (1 << bits) - 1;
    const int shiftFrom = 8 - bits * (from % perByte + 1), shiftTo = 8 - bits * (to % perByte + 1);
    const int value = (source[from / perByte] >> shiftFrom) & mask;
    uint8_t& d = dest[to / perByte];
    d = static_cast<uint8_t>((d & ~(mask << shiftTo)) | value << shiftTo);
}

}  // namespace

void TurnUpright(TBitmap& bitmap, int orientation) {
    if (orientation < 2 || orientation > 8 || bitmap.Empty()) return;
    const int width = bitmap.Width(), height = bitmap.Height();
    const bool swaps = orientation >= 5;
    const int outWidth = swaps ? height : width, outHeight = swaps ? width : height;
    const int bits = bitmap.BitsPerPixel();
    const TSourceMap map = SourceMapOf(orientation, width, height);

    TBitmap turned;
    turned.SetPixelFormat(bitmap.PixelFormat());
    if (bitmap.Palette()) turned.SetPalette(std::make_unique<TPalette>(bitmap.Palette()->Entries()));
    // Rows of whole bytes are written whole; packed ones bit by bit into zeroed rows.
    if (bits >= 8)
        turned.SetSizeForOverwrite(outWidth, outHeight);
    else
        turned.SetSize(outWidth, outHeight);

    std::vector<const uint8_t*> rows(static_cast<size_t>(height));
    for (int y = 0; y < height; ++y) rows[static_cast<size_t>(y)] = bitmap.ScanLine(y);
    ForPartsInParallel(static_cast<size_t>(outHeight), static_cast<uint64_t>(turned.RowBytes()),
                       [&](size_t first, size_t end) {
                           for (int v = static_cast<int>(first); v < static_cast<int>(end); ++v) {
                               uint8_t* out = turned.ScanLine(v);
                               for (int u = 0; u < outWidth; ++u) {
                                   const int x = map.XU * u + map.XV * v + map.X0;
                                   const int y = map.YU * u + map.YV * v + map.Y0;
                                   CopyPixel(rows[static_cast<size_t>(y)], x, out, u, bits);
                               }
                           }
                       });
    TPictureMetadata kept = std::move(bitmap.Metadata());
    bitmap = std::move(turned);
    bitmap.Metadata() = std::move(kept);
}
