#include "Scatter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <numeric>
#include <string>
#include <tuple>
#include <vector>

#include "Exception.h"
#include "engine/NumberedGrid.h"

namespace {

constexpr uint64_t TwoTo32 = uint64_t{1} << 32;

// The generator written out from its definition: seed := (seed * 134775813 + 1) mod 2^32,
// then the high 32 bits of seed * n.
struct TReferenceRandom {
    // Held in 64 bits although its value stays below 2^32, so that neither product in Draw can
    // overflow: the first stays below 2^60, the second below 2^64.
    uint64_t seed;
    // Gives 0 to n - 1, and 0 for n = 0, while the seed moves on in either case. From seed 1 with
    // n = 1000 the new seed is 134775814, and 134775814000 / 2^32 rounds down to 31.
    uint32_t Draw(uint32_t n) {
        seed = (seed * 134775813u + 1) % TwoTo32;
        return static_cast<uint32_t>(seed * n / TwoTo32);
    }
};

// The textbook loop: an array of columns, four draws and one swap at a time.
struct TReferenceScatter {
    std::vector<std::vector<TColor>> grid;  // [x][y]
    TReferenceRandom random;

    // Needs at least 3 columns and 3 rows; with fewer, the ranges of the draws below would be zero
    // or wrap around.
    void Swaps(uint64_t count) {
        const auto width = static_cast<uint32_t>(grid.size());
        const auto height = static_cast<uint32_t>(grid[0].size());
        for (uint64_t i = 0; i < count; ++i) {
            // Picks an inner cell, so that all four diagonal neighbours exist: with 5 columns
            // Draw(3) gives 0 to 2, and x is 1 to 3. The order x, y, dx, dy is part of what is
            // tested, as exchanging two draws would change every later swap.
            const uint32_t x = random.Draw(width - 2) + 1;
            const uint32_t y = random.Draw(height - 2) + 1;
            const int dx = random.Draw(2) == 1 ? 1 : -1;
            const int dy = random.Draw(2) == 1 ? 1 : -1;
            std::swap(grid[x][y], grid[x + dx][y + dy]);
        }
    }
};

TReferenceScatter NumberedReference(int width, int height, uint32_t seed) {
    TReferenceScatter reference{{}, {seed}};
    reference.grid.assign(static_cast<size_t>(width), std::vector<TColor>(static_cast<size_t>(height)));
    // Numbers the cells by the same rule as NumberedGrid; otherwise the two could not be compared
    // after the run.
    for (int x = 0; x < width; ++x)
        for (int y = 0; y < height; ++y) reference.grid[x][y] = static_cast<TColor>(x * height + y);
    return reference;
}

// Counts the differences and reports them once, as a failing grid of millions of cells would
// otherwise print a line for each. The width is checked first because it bounds the indexing into
// the reference.
void ExpectGridEquals(const TPixelGrid& grid, const TReferenceScatter& reference) {
    ASSERT_EQ(grid.Width(), static_cast<int>(reference.grid.size()));
    int mismatches = 0;
    for (int x = 0; x < grid.Width(); ++x)
        for (int y = 0; y < grid.Height(); ++y) mismatches += grid.At(x, y) != reference.grid[x][y];
    EXPECT_EQ(mismatches, 0);
}

}  // namespace

// ---- The generator ----------------------------------------------------------

