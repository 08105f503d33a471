// A run's way in and out of the picture: every pixel format's rows captured into
// the grid and written back.
#include "PictureGrid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "Exception.h"

namespace {

// Fills bitmaps with known pixels, captures them into a TPixelGrid, sometimes changes or scatters
// the cells, writes them back and compares. Where a round trip must be exact, the tests compare
// row bytes, so a pixel given another palette index of the same colour would show too. The helpers
// build the inputs from a fixed seed and state what a cell should hold, independently of the grid.
// The parameterised test takes its pixel format from this struct, while the other tests choose
// theirs. A grid must have been captured from or assigned at the bitmap's size before it is
// written back.
struct TFormatCase {
    TPixelFormat format;
    const char* name;
};

// googletest finds this by argument-dependent lookup, so it must stay in the same namespace as
// TFormatCase. Without it a failure would show the parameter as raw bytes.
void PrintTo(const TFormatCase& c, std::ostream* os) { *os << c.name; }

// Red alone already differs in each of the 256 entries, so a colour leads back to exactly one
// index and the row bytes can be compared after a write-back. Blue wraps at 256: entry 100 is
// (100, 155, 188), since 700 mod 256 is 188.
std::unique_ptr<TPalette> DistinctPalette256() {
    TLogPalette log;
    log.palNumEntries = 256;
    for (int i = 0; i < 256; ++i)
        log.palPalEntry[i] = {static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i * 7), 0};
    return CreatePalette(log);
}

// A Bitmap of the given format with random pixel bytes. Bits that hold no
// colour (the top bit of 15-bit pixels, the bits past the last pixel of a row)
// stay 0, since writing colours back does not recreate them; the fourth byte of
// 32-bit pixels is random, since the grid carries it.
TBitmap RandomBitmap(TPixelFormat format, int width, int height, uint32_t seed) {
    TBitmap bitmap;
    bitmap.SetPixelFormat(format);
    // BlankLike has to make the same choice of palette, or the same colours would stand for other
    // indices in the restored rows.
    if (format == TPixelFormat::pf8bit) bitmap.SetPalette(DistinctPalette256());
    bitmap.SetSize(width, height);
    std::mt19937 bytes(seed);
    for (int y = 0; y < height; ++y) {
        const std::span<uint8_t> row = bitmap.Row(y);
        for (size_t i = 0; i < row.size(); ++i) {
            row[i] = static_cast<uint8_t>(bytes());
            // The odd byte is the high half of a little-endian 16-bit pixel, so 0x7F clears bit
            // 15.
            if (format == TPixelFormat::pf15bit && i % 2 == 1) row[i] &= 0x7F;
        }
        // Pixels fill a byte from its high bits down. A row 13 wide at 1 bit uses 5 bits of its
        // last byte, mask 0xF8; at 4 bits it uses 4, mask 0xF0. At 0 the last byte is full and
        // must stay as it is. This relies on Row ending at the last pixel's byte, without padding.
        if (const int usedBits = width * bitmap.BitsPerPixel() % 8; usedBits != 0)
            row.back() &= static_cast<uint8_t>(0xFF << (8 - usedBits));
    }
    return bitmap;
}

// Shares format, palette and size with the original but none of its pixels, so equal rows can only
// come from the write-back.
TBitmap BlankLike(const TBitmap& original) {
    TBitmap blank;
    blank.SetPixelFormat(original.PixelFormat());
    if (original.PixelFormat() == TPixelFormat::pf8bit) blank.SetPalette(DistinctPalette256());
    blank.SetSize(original.Width(), original.Height());
    return blank;
}

// What the grid holds for pixel (x, y): its colour, and a 32-bit pixel's fourth byte on top.
TColor CellOf(const TBitmap& bitmap, int x, int y) {
    const TColor color = bitmap.GetPixel(x, y);
    if (bitmap.PixelFormat() != TPixelFormat::pf32bit) return color;
    // The byte is widened to TColor before the shift, which puts it in bits 24 to 31: a fourth
    // byte of 0x80 adds 0x80000000. The OR needs GetPixel to leave those bits at 0.
    return color | TColor{bitmap.Row(y)[4 * static_cast<size_t>(x) + 3]} << 24;
}

// Goes by the height of a alone, so b must have at least as many rows. Rows of different length
// count as different. Palettes are not compared.
bool SameRows(const TBitmap& a, const TBitmap& b) {
    for (int y = 0; y < a.Height(); ++y)
        if (!std::ranges::equal(a.Row(y), b.Row(y))) return false;
    return true;
}

}  // namespace

class PixelGridRoundTripTest : public testing::TestWithParam<TFormatCase> {};

