/*
 * Turns pictures upright by EXIF orientation, either whole (TurnUpright) or band by band as rows
 * arrive (TUprightBands). Both take their geometry from SourceMapOf: TurnRows walks the output and
 * asks where each pixel comes from, while PlaceRows walks the stored rows and uses the inverse.
 * Where rows need only be mirrored, exchanged or finished, the work is done in the Bitmap itself
 * if its pixels are whole bytes. Threads share the pixel memory without locks, which holds because
 * each part of the work writes rows or pixels of its own.
 */
#include "Upright.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "InParallel.h"

namespace {

// Where output pixel (u, v) comes from: x = XU*u + XV*v + X0, y likewise.
struct TSourceMap {
    // X0 and Y0 are the source pixel of output (0, 0). Each of x and y follows just one of u and
    // v, with factor 1 or -1.
    int XU, XV, X0, YU, YV, Y0;
};

// Expects 2 to 8; callers deal with the rest beforehand. Example: orientation 6 of a 4 x 3 picture
// gives x = v and y = 2 - u, so output (0, 0) comes from the bottom left pixel (0, 2), and output
// (2, 3) from the top right one (3, 0): a quarter turn clockwise.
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

// Copies pixel `from` of one row to pixel `to` of another. Indexed rows of 1 and 4
// bits pack their pixels most significant bits first.
template <int Bits>
inline void CopyPixel(const uint8_t* source, int from, uint8_t* dest, int to) {
    if constexpr (Bits >= 8) {
        constexpr int bytes = Bits / 8;
        std::memcpy(dest + to * bytes, source + from * bytes, bytes);
    } else {
        constexpr int perByte = 8 / Bits, mask = (1 << Bits) - 1;
        // The shift brings a pixel down to the lowest bits. With 1 bit a pixel, pixel 10 is in
        // byte 1 at shift 8 - (2 + 1) = 5; with 4 bits, pixel 3 is the low half of byte 1, at
        // shift 0.
        const int shiftFrom = 8 - Bits * (from % perByte + 1), shiftTo = 8 - Bits * (to % perByte + 1);
        const int value = (source[from / perByte] >> shiftFrom) & mask;
        uint8_t& d = dest[to / perByte];
        // Clears only the target's bits, so that its neighbours in the same byte survive.
        d = static_cast<uint8_t>((d & ~(mask << shiftTo)) | value << shiftTo);
    }
}

// Output rows [first, end) in bands of a few rows and, within a band, tiles of a few
// columns: where a turn reads the source's columns, the source rows of a tile stay in the
// cache while the tile's rows are made, and a band's rows are still there when finished.
template <int Bits>
void TurnRows(const std::vector<const uint8_t*>& source, TBitmap& turned, const TSourceMap& map, int first, int end,
              const TRowFinish& finish) {
    constexpr int TileColumns = 64, BandRows = 16;
    for (int band = first; band < end; band += BandRows) {
        const int bandEnd = std::min(end, band + BandRows);
        for (int tile = 0; tile < turned.Width(); tile += TileColumns) {
            const int tileEnd = std::min(turned.Width(), tile + TileColumns);
            for (int v = band; v < bandEnd; ++v) {
                uint8_t* out = turned.ScanLine(v);
                for (int u = tile; u < tileEnd; ++u) {
                    const int x = map.XU * u + map.XV * v + map.X0;
                    const int y = map.YU * u + map.YV * v + map.Y0;
                    CopyPixel<Bits>(source[static_cast<size_t>(y)], x, out, u);
                }
            }
        }
        // Waits until all tiles of the band are done, as a row is complete only then.
        if (finish)
            for (int v = band; v < bandEnd; ++v) finish(turned.ScanLine(v), turned.Width());
    }
}

using TRowTurner = void (*)(const std::vector<const uint8_t*>&, TBitmap&, const TSourceMap&, int, int,
                            const TRowFinish&);

TRowTurner RowTurnerFor(int bits) {
    switch (bits) {
        case 1:
            return TurnRows<1>;
        case 4:
            return TurnRows<4>;
        case 8:
            return TurnRows<8>;
        case 16:
            return TurnRows<16>;
        case 24:
            return TurnRows<24>;
        default:
            return TurnRows<32>;
    }
}

// Pixels of `Bytes` bytes in reverse order along the row.
template <int Bytes>
void MirrorRow(uint8_t* row, int width) {
    // The middle pixel of an odd width stays: with 5 pixels, 0 and 4 change places, then 1 and 3.
    for (int left = 0, right = width - 1; left < right; ++left, --right)
        std::swap_ranges(row + left * Bytes, row + (left + 1) * Bytes, row + right * Bytes);
}

using TRowMirror = void (*)(uint8_t*, int);

// For pixels of whole bytes only: 1 and 4 bits would wrongly be taken as four bytes here, so
// callers must keep them out.
TRowMirror RowMirrorFor(int bits) {
    switch (bits) {
        case 8:
            return MirrorRow<1>;
        case 16:
            return MirrorRow<2>;
        case 24:
            return MirrorRow<3>;
        default:
            return MirrorRow<4>;
    }
}

// Orientations 2 to 4 of rows of whole bytes, in place: rows exchanged top for bottom
// (3, 4) and mirrored (2, 3), a pair of rows at a time on every core.
void FlipInPlace(TBitmap& bitmap, int orientation, const TRowFinish& finish) {
    const int height = bitmap.Height(), width = bitmap.Width();
    // Orientation 3 does both, which amounts to half a turn.
    const bool mirrors = orientation != 4, exchanges = orientation != 2;
    const TRowMirror mirror = RowMirrorFor(bitmap.BitsPerPixel());
    const size_t rowBytes = static_cast<size_t>(bitmap.RowBytes());
    const auto done = [&](uint8_t* row) {
        if (mirrors) mirror(row, width);
        if (finish) finish(row, width);
    };
    // Counts pairs of rows, rounded up: a height of 5 gives the pairs 0 and 4, 1 and 3, and row 2
    // with itself. No row is in two pairs, so threads do not meet.
    ForPartsInParallel(static_cast<size_t>(height + 1) / 2, 2 * rowBytes, [&](size_t first, size_t end) {
        for (int y = static_cast<int>(first); y < static_cast<int>(end); ++y) {
            uint8_t *top = bitmap.ScanLine(y), *bottom = bitmap.ScanLine(height - 1 - y);
            if (exchanges) std::swap_ranges(top, top + rowBytes, bottom);
            done(top);
            // The middle row of an odd height is its own partner; doing it twice would undo the
            // mirroring and finish it a second time.
            if (bottom != top) done(bottom);
        }
    });
}

// Orientation 1 with rows to finish: every row as it is.
void FinishRows(TBitmap& bitmap, const TRowFinish& finish) {
    ForPartsInParallel(static_cast<size_t>(bitmap.Height()), static_cast<uint64_t>(bitmap.RowBytes()),
                       [&](size_t first, size_t end) {
                           for (int y = static_cast<int>(first); y < static_cast<int>(end); ++y)
                               finish(bitmap.ScanLine(y), bitmap.Width());
                       });
}

// Where stored pixel (x, y) goes upright: the inverse of the source map, whose matrix of
// ones is its own transpose's inverse.
template <int Bytes>
void PlaceRows(const TBitmap& stored, const std::vector<uint8_t*>& upright, const TSourceMap& map, int first, int end) {
    constexpr int TileColumns = 64;
    for (int tile = 0; tile < stored.Width(); tile += TileColumns) {
        const int tileEnd = std::min(stored.Width(), tile + TileColumns);
        for (int y = first; y < end; ++y) {
            const uint8_t* row = stored.ScanLine(y);
            for (int x = tile; x < tileEnd; ++x) {
                // Subtracting the offsets and applying the transposed factors undoes the map. For
                // orientation 6 of a 4 x 3 picture, stored pixel (3, 0) gives u = -1 * (0 - 2) = 2
                // and v = 3.
                const int u = map.XU * (x - map.X0) + map.YU * (y - map.Y0);
                const int v = map.XV * (x - map.X0) + map.YV * (y - map.Y0);
                std::memcpy(upright[static_cast<size_t>(v)] + u * Bytes, row + x * Bytes, Bytes);
            }
        }
    }
}

}  // namespace

