/*
 * Checks the bitmap class through its public calls: pixel formats, palettes, sizing, the memory
 * cap, and Windows bitmap files written and read back. Small patterned pictures are built in
 * memory, and damaged or unusual files are assembled byte by byte, so the expected pixels can be
 * worked out by hand. Files from other programs are compared with stored reference pictures
 * instead. The last test stands apart and checks the red and blue swap on raw buffers. The tests
 * share helpers but no state that one changes for another.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "ByteOrder.h"
#include "Exception.h"
#include "Graphics.h"
#include "graphics/CorpusReference.h"
#include "graphics/ReaderTestSupport.h"

namespace {

// Feeds the parameterised suite below. pfDevice is listed although a saved file brings it back as
// pf32bit, which the file round trip allows for.
const TPixelFormat AllFormats[] = {TPixelFormat::pf1bit,  TPixelFormat::pf4bit,  TPixelFormat::pf8bit,
                                   TPixelFormat::pf15bit, TPixelFormat::pf16bit, TPixelFormat::pf24bit,
                                   TPixelFormat::pf32bit, TPixelFormat::pfDevice};

// Colours every format can hold exactly: palette colours for the indexed ones,
// multiples of 8 (of 4 for 16-bit green) for the two-byte ones.
std::vector<TColor> RepresentableColors(const TBitmap& b) {
    // The palette decides, so the format must be set before this is called. A bitmap without a
    // palette gets the fixed list below.
    if (b.Palette()) {
        std::vector<TColor> colors;
        for (int i = 0; i < b.PaletteEntries(); ++i) colors.push_back(b.Palette()->Color(i));
        return colors;
    }
    return {RGB(0, 0, 0), RGB(248, 0, 0), RGB(0, 248, 0), RGB(0, 0, 248), RGB(8, 136, 200), RGB(248, 248, 248)};
}

// Each step right advances the colour index by 7 and each step down by 3, modulo the number of
// colours. With two colours that is a checkerboard, and with the six fixed colours 7 wraps to 1,
// so neighbours always differ. The format is set before the colours are fetched, since the indexed
// formats take them from the palette.
TBitmap MakePatterned(TPixelFormat format, int width, int height) {
    TBitmap b;
    b.SetPixelFormat(format);
    b.SetSize(width, height);
    const std::vector<TColor> colors = RepresentableColors(b);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) b.SetPixel(x, y, colors[(x * 7 + y * 3) % colors.size()]);
    return b;
}

// The sizes are asserted first, because GetPixel answers 0 outside a picture and would hide a
// difference in size. An assertion here leaves only this helper, and the calling test goes on.
void ExpectSamePixels(const TBitmap& a, const TBitmap& b) {
    ASSERT_EQ(a.Width(), b.Width());
    ASSERT_EQ(a.Height(), b.Height());
    for (int y = 0; y < a.Height(); ++y)
        for (int x = 0; x < a.Width(); ++x) ASSERT_EQ(a.GetPixel(x, y), b.GetPixel(x, y)) << x << "," << y;
}

class EveryPixelFormat : public ::testing::TestWithParam<TPixelFormat> {};

// Recomputes the index formula of MakePatterned, so the result is compared with the colours asked
// for and not with another read of the bitmap.
TEST_P(EveryPixelFormat, CanvasColoursRoundTrip) {
    const TBitmap b = MakePatterned(GetParam(), 13, 5);
    const std::vector<TColor> colors = RepresentableColors(b);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 13; ++x) EXPECT_EQ(b.GetPixel(x, y), colors[(x * 7 + y * 3) % colors.size()]);
}

TEST_P(EveryPixelFormat, WritingAFullRowNeverTouchesTheNeighbours) {
    // 13 pixels never fill whole 4-byte groups, so every format has padding.
    TBitmap b = MakePatterned(GetParam(), 13, 3);
    // The copy has to keep its pixels while b is written through Row. If the two shared one buffer
    // after that write, the comparison below would pass whatever was overwritten.
    const TBitmap before = b;
    std::span<uint8_t> middle = b.Row(1);
    // The span covers the pixel bytes without the padding: at 1 bit (13 + 7) / 8 = 2 bytes of a
    // 4-byte row, at 24 bits 39 of 40. In the packed formats the last byte also holds unused bits,
    // which the fill sets too.
    EXPECT_EQ(middle.size(), static_cast<size_t>((13 * b.BitsPerPixel() + 7) / 8));
    std::ranges::fill(middle, 0xFF);
    for (int y : {0, 2})
        for (int x = 0; x < 13; ++x) EXPECT_EQ(b.GetPixel(x, y), before.GetPixel(x, y));
    EXPECT_EQ(b.RowStride() % 4, 0);
}

TEST_P(EveryPixelFormat, WindowsBitmapRoundTrip) {
    TBitmap original = MakePatterned(GetParam(), 13, 7);
    TMemoryStream file;
    original.SaveToStream(file);
    // Saving leaves the stream at its end, and loading reads from the current position.
    file.SetPosition(0);
    TBitmap loaded;
    loaded.LoadFromStream(file);
    const bool twoBytes = GetParam() == TPixelFormat::pf15bit || GetParam() == TPixelFormat::pf16bit;
    // The file does not keep every format: pfDevice returns as 32-bit, and both two-byte formats
    // return as 24-bit.
    TPixelFormat expected = GetParam() == TPixelFormat::pfDevice ? TPixelFormat::pf32bit : GetParam();
    if (twoBytes) expected = TPixelFormat::pf24bit;
    EXPECT_EQ(loaded.PixelFormat(), expected);
    EXPECT_EQ(loaded.PaletteEntries(), original.PaletteEntries());
    if (!twoBytes) {
        ExpectSamePixels(original, loaded);
        return;
    }
    // Two-byte pixels come back with each field widened to full scale.
    const int greenBits = GetParam() == TPixelFormat::pf16bit ? 6 : 5;
    // The expected value repeats the widening by hand. A red of 136 is stored as 136 >> 3 = 17 and
    // comes back as 17 x 255 / 31 = 139.8, so 140. The same green in a 6-bit field is 136 >> 2 =
    // 34 and comes back as 137.6, so 138.
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 13; ++x) {
            const TColor c = original.GetPixel(x, y);
            ASSERT_EQ(loaded.GetPixel(x, y),
                      RGB(ScaleFieldToByte(GetRValue(c) >> 3, 5), ScaleFieldToByte(GetGValue(c) >> (8 - greenBits), greenBits),
                          ScaleFieldToByte(GetBValue(c) >> 3, 5)))
                << x << "," << y;
        }
}

// Runs each TEST_P above once per entry of AllFormats. A format added to that list is covered
// without further change.
INSTANTIATE_TEST_SUITE_P(Bitmap, EveryPixelFormat, ::testing::ValuesIn(AllFormats));

TEST(Bitmap, NewBitmapIsEmptyWithFormatNotSet) {
    TBitmap b;
    EXPECT_TRUE(b.Empty());
    EXPECT_EQ(b.PixelFormat(), TPixelFormat::pfNotSet);
    b.SetPixelFormat(TPixelFormat::pf24bit);
    b.SetSize(2, 2);
    // Clear drops the format and the palette along with the size, so a bitmap used again must be
    // given its format anew.
    b.Clear();
    EXPECT_TRUE(b.Empty());
    EXPECT_EQ(b.PixelFormat(), TPixelFormat::pfNotSet);
    EXPECT_EQ(b.Palette(), nullptr);
}

// The palette is set while the bitmap still has no size, and is then carried through a width, a
// height and a joint size change. None of these may bring back the stock palette of 256 entries.
TEST(Bitmap, PaletteSetBeforeTheSizeSurvivesSizeChanges) {
    TBitmap b;
    b.SetPixelFormat(TPixelFormat::pf8bit);
    EXPECT_EQ(b.PaletteEntries(), 256);  // the stock palette
    TLogPalette log;
    log.palNumEntries = 3;
    log.palPalEntry[2] = {10, 20, 30, 0};
    b.SetPalette(CreatePalette(log));
    b.SetWidth(5);
    b.SetHeight(4);
    b.SetSize(9, 9);
    ASSERT_EQ(b.PaletteEntries(), 3);
    EXPECT_EQ(b.Palette()->Color(2), RGB(10, 20, 30));
}

// The order of the entries matters as much as the colours, because pixels store indices: a 4-bit
// pixel of value 8 must show as the grey of 192.
TEST(Bitmap, StockPalettes) {
    TBitmap b;
    b.SetPixelFormat(TPixelFormat::pf4bit);
    ASSERT_EQ(b.PaletteEntries(), 16);
    EXPECT_EQ(b.Palette()->Color(1), RGB(128, 0, 0));
    EXPECT_EQ(b.Palette()->Color(8), RGB(192, 192, 192));
    EXPECT_EQ(b.Palette()->Color(15), RGB(255, 255, 255));
}

TEST(Bitmap, IndexedWritesPickTheExactEntryElseTheNearest) {
    TBitmap b;
    b.SetPixelFormat(TPixelFormat::pf4bit);
    b.SetSize(2, 1);
    b.SetPixel(0, 0, RGB(0, 128, 128));
    // At 4 bits the left pixel of a pair is in the high half of the byte. Entry 6 of the stock
    // palette is exactly (0, 128, 128).
    EXPECT_EQ(b.Row(0)[0] >> 4, 6);
    // Red is off by 5, 10 and 5 in the three channels, while the dark red (128, 0, 0) is already
    // off by 122 in one.
    b.SetPixel(1, 0, RGB(250, 10, 5));  // nearest: red
    EXPECT_EQ(b.GetPixel(1, 0), RGB(255, 0, 0));
}

TEST(Bitmap, ConvertingLowDepthsTo8BitsKeepsColours) {
    for (TPixelFormat from : {TPixelFormat::pf1bit, TPixelFormat::pf4bit}) {
        TBitmap b = MakePatterned(from, 11, 3);
        // SetPixelFormat converts in place, so the colours to compare with must be copied first.
        const TBitmap before = b;
        b.SetPixelFormat(TPixelFormat::pf8bit);
        EXPECT_EQ(b.PixelFormat(), TPixelFormat::pf8bit);
        ExpectSamePixels(before, b);
    }
}

TEST(Bitmap, ResizingKeepsTheTopLeftPixels) {
    TBitmap b = MakePatterned(TPixelFormat::pf24bit, 6, 4);
    const TBitmap before = b;
    // The row stride falls from 20 bytes (18 padded) to 12, so rows have to be moved one by one. A
    // single block copy would shift every row after the first.
    b.SetSize(4, 6);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(b.GetPixel(x, y), before.GetPixel(x, y));
    // Rows 4 and 5 did not exist before and must read as zero.
    EXPECT_EQ(b.GetPixel(0, 5), 0u);
}

TEST(Bitmap, SizingForOverwriteZeroesOnlyTheRowPadding) {
    // These widths leave 1, 2, 3, 0 and 1 bytes of padding in a 24-bit row, which covers every
    // possible amount.
    for (const int width : {1, 2, 3, 4, 5}) {
        TBitmap b;
        b.SetPixelFormat(TPixelFormat::pf24bit);
        // The size of the pixel buffer about to be requested: for width 5, 15 bytes padded to 16,
        // times 7 rows, is 112.
        const size_t bytes = size_t((3 * width + 3) / 4 * 4) * 7;
        DirtyFreedMemory(bytes);
        b.SetSizeForOverwrite(width, 7);
        ASSERT_EQ(b.Width(), width);
        ASSERT_EQ(b.Height(), 7);
        for (int y = 0; y < 7; ++y) {
            // The padding lies beyond the span that Row returns, so it is reached by pointer, from
            // RowBytes up to RowStride. The pixels themselves are not checked, as their content is
            // left to the caller to write.
            const uint8_t* padding = b.Row(y).data() + b.RowBytes();
            for (int i = b.RowBytes(); i < b.RowStride(); ++i, ++padding) EXPECT_EQ(*padding, 0) << width << " " << y;
        }
    }
    TBitmap huge;
    huge.SetPixelFormat(TPixelFormat::pf32bit);
    // 60000 x 60000 x 4 is 14.4 thousand million bytes. The refusal must leave the bitmap empty
    // and not with a size that has no pixels behind it.
    EXPECT_THROW(huge.SetSizeForOverwrite(60000, 60000), EOutOfResources);
    EXPECT_TRUE(huge.Empty());
}

TEST(Bitmap, HugeSizesFailCleanly) {
    TBitmap b;
    b.SetPixelFormat(TPixelFormat::pf32bit);
    EXPECT_THROW(b.SetSize(60000, 60000), EOutOfResources);
    // A negative side is an invalid picture and not a lack of memory, hence the other exception
    // type.
    EXPECT_THROW(b.SetSize(-1, 5), EInvalidGraphic);
    EXPECT_TRUE(b.Empty());
    // A 100-megapixel photograph fits under the cap.
    EXPECT_LE(int64_t{12000} * 9000 * 3, MaxBitmapBytes);
}

// A load's picture and its buffers share the cap; the picture is counted as a Bitmap pads it.
TEST(Bitmap, MemoryBudgetCountsThePictureAndEveryBufferAgainstTheCap) {
    TMemoryBudget budget(5, 3);
    budget.TakePicture(TPixelFormat::pf24bit);  // rows of 15 bytes padded to 16
    EXPECT_EQ(budget.Left(), static_cast<uint64_t>(MaxBitmapBytes) - 48);
    EXPECT_TRUE(budget.Fits(budget.Left()));
    EXPECT_FALSE(budget.Fits(budget.Left() + 1));
    // Leaves exactly 10 bytes, so taking 11 is one too many. The refused request must subtract
    // nothing, or the Take(10) after it would fail as well.
    budget.Take(budget.Left() - 10);
    EXPECT_EQ(ErrorOf([&] { budget.Take(11); }), "Picture too large: 5 x 3 pixels");
    budget.Take(10);
    EXPECT_EQ(budget.Left(), 0u);

    // 70000 x 70000 is 4,900,000,000, more than 32 bits hold. Wrapped to 32 bits it would be
    // 605,032,704 and would pass under the cap, so this also checks that the product is computed
    // in 64 bits.
    TMemoryBudget wide(70000, 70000);
    EXPECT_THROW(wide.TakePicture(TPixelFormat::pf8bit), EOutOfResources);
}

TEST(Bitmap, ShortPalettesAreWrittenAtTheDepthsFullSize) {
    // A Targa with an empty colour map, say: the pixels index entries the palette lacks.
    for (TPixelFormat format : {TPixelFormat::pf1bit, TPixelFormat::pf4bit, TPixelFormat::pf8bit})
        for (uint16_t entries : {0, 1}) {
            TBitmap original;
            original.SetPixelFormat(format);
            TLogPalette logPalette;
            logPalette.palNumEntries = entries;
            logPalette.palPalEntry[0] = {10, 20, 30, 0};
            original.SetPalette(CreatePalette(logPalette));
            original.SetSize(5, 3);
            // The rows are filled with 0x00, 0x55 and 0xAA, that is indices 0, 5 and 10 at 4 bits
            // and 0, 85 and 170 at 8. With one entry every index but 0 is missing, and with none
            // index 0 is missing too.
            for (int y = 0; y < 3; ++y)
                for (uint8_t& b : original.Row(y)) b = static_cast<uint8_t>(y * 85);
            TMemoryStream file;
            original.SaveToStream(file);
            file.SetPosition(0);
            TBitmap loaded;
            loaded.LoadFromStream(file);
            // The written table has 2, 16 or 256 entries, and the added ones must show the same
            // colours that the missing entries showed in the original.
            EXPECT_EQ(loaded.PaletteEntries(), 1 << original.BitsPerPixel());
            ExpectSamePixels(original, loaded);
        }
}

// Row hands out direct access to memory, so a bad index throws. GetPixel and SetPixel take single
// points and tolerate those outside: reads give 0 and writes do nothing.
TEST(Bitmap, RowOutsideThePictureIsRefused) {
    TBitmap b = MakePatterned(TPixelFormat::pf8bit, 2, 2);
    EXPECT_THROW(b.Row(2), EInvalidGraphicOperation);
    EXPECT_THROW(b.Row(-1), EInvalidGraphicOperation);
    EXPECT_EQ(b.GetPixel(5, 5), 0u);
    b.SetPixel(-1, 0, RGB(1, 2, 3));  // ignored
}

// ---- Files written by other programs, in their variants ----------------------

std::vector<uint8_t> BitmapFile(uint32_t headerSize, int32_t width, int32_t height, uint16_t bits, uint32_t compression,
                                const std::vector<uint8_t>& afterHeader, const std::vector<uint8_t>& pixels,
                                uint32_t colorsUsed = 0) {
    // Starts with the 14-byte file header and the info header, all zero, so fields not set below
    // stay 0.
    std::vector<uint8_t> f(14 + headerSize);
    f[0] = 'B';
    f[1] = 'M';
    f.insert(f.end(), afterHeader.begin(), afterHeader.end());
    // The offset of the pixels is the size so far, so this must come after the colour table or
    // masks and before the pixels. With a 40-byte header and two colours it is 14 + 40 + 8 = 62.
    StoreLE32(&f[10], static_cast<uint32_t>(f.size()));
    StoreLE32(&f[14], headerSize);
    // The 12-byte header has 16-bit sides and no fields for compression or colour count, so those
    // two arguments are dropped here.
    if (headerSize == 12) {
        StoreLE16(&f[18], static_cast<uint16_t>(width));
        StoreLE16(&f[20], static_cast<uint16_t>(height));
        StoreLE16(&f[22], 1);
        StoreLE16(&f[24], bits);
    } else {
        StoreLE32(&f[18], static_cast<uint32_t>(width));
        // The cast keeps the bits of a negative height, which marks rows stored from the top down.
        StoreLE32(&f[22], static_cast<uint32_t>(height));
        StoreLE16(&f[26], 1);
        StoreLE16(&f[28], bits);
        StoreLE32(&f[30], compression);
        StoreLE32(&f[46], colorsUsed);
    }
    f.insert(f.end(), pixels.begin(), pixels.end());
    // The total size is only known once the pixels are appended.
    StoreLE32(&f[2], static_cast<uint32_t>(f.size()));
    return f;
}

// Load errors pass through as exceptions, which the tests on damaged files rely on.
TBitmap Load(const std::vector<uint8_t>& bytes) {
    TMemoryStream stream(bytes);
    TBitmap b;
    b.LoadFromStream(stream);
    return b;
}

const std::vector<uint8_t> TwoColours = {0, 0, 255, 0, 255, 0, 0, 0};  // red, blue (BGRx)

TEST(BitmapFiles, Rle8WithRunsAbsoluteRunsDeltaAndEnd) {
    // 5 x 3, bottom-up: row 2 (bottom) = 1 1 0 1 0 via a run of 2 and an absolute run of 3
    // (padded to 16 bits), then end of line, a delta of (2, 1) to the top row, a run of 1, end of bitmap.
    const std::vector<uint8_t> packed = {2, 1, 0, 3, 0, 1, 0, 0, 0, 0, 0, 2, 2, 1, 1, 1, 0, 1};
    const TBitmap b = Load(BitmapFile(40, 5, 3, 8, 1, TwoColours, packed, 2));
    ASSERT_EQ(b.PixelFormat(), TPixelFormat::pf8bit);
    const TColor red = RGB(255, 0, 0), blue = RGB(0, 0, 255);
    const TColor bottom[5] = {blue, blue, red, blue, red};
    for (int x = 0; x < 5; ++x) EXPECT_EQ(b.GetPixel(x, 2), bottom[x]);
    // The end of line puts the position at the left of the middle row, (0, 1) from the top. The
    // delta moves it 2 right and 1 up to (2, 0), where the run writes blue. Pixels the delta
    // passes over keep index 0, which is red here.
    EXPECT_EQ(b.GetPixel(2, 0), blue);
    EXPECT_EQ(b.GetPixel(1, 0), red);
    EXPECT_EQ(b.GetPixel(0, 1), red);
}

TEST(BitmapFiles, Rle4AlternatesNibbles) {
    // 4 x 1: a run of 3 alternating 1 and 0, then an absolute run of 3 of which only the first fits.
    const std::vector<uint8_t> packed = {3, 0x10, 0, 3, 0x01, 0x10, 0, 0, 0, 1};
    // The absolute run's three nibbles fill two bytes, already a multiple of 16 bits, so no
    // padding follows. The two pixels that do not fit must still be read past, or the codes after
    // them would be taken out of step.
    const TBitmap b = Load(BitmapFile(40, 4, 1, 4, 2, TwoColours, packed, 2));
    ASSERT_EQ(b.PixelFormat(), TPixelFormat::pf4bit);
    const TColor red = RGB(255, 0, 0), blue = RGB(0, 0, 255);
    EXPECT_EQ(b.GetPixel(0, 0), blue);
    EXPECT_EQ(b.GetPixel(1, 0), red);
    EXPECT_EQ(b.GetPixel(2, 0), blue);
    EXPECT_EQ(b.GetPixel(3, 0), red);
}

TEST(BitmapFiles, RunsPastTheRowOrPictureAreCut) {
    const std::vector<uint8_t> packed = {255, 1, 0, 2, 255, 255, 200, 1, 0, 0, 255, 1};
    // The first run is cut to the 3 pixels of the bottom row, the delta then jumps far outside the
    // picture, and the runs after it have nowhere to go. The file must still load.
    const TBitmap b = Load(BitmapFile(40, 3, 2, 8, 1, TwoColours, packed, 2));
    EXPECT_EQ(b.GetPixel(2, 1), RGB(0, 0, 255));
}

// Codes that stop before the end-of-bitmap code and the picture's last pixel were cut short.
TEST(BitmapFiles, RunLengthDataEndingEarlyFails) {
    const std::vector<uint8_t> twoRows = {3, 1, 0, 0, 3, 0};            // 3 x 2: a run per row, no end code
    const std::vector<std::vector<uint8_t>> cut = {{3, 1, 0, 0},        // one row of two
                                                   {3, 1, 0, 0, 2, 0},  // two pixels of the second row
                                                   {0, 3, 1, 0},        // inside an absolute run
                                                   {0, 2, 1},           // inside a delta
                                                   {}};
    // The picture has 6 pixels. The second list is the closest miss, with 3 + 2 = 5 of them
    // written.
    for (const auto& packed : cut)
        EXPECT_EQ(ErrorOf([&] { Load(BitmapFile(40, 3, 2, 8, 1, TwoColours, packed, 2)); }),
                  "Bitmap: the file ends early.")
            << packed.size() << " bytes";
    // The whole file must match its reference first, so that the failure of its first half can
    // only come from the cut.
    ExpectMatchesReference<TBitmap>("bmp/stripes_rle8.bmp");
    const std::vector<uint8_t> whole = ReadFileBytes(CorpusPath("bmp/stripes_rle8.bmp"));
    const std::vector<uint8_t> half(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(whole.size() / 2));
    EXPECT_EQ(ErrorOf([&] { Load(half); }), "Bitmap: the file ends early.");
    // The last pixel written, the picture is whole without the end code.
    EXPECT_EQ(Load(BitmapFile(40, 3, 2, 8, 1, TwoColours, twoRows, 2)).GetPixel(2, 0), RGB(255, 0, 0));
}

TEST(BitmapFiles, TopDownRowsAndOldOs2Header) {
    const std::vector<uint8_t> rows = {0,   0, 255, 0,   255, 0,   0, 0,   // top: red, green
                                       255, 0, 0,   255, 255, 255, 0, 0};  // blue, white
    // With height -2 the first row in the file is the top one. Each row holds 6 pixel bytes and 2
    // of padding.
    const TBitmap topDown = Load(BitmapFile(40, 2, -2, 24, 0, {}, rows));
    EXPECT_EQ(topDown.GetPixel(0, 0), RGB(255, 0, 0));
    EXPECT_EQ(topDown.GetPixel(1, 1), RGB(255, 255, 255));

    const std::vector<uint8_t> os2Palette = {0, 0, 255, 255, 0, 0};  // red, blue (BGR)
    // The old header goes with three-byte palette entries. The pixel byte 0x40 is 01 in its top
    // two bits, read from the left: index 0, then index 1.
    const TBitmap os2 = Load(BitmapFile(12, 2, 1, 1, 0, os2Palette, {0x40, 0, 0, 0}));
    EXPECT_EQ(os2.GetPixel(0, 0), RGB(255, 0, 0));
    EXPECT_EQ(os2.GetPixel(1, 0), RGB(0, 0, 255));
}

TEST(BitmapFiles, BitFieldMasks) {
    // Each field is scaled by its own width, full scale to 255: 5 bits of 16 are 131.6,
    // 6 bits of 1 are 4.0; two-byte pixels become 24-bit, or 32-bit where alpha has a field.
    struct Case {
        uint16_t bits;
        uint32_t compression;
        std::vector<uint32_t> masks;
        std::vector<uint8_t> pixel;
        TPixelFormat format;
        TColor color;
        int alpha;  // -1: no alpha
    };
    // Pixels are stored low byte first. In the first case 0x21, 0xF8 is 0xF821: red 31 of 31 gives
    // 255, green 1 of 63 gives 4, blue 1 of 31 gives 8. The third case has no masks and must
    // decode as 5-5-5, like the second. The three-bit alpha of 0x001D is 5 of 7, so 182, and the
    // two-bit alpha of the last case is 1 of 3, so 85.
    const Case cases[] = {
        {16, 3, {0xF800, 0x07E0, 0x001F}, {0x21, 0xF8, 0, 0}, TPixelFormat::pf24bit, RGB(255, 4, 8), -1},
        {16, 3, {0x7C00, 0x03E0, 0x001F}, {0x5F, 0x40, 0, 0}, TPixelFormat::pf24bit, RGB(132, 16, 255), -1},
        {16, 0, {}, {0x5F, 0x40, 0, 0}, TPixelFormat::pf24bit, RGB(132, 16, 255), -1},
        {16, 3, {0x0F00, 0x00F0, 0x000F}, {0xF0, 0x0F, 0, 0}, TPixelFormat::pf24bit, RGB(255, 255, 0), -1},
        {16, 6, {0x0F00, 0x00F0, 0x000F, 0xF000}, {0xF0, 0x7F, 0, 0}, TPixelFormat::pf32bit, RGB(255, 255, 0), 119},
        {16, 6, {0x7C00, 0x03E0, 0x001F, 0x8000}, {0x1F, 0x80, 0, 0}, TPixelFormat::pf32bit, RGB(0, 0, 255), 255},
        {16, 6, {0x7C00, 0x03E0, 0x001F, 0x8000}, {0x1F, 0x00, 0, 0}, TPixelFormat::pf32bit, RGB(0, 0, 255), 0},
        {16, 6, {0x7C00, 0x03E0, 0x0018, 0x0007}, {0x1D, 0x00, 0, 0}, TPixelFormat::pf32bit, RGB(0, 0, 255), 182},
        {32, 3, {0xFF0000, 0xFF00, 0xFF}, {1, 2, 3, 4}, TPixelFormat::pf32bit, RGB(3, 2, 1), -1},
        {32, 3, {0xFF, 0xFF00, 0xFF0000}, {1, 2, 3, 4}, TPixelFormat::pf32bit, RGB(1, 2, 3), -1},
        {32, 6, {0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000}, {0xFF, 0x03, 0, 0x40}, TPixelFormat::pf32bit, RGB(0, 0, 255), 85},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bits << " bits, masks " << c.masks.size() << ", first "
                                        << (c.masks.empty() ? 0 : c.masks[0]));
        std::vector<uint8_t> masks(4 * c.masks.size());
        for (size_t i = 0; i < c.masks.size(); ++i) StoreLE32(&masks[4 * i], c.masks[i]);
        const TBitmap b = Load(BitmapFile(40, 1, 1, c.bits, c.compression, masks, c.pixel));
        EXPECT_EQ(b.PixelFormat(), c.format);
        EXPECT_EQ(b.GetPixel(0, 0), c.color);
        // A 32-bit format alone does not mean alpha: the 32-bit cases with three masks leave their
        // fourth byte unclaimed, and it must not be reported as alpha.
        EXPECT_EQ(b.Metadata().HasAlpha, c.alpha >= 0);
        if (c.alpha >= 0) {
            EXPECT_EQ(b.Row(0)[3], c.alpha);
        }
    }
}

TEST(BitmapFiles, ColourTablesEndWhereThePixelsBegin) {
    // An OS/2 table holding only the two entries the pixels use, though 8 bits could index 256.
    const std::vector<uint8_t> twoEntries = {0, 0, 255, 255, 0, 0};  // red, blue (BGR)
    // This header has no colour count, so the table's length follows from where the pixels start:
    // offset 32 less the 26 header bytes leaves 6, or two entries of 3 bytes.
    const TBitmap b = Load(BitmapFile(12, 2, 1, 8, 0, twoEntries, {1, 0, 0, 0}));
    EXPECT_EQ(b.PaletteEntries(), 2);
    EXPECT_EQ(b.GetPixel(0, 0), RGB(0, 0, 255));
    EXPECT_EQ(b.GetPixel(1, 0), RGB(255, 0, 0));
    ExpectMatchesReference<TBitmap>("bmp/pal8os2_short.bmp");
}

TEST(BitmapFiles, DamagedFilesFailWithAMessage) {
    // Each row is 6 pixel bytes padded to 8, so two rows take 16 bytes. The copies below each
    // spoil one thing in this valid file.
    const std::vector<uint8_t> good = BitmapFile(40, 2, 2, 24, 0, {}, std::vector<uint8_t>(16, 7));
    std::vector<uint8_t> badSignature = good;
    badSignature[0] = 'X';
    std::vector<uint8_t> badDepth = good;
    StoreLE16(&badDepth[28], 7);
    // Claims 2.7 thousand million bytes of pixels while the file holds 16.
    std::vector<uint8_t> hugeButShort = good;
    StoreLE32(&hugeButShort[18], 30000);
    StoreLE32(&hugeButShort[22], 30000);
    std::vector<uint8_t> largestSizes = good;  // row bytes times rows would overflow 64 bits
    StoreLE32(&largestSizes[18], 0x7FFFFFFF);
    StoreLE32(&largestSizes[22], 0x7FFFFFFF);
    StoreLE16(&largestSizes[28], 32);
    // The byte removed is padding of the last row, not a pixel. A file short by even that much is
    // refused.
    const std::vector<uint8_t> truncated(good.begin(), good.end() - 1);
    for (const auto& bytes : {badSignature, badDepth, hugeButShort, largestSizes, truncated}) {
        TMemoryStream stream(bytes);
        TBitmap b;
        EXPECT_THROW(b.LoadFromStream(stream), Exception);
    }
}

TEST(BitmapFiles, FilesWrittenByImageMagickMatchItsOwnDecoding) {
    struct Case {
        const char* name;
        TPixelFormat format;
        int tolerance;  // two-byte pixels: we scale 5 and 6 bits rounding, ImageMagick replicates their bits
    };
    const Case cases[] = {{"p1", TPixelFormat::pf1bit, 0},     {"p4", TPixelFormat::pf4bit, 0},
                          {"rle4", TPixelFormat::pf8bit, 0},   {"rle8", TPixelFormat::pf8bit, 0},
                          {"rgb24", TPixelFormat::pf24bit, 0}, {"argb32", TPixelFormat::pf32bit, 0},
                          {"os2", TPixelFormat::pf24bit, 0},   {"rgb565", TPixelFormat::pf24bit, 1}};
    // The format goes by what the file holds and not by its name: rle4 is expected at 8 bits.
    for (const Case& c : cases) {
        const std::string base = std::string(KELVORIN_FIXTURES) + "/bitmap/" + c.name;
        TBitmap b;
        b.LoadFromFile(base + ".bmp");
        EXPECT_EQ(b.PixelFormat(), c.format) << c.name;
        const TReferenceImage reference = LoadReferenceImage(base + ".ref.ppm");
        ASSERT_EQ(b.Width(), reference.Width) << c.name;
        ASSERT_EQ(b.Height(), reference.Height) << c.name;
        const std::vector<uint8_t> rgb = BitmapToRGB(b);
        int worst = 0;
        // Keeps the largest difference, so a bad file gives one failure and not one per sample.
        // Rounding and replicating differ by 1 at most: a 5-bit 3 is 24.7, rounded to 25, while
        // repeating its bits gives 24.
        for (size_t i = 0; i < rgb.size(); ++i) worst = std::max(worst, std::abs(rgb[i] - reference.Samples[i]));
        EXPECT_LE(worst, c.tolerance) << c.name;
    }
}

// Whether every sample is a whole number of steps and lies within one step of its reference.
void ExpectWithinOneStep(const std::vector<uint8_t>& samples, const std::vector<uint8_t>& reference, int step) {
    ASSERT_EQ(samples.size(), reference.size());
    for (size_t i = 0; i < samples.size(); ++i) {
        EXPECT_EQ(samples[i] % step, 0) << i;
        // The bound is strict, so only the steps on either side of the reference pass. With step
        // 17 a reference of 50 allows 34 or 51 but not 17 or 68. With step 255 a reference of 0 or
        // 255 must be met exactly.
        EXPECT_LT(std::abs(samples[i] - reference[i]), step) << i;
    }
}

TEST(BitmapFiles, SixteenBitFilesMatchAnotherDecoder) {
    // Written by ImageMagick. Five- and six-bit colours against Pillow's decoding, within 1:
    // Pillow truncates value x 255 / maximum, we round. Four-bit colours (which Pillow does
    // not read) and alpha against the source picture, within the one step that ImageMagick's
    // truncation may lose, and whole steps of the field (17 for 4 bits, 255 for 1): the
    // decoders at hand shift these fields, or leave alpha out.
    const struct {
        const char* name;
        int colourStep;  // 0: the reference is a decoding, within 1
        int alphaBits;   // 0: no alpha
    } samples[] = {{"rgb555.bmp", 0, 0}, {"rgb565.bmp", 0, 0}, {"argb4444.bmp", 17, 4}, {"argb1555.bmp", 0, 1}};
    for (const auto& sample : samples) {
        SCOPED_TRACE(sample.name);
        const std::string path = CorpusPath(std::string("bmp/") + sample.name);
        TBitmap b;
        b.LoadFromFile(path);
        const TReferenceImage reference = LoadReferenceImage(path + ".ref.ppm");
        ASSERT_EQ(b.Width(), reference.Width);
        ASSERT_EQ(b.Height(), reference.Height);
        const std::vector<uint8_t> rgb = BitmapToRGB(b);
        // Colour and alpha are judged separately: argb1555 compares its colours with a decoding,
        // but its alpha by whole steps.
        if (sample.colourStep) {
            ExpectWithinOneStep(rgb, reference.Samples, sample.colourStep);
        } else {
            int worst = 0;
            for (size_t i = 0; i < rgb.size(); ++i) worst = std::max(worst, std::abs(rgb[i] - reference.Samples[i]));
            EXPECT_LE(worst, 1);
        }
        EXPECT_EQ(b.Metadata().HasAlpha, sample.alphaBits != 0);
        // Must stop the test on a wrong format, because the alpha loop reads the fourth byte of
        // each pixel and would run past the end of a 24-bit row.
        ASSERT_EQ(b.PixelFormat(), sample.alphaBits ? TPixelFormat::pf32bit : TPixelFormat::pf24bit);
        if (!sample.alphaBits) continue;
        std::vector<uint8_t> alpha;
        for (int y = 0; y < b.Height(); ++y)
            for (int x = 0; x < b.Width(); ++x) alpha.push_back(b.Row(y)[4 * x + 3]);
        // The step is 255 / 15 = 17 for four bits of alpha and 255 / 1 = 255 for one.
        ExpectWithinOneStep(alpha, LoadReferenceImage(path + ".alpha.pgm").Samples, 255 / ((1 << sample.alphaBits) - 1));
    }
}

}  // namespace

// Every length around the sixteen-pixel steps, into another row at every offset from a
// 16-byte boundary and in place, with the bytes around the row left alone.
TEST(SwapRedAndBlueTest, SwapsEveryPixelInPlaceOrNot) {
    // The fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937 rng(24);
    for (size_t pixels = 0; pixels <= 70; ++pixels) {
        SCOPED_TRACE(pixels);
        // The 16 bytes after the pixels are random too and are copied into the expected row, so
        // the in-place check at the end notices a write beyond the last pixel.
        std::vector<uint8_t> row(3 * pixels + 16);
        for (uint8_t& b : row) b = static_cast<uint8_t>(rng());
        std::vector<uint8_t> expected = row;
        for (size_t i = 0; i < pixels; ++i) std::swap(expected[3 * i], expected[3 * i + 2]);

        for (size_t offset = 0; offset < 16; ++offset) {
            // Aligned to 16 so that offset is the true distance from a boundary. At the largest
            // offset and length, 15 + 210 bytes are used of 258, which leaves 33 marked bytes
            // behind the row to catch overruns.
            alignas(16) uint8_t other[3 * 70 + 48];
            std::fill(std::begin(other), std::end(other), 0xA5);
            SwapRedAndBlue24(row.data(), other + offset, pixels);
            EXPECT_TRUE(std::equal(other + offset, other + offset + 3 * pixels, expected.begin())) << offset;
            const auto untouched = [](uint8_t b) { return b == 0xA5; };
            EXPECT_TRUE(std::all_of(other, other + offset, untouched)) << offset;
            EXPECT_TRUE(std::all_of(other + offset + 3 * pixels, std::end(other), untouched)) << offset;
        }

        // Comes after the offset loop because it changes row, the source of every copy above.
        SwapRedAndBlue24(row.data(), row.data(), pixels);
        EXPECT_EQ(row, expected);
    }
}