TEST(ScatterRandomTest, FirstDrawsFollowTheLinearCongruentialFormula) {
    for (const uint32_t seed : {0u, 1u, 0x9E3779B9u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(seed);
        TScatterRandom random(seed);
        TReferenceRandom reference{seed};
        // Includes the ranges 0 and 1, whose result is 0 whatever the seed, but which must still
        // advance it. Skipping the step for them would show in the draws that follow.
        for (const uint32_t n : {2u, 7u, 1000u, 4294967295u, 0u, 1u, 640u, 2u, 2u})
            EXPECT_EQ(random.Random(n), reference.Draw(n)) << "n = " << n;
        EXPECT_EQ(random.Seed(), reference.seed);
    }
}

TEST(ScatterRandomTest, SeedZeroStepsToOneThenToMultiplierPlusOne) {
    TScatterRandom random(0);
    // A seed of 0 does not get stuck: 0 * 134775813 + 1 = 1.
    EXPECT_EQ(random.Random(1000), 0u);  // seed 1: 1000 / 2^32 rounds down to 0
    EXPECT_EQ(random.Seed(), 1u);
    EXPECT_EQ(random.Random(2), 0u);  // seed 134775814 is below 2^31
    EXPECT_EQ(random.Seed(), 134775814u);
}

// ---- The swap loop against the textbook loop --------------------------------

struct TSequenceCase {
    int width;
    int height;
    uint32_t seed;
    uint64_t swaps;
};

// The test framework finds this by the argument's type, so it has to stay in the same namespace as
// the struct. Failures then name the case instead of dumping its bytes.
void PrintTo(const TSequenceCase& c, std::ostream* os) {
    *os << c.width << " x " << c.height << ", seed " << c.seed << ", " << c.swaps << " swaps";
}

class ScatterSequenceTest : public testing::TestWithParam<TSequenceCase> {};

TEST_P(ScatterSequenceTest, MatchesTheTextbookLoopCellForCell) {
    const TSequenceCase c = GetParam();
    TPixelGrid grid = NumberedGrid(c.width, c.height);
    TScatterRandom random(c.seed);
    ScatterSwaps(grid, random, c.swaps);

    TReferenceScatter reference = NumberedReference(c.width, c.height, c.seed);
    reference.Swaps(c.swaps);
    ExpectGridEquals(grid, reference);
    // Equal cells alone could hide surplus draws at the end of a run. The seed shows that exactly
    // four were used for each swap.
    EXPECT_EQ(random.Seed(), reference.random.seed);
}

// Swap counts around the engine's internal block of draws, sizes from the
// smallest to one large enough for huge pages.
INSTANTIATE_TEST_SUITE_P(Sizes, ScatterSequenceTest,
                         testing::Values(TSequenceCase{3, 3, 7, 1000}, TSequenceCase{3, 17, 1, 1},
                                         TSequenceCase{17, 3, 2, 63}, TSequenceCase{5, 9, 3, 64},
                                         TSequenceCase{9, 5, 4, 65}, TSequenceCase{4, 4, 0xFFFFFFFFu, 129},
                                         TSequenceCase{640, 480, 12345, 300000}, TSequenceCase{1001, 3, 99, 10000},
                                         TSequenceCase{2501, 1699, 0xC0FFEEu, 2000000}));

// A reverse run from where the forward one ended gives back the grid and the seed it
// started from, also when the forward run was split into batches, on one thread
// and on several: narrow pictures whose stripes meet at seams all the time, runs
// that end mid-block, and one with long runs between crossings.
class UnscatterTest : public testing::TestWithParam<std::tuple<TSequenceCase, unsigned>> {};

TEST_P(UnscatterTest, UndoesTheRunCellForCell) {
    const auto [c, threads] = GetParam();
    TPixelGrid grid = NumberedGrid(c.width, c.height);
    TScatterRandom random(c.seed);
    ScatterSwaps(grid, random, c.swaps / 2, threads);
    ScatterSwaps(grid, random, c.swaps - c.swaps / 2, threads);
    ASSERT_NE(CellsOf(grid), NumberedCells(c.width, c.height));

    UnscatterSwaps(grid, random, c.swaps, threads);
    EXPECT_EQ(CellsOf(grid), NumberedCells(c.width, c.height));
    EXPECT_EQ(random.Seed(), c.seed);
}

INSTANTIATE_TEST_SUITE_P(Sizes, UnscatterTest,
                         testing::Combine(testing::Values(TSequenceCase{3, 3, 7, 1000}, TSequenceCase{5, 5, 11, 20000},
                                                          TSequenceCase{64, 3, 12, 50000},
                                                          TSequenceCase{9, 200, 13, 50000}, TSequenceCase{17, 3, 2, 63},
                                                          TSequenceCase{9, 5, 4, 65}, TSequenceCase{13, 6, 14, 2},
                                                          TSequenceCase{4, 4, 0xFFFFFFFFu, 129},
                                                          TSequenceCase{1203, 407, 0xBADCAFEu, 400000}),
                                          testing::Values(AnyScatterThreads, 1u, 2u, 3u, 4u)));

TEST(UnscatterSwapsTest, UndoingInBatchesPassesBackThroughEveryEarlierGrid) {
    // As the window undoes a run and may stop: batches of any size, on thread
    // counts that change between them. After each, the grid is the run's first
    // swaps from its seed, and the generator where they left it.
    const uint64_t batches[] = {777, 10000, 1, 0, 63, 64, 65, 9000};
    const unsigned threads[] = {2, 4, 1, 3, 2, 3, 4, 1};
    const uint64_t total = std::accumulate(std::begin(batches), std::end(batches), uint64_t{0});

    TPixelGrid grid = NumberedGrid(41, 33);
    TScatterRandom random(99);
    ScatterSwaps(grid, random, total, 4);
    uint64_t left = total;
    for (size_t i = 0; i < std::size(batches); ++i) {
        SCOPED_TRACE(testing::Message() << "batch " << i);
        UnscatterSwaps(grid, random, batches[i], threads[i]);
        left -= batches[i];
        TReferenceScatter reference = NumberedReference(41, 33, 99);
        reference.Swaps(left);
        ExpectGridEquals(grid, reference);
        EXPECT_EQ(random.Seed(), reference.random.seed);
    }
    EXPECT_EQ(CellsOf(grid), NumberedCells(41, 33));
}

TEST(ScatterSwapsTest, SplittingARunIntoBatchesChangesNothing) {
    // Sizes on both sides of 64, and one of 0, which must not disturb the sequence. Together they
    // make 30323 swaps.
    const uint64_t batches[] = {1, 63, 64, 65, 0, 127, 10000, 3, 20000};
    const uint64_t total = std::accumulate(std::begin(batches), std::end(batches), uint64_t{0});

    TPixelGrid whole = NumberedGrid(31, 22);
    TScatterRandom wholeRandom(2024);
    ScatterSwaps(whole, wholeRandom, total);

    TPixelGrid split = NumberedGrid(31, 22);
    TScatterRandom splitRandom(2024);
    // The place in the random sequence is carried from call to call by the generator, so the same
    // object has to be passed each time.
    for (const uint64_t batch : batches) ScatterSwaps(split, splitRandom, batch);

    EXPECT_EQ(CellsOf(split), CellsOf(whole));
    EXPECT_EQ(splitRandom.Seed(), wholeRandom.Seed());
    // Guards against both runs agreeing only because neither moved anything.
    EXPECT_NE(CellsOf(whole), NumberedCells(31, 22));
}

// ---- Many threads against the textbook loop ---------------------------------

class ScatterThreadsTest : public testing::TestWithParam<std::tuple<TSequenceCase, unsigned>> {};

TEST_P(ScatterThreadsTest, MatchesTheTextbookLoopCellForCell) {
    const auto [c, threads] = GetParam();
    TPixelGrid grid = NumberedGrid(c.width, c.height);
    TScatterRandom random(c.seed);
    // The last argument sets the thread count. Swaps that share a cell give a different result in
    // a different order, so the threads must arrive at what the sequential order gives.
    ScatterSwaps(grid, random, c.swaps, threads);

    TReferenceScatter reference = NumberedReference(c.width, c.height, c.seed);
    reference.Swaps(c.swaps);
    ExpectGridEquals(grid, reference);
    EXPECT_EQ(random.Seed(), reference.random.seed);
}

// Narrow pictures, where the stripes are one to a few columns of 4 x 4 tiles wide
// and the swaps at their seams chain across whole stripes, joining seams; a larger
// one with long runs between crossings; and runs of many more chunks than the ring
// of sorted chunks holds, so that its places are used again, on a small grid and
// on one where a chunk is as large as they get. 3 x 3 is a single tile column,
// which no thread can share.
INSTANTIATE_TEST_SUITE_P(Seams, ScatterThreadsTest,
                         testing::Combine(testing::Values(TSequenceCase{3, 3, 7, 5000}, TSequenceCase{5, 5, 11, 20000},
                                                          TSequenceCase{64, 3, 12, 50000},
                                                          TSequenceCase{9, 200, 13, 50000}, TSequenceCase{13, 6, 14, 1},
                                                          TSequenceCase{17, 9, 15, 129},
                                                          TSequenceCase{1203, 407, 0xBADCAFEu, 400000},
                                                          TSequenceCase{203, 101, 16, 300000},
                                                          TSequenceCase{2100, 2000, 17, 9000000}),
                                          testing::Values(2u, 3u, 4u)));

TEST(ScatterSwapsTest, BatchesOnManyThreadsContinueWhereTheLastEnded) {
    // As the window runs it: batch after batch on threads kept between them,
    // with the thread count changing between batches.
    const uint64_t batches[] = {10000, 1, 0, 63, 10000, 777};
    // Paired with the batches by index: the empty batch runs on three threads and the single swap
    // on two. Results must not depend on how many threads ran the batch before.
    const unsigned threads[] = {4, 2, 3, 1, 3, 2};
    const uint64_t total = std::accumulate(std::begin(batches), std::end(batches), uint64_t{0});

    TPixelGrid grid = NumberedGrid(41, 33);
    TScatterRandom random(99);
    for (size_t i = 0; i < std::size(batches); ++i) ScatterSwaps(grid, random, batches[i], threads[i]);

    // The model makes all 20841 swaps in one go, so a batch that began at the wrong place in the
    // sequence would show.
    TReferenceScatter reference = NumberedReference(41, 33, 99);
    reference.Swaps(total);
    ExpectGridEquals(grid, reference);
    EXPECT_EQ(random.Seed(), reference.random.seed);
}

TEST(ScatterSwapsTest, ManyBatchesOnTheSameThreadsChangeNothing) {
    // Batch after batch on threads kept between them, where which thread does which
    // stripe, and in what order the pieces meet, depends on the machine, never the grid.
    constexpr int Width = 64, Height = 40;
    for (const unsigned threads : {2u, 3u}) {
        SCOPED_TRACE(threads);
        TPixelGrid grid = NumberedGrid(Width, Height);
        TScatterRandom random(4242);
        constexpr int Batches = 40;
        constexpr uint64_t Swaps = 3000;
        for (int i = 0; i < Batches; ++i) ScatterSwaps(grid, random, Swaps, threads);

        TReferenceScatter reference = NumberedReference(Width, Height, 4242);
        reference.Swaps(Batches * Swaps);
        ExpectGridEquals(grid, reference);
        EXPECT_EQ(random.Seed(), reference.random.seed);

        // Undone the same way, the seams moving again.
        for (int i = 0; i < Batches; ++i) UnscatterSwaps(grid, random, Swaps, threads);
        EXPECT_EQ(CellsOf(grid), NumberedCells(Width, Height));
        EXPECT_EQ(random.Seed(), 4242u);
    }
}

TEST(ScatterSwapsTest, BatchesLeftToTheEngineMatchTheTextbookLoopAndAreUndone) {
    // Large enough for the engine to consider every core; it times the batches
    // and moves between counts of threads as it goes, trying a count on parts of
    // the long calls, which must not show, neither forward nor backward.
    constexpr int Width = 2100, Height = 1500;
    TPixelGrid grid = NumberedGrid(Width, Height);
    TScatterRandom random(2718);
    constexpr int Batches = 60, LongCalls = 12;
    constexpr uint64_t LongCallSwaps = 10 * SwapsPerBatch + 7;
    for (int i = 0; i < Batches; ++i) ScatterSwaps(grid, random, SwapsPerBatch);
    for (int i = 0; i < LongCalls; ++i) ScatterSwaps(grid, random, LongCallSwaps);

    TReferenceScatter reference = NumberedReference(Width, Height, 2718);
    reference.Swaps(Batches * SwapsPerBatch + LongCalls * LongCallSwaps);
    ExpectGridEquals(grid, reference);
    EXPECT_EQ(random.Seed(), reference.random.seed);

    for (int i = 0; i < LongCalls; ++i) UnscatterSwaps(grid, random, LongCallSwaps);
    for (int i = 0; i < Batches; ++i) UnscatterSwaps(grid, random, SwapsPerBatch);
    EXPECT_EQ(CellsOf(grid), NumberedCells(Width, Height));
    EXPECT_EQ(random.Seed(), 2718u);
}

// Both directions check their arguments alike.
using TSwapsFunction = void (*)(TPixelGrid&, TScatterRandom&, uint64_t, unsigned);
const TSwapsFunction BothDirections[] = {ScatterSwaps, UnscatterSwaps};

TEST(ScatterSwapsTest, MoreThreadsThanAllowedAreRefused) {
    for (const TSwapsFunction swapsIn : BothDirections) {
        TPixelGrid grid = NumberedGrid(400, 5);
        TScatterRandom random(3);
        EXPECT_THROW(swapsIn(grid, random, 10, MaxScatterThreads + 1), EInvalidGraphicOperation);
        EXPECT_EQ(CellsOf(grid), NumberedCells(400, 5));
        EXPECT_EQ(random.Seed(), 3u);
    }
}

TEST(ScatterSwapsTest, ZeroSwapsLeaveGridAndGeneratorAlone) {
    for (const TSwapsFunction swapsIn : BothDirections) {
        TPixelGrid grid = NumberedGrid(6, 5);
        TScatterRandom random(77);
        swapsIn(grid, random, 0, AnyScatterThreads);
        EXPECT_EQ(CellsOf(grid), NumberedCells(6, 5));
        EXPECT_EQ(random.Seed(), 77u);
    }
}

// ---- Properties of the scattering ------------------------------------------

TEST(ScatterSwapsTest, ThreeByThreeSwapsTheCentreWithACornerEveryTime) {
    // Index of cell (1, 1), counted by columns. It is the only inner cell of a 3 x 3 grid: both
    // position draws have a range of 1 and give 0, so x and y are 1 each time and only the
    // direction varies.
    constexpr int Centre = 1 * 3 + 1;
    const std::vector<TColor> start = NumberedCells(3, 3);
    TPixelGrid grid = NumberedGrid(3, 3);
    TScatterRandom random(31337);
    std::vector<bool> cornerChosen(9, false);
    for (int i = 0; i < 2000; ++i) {
        const std::vector<TColor> before = CellsOf(grid);
        // One swap per call, so that the cells before and after differ by that swap alone.
        ScatterSwaps(grid, random, 1);
        const std::vector<TColor> after = CellsOf(grid);
        std::vector<int> changed;
        for (int c = 0; c < 9; ++c)
            if (after[c] != before[c]) changed.push_back(c);
        // All cell values are different, so a swap must show as exactly two changed cells. One or
        // three would mean a lost or duplicated value.
        ASSERT_EQ(changed.size(), 2u) << "swap " << i;
        ASSERT_TRUE(changed[0] == Centre || changed[1] == Centre) << "swap " << i;
        const int other = changed[0] == Centre ? changed[1] : changed[0];
        // Turns the index back into a place: 6 is (2, 0), a corner, while 5 is (1, 2), the middle
        // of an edge. Corners have neither coordinate equal to 1.
        const int x = other / 3, y = other % 3;
        ASSERT_TRUE(x != 1 && y != 1) << "swap " << i << " touched (" << x << ", " << y << ")";
        cornerChosen[other] = true;
    }
    // The seed is fixed, so the corners chosen in these 2000 swaps are the same in every run, and
    // this cannot fail by chance.
    for (const int corner : {0, 2, 6, 8}) EXPECT_TRUE(cornerChosen[corner]) << corner;
    const std::vector<TColor> end = CellsOf(grid);
    // The middle of an edge lies beside the centre, not diagonal to it, so no swap can reach it
    // and its starting value must still be there.
    for (const int edgeCentre : {1, 3, 5, 7}) EXPECT_EQ(end[edgeCentre], start[edgeCentre]);
}

TEST(ScatterSwapsTest, LongRunsKeepEveryPixelOnItsParityAndReachTheBorder) {
    constexpr int Width = 37, Height = 23;
    TPixelGrid grid = NumberedGrid(Width, Height);
    TScatterRandom random(5);
    ScatterSwaps(grid, random, 1000000);

    // Sorted, the cells must be 0 to 850 once each, as swaps only rearrange them. A missing value
    // would mean a lost pixel, a repeated one a copy.
    std::vector<TColor> sorted = CellsOf(grid);
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, NumberedCells(Width, Height)) << "the run lost or duplicated a pixel";

    int moved = 0, borderMoved = 0;
    for (int x = 0; x < Width; ++x) {
        for (int y = 0; y < Height; ++y) {
            const int origin = static_cast<int>(grid.At(x, y));
            // Undoes the numbering: value 100 in a grid 23 high started at column 4, row 8.
            const int x0 = origin / Height, y0 = origin % Height;
            // A diagonal step changes x + y by -2, 0 or 2, so a pixel stays on squares of its own
            // colour, as a bishop does in chess.
            ASSERT_EQ((x + y) % 2, (x0 + y0) % 2)
                << "pixel from (" << x0 << ", " << y0 << ") at (" << x << ", " << y << ")";
            if (origin != x * Height + y) {
                ++moved;
                // Border cells are not drawn as the first cell of a swap and can take part only as
                // a neighbour, so movement here shows that the offsets reach the edges.
                borderMoved += x == 0 || y == 0 || x == Width - 1 || y == Height - 1;
            }
        }
    }
    // In whole numbers 851 * 9 / 10 is 765, so more than 765 of the 851 cells must hold a pixel
    // from elsewhere.
    EXPECT_GT(moved, Width * Height * 9 / 10);
    EXPECT_GT(borderMoved, 0);
}