TEST_P(PixelGridRoundTripTest, CaptureReadsEveryPixelAndWriteBackRestoresTheRows) {
    // Widths that end mid-byte and mid-word, or too short for (or just long enough
    // for) four pixels per vector load; heights around the 4-row tiles and 16-row bands.
    for (const auto& [width, height] :
         {std::pair{13, 37}, std::pair{64, 16}, std::pair{1, 1}, std::pair{300, 5}, std::pair{5, 4}, std::pair{6, 9}}) {
        SCOPED_TRACE(testing::Message() << width << " x " << height);
        // The seed follows from the size, 481 for 13 x 37, so a failing case comes back with the
        // same bytes on the next run.
        const TBitmap original = RandomBitmap(GetParam().format, width, height, static_cast<uint32_t>(width * height));
        TPixelGrid grid;
        CaptureGrid(grid, original);
        // These stop the test on a wrong size, because the loops below index the grid by the
        // bitmap's width and height.
        ASSERT_EQ(grid.Width(), width);
        ASSERT_EQ(grid.Height(), height);
        // Mismatches are counted so that a broken capture gives one failure, not up to 1500 for
        // the 300 x 5 picture.
        int wrong = 0;
        for (int x = 0; x < width; ++x)
            for (int y = 0; y < height; ++y) wrong += grid.At(x, y) != CellOf(original, x, y);
        EXPECT_EQ(wrong, 0);

        TBitmap restored = BlankLike(original);
        WriteBackGrid(grid, restored);
        EXPECT_TRUE(SameRows(restored, original));
    }
}

INSTANTIATE_TEST_SUITE_P(
    PixelFormats, PixelGridRoundTripTest,
    testing::Values(TFormatCase{TPixelFormat::pf1bit, "pf1bit"}, TFormatCase{TPixelFormat::pf4bit, "pf4bit"},
                    TFormatCase{TPixelFormat::pf8bit, "pf8bit"}, TFormatCase{TPixelFormat::pf15bit, "pf15bit"},
                    TFormatCase{TPixelFormat::pf16bit, "pf16bit"}, TFormatCase{TPixelFormat::pf24bit, "pf24bit"},
                    TFormatCase{TPixelFormat::pf32bit, "pf32bit"}),
    [](const testing::TestParamInfo<TFormatCase>& info) { return std::string(info.param.name); });

// Each colour spells out its own coordinates, so a cell written to the wrong place, or with x and
// y exchanged, cannot match. Cell (4, 18) is RGB(4, 18, 200). The 19 rows run three past a 16-row
// band. The capture only gives the grid its size, as each cell is then overwritten.
TEST(PixelGridTest, WriteBackPutsEachCellAtItsPixel) {
    TBitmap bitmap;
    bitmap.SetPixelFormat(TPixelFormat::pf24bit);
    bitmap.SetSize(5, 19);
    TPixelGrid grid;
    CaptureGrid(grid, bitmap);
    for (int x = 0; x < 5; ++x)
        for (int y = 0; y < 19; ++y) grid.At(x, y) = RGB(static_cast<uint8_t>(x), static_cast<uint8_t>(y), 200);
    WriteBackGrid(grid, bitmap);
    for (int x = 0; x < 5; ++x)
        for (int y = 0; y < 19; ++y)
            EXPECT_EQ(bitmap.GetPixel(x, y), RGB(static_cast<uint8_t>(x), static_cast<uint8_t>(y), 200));
}

TEST(PixelGridTest, IndicesPastThePaletteKeepTheirColourThroughAWriteBack) {
    // Two entries, neither black; indices past them read as black.
    TLogPalette twoEntries;
    twoEntries.palNumEntries = 2;
    twoEntries.palPalEntry[0] = {0, 0, 44, 0};
    twoEntries.palPalEntry[1] = {255, 255, 255, 0};
    for (const TPixelFormat format : {TPixelFormat::pf8bit, TPixelFormat::pf4bit, TPixelFormat::pf1bit}) {
        SCOPED_TRACE(static_cast<int>(format));
        TBitmap bitmap;
        bitmap.SetPixelFormat(format);
        bitmap.SetPalette(CreatePalette(twoEntries));
        bitmap.SetSize(9, 3);
        // The number of values a pixel can hold: 256, 16 or 2. At 1 bit both indices are in the
        // palette; the other two formats can go past it.
        const int indices = 1 << (format == TPixelFormat::pf8bit ? 8 : format == TPixelFormat::pf4bit ? 4 : 1);
        for (int y = 0; y < 3; ++y) {
            uint8_t* row = bitmap.ScanLine(y);
            // At 1 bit the rows are 0xA5, 0x52 and 0x29, a mix of both indices. Otherwise the
            // first byte is 0x17, which is index 23 at 8 bits and indices 1 and 7 at 4 bits. Sums
            // past 255 wrap: the ninth byte of row 2 is 287, stored as 31.
            for (int i = 0; i < static_cast<int>(bitmap.RowBytes()); ++i)
                row[i] = static_cast<uint8_t>(indices == 2 ? 0xA5 >> y : 0x17 * (i + 1) + 40 * y);
        }
        // Colours are compared, not row bytes, so the test does not depend on which index stands
        // for black afterwards.
        std::vector<TColor> before;
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 9; ++x) before.push_back(bitmap.GetPixel(x, y));
        TPixelGrid grid;
        CaptureGrid(grid, bitmap);
        WriteBackGrid(grid, bitmap);
        std::vector<TColor> after;
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 9; ++x) after.push_back(bitmap.GetPixel(x, y));
        EXPECT_EQ(after, before);
    }
}

