// The grid a run works on, and its way in and out of the picture. The cells lie
// in 4 x 4 tiles, one cache line each, column of tiles after column of tiles, so
// that a swap's two cells usually share a line and a thread's stripe of tile
// columns is one stretch of memory. Capture and write-back move the picture's
// rows into and out of that layout a band of rows at a time, with streaming
// stores and prefetches, since a large picture passes through them once, whole.

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include <sys/mman.h>
#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "Exception.h"
#include "Scatter.h"
#include "ScatterMachine.h"

using ScatterEngine::CacheLineBytes;

namespace {

// The grid takes at most as much memory as one picture may, which also keeps
// every cell index within 32 bits for the swap loop.
constexpr uint64_t MaxGridCells = MaxBitmapBytes / sizeof(TColor);

// Large grids start on a 2 MiB boundary and ask for transparent huge pages: the
// capture is their first touch, one page fault per 2 MiB instead of per 4 KiB,
// and the swaps' random accesses then rarely miss the TLB.
constexpr size_t HugePageBytes = size_t{2} << 20;
constexpr size_t HugePageThreshold = 4 * HugePageBytes;

constexpr size_t TileSize = TPixelGrid::TileSize;

// Tiles needed along a side of `pixels` pixels.
uint64_t TilesAlong(int pixels) { return (static_cast<uint64_t>(pixels) + TileSize - 1) / TileSize; }

// Cells of a grid of the given size, the edge tiles' padding included.
size_t CheckedCellCount(int width, int height) {
    if (width < 0 || height < 0)
        throw EInvalidGraphicOperation(Format("Invalid pixel grid size %d x %d", width, height));
    const uint64_t cells = TilesAlong(width) * TilesAlong(height) * TPixelGrid::TileCells;
    if (cells > MaxGridCells)
        throw EOutOfResources(Format("Picture too large to scatter: %d x %d pixels", width, height));
    return static_cast<size_t>(cells);
}

// Uninitialised room for `count` cells (count > 0), or nullptr.
TColor* AllocateCells(size_t count) {
    const size_t bytes = count * sizeof(TColor);
    const size_t alignment = bytes >= HugePageThreshold ? HugePageBytes : CacheLineBytes;
    const size_t rounded = (bytes + alignment - 1) / alignment * alignment;
    void* cells = std::aligned_alloc(alignment, rounded);
    if (cells && alignment == HugePageBytes) {
        madvise(cells, rounded, MADV_HUGEPAGE);
        // Fault every page in at once, in the kernel, rather than one fault at a
        // time in the middle of the capture's stores. Only a hint: where the
        // kernel lacks it, the capture's first touch faults the pages in.
        madvise(cells, rounded, MADV_POPULATE_WRITE);
    }
    return static_cast<TColor*>(cells);
}

TColorQuad LoadQuad(const TColor* cells) {
    TColorQuad v;
    std::memcpy(&v, cells, sizeof v);
    return v;
}

// A capture writes every cell of a fresh grid far larger than the caches: streaming
// stores write whole tiles (one cache line each) without first reading them in.
#if defined(__SSE2__)
constexpr bool StreamingStores = true;
#else
constexpr bool StreamingStores = false;
#endif

// The streamed cells reach memory before the swaps read them.
void StreamedCellsDone() {
#if defined(__SSE2__)
    _mm_sfence();
#endif
}

template <bool Streaming>
void StoreQuad(TColor* cells, TColorQuad v) {
#if defined(__SSE2__)
    if constexpr (Streaming) {
        _mm_stream_si128(reinterpret_cast<__m128i*>(cells), reinterpret_cast<__m128i>(v));  // cells: 16-byte aligned
        return;
    }
#endif
    std::memcpy(cells, &v, sizeof v);
}

using TQuads = std::array<TColorQuad, TileSize>;

// out[j][i] = in[i][j]: four rows of four pixels become the four columns of a
// tile, and the other way round.
TQuads TransposeQuads(const TQuads& in) {
    const TColorQuad t0 = __builtin_shufflevector(in[0], in[1], 0, 4, 1, 5);
    const TColorQuad t1 = __builtin_shufflevector(in[0], in[1], 2, 6, 3, 7);
    const TColorQuad t2 = __builtin_shufflevector(in[2], in[3], 0, 4, 1, 5);
    const TColorQuad t3 = __builtin_shufflevector(in[2], in[3], 2, 6, 3, 7);
    return {__builtin_shufflevector(t0, t2, 0, 1, 4, 5), __builtin_shufflevector(t0, t2, 2, 3, 6, 7),
            __builtin_shufflevector(t1, t3, 0, 1, 4, 5), __builtin_shufflevector(t1, t3, 2, 3, 6, 7)};
}

template <bool Streaming>
void StoreQuads(const TQuads& quads, TColor* to, size_t toStride) {
    for (size_t i = 0; i < TileSize; ++i) StoreQuad<Streaming>(to + i * toStride, quads[i]);
}

// to[j * toStride + i] = from[i * fromStride + j] for i, j < 4.
template <bool Streaming = false>
void TransposeTile(const TColor* from, size_t fromStride, TColor* to, size_t toStride) {
    TQuads rows;
    for (size_t i = 0; i < TileSize; ++i) rows[i] = LoadQuad(from + i * fromStride);
    StoreQuads<Streaming>(TransposeQuads(rows), to, toStride);
}

// A band of picture rows, TileSize * BandTiles of them, each padded to whole tiles.
// A band is moved tile column by tile column, so that the grid is walked through
// BandTiles consecutive tiles at a time rather than one cache line per column.
// The padding stays 0, so the edge tiles' padding cells are 0 after a capture.
constexpr size_t BandTiles = 4;
constexpr size_t BandRows = BandTiles * TileSize;
// Bands and their rows go from the bottom of the picture up: for rows stored
// bottom-up, as a Bitmap stores them, this walks their memory forwards, which the
// hardware prefetcher follows across rows (backwards it starts cold at every row).
int LastBandStart(int height) { return (height - 1) / static_cast<int>(BandRows) * static_cast<int>(BandRows); }
// Tile columns lie far apart in the grid, beyond what the hardware prefetcher
// follows, so a band asks for the tiles it needs this many columns ahead.
constexpr size_t PrefetchColumns = 16;

template <bool ForWriting>
void PrefetchTiles(const TColor* tiles, size_t count) {
    for (size_t t = 0; t < count; ++t) __builtin_prefetch(tiles + t * TPixelGrid::TileCells, ForWriting);
}

struct TBandRows {
    explicit TBandRows(int width) : Stride(TilesAlong(width) * TileSize), Cells(BandRows * Stride) {}
    std::span<TColor> Row(size_t i, int width) { return {Cells.data() + i * Stride, static_cast<size_t>(width)}; }
    TColor* TileAt(size_t tileX, size_t tileY) { return Cells.data() + tileY * TileSize * Stride + tileX * TileSize; }
    size_t TilesAcross() const { return Stride / TileSize; }

