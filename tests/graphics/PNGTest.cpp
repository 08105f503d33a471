// PNG reading against Pillow's decoding of files that Pillow and netpbm wrote.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "PNGGraphic.h"
#include "ReaderTestSupport.h"

namespace {

Bytes Chunk(const std::string& type, const Bytes& data) {
    const Bytes typeBytes = TextBytes(type);
    uLong crc = crc32(0, typeBytes.data(), 4);
    crc = crc32(crc, data.data(), static_cast<uInt>(data.size()));
    return Concat({BE32(static_cast<uint32_t>(data.size())), typeBytes, data, BE32(static_cast<uint32_t>(crc))});
}

const Bytes Signature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

Bytes Header(uint32_t width, uint32_t height, uint8_t depth, uint8_t colorType) {
    return Chunk("IHDR", Concat({BE32(width), BE32(height), {depth, colorType, 0, 0, 0}}));
}

Bytes Deflated(const Bytes& data) {
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    Bytes packed(size);
    compress(packed.data(), &size, data.data(), static_cast<uLong>(data.size()));
    packed.resize(size);
    return packed;
}

Bytes CorpusBytes(const std::string& name) { return ReadFileBytes(CorpusPath("png/" + name)); }

Bytes AlphaOf(const TBitmap& bitmap) {
    Bytes alpha;
    for (int y = 0; y < bitmap.Height(); ++y)
        for (int x = 0; x < bitmap.Width(); ++x) alpha.push_back(bitmap.Row(y)[4 * x + 3]);
    return alpha;
}

struct TPngKind {
    const char* File;
    TPixelFormat Format;
};

// Every colour type at every bit depth, interlaced and not, with transparency chunks.
const TPngKind PngKinds[] = {
    {"grey1.png", TPixelFormat::pf1bit},         {"grey1_adam7.png", TPixelFormat::pf1bit},
    {"grey2.png", TPixelFormat::pf8bit},         {"grey4.png", TPixelFormat::pf8bit},
    {"grey4_adam7.png", TPixelFormat::pf8bit},   {"grey8.png", TPixelFormat::pf8bit},
    {"grey16.png", TPixelFormat::pf8bit},        {"palette1.png", TPixelFormat::pf1bit},
    {"palette2.png", TPixelFormat::pf8bit},      {"palette4.png", TPixelFormat::pf4bit},
    {"palette8.png", TPixelFormat::pf8bit},      {"palette8_adam7.png", TPixelFormat::pf8bit},
    {"rgb8.png", TPixelFormat::pf24bit},         {"rgb8_adam7.png", TPixelFormat::pf24bit},
    {"rgb16.png", TPixelFormat::pf24bit},        {"grey_alpha8.png", TPixelFormat::pf32bit},
    {"grey_alpha16.png", TPixelFormat::pf32bit}, {"rgba8.png", TPixelFormat::pf32bit},
    {"rgba16.png", TPixelFormat::pf32bit},       {"rgba16_adam7.png", TPixelFormat::pf32bit},
    {"grey8_trns.png", TPixelFormat::pf32bit},   {"palette8_trns.png", TPixelFormat::pf32bit},
    {"rgb8_trns.png", TPixelFormat::pf32bit},
};

TEST(PNG, EveryKindOpensWithPillowsPixels) {
    TPNGGraphic reused;  // loads every file in turn: nothing of the picture before may stay
    for (const TPngKind& kind : PngKinds) {
        SCOPED_TRACE(kind.File);
        const std::string path = CorpusPath(std::string("png/") + kind.File);
        TPNGGraphic graphic;
        graphic.LoadFromFile(path);
        EXPECT_EQ(graphic.PixelFormat(), kind.Format);
        const TReferenceImage reference = LoadReferenceImage(path + ".ref.ppm");
        ASSERT_EQ(graphic.Width(), reference.Width);
        ASSERT_EQ(graphic.Height(), reference.Height);
        EXPECT_EQ(BitmapToRGB(graphic), reference.Samples);
        if (kind.Format == TPixelFormat::pf32bit) {
            EXPECT_EQ(AlphaOf(graphic), LoadReferenceImage(path + ".alpha.pgm").Samples);
        }

        TMemoryStream lending(ReadFileBytes(path));
        reused.LoadFromStream(lending);
        EXPECT_EQ(reused.PixelFormat(), graphic.PixelFormat());
        EXPECT_EQ(PaletteOf(reused), PaletteOf(graphic));
        EXPECT_EQ(AllRows(reused), AllRows(graphic));
    }
}

TEST(PNG, DamagedFilesFailWithAMessageAndLeaveNothing) {
    const Bytes good = CorpusBytes("rgb8_adam7.png");
    Bytes badCrc = good;
    badCrc[20] ^= 1;  // a byte of the header's width
    const TDamagedFile cases[] = {
        {"empty", {}, "Not a valid PNG file."},
        {"another format", TextBytes("GIF89a\x10\x00\x08\x00"), "Not a valid PNG file."},
        {"cut in the header", Bytes(good.begin(), good.begin() + 20),
         "Invalid PNG file: the file ends before the picture does."},
        {"cut in the pixels", Bytes(good.begin(), good.end() - 100),
         "Invalid PNG file: the file ends before the picture does."},
        {"damaged header", badCrc, "Invalid PNG file: IHDR: CRC error."},
        {"no pixel data", Concat({Signature, Header(4, 4, 8, 2), Chunk("IEND", {})}),
         "Invalid PNG file: IEND: out of place."},
        {"bad depth", Concat({Signature, Header(4, 4, 3, 2), Chunk("IDAT", {}), Chunk("IEND", {})}),
         "Invalid PNG file: Invalid IHDR data."},
    };
    ExpectDamagedFilesLeaveNothing<TPNGGraphic>("png/rgba8.png", cases);
}

TEST(PNG, HugeHeadersFailBeforeAnythingIsAllocated) {
    const Bytes pixels = Chunk("IDAT", Deflated(Bytes(64, 0)));
    // Within libpng's dimension limit, past the Bitmap's size cap.
    const Bytes huge = Concat({Signature, Header(1 << 20, 1 << 20, 16, 6), pixels, Chunk("IEND", {})});
    TMemoryStream stream(huge);
    TPNGGraphic graphic;
    EXPECT_THROW(graphic.LoadFromStream(stream), EOutOfResources);

    // Past the dimension limit: libpng refuses the header itself (and names the limit
    // only in a warning).
    const Bytes wide = Concat({Signature, Header((1 << 20) + 1, 1, 8, 0), pixels, Chunk("IEND", {})});
    EXPECT_EQ(LoadError<TPNGGraphic>(wide), "Invalid PNG file: Invalid IHDR data.");
}

TEST(PNG, AnAncillaryChunkInflatingPastItsLimitIsSkipped) {
    // 16 MiB of text in a compressed chunk of a few KB, after the header.
    const Bytes good = CorpusBytes("rgb8.png");
    const Bytes text = Concat({TextBytes("Comment"), {0, 0}, Deflated(Bytes(16u << 20, 'x'))});
    const size_t afterHeader = 8 + 25;
    const Bytes withBomb = Concat({Bytes(good.begin(), good.begin() + afterHeader), Chunk("zTXt", text),
                                   Bytes(good.begin() + afterHeader, good.end())});
    const TPNGGraphic graphic = LoadBytes<TPNGGraphic>(withBomb);
    EXPECT_EQ(BitmapToRGB(graphic), LoadReferenceImage(CorpusPath("png/rgb8.png.ref.ppm")).Samples);
}

}  // namespace
