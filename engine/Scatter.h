#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>

#include "Pixels.h"

// The 32-bit linear congruential generator the scattering draws from.
class TScatterRandom {
public:
    static constexpr uint32_t Multiplier = 134775813u;

    explicit TScatterRandom(uint32_t seed = 0) : seed_(seed) {}
    // A number in 0 .. n - 1: step the seed, then the high 32 bits of seed * n.
    uint32_t Random(uint32_t n) {
        seed_ = seed_ * Multiplier + 1;
        return static_cast<uint32_t>((static_cast<uint64_t>(seed_) * n) >> 32);
    }
    uint32_t Seed() const { return seed_; }
    void SetSeed(uint32_t seed) { seed_ = seed; }

private:
    uint32_t seed_;
};

// Low 32 bits of the high-resolution clock.
uint32_t SeedFromClock();

// How the pixels of a picture's rows lie in memory, for the kinds a grid reads and
// writes itself.
enum class TRowPixels {
    Bgr24,   // blue, green, red: read straight into the tiles
    Bgra32,  // blue, green, red and a fourth byte (alpha), which rides in the cell's top byte
};

// A picture's rows in memory: Height rows of Width pixels, row y (0 = top) at
// First + y * Stride; Stride is negative where the rows are stored bottom up. The
// grid walks them bottom row first, which walks such rows' memory forwards.
template <class Byte>
struct TPixelRowsOf {
    Byte* First = nullptr;
    ptrdiff_t Stride = 0;
    int Width = 0;
    int Height = 0;
    TRowPixels Pixels = TRowPixels::Bgr24;

    Byte* Row(int y) const { return First + y * Stride; }
};
using TPixelRows = TPixelRowsOf<const uint8_t>;    // what a capture reads
using TWritablePixelRows = TPixelRowsOf<uint8_t>;  // what a write-back writes

// Rows of any other kind, converted by their owner a row at a time: row y's pixels
// as cells, and cells back into row y.
using TReadRowCells = std::function<void(int y, std::span<TColor> cells)>;
using TWriteRowCells = std::function<void(int y, std::span<const TColor> cells)>;

// The picture's pixels during a run, indexed [x][y] through At(). The cells lie
// in tiles of 4 x 4 pixels, one 64-byte cache line each, so that a pixel and its
// diagonal neighbour share a line 9 times in 16 and the swaps' random accesses
// miss the cache less. Move-only: a grid can be hundreds of megabytes.
class TPixelGrid {
public:
    static constexpr uint32_t TileSize = 4;
    static constexpr uint32_t TileCells = TileSize * TileSize;

    // Where cell (x, y) lies: its tile, then its place in the tile, both column by
    // column. tileColumnCells is the number of cells in one column of tiles.
    static constexpr uint32_t CellIndex(uint32_t x, uint32_t y, uint32_t tileColumnCells) {
        return x / TileSize * tileColumnCells + y / TileSize * TileCells + x % TileSize * TileSize + y % TileSize;
    }

    int Width() const { return width_; }
    int Height() const { return height_; }
    bool Empty() const { return count_ == 0; }
    uint32_t TileColumnCells() const { return tileColumnCells_; }
    uint32_t TileColumns() const { return static_cast<uint32_t>((width_ + TileSize - 1) / TileSize); }

    TColor& At(int x, int y) { return cells_[CellIndex(x, y, tileColumnCells_)]; }
    TColor At(int x, int y) const { return cells_[CellIndex(x, y, tileColumnCells_)]; }
    // The cells as CellIndex places them, padding of the edge tiles included.
    TColor* Data() { return cells_.get(); }

