#include "Scatter.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <numeric>
#include <span>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <sys/mman.h>
#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "Exception.h"

// GCC names ThreadSanitizer with a macro, clang with a feature test.
#if defined(__SANITIZE_THREAD__)
#define KELVORIN_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KELVORIN_THREAD_SANITIZER 1
#endif
#endif
#ifndef KELVORIN_THREAD_SANITIZER
#define KELVORIN_THREAD_SANITIZER 0
#endif

uint32_t SeedFromClock() { return static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count()); }

// ---- The grid ---------------------------------------------------------------

namespace {

// The grid takes at most as much memory as one picture may, which also keeps
// every cell index within 32 bits for the swap loop.
constexpr uint64_t MaxGridCells = MaxBitmapBytes / sizeof(TColor);

// Large grids start on a 2 MiB boundary and ask for transparent huge pages: the
// capture is their first touch, one page fault per 2 MiB instead of per 4 KiB,
// and the swaps' random accesses then rarely miss the TLB.
constexpr size_t HugePageBytes = size_t{2} << 20;
constexpr size_t HugePageThreshold = 4 * HugePageBytes;
constexpr size_t CacheLineBytes = 64;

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
// Bands and their rows go from the bottom of the picture up: a Bitmap stores its
// rows bottom-up, so this walks its memory forwards, which the hardware
// prefetcher follows across rows (backwards it starts cold at every row).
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

// Target clones for the 24-bit capture: its byte shuffle needs SSSE3. Not under
// ThreadSanitizer, whose instrumented clone resolvers would run before it starts.
#if defined(__x86_64__) && !KELVORIN_THREAD_SANITIZER
#define KELVORIN_SHUFFLE_CLONES __attribute__((target_clones("ssse3", "default")))
#else
#define KELVORIN_SHUFFLE_CLONES
#endif

// Cell by cell through the canvas, for the tiles at the right and lower edges;
// cells past the picture are padding and get 0.
void CaptureTileByPixels(const TBitmap& bitmap, uint32_t x0, uint32_t y0, TColor* tile) {
    for (uint32_t x = x0; x < x0 + TileSize; ++x)
        for (uint32_t y = y0; y < y0 + TileSize; ++y)
            *tile++ = x < static_cast<uint32_t>(bitmap.Width()) && y < static_cast<uint32_t>(bitmap.Height())
                          ? bitmap.GetPixel(static_cast<int>(x), static_cast<int>(y))
                          : 0;
}

// A 24-bit Bitmap, which most pictures open as, is read straight into the tiles:
// four rows at a time, four pixels of each per vector, so the picture's reads and
// the grid's streaming stores overlap rather than take turns through a band.
// Tile rows go from the bottom of the picture up, walking the Bitmap's memory forwards.
KELVORIN_SHUFFLE_CLONES void CaptureBgr24(const TBitmap& bitmap, TColor* cells, uint32_t tileColumnCells) {
    const size_t tilesAcross = TilesAlong(bitmap.Width());
    // Tiles whose 16-byte loads of four pixels stay inside every row.
    const size_t rowBytes = static_cast<size_t>(bitmap.RowBytes());
    const size_t loadableTiles = rowBytes < 16 ? 0 : std::min((rowBytes - 16) / 12 + 1, tilesAcross);
    constexpr size_t PrefetchBytes = 1024;
    for (uint32_t y0 = static_cast<uint32_t>(TilesAlong(bitmap.Height()) - 1) * TileSize;; y0 -= TileSize) {
        TColor* tile = cells + TPixelGrid::CellIndex(0, y0, tileColumnCells);
        size_t tx = 0;
        if (y0 + TileSize <= static_cast<uint32_t>(bitmap.Height())) {
            std::array<const uint8_t*, TileSize> rows;
            for (size_t i = 0; i < TileSize; ++i) rows[i] = bitmap.ScanLine(static_cast<int>(y0 + i));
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
            CaptureTileByPixels(bitmap, static_cast<uint32_t>(tx * TileSize), y0, tile);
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

void TPixelGrid::Capture(const TBitmap& bitmap) {
    Allocate(bitmap.Width(), bitmap.Height());
    if (Empty()) return;
    if (bitmap.PixelFormat() == TPixelFormat::pf24bit) {
        CaptureBgr24(bitmap, cells_.get(), tileColumnCells_);
        StreamedCellsDone();
        return;
    }
    TBandRows band(width_);
    for (int y0 = LastBandStart(height_); y0 >= 0; y0 -= static_cast<int>(BandRows)) {
        const size_t rows = std::min<size_t>(BandRows, static_cast<size_t>(height_ - y0));
        for (size_t i = rows; i-- > 0;) bitmap.GetRowColors(y0 + static_cast<int>(i), band.Row(i, width_));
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

void TPixelGrid::WriteBack(TBitmap& bitmap) const {
    if (bitmap.Width() != width_ || bitmap.Height() != height_)
        throw EInvalidGraphicOperation(Format("Cannot write a %d x %d pixel grid into a %d x %d picture", width_,
                                              height_, bitmap.Width(), bitmap.Height()));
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
        for (size_t i = rows; i-- > 0;) bitmap.SetRowColors(y0 + static_cast<int>(i), band.Row(i, width_));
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

// ---- The swap loop ----------------------------------------------------------
//
// The draws never depend on the pixels, so the loop draws a block of swaps
// ahead, turns them into cell indexes, and prefetches the cells of the next
// block while it swaps the current one, in the original order. Every draw of a
// block is computed straight from the block's starting seed (seed_k = A_k * seed
// + C_k), so the draws are independent of each other rather than one long chain.

namespace {

constexpr int BlockSwaps = 64;
constexpr int DrawsPerSwap = 4;  // x, y, dx, dy

// A_k and C_k for the draws of one block: Multiplier[d][j] and Increment[d][j]
// take the block's starting seed to the seed of draw d of swap j.
struct TJumpTable {
    std::array<std::array<uint32_t, BlockSwaps>, DrawsPerSwap> Multiplier{};
    std::array<std::array<uint32_t, BlockSwaps>, DrawsPerSwap> Increment{};
};

constexpr TJumpTable MakeJumpTable() {
    TJumpTable table;
    uint32_t a = 1, c = 0;
    for (int j = 0; j < BlockSwaps; ++j) {
        for (int d = 0; d < DrawsPerSwap; ++d) {
            a *= TScatterRandom::Multiplier;
            c = c * TScatterRandom::Multiplier + 1;
            table.Multiplier[d][j] = a;
            table.Increment[d][j] = c;
        }
    }
    return table;
}

constexpr TJumpTable Jumps = MakeJumpTable();

enum TDraw { DrawX, DrawY, DrawDX, DrawDY };

// Cell indexes of the swaps of one block: cells First[j] and Second[j] are exchanged.
struct TSwapBlock {
    std::array<uint32_t, BlockSwaps> First;
    std::array<uint32_t, BlockSwaps> Second;
};

struct TGridShape {
    uint32_t LimitX;  // width - 2
    uint32_t LimitY;  // height - 2
    uint32_t TileColumnCells;
};

uint32_t HighWord(uint32_t seed, uint32_t n) { return static_cast<uint32_t>((static_cast<uint64_t>(seed) * n) >> 32); }

// The seed of draw d of swap j of a block that starts from the seed `start`.
uint32_t SeedOfDraw(uint32_t start, TDraw d, int j) { return Jumps.Multiplier[d][j] * start + Jumps.Increment[d][j]; }

// On x86-64 the draws are compiled twice, for AVX2 (eight lanes and a real
// 32-bit multiply) where the processor has it, else for the baseline SSE2
// (only the baseline under ThreadSanitizer, as for the capture).
#if defined(__x86_64__) && !KELVORIN_THREAD_SANITIZER
#define KELVORIN_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define KELVORIN_VECTOR_CLONES
#endif

// Draws a whole block of swaps from the seed `start`. The fixed trip count lets
// the compiler vectorise it; a run that ends mid-block leaves the rest unused.
KELVORIN_VECTOR_CLONES void DrawBlock(uint32_t start, TGridShape shape, TSwapBlock& block) {
    for (int j = 0; j < BlockSwaps; ++j) {
        const uint32_t x = HighWord(SeedOfDraw(start, DrawX, j), shape.LimitX) + 1;
        const uint32_t y = HighWord(SeedOfDraw(start, DrawY, j), shape.LimitY) + 1;
        // random(2) is the top bit of the seed; 1 means +1, 0 means -1.
        const uint32_t right = SeedOfDraw(start, DrawDX, j) >> 31;
        const uint32_t down = SeedOfDraw(start, DrawDY, j) >> 31;
        block.First[j] = TPixelGrid::CellIndex(x, y, shape.TileColumnCells);
        block.Second[j] = TPixelGrid::CellIndex(x + right * 2 - 1, y + down * 2 - 1, shape.TileColumnCells);
    }
}

// Counts the next block, up to BlockSwaps of the swaps left, and advances the
// seed past the swaps it counts. Returns that count (0 at the end).
int StepPastBlock(uint32_t& seed, uint64_t& swapsLeft) {
    const int count = static_cast<int>(std::min<uint64_t>(swapsLeft, BlockSwaps));
    if (count == 0) return 0;
    swapsLeft -= static_cast<uint64_t>(count);
    seed = SeedOfDraw(seed, DrawDY, count - 1);
    return count;
}

// Draws the next block and steps past it. Returns its count (0 at the end).
int DrawNextBlock(uint32_t& seed, uint64_t& swapsLeft, TGridShape shape, TSwapBlock& block) {
    const uint32_t start = seed;
    const int count = StepPastBlock(seed, swapsLeft);
    if (count > 0) DrawBlock(start, shape, block);
    return count;
}

void Prefetch(const TColor* cells, uint32_t first, uint32_t second) {
    __builtin_prefetch(cells + first, 1);
    __builtin_prefetch(cells + second, 1);
}

// Swaps on the calling thread alone. Returns the seed after the last draw.
uint32_t ScatterOnOneThread(TColor* cells, TGridShape shape, uint32_t seed, uint64_t swaps) {
    // Every entry always holds a cell of the grid (0 before its first draw), so
    // the next block can be prefetched whole, even past its last counted swap.
    std::array<TSwapBlock, 2> blocks{};
    int count = DrawNextBlock(seed, swaps, shape, blocks[0]);
    for (int j = 0; j < count; ++j) Prefetch(cells, blocks[0].First[j], blocks[0].Second[j]);

    for (int current = 0; count > 0; current ^= 1) {
        const TSwapBlock& now = blocks[current];
        const TSwapBlock& next = blocks[current ^ 1];
        const int following = DrawNextBlock(seed, swaps, shape, blocks[current ^ 1]);
        for (int j = 0; j < count; ++j) {
            Prefetch(cells, next.First[j], next.Second[j]);
            std::swap(cells[now.First[j]], cells[now.Second[j]]);
        }
        count = following;
    }
    return seed;
}

// ---- Many threads -----------------------------------------------------------
//
// The grid is split into vertical stripes on tile column boundaries, so that each
// stripe is one stretch of memory and no cache line is shared. Every thread draws
// the whole sequence and performs, in order, the swaps whose two cells lie in its
// own stripe. A swap across the seam between two neighbouring stripes waits until
// both owners have reached it: both have finished every earlier swap, the second
// to arrive performs it, and the first goes on once it is done. Swaps that touch
// different cells commute, so the grid ends exactly as the one-thread loop leaves it.

// Waits until `value` no longer holds `old`. The other side is usually a few
// microseconds away, so first spin; then give the core away for a while, in case
// the other side is waiting for it (more threads than free cores); then sleep.
// The spin has no pause instruction: a hypervisor takes a run of pauses for a
// vCPU waiting on a preempted lock holder and may give the core to other work
// (docs/benchmarks.md has what that once cost on the 2-core virtual machine).
void AwaitChange(const std::atomic<uint32_t>& value, uint32_t old) {
    constexpr int SpinRounds = 10000;  // a few microseconds
    constexpr auto YieldTime = std::chrono::microseconds(200);
    const auto changed = [&] { return value.load(std::memory_order_acquire) != old; };
    for (int i = 0; i < SpinRounds; ++i)
        if (changed()) return;
    for (const auto yieldUntil = std::chrono::steady_clock::now() + YieldTime;
         std::chrono::steady_clock::now() < yieldUntil;) {
        if (changed()) return;
        std::this_thread::yield();
    }
    while (!changed()) value.wait(old, std::memory_order_acquire);
}

// The meeting point of the owners of two neighbouring stripes. Crossing swaps
// come to both in the same order, so the arrivals count 2c and 2c + 1 for the
// c-th crossing, and Done counts the crossings performed (modulo 2^31, so that
// it steps in line with Arrivals / 2 when Arrivals wraps).
struct alignas(CacheLineBytes) TSeam {
    std::atomic<uint32_t> Arrivals{0};
    std::atomic<uint32_t> Done{0};
};

constexpr uint32_t CrossingMask = 0x7FFFFFFFu;

using TClock = std::chrono::steady_clock;

// Returns how long this owner waited for the other.
TClock::duration CrossSeam(TSeam& seam, TColor* cells, uint32_t first, uint32_t second) {
    const uint32_t ticket = seam.Arrivals.fetch_add(1, std::memory_order_acq_rel);
    const uint32_t crossing = ticket / 2;
    if (ticket % 2 == 0) {
        const TClock::time_point start = TClock::now();
        AwaitChange(seam.Done, crossing);
        return TClock::now() - start;
    }
    std::swap(cells[first], cells[second]);
    seam.Done.store((crossing + 1) & CrossingMask, std::memory_order_release);
    seam.Done.notify_one();
    return {};
}

struct TStripeJob {
    TColor* Cells;
    TGridShape Shape;
    uint32_t Seed;
    uint64_t Swaps;
    unsigned Stripes;
    const uint32_t* Bounds;  // stripe s owns cells Bounds[s] .. Bounds[s + 1] - 1
    TSeam* Seams;            // seam s lies between stripes s and s + 1
    // Written by each stripe's thread: its time at work, the waits at its seams left out.
    TClock::duration* Busy;
};

#if defined(__x86_64__) && !KELVORIN_THREAD_SANITIZER
#define KELVORIN_WIDE_KEEP 1
#else
#define KELVORIN_WIDE_KEEP 0
#endif
constexpr int WideKeep = 16;

#if KELVORIN_WIDE_KEEP
// Sixteen lanes of the draws above, for processors with AVX-512.
#define KELVORIN_AVX512 __attribute__((target("avx512f")))

// The first n of sixteen lanes (all for n >= 16).
__mmask16 FirstLanes(int n) { return n >= WideKeep ? 0xFFFF : static_cast<__mmask16>((1u << n) - 1); }

// Shifts and the even-lane multiply in their zero-masked forms with every lane
// kept: the plain forms pass an unset vector through, which GCC 12 warns of.
template <unsigned N>
KELVORIN_AVX512 __m512i ShiftRight32(__m512i v) {
    return _mm512_maskz_srli_epi32(0xFFFF, v, N);
}
template <unsigned N>
KELVORIN_AVX512 __m512i ShiftLeft32(__m512i v) {
    return _mm512_maskz_slli_epi32(0xFFFF, v, N);
}
KELVORIN_AVX512 __m512i ShiftRight64By32(__m512i v) { return _mm512_maskz_srli_epi64(0xFF, v, 32); }
KELVORIN_AVX512 __m512i MultiplyEvenLanes(__m512i a, __m512i b) { return _mm512_maskz_mul_epu32(0xFF, a, b); }

// The seeds of draw d of swaps j .. j + 15 of a block that starts from `start`.
KELVORIN_AVX512 __m512i SeedsOfDraws(__m512i start, TDraw d, int j) {
    return _mm512_add_epi32(_mm512_mullo_epi32(_mm512_loadu_si512(Jumps.Multiplier[d].data() + j), start),
                            _mm512_loadu_si512(Jumps.Increment[d].data() + j));
}

// HighWord of every lane.
KELVORIN_AVX512 __m512i HighWords(__m512i seeds, __m512i n) {
    const __m512i even = ShiftRight64By32(MultiplyEvenLanes(seeds, n));
    const __m512i odd = MultiplyEvenLanes(ShiftRight64By32(seeds), n);
    return _mm512_mask_blend_epi32(0xAAAA, even, odd);
}

// -1 or +1 from the seed of a draw of random(2).
KELVORIN_AVX512 __m512i Steps(__m512i seeds) {
    return _mm512_sub_epi32(ShiftLeft32<1>(ShiftRight32<31>(seeds)), _mm512_set1_epi32(1));
}

// Which lanes' x lie in tile columns lowColumn .. lowColumn + columns - 1.
KELVORIN_AVX512 __mmask16 InColumns(__m512i x, __m512i lowColumn, __m512i columns) {
    return _mm512_cmplt_epu32_mask(_mm512_sub_epi32(ShiftRight32<2>(x), lowColumn), columns);
}

// TPixelGrid::CellIndex of every lane.
KELVORIN_AVX512 __m512i CellIndexes(__m512i x, __m512i y, __m512i tileColumnCells) {
    const __m512i three = _mm512_set1_epi32(3);
    const __m512i tile =
        _mm512_add_epi32(_mm512_mullo_epi32(ShiftRight32<2>(x), tileColumnCells), ShiftLeft32<4>(ShiftRight32<2>(y)));
    return _mm512_add_epi32(tile,
                            _mm512_add_epi32(ShiftLeft32<2>(_mm512_and_si512(x, three)), _mm512_and_si512(y, three)));
}
#endif

// How far ahead of the swap in hand a thread prefetches, in swaps of its own.
constexpr uint64_t LookAhead = BlockSwaps;

// The swaps a thread keeps from the sequence, in order: its own and those across
// its seams. Filled a drawn block at a time until LookAhead + BlockSwaps are
// waiting, so it holds at most LookAhead + 2 * BlockSwaps - 1.
class TKeptSwaps {
public:
    static constexpr uint64_t Capacity = 256;
    static_assert(Capacity >= LookAhead + 2 * BlockSwaps - 1 + WideKeep && (Capacity & (Capacity - 1)) == 0);

    // Keeps the swaps of `job` that touch cells lo .. lo + span - 1, which are whole tile columns.
    TKeptSwaps(const TStripeJob& job, uint32_t lo, uint32_t span)
        : shape_(job.Shape), seed_(job.Seed), swapsLeft_(job.Swaps), lo_(lo), span_(span) {}

    // Draws the next block of the sequence and appends the swaps it keeps at
    // Tail(). False once the whole sequence is drawn.
    bool KeepNextBlock() {
#if KELVORIN_WIDE_KEEP
        static const bool wide = __builtin_cpu_supports("avx512f");
        if (wide) {
            const uint32_t start = seed_;
            const int count = StepPastBlock(seed_, swapsLeft_);
            if (count > 0) KeepWide(start, count);
            return count > 0;
        }
#endif
        TSwapBlock drawn;
        const int count = DrawNextBlock(seed_, swapsLeft_, shape_, drawn);
        // Branch-free: which swaps a stripe keeps is random.
        for (int j = 0; j < count; ++j) {
            const uint32_t first = drawn.First[j], second = drawn.Second[j];
            First[tail_ % Capacity] = first;
            Second[tail_ % Capacity] = second;
            tail_ += (first - lo_ < span_) | (second - lo_ < span_);
        }
        return count > 0;
    }

    uint64_t Tail() const { return tail_; }
    // The seed after the last draw.
    uint32_t Seed() const { return seed_; }

    // Room past the ring's end for one whole vector written at its last place.
    std::array<uint32_t, Capacity + WideKeep> First;
    std::array<uint32_t, Capacity + WideKeep> Second;

private:
#if KELVORIN_WIDE_KEEP
    // Draws of `count` swaps from the seed `start`, sixteen at a time. Which
    // stripe a swap touches follows from its two columns alone, so only x and dx
    // are drawn for every swap; the kept ones are packed together, and y, dy and
    // the cell indexes are drawn for those alone, then written whole into the
    // ring (the part written past its end is copied to its start).
    KELVORIN_AVX512 void KeepWide(uint32_t start, int count) {
        const __m512i seed = _mm512_set1_epi32(static_cast<int>(start));
        const __m512i limitX = _mm512_set1_epi32(static_cast<int>(shape_.LimitX));
        const __m512i lowColumn = _mm512_set1_epi32(static_cast<int>(lo_ / shape_.TileColumnCells));
        const __m512i columns = _mm512_set1_epi32(static_cast<int>(span_ / shape_.TileColumnCells));
        // Swaps j .. j + 15 are written from place packed <= j on, so all sixteen lanes fit.
        std::array<uint32_t, BlockSwaps> keptX, keptX2, keptSeedY;
        int packed = 0;
        for (int j = 0; j < count; j += WideKeep) {
            const __m512i x = _mm512_add_epi32(HighWords(SeedsOfDraws(seed, DrawX, j), limitX), _mm512_set1_epi32(1));
            const __m512i x2 = _mm512_add_epi32(x, Steps(SeedsOfDraws(seed, DrawDX, j)));
            const __mmask16 kept = static_cast<__mmask16>(
                (InColumns(x, lowColumn, columns) | InColumns(x2, lowColumn, columns)) & FirstLanes(count - j));
            _mm512_storeu_si512(keptX.data() + packed, _mm512_maskz_compress_epi32(kept, x));
            _mm512_storeu_si512(keptX2.data() + packed, _mm512_maskz_compress_epi32(kept, x2));
            _mm512_storeu_si512(keptSeedY.data() + packed,
                                _mm512_maskz_compress_epi32(kept, SeedsOfDraws(seed, DrawY, j)));
            packed += __builtin_popcount(kept);
        }

        constexpr uint32_t A = TScatterRandom::Multiplier;
        const __m512i limitY = _mm512_set1_epi32(static_cast<int>(shape_.LimitY));
        const __m512i tileColumnCells = _mm512_set1_epi32(static_cast<int>(shape_.TileColumnCells));
        for (int k = 0; k < packed; k += WideKeep) {
            const __mmask16 valid = FirstLanes(packed - k);
            const __m512i seedY = _mm512_maskz_loadu_epi32(valid, keptSeedY.data() + k);
            const __m512i y = _mm512_add_epi32(HighWords(seedY, limitY), _mm512_set1_epi32(1));
            // dy is drawn two steps after y.
            const __m512i seedDY =
                _mm512_add_epi32(_mm512_mullo_epi32(seedY, _mm512_set1_epi32(static_cast<int>(A * A))),
                                 _mm512_set1_epi32(static_cast<int>(A + 1)));
            const __m512i y2 = _mm512_add_epi32(y, Steps(seedDY));
            const size_t at = tail_ % Capacity;
            _mm512_storeu_si512(First.data() + at,
                                CellIndexes(_mm512_maskz_loadu_epi32(valid, keptX.data() + k), y, tileColumnCells));
            _mm512_storeu_si512(Second.data() + at,
                                CellIndexes(_mm512_maskz_loadu_epi32(valid, keptX2.data() + k), y2, tileColumnCells));
            if (at + WideKeep > Capacity) {
                const size_t over = at + WideKeep - Capacity;
                std::copy_n(First.data() + Capacity, over, First.data());
                std::copy_n(Second.data() + Capacity, over, Second.data());
            }
            tail_ += static_cast<unsigned>(__builtin_popcount(valid));
        }
    }
#endif

    TGridShape shape_;
    uint32_t seed_;
    uint64_t swapsLeft_;
    uint32_t lo_;
    uint32_t span_;
    uint64_t tail_ = 0;
};

// Returns the seed after the last draw.
uint32_t ScatterStripe(const TStripeJob& job, unsigned stripe) {
    const uint32_t lo = job.Bounds[stripe];
    const uint32_t span = job.Bounds[stripe + 1] - lo;
    TSeam* const left = stripe > 0 ? &job.Seams[stripe - 1] : nullptr;
    TSeam* const right = stripe + 1 < job.Stripes ? &job.Seams[stripe] : nullptr;
    TColor* const cells = job.Cells;

    const TClock::time_point start = TClock::now();
    TClock::duration waited{};
    TKeptSwaps kept(job, lo, span);
    uint64_t head = 0, prefetched = 0;
    for (;;) {
        while (kept.Tail() - head < LookAhead + BlockSwaps)
            if (!kept.KeepNextBlock()) break;
        const uint64_t tail = kept.Tail();
        if (head == tail) {
            job.Busy[stripe] = TClock::now() - start - waited;
            return kept.Seed();
        }
        for (const uint64_t stop = std::min(tail, head + BlockSwaps); head < stop; ++head) {
            for (; prefetched < tail && prefetched - head <= LookAhead; ++prefetched)
                Prefetch(cells, kept.First[prefetched % TKeptSwaps::Capacity],
                         kept.Second[prefetched % TKeptSwaps::Capacity]);
            const uint32_t first = kept.First[head % TKeptSwaps::Capacity];
            const uint32_t second = kept.Second[head % TKeptSwaps::Capacity];
            const bool firstHere = first - lo < span, secondHere = second - lo < span;
            if (firstHere && secondHere) [[likely]]
                std::swap(cells[first], cells[second]);
            else
                waited += CrossSeam(*(std::min(first, second) < lo ? left : right), cells, first, second);
        }
    }
}

// The threads besides the caller's, kept from one call to the next: a batch of
// 10,000 swaps takes tens of microseconds, less than starting a thread.
class TScatterTeam {
public:
    static TScatterTeam& Shared() {
        static TScatterTeam team;
        return team;
    }

    // Runs stripe 0 on the calling thread and the others on the team's threads.
    // Returns the seed after the last draw.
    uint32_t Run(const TStripeJob& job) {
        const std::lock_guard lock(runMutex_);
        while (helpers_.size() < job.Stripes - 1) Hire();
        finished_.store(0, std::memory_order_relaxed);
        for (unsigned s = 1; s < job.Stripes; ++s) {
            THelper& helper = *helpers_[s - 1];
            helper.Job = &job;
            helper.Go.fetch_add(1, std::memory_order_release);
            helper.Go.notify_one();
        }
        const uint32_t seed = ScatterStripe(job, 0);
        for (uint32_t done; (done = finished_.load(std::memory_order_acquire)) != job.Stripes - 1;)
            AwaitChange(finished_, done);
        return seed;
    }

    ~TScatterTeam() {
        for (const auto& helper : helpers_) {
            helper->Stop = true;
            helper->Go.fetch_add(1, std::memory_order_release);
            helper->Go.notify_one();
            helper->Thread.join();
        }
    }

private:
    struct alignas(CacheLineBytes) THelper {
        std::atomic<uint32_t> Go{0};  // one step per job, and one to stop
        const TStripeJob* Job = nullptr;
        bool Stop = false;
        std::thread Thread;
    };

    TScatterTeam() = default;

    void Hire() {
        auto helper = std::make_unique<THelper>();
        const auto stripe = static_cast<unsigned>(helpers_.size() + 1);
        try {
            helper->Thread = std::thread(&TScatterTeam::Work, this, helper.get(), stripe);
        } catch (const std::system_error& e) {
            throw EOutOfResources(Format("Cannot start a thread to scatter on: %s", e.what()));
        }
        helpers_.push_back(std::move(helper));
    }

    void Work(THelper* helper, unsigned stripe) {
        for (uint32_t seen = 0;;) {
            AwaitChange(helper->Go, seen);
            seen = helper->Go.load(std::memory_order_acquire);
            if (helper->Stop) return;
            // The job lives on the caller's stack until every stripe is counted.
            ScatterStripe(*helper->Job, stripe);
            finished_.fetch_add(1, std::memory_order_release);
            finished_.notify_one();
        }
    }

    std::mutex runMutex_;
    std::vector<std::unique_ptr<THelper>> helpers_;
    alignas(CacheLineBytes) std::atomic<uint32_t> finished_{0};
};

// Which grid a run is on, for the state kept from one of its batches to the next.
struct TGridKey {
    const TColor* Cells = nullptr;
    int Width = 0;
    int Height = 0;
    static TGridKey Of(TPixelGrid& grid) { return {grid.Data(), grid.Width(), grid.Height()}; }
    bool operator==(const TGridKey&) const = default;
};

// Where the seams of a run on one grid lie. Two cores are not always equally fast (a
// virtual machine's cores share their hardware with others'), and every batch ends
// when its slowest stripe does, so the stripes start even and then follow each
// thread's measured speed: a stripe's share moves towards its columns per second
// of work, and settles where every thread works equally long.
class TStripeBalance {
public:
    static TStripeBalance& Shared() {
        static TStripeBalance balance;
        return balance;
    }

    // Bounds of up to `threads` stripes of whole tile columns, at least one each.
    std::vector<uint32_t> Bounds(TPixelGrid& grid, unsigned threads) {
        const auto tileColumns = static_cast<uint32_t>(TilesAlong(grid.Width()));
        const uint32_t stripes = std::min(threads, tileColumns);
        // A batch on one thread leaves the balance alone: the engine tries one thread
        // now and then, and its next batch on many would start from even stripes again.
        if (stripes == 1) return {0, tileColumns * grid.TileColumnCells()};
        const std::lock_guard lock(mutex_);
        const TKey key{TGridKey::Of(grid), stripes};
        if (key != key_) {
            key_ = key;
            shares_.assign(stripes, 1.0 / stripes);
        }
        std::vector<uint32_t> bounds(stripes + 1);
        double before = 0;
        for (uint32_t s = 1; s < stripes; ++s) {
            before += shares_[s - 1];
            const auto column = static_cast<uint32_t>(before * tileColumns + 0.5);
            bounds[s] = std::clamp(column, bounds[s - 1] + 1, tileColumns - (stripes - s));
        }
        bounds[stripes] = tileColumns;
        for (uint32_t& bound : bounds) bound *= grid.TileColumnCells();
        return bounds;
    }

    // How long each stripe of `bounds` on `grid` worked in a batch of `swaps` swaps.
    void Record(TPixelGrid& grid, std::span<const uint32_t> bounds, std::span<const TClock::duration> busy,
                uint64_t swaps) {
        if (swaps < MinBalancedSwaps) return;
        const size_t stripes = busy.size();
        std::vector<double> speeds(stripes);
        for (size_t s = 0; s < stripes; ++s) {
            const double seconds = std::chrono::duration<double>(busy[s]).count();
            if (seconds <= 0) return;
            speeds[s] = (bounds[s + 1] - bounds[s]) / seconds;
        }
        const double total = std::accumulate(speeds.begin(), speeds.end(), 0.0);
        const std::lock_guard lock(mutex_);
        // Another run may have taken the balance over meanwhile.
        if (TKey{TGridKey::Of(grid), static_cast<uint32_t>(stripes)} != key_) return;
        for (size_t s = 0; s < stripes; ++s) {
            const double share = shares_[s] + Step * (speeds[s] / total - shares_[s]);
            shares_[s] = std::max(share, MinShareOfEven / static_cast<double>(stripes));
        }
        const double sum = std::accumulate(shares_.begin(), shares_.end(), 0.0);
        for (double& share : shares_) share /= sum;
    }

private:
    // Batches much shorter than the window's say little about speed.
    static constexpr uint64_t MinBalancedSwaps = 1000;
    // How far one batch moves the shares towards what it measured.
    static constexpr double Step = 0.25;
    // No stripe shrinks below this part of an even share, whatever one batch says.
    static constexpr double MinShareOfEven = 0.25;

    struct TKey {
        TGridKey Grid;
        uint32_t Stripes = 0;
        bool operator==(const TKey&) const = default;
    };

    std::mutex mutex_;
    TKey key_;
    std::vector<double> shares_;
};

// Up to this many pixels the engine keeps to one thread when it chooses. On the
// 2-core machine of docs/benchmarks.md, idle, both cores against one thread gave
// 0.44x-0.57x at 640 x 480, 0.56x-0.81x at 1000 x 1000, 0.57x-0.72x at
// 1400 x 1000 and 0.65x-0.87x at 2000 x 1500; from 2800 x 2100 (1.00x-1.18x) up
// they may gain. A grid this small (at most 12 MB) misses the caches far less
// than a large one, so a swap costs little beside drawing it, and every thread
// draws the whole sequence: it has the least to gain. Larger pictures are decided
// by timing.
constexpr uint64_t OneThreadUpToPixels = 3000 * 1000;
// Each thread's stripe at least this wide, so that swaps across seams stay rare.
constexpr int MinStripeWidth = 256;

// Performs the swaps on up to `threads` threads.
void SwapOnThreads(TPixelGrid& grid, TScatterRandom& random, uint64_t swaps, unsigned threads) {
    const TGridShape shape{static_cast<uint32_t>(grid.Width() - 2), static_cast<uint32_t>(grid.Height() - 2),
                           grid.TileColumnCells()};
    TStripeBalance& balance = TStripeBalance::Shared();
    const std::vector<uint32_t> bounds = balance.Bounds(grid, threads);
    const auto stripes = static_cast<unsigned>(bounds.size() - 1);
    if (stripes == 1 || swaps == 0) {
        random.SetSeed(ScatterOnOneThread(grid.Data(), shape, random.Seed(), swaps));
        return;
    }
    std::vector<TSeam> seams(stripes - 1);
    std::vector<TClock::duration> busy(stripes);
    const TStripeJob job{grid.Data(), shape, random.Seed(), swaps, stripes, bounds.data(), seams.data(), busy.data()};
    random.SetSeed(TScatterTeam::Shared().Run(job));
    balance.Record(grid, bounds, busy, swaps);
}

// Picks one thread or many for each batch of a run on one grid by timing the
// batches. Every batch ends when its slowest thread does, so on a machine whose
// cores are busy with other work a batch waits for whichever thread lost its
// core, and one thread can be several times faster than two. The
// mode in use is timed on every batch; the other is tried now and then for a few
// batches, and dropped at once when one of them is far slower. After a losing
// try the next waits twice as many batches, and at least long enough that trying
// costs a small share of the run. Modes are compared by the median of their
// recent batches, so that one batch that lost its core decides nothing.
class TThreadChooser {
public:
    static TThreadChooser& Shared() {
        static TThreadChooser chooser;
        return chooser;
    }

    // The threads for the next batch on `grid`: `many` or 1.
    unsigned Choose(TPixelGrid& grid, unsigned many) {
        const std::lock_guard lock(mutex_);
        const TGridKey key = TGridKey::Of(grid);
        TState& s = state_;
        if (key != s.Grid) s = TState{.Grid = key};
        if (!s.Trying && s.BatchesUntilTry == 0 && s.SecondsSinceTry >= TryCostShare * s.LastTrySeconds) {
            s.Trying = true;
            s.WarmUpsLeft = TryWarmUps;
            s.TrySeconds = 0;
            s.Tried.Clear();
        }
        return s.UseMany != s.Trying ? many : 1;
    }

    // How long the batch just chosen took.
    void Record(uint64_t swaps, std::chrono::steady_clock::duration took) {
        if (swaps < MinTimedSwaps) return;
        const double seconds = std::chrono::duration<double>(took).count();
        const double secondsPerSwap = seconds / static_cast<double>(swaps);
        const std::lock_guard lock(mutex_);
        TState& s = state_;
        if (!s.Trying) {
            s.InUse.Add(secondsPerSwap);
            s.SecondsSinceTry += seconds;
            if (s.BatchesUntilTry > 0) --s.BatchesUntilTry;
            return;
        }
        s.TrySeconds += seconds;
        // Not judged, not even to give up on: on a virtual machine, waking a
        // helper thread whose core is idle can take longer than GiveUpFactor batches.
        if (s.WarmUpsLeft > 0) {
            --s.WarmUpsLeft;
            return;
        }
        if (s.InUse.Count() > 0 && secondsPerSwap > GiveUpFactor * s.InUse.Median()) return EndTry(false);
        s.Tried.Add(secondsPerSwap);
        if (s.Tried.Count() == TriedBatches) EndTry(s.InUse.Count() == 0 || s.Tried.Median() < s.InUse.Median());
    }

private:
    // Batches much shorter than the window's say little about speed.
    static constexpr uint64_t MinTimedSwaps = 1000;
    static constexpr uint32_t FirstTryInterval = 16;
    static constexpr uint32_t LongestTryInterval = 1024;
    // A try's first batch is not judged: the helper threads may have to wake up,
    // and the caches hold the other mode's cells. The next ones are.
    static constexpr uint32_t TryWarmUps = 1;
    static constexpr size_t TriedBatches = 3;
    // A try batch this many times slower than the mode in use ends the try.
    static constexpr double GiveUpFactor = 8;
    // Time in the mode in use between tries, as a multiple of the last try's time.
    static constexpr double TryCostShare = 32;

    // The last few seconds-per-swap of one mode.
    class TRecentTimes {
    public:
        void Add(double secondsPerSwap) { times_[next_++ % times_.size()] = secondsPerSwap; }
        size_t Count() const { return std::min(next_, times_.size()); }
        void Clear() { next_ = 0; }
        double Median() const {
            std::array<double, 8> sorted = times_;
            const auto middle = sorted.begin() + static_cast<ptrdiff_t>(Count() / 2);
            std::nth_element(sorted.begin(), middle, sorted.begin() + static_cast<ptrdiff_t>(Count()));
            return *middle;
        }

    private:
        std::array<double, 8> times_{};
        size_t next_ = 0;
    };

    struct TState {
        TGridKey Grid;
        bool UseMany = true;
        bool Trying = false;
        uint32_t WarmUpsLeft = 0;
        TRecentTimes InUse = {};  // the mode in use
        TRecentTimes Tried = {};  // the other, during a try
        uint32_t TryInterval = FirstTryInterval;
        uint32_t BatchesUntilTry = FirstTryInterval;
        double SecondsSinceTry = 0;
        double TrySeconds = 0;
        double LastTrySeconds = 0;
    };

    void EndTry(bool won) {
        TState& s = state_;
        if (won) {
            s.UseMany = !s.UseMany;
            s.InUse = s.Tried;
            s.TryInterval = FirstTryInterval;
            s.LastTrySeconds = 0;
        } else {
            s.TryInterval = std::min(s.TryInterval * 2, LongestTryInterval);
            s.LastTrySeconds = s.TrySeconds;
        }
        s.BatchesUntilTry = s.TryInterval;
        s.SecondsSinceTry = 0;
        s.Trying = false;
    }

    std::mutex mutex_;
    TState state_;
};

}  // namespace

unsigned ScatterThreadsFor(const TPixelGrid& grid) {
    const uint64_t pixels = static_cast<uint64_t>(grid.Width()) * static_cast<uint64_t>(grid.Height());
    if (pixels <= OneThreadUpToPixels) return 1;
    // Asked once: the C library reads a file for it, which cost about a third of
    // a 10,000-swap batch on two threads of a large picture.
    static const unsigned cores = std::clamp(std::thread::hardware_concurrency(), 1u, MaxScatterThreads);
    return std::clamp(static_cast<unsigned>(grid.Width() / MinStripeWidth), 1u, cores);
}

void ScatterSwaps(TPixelGrid& grid, TScatterRandom& random, uint64_t swaps, unsigned threads) {
    if (grid.Width() < MinScatterSize || grid.Height() < MinScatterSize)
        throw EInvalidGraphicOperation(std::string(TooSmallToScatterMessage));
    if (threads > MaxScatterThreads)
        throw EInvalidGraphicOperation(Format("Cannot scatter on %u threads; at most %u", threads, MaxScatterThreads));
    if (threads != AnyScatterThreads) {
        SwapOnThreads(grid, random, swaps, threads);
        return;
    }
    const unsigned many = ScatterThreadsFor(grid);
    if (many == 1) {
        SwapOnThreads(grid, random, swaps, 1);
        return;
    }
    TThreadChooser& chooser = TThreadChooser::Shared();
    const unsigned chosen = chooser.Choose(grid, many);
    const auto start = std::chrono::steady_clock::now();
    SwapOnThreads(grid, random, swaps, chosen);
    chooser.Record(swaps, std::chrono::steady_clock::now() - start);
}

namespace {

// a^-1 modulo 2^32 by Newton's iteration: each step doubles the bits that are right.
constexpr uint32_t InverseModulo2To32(uint32_t a) {
    uint32_t inverse = a;
    for (int i = 0; i < 5; ++i) inverse *= 2 - a * inverse;
    return inverse;
}

constexpr uint32_t InverseMultiplier = InverseModulo2To32(TScatterRandom::Multiplier);
static_assert(InverseMultiplier * TScatterRandom::Multiplier == 1u);

uint32_t StepBack(uint32_t seed) { return InverseMultiplier * (seed - 1); }

}  // namespace

void UnscatterSwaps(TPixelGrid& grid, TScatterRandom& random, uint64_t swaps, unsigned threads) {
    if (grid.Width() < MinScatterSize || grid.Height() < MinScatterSize)
        throw EInvalidGraphicOperation(std::string(TooSmallToScatterMessage));
    if (threads > MaxScatterThreads)
        throw EInvalidGraphicOperation(Format("Cannot scatter on %u threads; at most %u", threads, MaxScatterThreads));
    // On the calling thread: each swap's draws, last first, from the state after it.
    const TGridShape shape{static_cast<uint32_t>(grid.Width() - 2), static_cast<uint32_t>(grid.Height() - 2),
                           grid.TileColumnCells()};
    TColor* cells = grid.Data();
    uint32_t seed = random.Seed();
    for (uint64_t i = 0; i < swaps; ++i) {
        const uint32_t down = seed >> 31;
        seed = StepBack(seed);
        const uint32_t right = seed >> 31;
        seed = StepBack(seed);
        const uint32_t y = HighWord(seed, shape.LimitY) + 1;
        seed = StepBack(seed);
        const uint32_t x = HighWord(seed, shape.LimitX) + 1;
        seed = StepBack(seed);
        std::swap(cells[TPixelGrid::CellIndex(x, y, shape.TileColumnCells)],
                  cells[TPixelGrid::CellIndex(x + right * 2 - 1, y + down * 2 - 1, shape.TileColumnCells)]);
    }
    random.SetSeed(seed);
}