TEST(PixelGridTest, AlphaMovesWithItsPixelAndComesBackWithTheUndo) {
    // Every pixel's alpha follows from its colour, so a pixel whose colour moved
    // without its alpha would show; colours are distinct, alphas vary.
    constexpr int Width = 23, Height = 17;
    // The cast keeps the low 8 bits, so the alpha depends only on the colour's low byte: 1 gives
    // 48, and 7 gives 270, stored as 14.
    const auto alphaOf = [](TColor color) { return static_cast<uint8_t>(color * 37 + 11); };
    TBitmap bitmap;
    bitmap.SetPixelFormat(TPixelFormat::pf32bit);
    bitmap.SetSize(Width, Height);
    for (int x = 0; x < Width; ++x)
        for (int y = 0; y < Height; ++y) {
            const TColor color = RGB(static_cast<uint8_t>(x), static_cast<uint8_t>(y), 90);
            bitmap.SetPixel(x, y, color);
            // Set after SetPixel, so that whatever SetPixel leaves in the fourth byte is replaced.
            bitmap.Row(y)[4 * x + 3] = alphaOf(color);
        }
    const TBitmap original = bitmap;

    TPixelGrid grid;
    CaptureGrid(grid, bitmap);
    TScatterRandom random(808);
    ScatterSwaps(grid, random, 50000);
    WriteBackGrid(grid, bitmap);
    int moved = 0, apart = 0;
    for (int x = 0; x < Width; ++x)
        for (int y = 0; y < Height; ++y) {
            const uint8_t alpha = bitmap.Row(y)[4 * x + 3];
            // Compares the alpha with the colour now beside it, wherever the pair has landed.
            apart += alpha != alphaOf(bitmap.GetPixel(x, y));
            moved += alpha != original.Row(y)[4 * x + 3];
        }
    EXPECT_EQ(apart, 0) << "pixels whose alpha stayed behind";
    // Guards against a scatter that does nothing, which would pass the check above. More than 195
    // of the 391 pixels must show another alpha than at the start.
    EXPECT_GT(moved, Width * Height / 2);

    // Capturing again makes the undo start from the bitmap's rows, so alpha lost in the write-back
    // could not come back from the old cells. The undo needs the same random object, as the
    // scatter left it, and the same number of swaps.
    CaptureGrid(grid, bitmap);
    UnscatterSwaps(grid, random, 50000);
    WriteBackGrid(grid, bitmap);
    EXPECT_TRUE(SameRows(bitmap, original));
}

TEST(PixelGridTest, WriteBackIntoAPictureOfAnotherSizeIsRefused) {
    const TBitmap original = RandomBitmap(TPixelFormat::pf24bit, 8, 6, 1);
    TPixelGrid grid;
    CaptureGrid(grid, original);
    // One row too few, one column too many, and 6 x 8, which has the same 48 pixels as the grid's
    // 8 x 6 and would pass a check of the pixel count alone.
    for (const auto& [width, height] : {std::pair{8, 5}, std::pair{9, 6}, std::pair{6, 8}}) {
        TBitmap other = RandomBitmap(TPixelFormat::pf24bit, width, height, 2);
        const TBitmap before = other;
        EXPECT_THROW(WriteBackGrid(grid, other), EInvalidGraphicOperation);
        // The size has to be checked before the first pixel is written, so a refused picture is
        // left untouched.
        EXPECT_TRUE(SameRows(other, before));
    }
}

TEST(PixelGridTest, CaptureReplacesTheOldGridAndClearEmptiesIt) {
    TPixelGrid grid;
    // Starts larger than the 4 x 3 picture, so a leftover size or stride would show.
    grid.Assign(10, 10, std::vector<TColor>(100, RGB(1, 2, 3)));
    const TBitmap small = RandomBitmap(TPixelFormat::pf24bit, 4, 3, 9);
    CaptureGrid(grid, small);
    EXPECT_EQ(grid.Width(), 4);
    EXPECT_EQ(grid.Height(), 3);
    EXPECT_EQ(grid.At(3, 2), small.GetPixel(3, 2));

    CaptureGrid(grid, TBitmap());
    EXPECT_TRUE(grid.Empty());
    EXPECT_EQ(grid.Width(), 0);

    TBitmap noColumns;
    noColumns.SetPixelFormat(TPixelFormat::pf24bit);
    noColumns.SetSize(0, 5);
    CaptureGrid(grid, noColumns);
    EXPECT_TRUE(grid.Empty());
    // A grid without columns is empty but still reports its rows, unlike a cleared one, whose
    // height is 0.
    EXPECT_EQ(grid.Height(), 5);
    // The sizes agree at 0 x 5, so this must pass without an exception, which would fail the test.
    WriteBackGrid(grid, noColumns);

    grid.Assign(3, 3, std::vector<TColor>(9));
    grid.Clear();
    EXPECT_TRUE(grid.Empty());
    EXPECT_EQ(grid.Height(), 0);
}
