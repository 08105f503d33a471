/*
 * Checks TCUTGraphic and ReadCUTPalette against CUT pictures and their separate palette files.
 * Most inputs are assembled in memory: EncodedRow and CUTFile produce the picture, DistinctEntries
 * and PaletteFile the palette, and the results are compared as row bytes, palette entries or pixel
 * colours. The tests that pair a picture with a palette by file name write both into a
 * ScratchFolder, because that lookup starts from the path given to LoadFromFile. Two tests also
 * use a sample from the corpus.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "ByteOrder.h"
#include "CUTGraphic.h"
#include "Classes.h"
#include "Exception.h"
#include "PictureFormats.h"
#include "ReaderTestSupport.h"
#include "ScratchFolder.h"

namespace {

// One encoded row: its byte count, the codes, the end code 0.
Bytes EncodedRow(const Bytes& codes) {
    // The count covers the whole row, itself included: 5 code bytes give 2 + 5 + 1 = 8. A code
    // with the top bit set is a run whose low 7 bits are its length, followed by one value;
    // otherwise the code is the number of literal bytes that follow.
    Bytes row(2);
    StoreLE16(row.data(), static_cast<uint16_t>(codes.size() + 3));
    row.insert(row.end(), codes.begin(), codes.end());
    row.push_back(0);
    return row;
}

Bytes Concat2(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The header is 6 bytes: width, height and two zero bytes. An empty rowCodes gives the bare
// header, to which tests append rows that EncodedRow could not produce.
Bytes CUTFile(uint16_t width, uint16_t height, const std::vector<Bytes>& rowCodes) {
    Bytes file(6, 0);
    StoreLE16(&file[0], width);
    StoreLE16(&file[2], height);
    for (const Bytes& codes : rowCodes) {
        const Bytes row = EncodedRow(codes);
        file.insert(file.end(), row.begin(), row.end());
    }
    return file;
}

Bytes RowBytes(const TBitmap& bitmap, int y) {
    const auto row = bitmap.Row(y);
    return Bytes(row.begin(), row.end());
}

using Component = std::array<uint16_t, 3>;

// A palette file: the first block holds 78 entries from offset 40, every further block
// 85 from offset 0. Bytes no entry uses are filled with 0xEE, so reading them shows.
// Each component's stated maximum is `maximum` (0: none stated).
Bytes PaletteFile(uint16_t highestIndex, const std::vector<Component>& entries, uint16_t maximum = 0) {
    // The 79th entry opens a second block and the 164th a third; 256 entries take 2 + 177 / 85 = 4
    // blocks. The subtraction is reached just for sizes above 78, so it cannot wrap.
    const size_t blocks = entries.size() <= 78 ? 1 : 2 + (entries.size() - 79) / 85;
    Bytes file(512 * blocks, 0xEE);
    // The file states the highest index, not the number of entries. It is passed separately so
    // that a test can make the two disagree.
    StoreLE16(&file[12], highestIndex);
    for (int c = 0; c < 3; ++c) StoreLE16(&file[14 + 2 * c], maximum);
    for (size_t i = 0; i < entries.size(); ++i) {
        // Entry 77 starts at 40 + 462 = 502 and ends within the first block; entry 78 starts at
        // 512 and entry 163 at 1024. The 85 entries of a further block take 510 bytes, so no entry
        // straddles two blocks.
        const size_t at = i < 78 ? 40 + 6 * i : 512 * (1 + (i - 78) / 85) + 6 * ((i - 78) % 85);
        for (int c = 0; c < 3; ++c) StoreLE16(&file[at + 2 * c], entries[i][c]);
    }
    return file;
}

// The first component equals the index, so an entry read from the wrong place shows up. Keep count
// at 256 or less: beyond that 255 - i turns negative and the values no longer fit a byte.
std::vector<Component> DistinctEntries(int count) {
    std::vector<Component> entries;
    for (int i = 0; i < count; ++i)
        entries.push_back(
            {static_cast<uint16_t>(i), static_cast<uint16_t>(255 - i), static_cast<uint16_t>(i * 7 % 256)});
    return entries;
}

// The third row holds a run of length 0 (0x80), which still takes its value byte 7 and must not be
// mistaken for the end code 0. The run of 5 after it then fills the row.
TEST(CUTGraphic, RowsDecodeFromRunsAndLiteralsInOrder) {
    const Bytes file = CUTFile(5, 3,
                               {
                                   {0x83, 9, 0x02, 4, 5},  // run of 3, then 2 literals
                                   {0x05, 1, 2, 3, 4, 5},  // 5 literals
                                   {0x80, 7, 0x85, 6},     // an empty run goes on
                               });
    TMemoryStream stream(file);
    TCUTGraphic graphic;
    graphic.LoadFromStream(stream);
    ASSERT_EQ(graphic.PixelFormat(), TPixelFormat::pf8bit);
    ASSERT_EQ(graphic.Width(), 5);
    ASSERT_EQ(graphic.Height(), 3);
    EXPECT_EQ(RowBytes(graphic, 0), (Bytes{9, 9, 9, 4, 5}));
    EXPECT_EQ(RowBytes(graphic, 1), (Bytes{1, 2, 3, 4, 5}));
    EXPECT_EQ(RowBytes(graphic, 2), (Bytes{6, 6, 6, 6, 6}));
    // No palette file: greys.
    ASSERT_EQ(graphic.PaletteEntries(), 256);
    for (int i : {0, 77, 255}) EXPECT_EQ(graphic.Palette()->Color(i), RGB(i, i, i));
}

// Pixels that the codes leave out stay 0, and codes past the width are consumed but not stored. In
// the last case the second row has a count word of 0 and still decodes, so the codes decide where
// a row ends, not the count. That row announces 5 literals for 4 pixels and the data stops right
// after them.
TEST(CUTGraphic, MalformedRowsStayInsideTheRowAndTheData) {
    struct Case {
        const char* Name;
        Bytes Data;  // after the 6-byte header of a 4 x 2 picture
        Bytes Row0, Row1;
    };
    const Case cases[] = {
        // Too many pixels: the row is cut, the next row still starts after the end code.
        {"long run", Concat2(EncodedRow({0x8A, 3}), EncodedRow({0x01, 8})), {3, 3, 3, 3}, {8, 0, 0, 0}},
        {"long literal",
         Concat2(EncodedRow({0x06, 1, 2, 3, 4, 5, 6}), EncodedRow({0x81, 2})),
         {1, 2, 3, 4},
         {2, 0, 0, 0}},
        // The last row without its end code, but with all its pixels: the picture is whole.
        {"no end code", Concat2(EncodedRow({0x81, 5}), {0, 0, 0x05, 1, 2, 3, 4, 5}), {5, 0, 0, 0}, {1, 2, 3, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Bytes file = CUTFile(4, 2, {});
        file.insert(file.end(), c.Data.begin(), c.Data.end());
        TMemoryStream stream(file);
        TCUTGraphic graphic;
        graphic.LoadFromStream(stream);
        EXPECT_EQ(RowBytes(graphic, 0), c.Row0);
        EXPECT_EQ(RowBytes(graphic, 1), c.Row1);
    }
}

// Unlike a missing final end code, missing pixels are an error. A row 4 pixels wide takes at least
// 5 bytes (count word, one run, end code), and the four cases hold at least that much per row, so
// the shortage shows up while decoding and not from the file's length alone.
TEST(CUTGraphic, DataThatEndsBeforeThePictureIsCompleteFails) {
    const std::string EndsEarly = "CUT: the file ends early.";
    struct Case {
        const char* Name;
        uint16_t Height;  // of a picture 4 pixels wide
        Bytes Data;       // after the 6-byte header
    };
    // A complete row of 8 bytes, so that the damage comes after data that decodes properly.
    const Bytes fullRow = EncodedRow({0x04, 1, 2, 3, 4});
    const Case cases[] = {
        {"run without its value", 2, Concat2(fullRow, {0, 0, 0x02, 1, 2, 0x84})},
        {"literal cut short", 2, Concat2(fullRow, {0, 0, 0x04, 6, 6, 6})},
        {"rows missing after an end code", 3, Concat2(fullRow, fullRow)},
        {"count word cut short", 3, Concat2(Concat2(fullRow, fullRow), {8})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TMemoryStream stream(Concat2(CUTFile(4, c.Height, {}), c.Data));
        TCUTGraphic graphic;
        EXPECT_EQ(ErrorOf([&] { graphic.LoadFromStream(stream); }), EndsEarly);
    }
    // A real picture cut at half.
    const Bytes whole = ReadFileBytes(CorpusPath("cut/DEMO.CUT"));
    TMemoryStream half(Bytes(whole.begin(), whole.begin() + std::ssize(whole) / 2));
    TCUTGraphic graphic;
    EXPECT_EQ(ErrorOf([&] { graphic.LoadFromStream(half); }), EndsEarly);
}

// A run covers at most 127 pixels, so 300 need 127 + 127 + 46, which is 0xFF, 0xFF and 0xAE. The
// smallest row is then 2 + 6 + 1 = 9 bytes and the smallest file 6 + 18 = 24. Dropping one byte is
// enough to refuse the load, and the graphic must still be empty afterwards.
TEST(CUTGraphic, ShortFilesFailBeforeThePictureIsSized) {
    // A 300 x 2 picture needs at least a count word, an end code and three runs per row.
    Bytes enough = CUTFile(300, 2, {{0xFF, 1, 0xFF, 2, 0xAE, 3}, {0xFF, 1, 0xFF, 2, 0xAE, 3}});
    struct Case {
        const char* Name;
        Bytes File;
    };
    const Case cases[] = {
        {"empty", {}},
        {"inside the header", Bytes(5, 1)},
        {"rows too short for the picture", Bytes(enough.begin(), enough.end() - 1)},
        {"huge header over one row", CUTFile(0xFFFF, 0x3FFF, {{0x81, 1}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TMemoryStream stream(c.File);
        TCUTGraphic graphic;
        // The header itself is read exactly; rows too short for it end the file early.
        const std::string expected = c.File.size() < 6 ? "Stream read error" : "CUT: the file ends early.";
        EXPECT_EQ(ErrorOf([&] { graphic.LoadFromStream(stream); }), expected);
        EXPECT_TRUE(graphic.Empty());
    }
    // Exactly the minimum length must be accepted, so the size check may not be stricter than
    // this. Pixel 299 is the last of the 46 pixels in the third run.
    TMemoryStream stream(enough);
    TCUTGraphic graphic;
    graphic.LoadFromStream(stream);
    EXPECT_EQ(graphic.Row(1)[299], 3);
}

// A highest index of n means n + 1 entries, capped at 256. Index 78 needs the first entry of the
// second block, at offset 512. With 65535 the sum is 65536, which would wrap to 0 if it were kept
// in 16 bits.
TEST(CUTGraphic, PaletteEntriesFollowTheBlockLayout) {
    struct Case {
        const char* Name;
        uint16_t HighestIndex;
        int FileEntries;
        int ExpectedEntries;
    };
    const Case cases[] = {
        {"16 entries", 15, 16, 16},
        {"entry 78 opens the second block", 78, 79, 79},
        {"full palette in four blocks", 255, 256, 256},
        {"more than 256 keeps 256", 300, 256, 256},
        {"highest index 65535 keeps 256", 0xFFFF, 256, 256},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::vector<Component> entries = DistinctEntries(c.FileEntries);
        TMemoryStream stream(PaletteFile(c.HighestIndex, entries));
        const TLogPalette palette = ReadCUTPalette(stream);
        ASSERT_EQ(palette.palNumEntries, c.ExpectedEntries);
        // No maximum is stated in these files, so the components are expected unscaled.
        for (int i = 0; i < c.ExpectedEntries; ++i) {
            const TPaletteEntry expected{static_cast<uint8_t>(entries[i][0]), static_cast<uint8_t>(entries[i][1]),
                                         static_cast<uint8_t>(entries[i][2]), 0};
            ASSERT_EQ(palette.palPalEntry[i], expected) << "entry " << i;
        }
    }
}

// With a maximum of 0 nothing is scaled: 63 remains 63 instead of being stretched to 255.
TEST(CUTGraphic, PaletteWithoutAStatedMaximumHoldsBytes) {
    TMemoryStream stream(PaletteFile(1, {{200, 63, 0}, {255, 1, 511}}));
    const TLogPalette palette = ReadCUTPalette(stream);
    EXPECT_EQ(palette.palPalEntry[0], (TPaletteEntry{200, 63, 0, 0}));
    // A value past a byte shows as 255.
    EXPECT_EQ(palette.palPalEntry[1], (TPaletteEntry{255, 1, 255, 0}));
}

TEST(CUTGraphic, SampleWithItsPaletteMatchesItsReference) {
    // DEMO.CUT with DEMO.PAL, whose values run to a stated maximum of 63. ImageMagick
    // truncates where the scaling meets a fraction, we round as for portable maps.
    TCUTGraphic graphic;
    graphic.LoadFromFile(CorpusPath("cut/DEMO.CUT"));
    const TReferenceImage reference = LoadReferenceImage(CorpusPath("cut/DEMO.CUT.ref.ppm"));
    ASSERT_EQ(graphic.Width(), reference.Width);
    ASSERT_EQ(graphic.Height(), reference.Height);
    const Bytes rgb = BitmapToRGB(graphic);
    ASSERT_EQ(rgb.size(), reference.Samples.size());
    // The tolerance of 1 covers the rounding difference and nothing more; a wrong palette index or
    // swapped components would normally exceed it.
    for (size_t i = 0; i < rgb.size(); ++i) ASSERT_LE(std::abs(rgb[i] - reference.Samples[i]), 1) << "sample " << i;
}

// 101 entries take two blocks, 1024 bytes. Entry 100 ends at 512 + 23 * 6 = 650, so the 1023-byte
// file holds every entry needed and must still fail: blocks are read whole. The other lengths
// cover no data, a first block one byte short and a missing second block.
TEST(CUTGraphic, ShortPaletteFilesRaiseAStreamError) {
    const Bytes full = PaletteFile(100, DistinctEntries(101));
    for (size_t length : {size_t{0}, size_t{511}, size_t{512}, size_t{1023}}) {
        TMemoryStream stream(Bytes(full.begin(), full.begin() + static_cast<ptrdiff_t>(length)));
        EXPECT_THROW(ReadCUTPalette(stream), EReadError) << length;
    }
}

void WriteFileBytes(const std::string& fileName, const Bytes& bytes) {
    WriteFileReplacing(fileName, [&](TStream& file) { file.WriteBuffer(bytes.data(), std::ssize(bytes)); });
}

// The pixel values 0, 5 and 15 are literals that index the palette, so colours prove that the file
// was used. The steps share one graphic on purpose, as the later loads check what happens to a
// palette found earlier.
TEST(CUTGraphic, PaletteFileBesideThePictureGivesItsColours) {
    ScratchFolder folder;
    const std::vector<Component> entries = DistinctEntries(16);
    WriteFileBytes(folder / "scan.CUT", CUTFile(3, 1, {{0x03, 0, 5, 15}}));
    WriteFileBytes(folder / "scan.pal", PaletteFile(15, entries));
    WriteFileBytes(folder / "grey.cut", CUTFile(3, 1, {{0x03, 0, 5, 15}}));

    TCUTGraphic graphic;
    graphic.LoadFromFile(folder / "scan.CUT");
    EXPECT_EQ(graphic.PalettePath, folder / "scan.pal");
    ASSERT_EQ(graphic.PaletteEntries(), 16);
    for (int x = 0; x < 3; ++x) {
        const Component& e = entries[RowBytes(graphic, 0)[x]];
        EXPECT_EQ(graphic.GetPixel(x, 0), RGB(e[0], e[1], e[2]));
    }

    // A later load from a stream alone keeps using that palette file.
    TMemoryStream stream(CUTFile(2, 1, {{0x82, 4}}));
    graphic.LoadFromStream(stream);
    EXPECT_EQ(graphic.PaletteEntries(), 16);
    EXPECT_EQ(graphic.GetPixel(1, 0), RGB(entries[4][0], entries[4][1], entries[4][2]));

    // Without a palette file (or with a folder in its place) the picture is grey.
    std::filesystem::create_directory(folder / "grey.pal");
    graphic.LoadFromFile(folder / "grey.cut");
    EXPECT_EQ(graphic.PaletteEntries(), 256);
    EXPECT_EQ(graphic.GetPixel(1, 0), RGB(5, 5, 5));
}

// The extension may differ in case but the stem may not, and an exact lower case .pal wins over
// the other spellings. A picture without a match gets the 256 default entries. The cases rely on a
// file system that tells letter case apart, since the three spellings must be separate files.
TEST(CUTGraphic, PaletteFileIsFoundWhateverTheCaseOfItsExtension) {
    const std::vector<Component> entries = DistinctEntries(16);
    const Bytes picture = CUTFile(2, 1, {{0x02, 3, 9}});
    struct Case {
        const char* Name;
        std::vector<std::string> Palettes;  // names beside PIC.CUT; the first one holds the colours
        std::string Found;
    };
    const Case cases[] = {
        {"DOS-era upper case", {"PIC.PAL"}, "PIC.PAL"},
        {"mixed case", {"PIC.Pal"}, "PIC.Pal"},
        {"the exact name first", {"PIC.pal", "PIC.PAL", "PIC.Pal"}, "PIC.pal"},
        {"the stem must match exactly", {"pic.pal"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        ScratchFolder folder;
        WriteFileBytes(folder / "PIC.CUT", picture);
        // The first name gets the real colours and the others get decoys that hold 3 entries but
        // claim 16. Their entries 0 to 2 equal the real ones, so the check below uses index 9,
        // where a decoy has filler.
        for (size_t i = 0; i < c.Palettes.size(); ++i)
            WriteFileBytes(folder / c.Palettes[i], PaletteFile(15, i == 0 ? entries : DistinctEntries(3)));
        TCUTGraphic graphic;
        graphic.LoadFromFile(folder / "PIC.CUT");
        if (c.Found.empty()) {
            EXPECT_EQ(graphic.PaletteEntries(), 256);
            continue;
        }
        EXPECT_EQ(std::filesystem::path(graphic.PalettePath).filename(), c.Found);
        ASSERT_EQ(graphic.PaletteEntries(), 16);
        EXPECT_EQ(graphic.GetPixel(1, 0), RGB(entries[9][0], entries[9][1], entries[9][2]));
    }
}

// A missing palette file means grey, but one that exists and is too short fails the load: 100
// bytes are less than the first block of 512.
TEST(CUTGraphic, ShortPaletteFileFailsTheLoad) {
    ScratchFolder folder;
    WriteFileBytes(folder / "a.cut", CUTFile(1, 1, {{0x01, 1}}));
    WriteFileBytes(folder / "a.pal", Bytes(100, 0));
    TCUTGraphic graphic;
    EXPECT_THROW(graphic.LoadFromFile(folder / "a.cut"), EReadError);
}

}  // namespace
