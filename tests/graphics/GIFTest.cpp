/*
 * Builds GIF files piece by piece and checks what TGIFGraphic reads from them: rows, palette,
 * transparent index, or the message of the error. Header, Image and SubBlocks lay out the parts of
 * a file and LiteralCodes makes its image data; the parts are joined in file order and loaded from
 * memory. ShownRows and EntriesOf work out the expected rows and palette from the same inputs,
 * without going through the reader. Random pixels come from fixed seeds, so a failure repeats. The
 * last tests load whole sample files and compare them with reference pictures.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "ByteOrder.h"
#include "GIFGraphic.h"
#include "PictureFormats.h"
#include "ReaderTestSupport.h"

namespace {

// The green byte, 255 - i, differs for each of up to 256 entries, so a mixed-up index shows as a
// wrong colour. The seed keeps two tables apart: with seed 1, entry 2 is 15, 253, 3.
Bytes ColorTable(int entries, int seed) {
    Bytes table;
    for (int i = 0; i < entries; ++i)
        table.insert(table.end(), {static_cast<uint8_t>(i * 7 + seed), static_cast<uint8_t>(255 - i),
                                   static_cast<uint8_t>(i ^ seed)});
    return table;
}

// Gives a table in the form the picture's palette is compared in, with the flags byte 0.
std::vector<TPaletteEntry> EntriesOf(const Bytes& table) {
    std::vector<TPaletteEntry> entries;
    for (size_t i = 0; i + 2 < table.size(); i += 3) entries.push_back({table[i], table[i + 1], table[i + 2], 0});
    return entries;
}

// The flags' size field of a table of 2, 4, ... 256 entries.
uint8_t TableFlags(const Bytes& table) {
    if (table.empty()) return 0;
    // A field of n stands for 2 << n entries of 3 bytes. Four entries are 12 bytes: n = 0 covers
    // 6, which is too few, and n = 1 covers 12, so the field is 1; 256 entries give 7. An empty
    // table returned above with the presence flag clear.
    uint8_t bits = 0;
    while ((2u << bits) * 3 < table.size()) ++bits;
    return static_cast<uint8_t>(GIFColorTablePresent | bits);
}

Bytes Header(const std::string& signature, uint16_t width, uint16_t height, const Bytes& globalTable) {
    Bytes header(signature.begin(), signature.end());
    // The signature must be 6 characters long, as the offsets below count from it. The 7 bytes
    // after it are the screen's width, height and flags, then the background index and aspect
    // ratio, which stay 0.
    header.resize(6 + 7, 0);
    StoreLE16(&header[6], width);
    StoreLE16(&header[8], height);
    header[10] = TableFlags(globalTable);
    return Concat({header, globalTable});
}

// Data sub-blocks of at most `size` bytes, then the terminating 0.
Bytes SubBlocks(const Bytes& data, size_t size = 255) {
    Bytes blocks;
    // The size must be from 1 to 255, because the length goes into one byte and 0 would end the
    // data. Five bytes in blocks of 2 become blocks of 2, 2 and 1; empty data gives the terminator
    // alone.
    for (size_t i = 0; i < data.size(); i += size) {
        const size_t n = std::min(size, data.size() - i);
        blocks.push_back(static_cast<uint8_t>(n));
        blocks.insert(blocks.end(), data.begin() + static_cast<ptrdiff_t>(i),
                      data.begin() + static_cast<ptrdiff_t>(i + n));
    }
    blocks.push_back(0);
    return blocks;
}

// LZW codes, least significant bit first, holding only literal indices: a clear code
// before every second index keeps the table from growing, so every code is minimum
// code size + 1 bits wide.
Bytes LiteralCodes(const Bytes& indices, int minimumCodeSize, bool endCode = true) {
    // For minimum code size 2 the literals are 0 to 3, clear is 4, the end code is 5 and each code
    // has 3 bits.
    const uint32_t clear = 1u << minimumCodeSize;
    const int width = minimumCodeSize + 1;
    std::vector<uint32_t> codes;
    for (size_t i = 0; i < indices.size(); ++i) {
        // The first index after a clear adds no table entry and the second adds one, number 6 at
        // code size 2. The next clear comes before the table outgrows 3 bits.
        if (i % 2 == 0) codes.push_back(clear);
        codes.push_back(indices[i]);
    }
    // At minimum code size 0 codes are 1 bit wide and the end code would be 2, which does not fit;
    // callers must leave it out there.
    if (endCode) codes.push_back(clear + 1);
    Bytes packed;
    uint32_t bits = 0;
    int count = 0;
    for (uint32_t code : codes) {
        // New codes go in above the bits still waiting, and whole bytes leave from the bottom.
        // Fewer than 8 bits wait between codes, so even 13-bit codes fit into the 32 bits.
        bits |= code << count;
        count += width;
        for (; count >= 8; count -= 8, bits >>= 8) packed.push_back(static_cast<uint8_t>(bits));
    }
    // The last byte is filled up with zeros.
    if (count > 0) packed.push_back(static_cast<uint8_t>(bits));
    return packed;
}

// One image block of a file, described by its fields and turned into bytes by Build.
struct Image {
    uint16_t Width = 0;
    uint16_t Height = 0;
    bool Interlaced = false;
    Bytes LocalTable;
    Bytes Indices;  // in stored order
    // Must suit the indices: size 2 has literals for 0 to 3.
    int MinimumCodeSize = 2;
    size_t SubBlockSize = 255;

    Bytes Build() const { return BuildWithCodes(LiteralCodes(Indices, MinimumCodeSize)); }
    // Taking the codes separately lets a test pair an honest descriptor with data that is broken,
    // short or has no end code.
    Bytes BuildWithCodes(const Bytes& codes) const {
        // The separator is followed by left and top, which stay 0, then width at 5, height at 7
        // and the flags at 9.
        Bytes descriptor(10, 0);
        descriptor[0] = GIFImageSeparator;
        StoreLE16(&descriptor[5], Width);
        StoreLE16(&descriptor[7], Height);
        descriptor[9] = static_cast<uint8_t>((Interlaced ? GIFInterlaced : 0) | TableFlags(LocalTable));
        return Concat(
            {descriptor, LocalTable, {static_cast<uint8_t>(MinimumCodeSize)}, SubBlocks(codes, SubBlockSize)});
    }
};

Bytes RandomIndices(size_t count, int values, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes indices(count);
    // The engine's sequence for a seed is fixed by the C++ standard, so the pixels are the same
    // with any standard library.
    for (uint8_t& i : indices) i = static_cast<uint8_t>(rng() % values);
    return indices;
}

const Bytes Trailer{GIFTrailer};
// Four entries, one for each index SmallImage can produce.
const Bytes Global4 = ColorTable(4, 1);

// The rows as the file stores them, put where they are shown: for interlaced images,
// every 8th row from 0, every 8th from 4, every 4th from 2, then every 2nd from 1.
Bytes ShownRows(const Bytes& stored, int width, int height, bool interlaced) {
    // order[i] is the shown row of the i-th stored row. For an interlaced height of 5 it is 0, 4,
    // 2, 1, 3; the pass starting at 4 adds nothing in pictures of 4 rows or fewer.
    std::vector<int> order;
    if (!interlaced)
        for (int y = 0; y < height; ++y) order.push_back(y);
    else
        for (const auto& [first, step] : {std::pair{0, 8}, {4, 8}, {2, 4}, {1, 2}})
            for (int y = first; y < height; y += step) order.push_back(y);
    Bytes shown(stored.size());
    for (size_t i = 0; i < order.size(); ++i)
        std::copy_n(stored.begin() + static_cast<ptrdiff_t>(i * width), width,
                    shown.begin() + static_cast<ptrdiff_t>(order[i] * width));
    return shown;
}

// Indices run from 0 to 3, matching Global4 and the default code size. If either side is 0 there
// are no pixels, and the caller has to supply them.
Image SmallImage(uint16_t width, uint16_t height, uint32_t seed) {
    Image image;
    image.Width = width;
    image.Height = height;
    image.Indices = RandomIndices(size_t{width} * height, 4, seed);
    return image;
}

// ---- Images ---------------------------------------------------------------------------

TEST(GIFGraphic, ReadsRowsInStoredAndInterlacedOrder) {
    // The small heights leave some interlace passes empty, and the short sub-blocks split codes
    // over block boundaries.
    const struct {
        const char* name;
        uint16_t width, height;
        bool interlaced;
        size_t subBlockSize;
    } cases[] = {
        {"stored order", 7, 6, false, 255},
        {"stored order, 3-byte sub-blocks", 7, 6, false, 3},
        {"interlaced, height 1", 5, 1, true, 255},
        {"interlaced, height 5", 5, 5, true, 255},
        {"interlaced, height 19, 1-byte sub-blocks", 4, 19, true, 1},
        {"interlaced, height 21, rows padded", 7, 21, true, 255},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Image image = SmallImage(c.width, c.height, c.width * 31u + c.height);
        image.Interlaced = c.interlaced;
        image.SubBlockSize = c.subBlockSize;
        // The screen is given as 1 x 1, so the picture's size must come from the image descriptor.
        const TGIFGraphic graphic =
            LoadBytes<TGIFGraphic>(Concat({Header("GIF89a", 1, 1, Global4), image.Build(), Trailer}));
        EXPECT_EQ(graphic.PixelFormat(), TPixelFormat::pf8bit);
        ASSERT_EQ(graphic.Width(), c.width);
        ASSERT_EQ(graphic.Height(), c.height);
        EXPECT_EQ(AllRows(graphic), ShownRows(image.Indices, c.width, c.height, c.interlaced));
        EXPECT_EQ(PaletteOf(graphic), EntriesOf(Global4));
    }
}

TEST(GIFGraphic, SkipsExtensionsAndStrayBytesWholeAndReadsOnlyTheFirstImage) {
    const Image first = SmallImage(6, 4, 1);
    // The extensions carry bytes that would start an image, start an extension or end the file if
    // read as blocks: 0x2C, 0x21 and 0x3B, and zeros that look like terminators. A reader gets
    // past them by following the sub-block lengths, not by searching.
    const Bytes graphicControl =
        Concat({{GIFExtensionIntroducer, 0xF9}, SubBlocks({0x01, 0x00, 0x00, GIFImageSeparator})});
    const Bytes comment = Concat({{GIFExtensionIntroducer, 0xFE}, SubBlocks({0x00, 0x21, 0x2C, 0x3B, 0x00}, 2)});
    const Bytes application = Concat({{GIFExtensionIntroducer, 0xFF}, SubBlocks(TextBytes("NETSCAPE2.0\x01\x00"))});
    // Neither byte introduces a block, so the reader has to step over them.
    const Bytes stray{0x00, 0x99};
    // Another seed gives other pixels, so reading the second image instead of the first would
    // show.
    const Image second = SmallImage(6, 4, 2);
    const TGIFGraphic graphic =
        LoadBytes<TGIFGraphic>(Concat({Header("GIF89a", 6, 4, Global4), graphicControl, comment, stray, application,
                                       first.Build(), graphicControl, second.Build(), Trailer}));
    EXPECT_EQ(AllRows(graphic), first.Indices);
}

TEST(GIFGraphic, SignatureVersionAndScreenSizeStandIn) {
    const struct {
        const char* name;
        std::string signature;
        uint16_t imageWidth, imageHeight;
        int width, height;
    } cases[] = {
        {"lower-case signature", "gif87a", 3, 2, 3, 2},
        {"unknown version", "GIF12x", 3, 2, 3, 2},
        {"width 0 takes the screen's", "GIF89a", 0, 2, 9, 2},
        {"height 0 takes the screen's", "GIF89a", 3, 0, 3, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Image image = SmallImage(c.imageWidth, c.imageHeight, 5);
        // Drawn again for the size expected after the fallback, because SmallImage made no pixels
        // where a side was 0.
        image.Indices = RandomIndices(static_cast<size_t>(c.width * c.height), 4, 5);
        // No trailer follows: the file may end once the image is read.
        const TGIFGraphic graphic = LoadBytes<TGIFGraphic>(Concat({Header(c.signature, 9, 8, Global4), image.Build()}));
        EXPECT_EQ(graphic.Width(), c.width);
        EXPECT_EQ(graphic.Height(), c.height);
        EXPECT_EQ(AllRows(graphic), image.Indices);
    }
}

TEST(GIFGraphic, PaletteComesFromTheLocalThenTheGlobalTable) {
    const Bytes global256 = ColorTable(256, 3);
    // The image has its own 16 colours while the header offers 256, and the local ones must win.
    Image local = SmallImage(2, 2, 9);
    local.LocalTable = ColorTable(16, 4);
    EXPECT_EQ(PaletteOf(LoadBytes<TGIFGraphic>(Concat({Header("GIF89a", 2, 2, global256), local.Build()}))),
              EntriesOf(local.LocalTable));

    // With neither table in the file, the default 8-bit palette stands in.
    EXPECT_EQ(PaletteOf(LoadBytes<TGIFGraphic>(Concat({Header("GIF89a", 2, 2, {}), SmallImage(2, 2, 9).Build()}))),
              PaletteOf(CreateDefault8BitPalette()));

    // A trailer before any image: an empty picture that keeps its format and global palette.
    const TGIFGraphic empty =
        LoadBytes<TGIFGraphic>(Concat({Header("GIF89a", 2, 2, global256), Trailer, local.Build()}));
    // The trailer ends the reading, so the image after it is not loaded and its local table must
    // not replace the global one.
    EXPECT_TRUE(empty.Empty());
    EXPECT_EQ(empty.PixelFormat(), TPixelFormat::pf8bit);
    EXPECT_EQ(PaletteOf(empty), EntriesOf(global256));
}

// ---- Short and malformed files ----------------------------------------------------------

TEST(GIFGraphic, MalformedFilesRaiseTheirMessages) {
    // The header is 13 bytes and the table 12, so cuts at 4, 10 and 16 fall in the signature, the
    // screen descriptor and the table. The image descriptor has 10 bytes: a cut at 6 is inside it
    // and one at 10 just before the code size. The byte 0x3C holds, from its low end, 100 and 111:
    // clear, then 7, with no entry 7 in the table yet.
    const Bytes header = Header("GIF89a", 4, 4, Global4);
    const Bytes image = SmallImage(4, 4, 3).Build();
    const auto cut = [](const Bytes& bytes, size_t length) { return Bytes(bytes.begin(), bytes.begin() + length); };
    Image badCodeSize = SmallImage(4, 4, 3);
    // GIF codes have at most 12 bits, and this size would start with codes of 13.
    badCodeSize.MinimumCodeSize = 12;
    const struct {
        const char* name;
        Bytes bytes;
        std::string message;
    } cases[] = {
        {"signature BMP", Concat({TextBytes("BMP89a"), cut(header, 13)}), "Not a valid GIF file."},
        {"inside the signature", cut(header, 4), "Stream read error"},
        {"inside the screen descriptor", cut(header, 10), "Stream read error"},
        {"inside the global table", cut(header, 16), "Stream read error"},
        {"no block after the header", header, "Stream read error"},
        {"inside an extension", Concat({header, {GIFExtensionIntroducer, 0xFE, 5, 1, 2}}), "Stream read error"},
        {"inside the image descriptor", Concat({header, cut(image, 6)}), "Stream read error"},
        {"before the code size", Concat({header, cut(image, 10)}), "Stream read error"},
        {"a code past the table (clear, then 7)", Concat({header, SmallImage(4, 4, 3).BuildWithCodes({0x3C})}),
         "GIF LZW: invalid opcode."},
        {"minimum code size 12", Concat({header, badCodeSize.Build()}), "GIF LZW: invalid minimum code size."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ErrorOf([&] { LoadBytes<TGIFGraphic>(c.bytes); }), c.message);
    }
}

TEST(GIFGraphic, MinimumCodeSizesZeroAndOneDecode) {
    // One- and two-colour images whose codes keep their first width throughout; size 0
    // has room for no end code, so its data ends with the sub-blocks.
    Image two = SmallImage(5, 3, 8);
    // Replaces the four-valued indices, since code size 1 has literals for 0 and 1 alone.
    two.Indices = RandomIndices(15, 2, 8);
    two.MinimumCodeSize = 1;
    Image one = SmallImage(5, 3, 9);
    // Code size 0 leaves a single literal, 0, so the picture can hold nothing else.
    one.Indices = Bytes(15, 0);
    one.MinimumCodeSize = 0;
    for (const Image& image : {two, one}) {
        SCOPED_TRACE(image.MinimumCodeSize);
        const Bytes codes = LiteralCodes(image.Indices, image.MinimumCodeSize, image.MinimumCodeSize > 0);
        const TGIFGraphic graphic =
            LoadBytes<TGIFGraphic>(Concat({Header("GIF89a", 5, 3, Global4), image.BuildWithCodes(codes), Trailer}));
        EXPECT_EQ(AllRows(graphic), image.Indices);
    }
}

TEST(GIFGraphic, GraphicControlNamesTheTransparentIndex) {
    const Bytes header = Header("GIF89a", 4, 4, Global4);
    const Bytes image = SmallImage(4, 4, 3).Build();
    // A block of 4 data bytes: the flags, a delay of 10 in two bytes, and the index, closed by the
    // terminating 0. Bit 0 of the flags says whether the index counts.
    const auto control = [](uint8_t flags, uint8_t index) {
        return Bytes{GIFExtensionIntroducer, GIFGraphicControlLabel, 4, flags, 10, 0, index, 0};
    };
    const Bytes comment{GIFExtensionIntroducer, 0xFE, 2, 'h', 'i', 0};
    // 0x1C sets bits 2 to 4 and leaves bit 0 clear, so its index is ignored; 0x05 has bit 0 set,
    // so its index holds. Blocks of 2 bytes or none are too short to carry an index.
    const struct {
        const char* name;
        Bytes extensions;
        int index;  // -1: no alpha
    } cases[] = {
        {"none", {}, -1},
        {"index 2", control(0x01, 2), 2},
        {"flag clear", control(0x00, 2), -1},
        {"disposal bits but no flag", control(0x1C, 3), -1},
        {"after a comment, index 3", Concat({comment, control(0x05, 3)}), 3},
        {"the last one holds", Concat({control(0x01, 1), control(0x01, 3)}), 3},
        {"too short a block", {GIFExtensionIntroducer, GIFGraphicControlLabel, 2, 1, 1, 0}, -1},
        {"no block at all", {GIFExtensionIntroducer, GIFGraphicControlLabel, 0}, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TGIFGraphic graphic = LoadBytes<TGIFGraphic>(Concat({header, c.extensions, image, Trailer}));
        EXPECT_EQ(graphic.Metadata().HasAlpha, c.index >= 0);
        EXPECT_EQ(graphic.Metadata().TransparentIndex, c.index);
        // Transparency is reported in the metadata; the stored indices stay as they are.
        EXPECT_EQ(AllRows(graphic), SmallImage(4, 4, 3).Indices);
    }
    // A second load starts afresh.
    TGIFGraphic graphic = LoadBytes<TGIFGraphic>(Concat({header, control(0x01, 2), image, Trailer}));
    TMemoryStream plain(Concat({header, image, Trailer}));
    // Loads into the same object, whose metadata still names index 2 from the first file and must
    // be reset.
    graphic.LoadFromStream(plain);
    EXPECT_FALSE(graphic.Metadata().HasAlpha);
    EXPECT_EQ(graphic.Metadata().TransparentIndex, -1);
}

// The end code and the sub-blocks' terminating 0 end the image where the file says so.
// Rows the data does not reach are left as the fresh picture has them; those it reaches
// still go to their places, in stored and interlaced order, padded or not.
TEST(GIFGraphic, PixelsTheDataDoesNotReachAreIndexZero) {
    // Heights 19, 21 and 30 end the interlace passes at different rows, and widths other than 8
    // leave padding in each row.
    const struct {
        uint16_t width, height;
        bool interlaced;
    } pictures[] = {{5, 21, false}, {5, 21, true}, {8, 19, false}, {8, 19, true}, {7, 30, true}, {3, 2, true}};
    for (const auto& p : pictures) {
        const Image full = [&] {
            Image image = SmallImage(p.width, p.height, p.width * 7u + p.height);
            image.Interlaced = p.interlaced;
            return image;
        }();
        const Bytes header = Header("GIF89a", p.width, p.height, Global4);
        const Bytes fullFile = Concat({header, full.Build()});
        const size_t pixels = full.Indices.size();
        for (const size_t cut : {size_t{0}, size_t{1}, size_t{p.width} * 2 + 1, pixels / 2, pixels - 1}) {
            // At 3 x 2 the third cut is 7, more than the 6 pixels there are; capping it at 5 keeps
            // at least one pixel missing in each case.
            const size_t reached = std::min(cut, pixels - 1);
            const Bytes first(full.Indices.begin(), full.Indices.begin() + static_cast<ptrdiff_t>(reached));
            for (const bool endCode : {true, false}) {
                SCOPED_TRACE(testing::Message()
                             << p.width << " x " << p.height << (p.interlaced ? " interlaced" : "") << ", " << reached
                             << " pixels, " << (endCode ? "end code" : "terminating 0"));
                // Over a picture held before: nothing of it may show through.
                TGIFGraphic graphic = LoadBytes<TGIFGraphic>(fullFile);
                // With no pixels reached, the data is an end code without a clear before it, or
                // just the terminating 0.
                TMemoryStream stream(Concat({header, full.BuildWithCodes(LiteralCodes(first, 2, endCode))}));
                graphic.LoadFromStream(stream);
                // The missing pixels are zeros in stored order, and ShownRows then spreads them
                // over the rows where an interlaced picture would show them.
                Bytes stored(pixels, 0);
                std::copy(first.begin(), first.end(), stored.begin());
                EXPECT_EQ(AllRows(graphic), ShownRows(stored, p.width, p.height, p.interlaced));
            }
        }
    }
}

// Without an end code or the terminating 0, image data that stops early was cut short.
TEST(GIFGraphic, CutShortImageDataFails) {
    const Image full = SmallImage(5, 4, 21);
    const Bytes header = Header("GIF89a", 5, 4, Global4);
    const Bytes fullFile = Concat({header, full.Build()});
    // Two indices take 9 bits: 5 bytes of codes hold the first 8 pixels. After the image
    // descriptor (10 bytes) come the code size and the sub-block's length byte.
    const Bytes cutInsideSubBlock(fullFile.begin(), fullFile.begin() + static_cast<ptrdiff_t>(header.size() + 12 + 5));
    const Bytes wholeSample = ReadFileBytes(CorpusPath("gif/hopper.gif"));
    const Bytes halfSample(wholeSample.begin(), wholeSample.begin() + static_cast<ptrdiff_t>(wholeSample.size() / 2));
    for (const Bytes& file : {cutInsideSubBlock, halfSample})
        EXPECT_EQ(ErrorOf([&] { LoadBytes<TGIFGraphic>(file); }), "GIF: the file ends early.");
    // Cut after the last pixel's code, the picture is whole.
    const Bytes withoutTerminator(fullFile.begin(), fullFile.end() - 1);
    // All 20 pixels are decoded by then, so neither the terminating 0 nor the trailer is needed.
    EXPECT_EQ(AllRows(LoadBytes<TGIFGraphic>(withoutTerminator)), full.Indices);
}

TEST(GIFGraphic, HeaderClaimingAHugePictureFailsCleanly) {
    Image huge = SmallImage(2, 2, 1);
    // At one byte a pixel this size asks for 65535 * 65535 bytes, just under 4 GiB, while the data
    // still holds 4 pixels. The load must end in EOutOfResources.
    huge.Width = 65535;
    huge.Height = 65535;
    EXPECT_THROW(LoadBytes<TGIFGraphic>(Concat({Header("GIF89a", 2, 2, Global4), huge.Build()})), EOutOfResources);
}

// ---- Sample files and registration ---------------------------------------------------

TEST(GIFGraphic, SampleFileDecodesToItsReferenceAndSurvivesBeingCut) {
    ExpectMatchesReference<TGIFGraphic>("gif/hopper.gif");
    ExpectEveryPrefixLoadsOrFails<TGIFGraphic>("gif/hopper.gif", 1);
}

TEST(GIFGraphic, TransparentSampleNamesTheIndexItsReferenceShowsTransparent) {
    ExpectMatchesReference<TGIFGraphic>("gif/transparent.gif");
    TGIFGraphic graphic;
    graphic.LoadFromFile(CorpusPath("gif/transparent.gif"));
    EXPECT_TRUE(graphic.Metadata().HasAlpha);
    // The reference is a grey picture with one sample a pixel, 0 where the sample is transparent
    // and 255 elsewhere.
    const TReferenceImage alpha = LoadReferenceImage(CorpusPath("gif/transparent.gif.alpha.pgm"));
    // Rebuilds that mask from the decoded indices, so the named index must mark the right pixels
    // and no others.
    Bytes shown;
    for (int y = 0; y < graphic.Height(); ++y)
        for (int x = 0; x < graphic.Width(); ++x)
            shown.push_back(graphic.Row(y)[static_cast<size_t>(x)] == graphic.Metadata().TransparentIndex ? 0 : 255);
    EXPECT_EQ(shown, alpha.Samples);
}

}  // namespace