TEST(ScatterSwapsTest, GridsSmallerThanThreeInEitherDirectionAreRefused) {
    for (const auto& [width, height] : {std::pair{2, 5}, std::pair{5, 2}, std::pair{1, 1}, std::pair{0, 0}})
        for (const TSwapsFunction swapsIn : BothDirections) {
            TPixelGrid grid = NumberedGrid(width, height);
            TScatterRandom random(1);
            try {
                swapsIn(grid, random, 10, AnyScatterThreads);
                ADD_FAILURE() << width << " x " << height << " was scattered";
            } catch (const EInvalidGraphicOperation& e) {
                EXPECT_EQ(e.Message(), TooSmallToScatterMessage);
            }
            EXPECT_EQ(CellsOf(grid), NumberedCells(width, height));
            EXPECT_EQ(random.Seed(), 1u);
        }
}

TEST(PixelGridTest, RowsInMemoryComeInAndGoBackEitherWayUpLeavingTheirPaddingAlone) {
    // Wide enough for the 24-bit rows' four-pixel loads, with edge tiles both ways.
    constexpr int Width = 13, Height = 9;
    constexpr uint8_t Padding = 0xA5;
    for (const TRowPixels pixels : {TRowPixels::Bgr24, TRowPixels::Bgra32})
        for (const bool bottomUp : {false, true}) {
            SCOPED_TRACE(testing::Message() << (pixels == TRowPixels::Bgr24 ? "24" : "32") << "-bit rows, "
                                            << (bottomUp ? "bottom up" : "top down"));
            const size_t pixelBytes = pixels == TRowPixels::Bgr24 ? 3 : 4;
            const size_t stride = Width * pixelBytes + 5;
            std::vector<uint8_t> memory(stride * Height, Padding);
            const auto rowsIn = [&](uint8_t* block) {
                const auto signedStride = static_cast<ptrdiff_t>(stride);
                return TWritablePixelRows{bottomUp ? block + (Height - 1) * stride : block,
                                          bottomUp ? -signedStride : signedStride, Width, Height, pixels};
            };
            const TWritablePixelRows rows = rowsIn(memory.data());
            for (int y = 0; y < Height; ++y)
                for (size_t i = 0; i < Width * pixelBytes; ++i) rows.Row(y)[i] = static_cast<uint8_t>(y * 31 + i * 7);

            TPixelGrid grid;
            grid.Capture(TPixelRows{rows.First, rows.Stride, Width, Height, pixels});
            int wrong = 0;
            for (int x = 0; x < Width; ++x)
                for (int y = 0; y < Height; ++y) {
                    const uint8_t* pixel = rows.Row(y) + x * pixelBytes;
                    const TColor fourth = pixels == TRowPixels::Bgra32 ? TColor{pixel[3]} << 24 : 0;
                    wrong += grid.At(x, y) != (RGB(pixel[2], pixel[1], pixel[0]) | fourth);
                }
            EXPECT_EQ(wrong, 0);

            std::vector<uint8_t> written(memory.size(), Padding);
            grid.WriteBack(rowsIn(written.data()));
            EXPECT_EQ(written, memory);
        }
}