    size_t Stride;
    std::vector<TColor> Cells;
};

// Blue, green, red, fourth byte in memory and the cell's red, green, blue,
// fourth byte differ by red and blue trading places, both ways.
uint32_t SwapRedAndBlue(uint32_t v) { return (v & 0xFF00FF00u) | (v >> 16 & 0xFF) | (v & 0xFF) << 16; }

void ReadBgra32Row(const uint8_t* row, std::span<TColor> cells) {
    for (size_t x = 0; x < cells.size(); ++x) {
        uint32_t v;
        std::memcpy(&v, row + 4 * x, sizeof v);
        cells[x] = SwapRedAndBlue(v);
    }
}

void WriteBgra32Row(std::span<const TColor> cells, uint8_t* row) {
    for (size_t x = 0; x < cells.size(); ++x) {
        const uint32_t v = SwapRedAndBlue(cells[x]);
        std::memcpy(row + 4 * x, &v, sizeof v);
    }
}

KELVORIN_SHUFFLE_CLONES void WriteBgr24Row(std::span<const TColor> cells, uint8_t* row) {
    ColorsToBgr24(cells.data(), static_cast<int>(cells.size()), row);
}

// Cell by cell, for the tiles at the right and lower edges; cells past the
// picture are padding and get 0.
void CaptureTileByPixels(const TPixelRows& rows, uint32_t x0, uint32_t y0, TColor* tile) {
    for (uint32_t x = x0; x < x0 + TileSize; ++x)
        for (uint32_t y = y0; y < y0 + TileSize; ++y)
            *tile++ = x < static_cast<uint32_t>(rows.Width) && y < static_cast<uint32_t>(rows.Height)
                          ? Bgr24Color(rows.Row(static_cast<int>(y)) + 3 * x)
                          : 0;
}

// 24-bit rows, which most pictures open as, are read straight into the tiles:
// four rows at a time, four pixels of each per vector, so the picture's reads and
// the grid's streaming stores overlap rather than take turns through a band.
// Tile rows go from the bottom of the picture up.
KELVORIN_SHUFFLE_CLONES void CaptureBgr24(const TPixelRows& pixelRows, TColor* cells, uint32_t tileColumnCells) {
    const size_t tilesAcross = TilesAlong(pixelRows.Width);
    // Tiles whose 16-byte loads of four pixels stay inside every row.
    const size_t rowBytes = 3 * static_cast<size_t>(pixelRows.Width);
    const size_t loadableTiles = rowBytes < 16 ? 0 : std::min((rowBytes - 16) / 12 + 1, tilesAcross);
    constexpr size_t PrefetchBytes = 1024;
    for (uint32_t y0 = static_cast<uint32_t>(TilesAlong(pixelRows.Height) - 1) * TileSize;; y0 -= TileSize) {
        TColor* tile = cells + TPixelGrid::CellIndex(0, y0, tileColumnCells);
        size_t tx = 0;
        if (y0 + TileSize <= static_cast<uint32_t>(pixelRows.Height)) {
            std::array<const uint8_t*, TileSize> rows;
            for (size_t i = 0; i < TileSize; ++i) rows[i] = pixelRows.Row(static_cast<int>(y0 + i));
            for (; tx < loadableTiles; ++tx, tile += tileColumnCells) {
                TQuads quads;
                for (size_t i = 0; i < TileSize; ++i) {
                    __builtin_prefetch(rows[i] + 12 * tx + PrefetchBytes);
                    quads[i] = Bgr24ToColorQuad(rows[i] + 12 * tx);
                }
                StoreQuads<StreamingStores>(TransposeQuads(quads), tile, TileSize);
            }
        }
        for (; tx < tilesAcross; ++tx, tile += tileColumnCells)
            CaptureTileByPixels(pixelRows, static_cast<uint32_t>(tx * TileSize), y0, tile);
        if (y0 == 0) break;
    }
}

}  // namespace