    // Sizes the grid to the rows and copies every pixel's colour into it, and of
    // 32-bit pixels the fourth byte (alpha) into the cell's top byte, so that
    // transparency moves with its pixel. A grid larger than MaxBitmapBytes raises
    // EOutOfResources and leaves the grid empty.
    void Capture(const TPixelRows& rows);
    // The same for rows of another kind, each read as cells by `readRow`.
    void Capture(int width, int height, const TReadRowCells& readRow);
    // Writes every cell back as the colour of its pixel, with its fourth byte into
    // 32-bit pixels. Rows of another size raise EInvalidGraphicOperation and are
    // left untouched.
    void WriteBack(const TWritablePixelRows& rows) const;
    // The same for rows of another kind, each written from cells by `writeRow`.
    void WriteBack(int width, int height, const TWriteRowCells& writeRow) const;
    // Releases the cells.
    void Clear();
    // Writes the cells of the area (left, top, width, height), which must lie in
    // the grid, as 0xFFRRGGBB words into rows `stride` words apart: what the
    // screen shows of a run while the picture itself stays untouched. Opaque
    // whatever a cell's alpha, as the window shows every picture.
    void ReadArea(int left, int top, int width, int height, uint32_t* out, size_t stride) const;
    // For tests and benchmarks: a grid of the given size, cells as given column
    // by column (cell (x, y) at x * height + y). Raises EInvalidGraphicOperation
    // when the cell count does not match the size.
    void Assign(int width, int height, std::span<const TColor> cells);

private:
    struct TFreeCells {
        void operator()(TColor* cells) const;
    };

    // Sizes the grid, its cells not yet set.
    void Allocate(int width, int height);

    int width_ = 0;
    int height_ = 0;
    uint32_t tileColumnCells_ = 0;
    size_t count_ = 0;
    std::unique_ptr<TColor[], TFreeCells> cells_;
};

// The smallest picture the scattering can work on: centres need a neighbour on every side.
constexpr int MinScatterSize = 3;
constexpr std::string_view TooSmallToScatterMessage = "The picture must be at least 3 x 3 pixels to scatter.";
// Raises EInvalidGraphicOperation (TooSmallToScatterMessage) for a picture narrower or
// lower than MinScatterSize: callers check before they start what a run would need.
void RequireScatterSize(int width, int height);

// Lets ScatterSwaps choose how many threads to use.
constexpr unsigned AnyScatterThreads = 0;
// The most threads a caller may ask for.
constexpr unsigned MaxScatterThreads = 64;

// The most threads ScatterSwaps uses on `grid` when left to choose: every core
// the machine reports for large grids (stripes at least 256 pixels wide), one for
// small ones. With more than one, it times its batches and keeps to one thread
// while that is faster, as it is when other work holds the cores.
unsigned ScatterThreadsFor(const TPixelGrid& grid);

// Performs exactly `swaps` swaps of a random inner pixel with a random diagonal
// neighbour, drawing x, y, dx, dy in that order for each: the same grid and the
// same generator state as drawing and swapping one at a time, on any number of
// threads. `threads` is at most MaxScatterThreads; 1 keeps to the calling thread,
// and a grid gives no more threads work than it has columns of tiles. The threads
// besides the caller's are kept between calls. A grid narrower or lower than
// MinScatterSize raises EInvalidGraphicOperation (TooSmallToScatterMessage).
void ScatterSwaps(TPixelGrid& grid, TScatterRandom& random, uint64_t swaps, unsigned threads = AnyScatterThreads);

// Undoes ScatterSwaps. With `random` in the state a run of `swaps` swaps left it,
// performs the same swaps in reverse order, drawn backwards (the generator's
// multiplier is odd, so each step has an inverse): the grid is again as it was
// before the run, and `random` is in the state the run started from. Same
// `threads` and size rules as ScatterSwaps.
void UnscatterSwaps(TPixelGrid& grid, TScatterRandom& random, uint64_t swaps, unsigned threads = AnyScatterThreads);

// Swaps between two looks at the window's messages.
constexpr uint64_t SwapsPerBatch = 10000;

// Counts a run's swaps and paces how often the count is shown, so that a run
// pays one clock reading per batch and nothing per swap.
class TSwapCounter {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds ShowInterval{250};

    void Start(Clock::time_point now = Clock::now()) {
        swaps_ = 0;
        start_ = now;
        nextShow_ = now + ShowInterval;
    }
    void Add(uint64_t swaps) { swaps_ += swaps; }
    uint64_t Swaps() const { return swaps_; }
    // Swaps per second since the start; 0 while no time has passed.
    double SwapsPerSecond(Clock::time_point now = Clock::now()) const {
        const double seconds = std::chrono::duration<double>(now - start_).count();
        return seconds > 0 ? static_cast<double>(swaps_) / seconds : 0.0;
    }
    // True at most once per ShowInterval.
    bool ShowDue(Clock::time_point now = Clock::now()) {
        if (now < nextShow_) return false;
        nextShow_ = now + ShowInterval;
        return true;
    }

private:
    uint64_t swaps_ = 0;
    Clock::time_point start_{};
    Clock::time_point nextShow_{};
};