TEST(PixelGridTest, AssignRefusesCellsThatDoNotFitTheSize) {
    TPixelGrid grid;
    // One cell short of the 12 that 3 x 4 needs.
    EXPECT_THROW(grid.Assign(3, 4, std::vector<TColor>(11)), EInvalidGraphicOperation);
    EXPECT_THROW(grid.Assign(-1, 4, {}), EInvalidGraphicOperation);
    // This asks for 2^40 cells, more than an int can count. The list is empty and would not fit
    // either, so the different exception shows that the size limit is tested before the number of
    // cells.
    EXPECT_THROW(grid.Assign(1 << 20, 1 << 20, {}), EOutOfResources);
    EXPECT_TRUE(grid.Empty());
}

TEST(SwapCounterTest, CountsFromEachStartAndPacesItsShowing) {
    using namespace std::chrono_literals;
    // Times are passed in rather than read from the clock, so the test needs no waiting and cannot
    // fail on a slow machine.
    const TSwapCounter::Clock::time_point t0{};
    TSwapCounter counter;
    // Starts one second after the zero time, so a rate measured from zero instead of from the
    // start would come out wrong.
    counter.Start(t0 + 1s);
    counter.Add(SwapsPerBatch);
    counter.Add(SwapsPerBatch);
    EXPECT_EQ(counter.Swaps(), 2 * SwapsPerBatch);
    // Two batches in half a second make a rate of four batches a second.
    EXPECT_DOUBLE_EQ(counter.SwapsPerSecond(t0 + 1s + 500ms), 2.0 * SwapsPerBatch / 0.5);
    EXPECT_EQ(counter.SwapsPerSecond(t0 + 1s), 0.0);  // no time yet, no division by zero
    EXPECT_FALSE(counter.ShowDue(t0 + 1s + 100ms));
    // A true answer also records the time as the last showing, so the order of these calls
    // matters: the next one is due at 1.5 s, not before.
    EXPECT_TRUE(counter.ShowDue(t0 + 1s + 250ms));
    EXPECT_FALSE(counter.ShowDue(t0 + 1s + 400ms));  // next one 250 ms after the last shown
    EXPECT_TRUE(counter.ShowDue(t0 + 1s + 500ms));
    counter.Start(t0 + 5s);
    EXPECT_EQ(counter.Swaps(), 0u);
    // The last showing was 3.5 s earlier, so this is false only because Start resets the pacing
    // along with the count.
    EXPECT_FALSE(counter.ShowDue(t0 + 5s));
}