void TurnUpright(TBitmap& bitmap, int orientation, const TRowFinish& finish) {
    if (bitmap.Empty()) return;
    if (orientation < 2 || orientation > 8) {
        if (finish) FinishRows(bitmap, finish);
        return;
    }
    const int width = bitmap.Width(), height = bitmap.Height();
    const int bits = bitmap.BitsPerPixel();
    // Packed pixels go on to the copying way even for 2 to 4, as the mirroring in place moves
    // whole bytes.
    if (orientation <= 4 && bits >= 8) return FlipInPlace(bitmap, orientation, finish);
    const bool swaps = orientation >= 5;
    const int outWidth = swaps ? height : width, outHeight = swaps ? width : height;
    const TSourceMap map = SourceMapOf(orientation, width, height);

    TBitmap turned;
    turned.SetPixelFormat(bitmap.PixelFormat());
    if (bitmap.Palette()) turned.SetPalette(std::make_unique<TPalette>(bitmap.Palette()->Entries()));
    // Rows of whole bytes are written whole; packed ones bit by bit into zeroed rows.
    if (bits >= 8)
        turned.SetSizeForOverwrite(outWidth, outHeight);
    else
        turned.SetSize(outWidth, outHeight);

    // Looked up once here, since a turn changes source row with nearly every pixel.
    std::vector<const uint8_t*> rows(static_cast<size_t>(height));
    for (int y = 0; y < height; ++y) rows[static_cast<size_t>(y)] = bitmap.ScanLine(y);
    const TRowTurner turn = RowTurnerFor(bits);
    ForPartsInParallel(static_cast<size_t>(outHeight), static_cast<uint64_t>(turned.RowBytes()),
                       [&](size_t first, size_t end) {
                           turn(rows, turned, map, static_cast<int>(first), static_cast<int>(end), finish);
                       });
    // Set aside before the assignment replaces the Bitmap, then put back.
    TPictureMetadata kept = std::move(bitmap.Metadata());
    bitmap = std::move(turned);
    bitmap.Metadata() = std::move(kept);
}