void TPixelGrid::TFreeCells::operator()(TColor* cells) const { std::free(cells); }

void TPixelGrid::Allocate(int width, int height) {
    Clear();
    const size_t count = CheckedCellCount(width, height);
    if (count > 0) {
        cells_.reset(AllocateCells(count));
        if (!cells_)
            throw EOutOfResources(Format("Not enough memory to scatter a picture of %d x %d pixels", width, height));
    }
    width_ = width;
    height_ = height;
    tileColumnCells_ = static_cast<uint32_t>(TilesAlong(height) * TileCells);
    count_ = count;
}

void TPixelGrid::Capture(const TPixelRows& rows) {
    if (rows.Pixels == TRowPixels::Bgra32) {
        Capture(rows.Width, rows.Height, [&rows](int y, std::span<TColor> cells) { ReadBgra32Row(rows.Row(y), cells); });
        return;
    }
    Allocate(rows.Width, rows.Height);
    if (Empty()) return;
    CaptureBgr24(rows, cells_.get(), tileColumnCells_);
    StreamedCellsDone();
}

void TPixelGrid::Capture(int width, int height, const TReadRowCells& readRow) {
    Allocate(width, height);
    if (Empty()) return;
    TBandRows band(width_);
    for (int y0 = LastBandStart(height_); y0 >= 0; y0 -= static_cast<int>(BandRows)) {
        const size_t rows = std::min<size_t>(BandRows, static_cast<size_t>(height_ - y0));
        for (size_t i = rows; i-- > 0;) readRow(y0 + static_cast<int>(i), band.Row(i, width_));
        std::fill(band.Cells.begin() + static_cast<ptrdiff_t>(rows * band.Stride), band.Cells.end(), 0);
        const size_t tilesDown = (rows + TileSize - 1) / TileSize;
        for (size_t tx = 0; tx < band.TilesAcross(); ++tx) {
            TColor* column = cells_.get() + CellIndex(static_cast<uint32_t>(tx * TileSize), y0, tileColumnCells_);
            if (!StreamingStores && tx + PrefetchColumns < band.TilesAcross())
                PrefetchTiles<true>(column + PrefetchColumns * tileColumnCells_, tilesDown);
            for (size_t ty = 0; ty < tilesDown; ++ty)
                TransposeTile<StreamingStores>(band.TileAt(tx, ty), band.Stride, column + ty * TileCells, TileSize);
        }
    }
    StreamedCellsDone();
}