TEST(PixelGridTest, ReadAreaGivesTheCellsOfTheAreaAsScreenWords) {
    const int width = 9, height = 7;
    std::vector<TColor> cells(static_cast<size_t>(width * height));
    // The top byte, a 32-bit picture's alpha, varies; the screen words are opaque all the same.
    for (size_t i = 0; i < cells.size(); ++i)
        cells[i] = RGB(static_cast<uint8_t>(i), static_cast<uint8_t>(i * 3), 200) | static_cast<TColor>(i * 29) << 24;
    TPixelGrid grid;
    grid.Assign(width, height, cells);
    const int left = 2, top = 3, w = 5, h = 4;
    const size_t stride = 8;
    std::vector<uint32_t> out(stride * h, 0);
    grid.ReadArea(left, top, w, h, out.data(), stride);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const TColor c = cells[static_cast<size_t>((left + x) * height + top + y)];
            const uint32_t expected = 0xFF000000u | GetRValue(c) << 16 | GetGValue(c) << 8 | GetBValue(c);
            EXPECT_EQ(out[y * stride + x], expected) << x << "," << y;
        }
    EXPECT_EQ(out[w], 0u);  // nothing past the area's width
    for (const auto& [l, t, aw, ah] : {std::array{5, 0, 5, 1}, std::array{0, 4, 1, 4}, std::array{-1, 0, 1, 1}})
        EXPECT_THROW(grid.ReadArea(l, t, aw, ah, out.data(), stride), EInvalidGraphicOperation);
}