// An orientation outside 2 to 8 is held as 1. For 1 and 2 no second Bitmap is made. Otherwise its
// rows start with undefined content, so each stored row has to be placed before Take.
TUprightBands::TUprightBands(TBitmap& stored, int orientation, TRowFinish finish)
    : stored_(stored),
      orientation_(orientation >= 2 && orientation <= 8 ? orientation : 1),
      finish_(std::move(finish)) {
    if (InPlace()) return;
    const bool swaps = orientation_ >= 5;
    upright_.SetPixelFormat(stored.PixelFormat());
    if (stored.Palette()) upright_.SetPalette(std::make_unique<TPalette>(stored.Palette()->Entries()));
    upright_.SetSizeForOverwrite(swaps ? stored.Height() : stored.Width(), swaps ? stored.Width() : stored.Height());
    uprightRows_.resize(static_cast<size_t>(upright_.Height()));
    for (int v = 0; v < upright_.Height(); ++v) uprightRows_[static_cast<size_t>(v)] = upright_.ScanLine(v);
}

// Finishing comes first, on the stored row, so the finish sees the pixels in stored order and with
// the stored width, unlike in TurnUpright. Each row may be placed only once: a second time would
// finish it again and, for orientation 2, mirror it back.
void TUprightBands::Place(int first, int end) {
    if (finish_)
        for (int y = first; y < end; ++y) finish_(stored_.ScanLine(y), stored_.Width());
    if (orientation_ == 2) {
        const TRowMirror mirror = RowMirrorFor(stored_.BitsPerPixel());
        for (int y = first; y < end; ++y) mirror(stored_.ScanLine(y), stored_.Width());
    }
    // 3 and 4 are copied here rather than exchanged in place, as the row at the other end may not
    // have arrived yet.
    if (InPlace()) return;
    const TSourceMap map = SourceMapOf(orientation_, stored_.Width(), stored_.Height());
    switch (stored_.BitsPerPixel()) {
        case 8:
            return PlaceRows<1>(stored_, uprightRows_, map, first, end);
        case 16:
            return PlaceRows<2>(stored_, uprightRows_, map, first, end);
        case 24:
            return PlaceRows<3>(stored_, uprightRows_, map, first, end);
        default:
            return PlaceRows<4>(stored_, uprightRows_, map, first, end);
    }
}

// Call once, after every Place has returned, since it moves the pixels out. The Metadata is copied
// first because the move may empty stored_, and is read only now, so what was added to it during
// decoding is kept.
TBitmap TUprightBands::Take() {
    TPictureMetadata kept = stored_.Metadata();
    TBitmap taken = std::move(InPlace() ? stored_ : upright_);
    taken.Metadata() = std::move(kept);
    return taken;
}