void TPixelGrid::WriteBack(const TWritablePixelRows& rows) const {
    if (rows.Pixels == TRowPixels::Bgra32)
        WriteBack(rows.Width, rows.Height,
                  [&rows](int y, std::span<const TColor> cells) { WriteBgra32Row(cells, rows.Row(y)); });
    else
        WriteBack(rows.Width, rows.Height,
                  [&rows](int y, std::span<const TColor> cells) { WriteBgr24Row(cells, rows.Row(y)); });
}

void TPixelGrid::WriteBack(int width, int height, const TWriteRowCells& writeRow) const {
    if (width != width_ || height != height_)
        throw EInvalidGraphicOperation(
            Format("Cannot write a %d x %d pixel grid into a %d x %d picture", width_, height_, width, height));
    if (Empty()) return;
    TBandRows band(width_);
    for (int y0 = LastBandStart(height_); y0 >= 0; y0 -= static_cast<int>(BandRows)) {
        const size_t rows = std::min<size_t>(BandRows, static_cast<size_t>(height_ - y0));
        const size_t tilesDown = (rows + TileSize - 1) / TileSize;
        for (size_t tx = 0; tx < band.TilesAcross(); ++tx) {
            const TColor* column = cells_.get() + CellIndex(static_cast<uint32_t>(tx * TileSize), y0, tileColumnCells_);
            if (tx + PrefetchColumns < band.TilesAcross())
                PrefetchTiles<false>(column + PrefetchColumns * tileColumnCells_, tilesDown);
            for (size_t ty = 0; ty < tilesDown; ++ty)
                TransposeTile(column + ty * TileCells, TileSize, band.TileAt(tx, ty), band.Stride);
        }
        for (size_t i = rows; i-- > 0;) writeRow(y0 + static_cast<int>(i), band.Row(i, width_));
    }
}

void TPixelGrid::Clear() {
    cells_.reset();
    width_ = height_ = 0;
    tileColumnCells_ = 0;
    count_ = 0;
}

void TPixelGrid::ReadArea(int left, int top, int width, int height, uint32_t* out, size_t stride) const {
    if (left < 0 || top < 0 || width < 0 || height < 0 || left > width_ - width || top > height_ - height)
        throw EInvalidGraphicOperation("The area lies outside the grid");
    for (int y = 0; y < height; ++y) {
        uint32_t* line = out + static_cast<size_t>(y) * stride;
        for (int x = 0; x < width; ++x) {
            const TColor c = At(left + x, top + y);
            line[x] = 0xFF000000u | uint32_t{GetRValue(c)} << 16 | uint32_t{GetGValue(c)} << 8 | GetBValue(c);
        }
    }
}

void TPixelGrid::Assign(int width, int height, std::span<const TColor> cells) {
    CheckedCellCount(width, height);  // negative and oversized sizes first

    if (static_cast<uint64_t>(width) * static_cast<uint64_t>(height) != cells.size())
        throw EInvalidGraphicOperation(
            Format("%zu cells do not make a %d x %d pixel grid", cells.size(), width, height));
    Allocate(width, height);
    std::fill_n(cells_.get(), count_, 0);
    for (int x = 0; x < width; ++x)
        for (int y = 0; y < height; ++y) At(x, y) = cells[static_cast<size_t>(x) * static_cast<size_t>(height) + y];
}
