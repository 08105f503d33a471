// PNG reading against Pillow's decoding of files that Pillow and netpbm wrote.
#include <gtest/gtest.h>
#include <malloc.h>
#include <zlib.h>

#include <algorithm>

#include <string>
#include <vector>

#include "PNGGraphic.h"
#include "ReaderTestSupport.h"

#if defined(__SANITIZE_ADDRESS__)
#define KELVORIN_ASAN_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KELVORIN_ASAN_ALLOCATOR 1
#endif
#endif
#ifdef KELVORIN_ASAN_ALLOCATOR
// The sanitizer's allocator keeps its own count (gcc ships no header for it); malloc's is empty.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

// Lays out length, type, data and checksum, with the numbers high byte first. The checksum covers
// type and data but not the length, and the second crc32 call carries on from the first. The type
// must have four characters, as that many bytes are read from it.
Bytes Chunk(const std::string& type, const Bytes& data) {
    const Bytes typeBytes = TextBytes(type);
    uLong crc = crc32(0, typeBytes.data(), 4);
    crc = crc32(crc, data.data(), static_cast<uInt>(data.size()));
    return Concat({BE32(static_cast<uint32_t>(data.size())), typeBytes, data, BE32(static_cast<uint32_t>(crc))});
}

const Bytes Signature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// The three zeros are the compression, filter and interlace methods, so these pictures are never
// interlaced. With 13 data bytes the whole chunk is 4 + 4 + 13 + 4 = 25 bytes long.
Bytes Header(uint32_t width, uint32_t height, uint8_t depth, uint8_t colorType) {
    return Chunk("IHDR", Concat({BE32(width), BE32(height), {depth, colorType, 0, 0, 0}}));
}

Bytes Deflated(const Bytes& data) {
    // Starts as the worst-case size, which compress needs as room, and is then overwritten with
    // the size really used. Without the resize below, the unused rest would end up in the chunk.
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    Bytes packed(size);
    compress(packed.data(), &size, data.data(), static_cast<uLong>(data.size()));
    packed.resize(size);
    return packed;
}

// Rows of filter type 0 deflated up to a flush point, then Tail bytes the stream runs on
// with; also returns where the flush point lies in the compressed data.
std::pair<Bytes, size_t> DeflatedRunningOn(const Bytes& rows, const Bytes& tail) {
    z_stream zs{};
    deflateInit(&zs, Z_DEFAULT_COMPRESSION);
    Bytes packed(deflateBound(&zs, static_cast<uLong>(rows.size() + tail.size())) + 64);
    zs.next_out = packed.data();
    zs.avail_out = static_cast<uInt>(packed.size());
    zs.next_in = const_cast<Bytef*>(rows.data());
    zs.avail_in = static_cast<uInt>(rows.size());
    deflate(&zs, Z_SYNC_FLUSH);
    const size_t flushPoint = zs.total_out;
    zs.next_in = const_cast<Bytef*>(tail.data());
    zs.avail_in = static_cast<uInt>(tail.size());
    deflate(&zs, Z_FINISH);
    packed.resize(zs.total_out);
    deflateEnd(&zs);
    return {packed, flushPoint};
}

Bytes CorpusBytes(const std::string& name) { return ReadFileBytes(CorpusPath("png/" + name)); }

// Only for 32-bit bitmaps, where each pixel takes four bytes with alpha last. Rows of a narrower
// format would be read past their end.
Bytes AlphaOf(const TBitmap& bitmap) {
    Bytes alpha;
    for (int y = 0; y < bitmap.Height(); ++y)
        for (int x = 0; x < bitmap.Width(); ++x) alpha.push_back(bitmap.Row(y)[4 * x + 3]);
    return alpha;
}

struct TPngKind {
    const char* File;
    // The format expected after loading, which need not be the file's own depth: 2-bit and 4-bit
    // greys widen to 8 bits, 16-bit samples shrink to 8, and a transparency chunk makes any of the
    // listed files 32-bit.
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
        // The PPM reference has no room for transparency, so alpha is compared with a greyscale
        // file of its own.
        if (kind.Format == TPixelFormat::pf32bit) {
            EXPECT_EQ(AlphaOf(graphic), LoadReferenceImage(path + ".alpha.pgm").Samples);
        }

        TMemoryStream lending(ReadFileBytes(path));
        // The table's order makes this object change between depths, with and without palettes.
        // Comparing it with the fresh graphic shows whether a palette or rows of the previous file
        // are left over.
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
    // Enough for a tiny picture only. The header below claims 2^20 by 2^20 pixels of eight bytes,
    // which is 2^43 bytes.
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

// The heap in use, as this build's allocator counts it.
size_t HeapInUse() {
#ifdef KELVORIN_ASAN_ALLOCATOR
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
#endif
}

// A file in memory that notes, at every read the reader asks of it, the largest read asked
// for and the most heap in use: what a reader holds while it loads shows there.
class TWatchedStream : public TMemoryStream {
public:
    using TMemoryStream::TMemoryStream;
    int64_t Read(void* buffer, int64_t count) override {
        LargestRead = std::max(LargestRead, count);
        PeakHeap = std::max(PeakHeap, HeapInUse());
        return TMemoryStream::Read(buffer, count);
    }
    const uint8_t* ReadInPlace(int64_t) override { return nullptr; }  // every byte through Read
    int64_t LargestRead = 0;
    size_t PeakHeap = 0;
};

TEST(PNG, AnAncillaryChunkClaimingGigabytesIsNeitherHeldNorReadAtOnce) {
    // The file ends a few bytes into a chunk that says it holds 2 GiB: however the load ends,
    // the reader must not take the claim as a buffer to fill.
    for (const char* type : {"tEXt", "zTXt", "iTXt", "sPLT", "pCAL", "sCAL", "eXIf"}) {
        const Bytes file = Concat({Signature, Header(4, 4, 8, 2), BE32(0x7FFFFFFF), TextBytes(type),
                                   TextBytes("Comment"), Bytes(40, 'x')});
        TWatchedStream stream(file);
        stream.PeakHeap = HeapInUse();
        const size_t before = stream.PeakHeap;
        TPNGGraphic graphic;
        EXPECT_THROW(graphic.LoadFromStream(stream), Exception) << type;
        EXPECT_LE(stream.LargestRead, int64_t{TPNGGraphic::MaxChunkBytes}) << type;
        EXPECT_LT(stream.PeakHeap - before, size_t{TPNGGraphic::MaxChunkBytes} * 2) << type;
    }
}

TEST(PNG, ManyTextChunksAreNotInflatedAndKept) {
    // Twenty text chunks of 7 MiB each when inflated (each within the chunk limit) before the
    // pixels: kept, they would hold 140 MiB; passed over, nothing.
    const Bytes good = CorpusBytes("rgb8.png");
    const size_t afterHeader = 8 + 25;
    const Bytes packedText = Deflated(Bytes(7u << 20, 'x'));
    // zTXt: keyword, method; iTXt: keyword, compressed, method, no language, no translation.
    const Bytes zText = Chunk("zTXt", Concat({TextBytes("Comment"), {0, 0}, packedText}));
    const Bytes iText = Chunk("iTXt", Concat({TextBytes("Comment"), {0, 1, 0, 0, 0}, packedText}));
    Bytes file(good.begin(), good.begin() + afterHeader);
    for (int i = 0; i < 10; ++i) file = Concat({file, zText, iText});
    file = Concat({file, Bytes(good.begin() + afterHeader, good.end())});

    TWatchedStream stream(file);
    stream.PeakHeap = HeapInUse();
    const size_t before = stream.PeakHeap;
    TPNGGraphic graphic;
    graphic.LoadFromStream(stream);
    EXPECT_EQ(BitmapToRGB(graphic), LoadReferenceImage(CorpusPath("png/rgb8.png.ref.ppm")).Samples);
    EXPECT_LT(stream.PeakHeap - before, size_t{TPNGGraphic::MaxChunkBytes} * 2);
}

TEST(PNG, AnAncillaryChunkInflatingPastItsLimitIsSkipped) {
    // 16 MiB of text in a compressed chunk of a few KB, after the header.
    const Bytes good = CorpusBytes("rgb8.png");
    // A zTXt chunk holds a keyword, a zero that ends it, a zero for the compression method, and
    // then the deflated text.
    const Bytes text = Concat({TextBytes("Comment"), {0, 0}, Deflated(Bytes(16u << 20, 'x'))});
    // Eight bytes of signature and the 25 of the header chunk. Put in at this point, the text
    // comes before the pixel data, so the reader has to get past it to reach the picture.
    const size_t afterHeader = 8 + 25;
    const Bytes withBomb = Concat({Bytes(good.begin(), good.begin() + afterHeader), Chunk("zTXt", text),
                                   Bytes(good.begin() + afterHeader, good.end())});
    const TPNGGraphic graphic = LoadBytes<TPNGGraphic>(withBomb);
    EXPECT_EQ(BitmapToRGB(graphic), LoadReferenceImage(CorpusPath("png/rgb8.png.ref.ppm")).Samples);
}

TEST(PNG, ImageDataRunningOnPastThePictureIsNotRead) {
    // The zlib stream goes on past the last row into bytes the file no longer holds: the
    // picture is whole before that, so it loads (libpng alone would inflate to the end).
    struct TCase {
        uint8_t ColorType;
        int Channels;
    } cases[] = {{2, 3}, {0, 1}, {6, 4}};
    for (const TCase& kind : cases) {
        const int width = 61, height = 40;
        Bytes rows;
        for (int y = 0; y < height; ++y) {
            rows.push_back(0);
            for (int i = 0; i < width * kind.Channels; ++i) rows.push_back(static_cast<uint8_t>(y * 7 + i * 13));
        }
        Bytes noise(256 << 10);
        uint32_t state = 1;
        for (uint8_t& b : noise) b = static_cast<uint8_t>((state = state * 1103515245u + 12345u) >> 24);
        const auto [data, flushPoint] = DeflatedRunningOn(rows, noise);
        const Bytes file = Concat({Signature, Header(width, height, 8, kind.ColorType), Chunk("IDAT", data)});
        // Well past libpng's reads of 8 KiB that reach the flush point, well before the data ends.
        const size_t cut = Signature.size() + 25 + 8 + flushPoint + 9000;
        ASSERT_LT(cut, file.size() - 4);
        const TPNGGraphic graphic = LoadBytes<TPNGGraphic>(Bytes(file.begin(), file.begin() + cut));
        ASSERT_EQ(graphic.Height(), height);
        const int bytesPerPixel = kind.ColorType == 0 ? 1 : kind.Channels;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const uint8_t* stored = &rows[1 + y * (1 + width * kind.Channels) + x * kind.Channels];
                const uint8_t* pixel = graphic.Row(y).data() + x * bytesPerPixel;
                // The Bitmap holds blue, green, red.
                const uint8_t want = kind.ColorType == 0 ? stored[0] : stored[2];
                ASSERT_EQ(pixel[0], want) << int(kind.ColorType) << " at " << x << "," << y;
                if (kind.Channels == 4) {
                    ASSERT_EQ(pixel[3], stored[3]);
                }
            }
    }
}

TEST(PNG, MetadataHoldsTheProfileTheOrientationAndWhetherThereIsAlpha) {
    // A profile libpng accepts for a colour picture: a header, no tags, and bytes enough
    // that it does not deflate into less than libpng requires of the chunk.
    Bytes profile(132 + 256, 0);
    for (size_t i = 132; i < profile.size(); ++i) profile[i] = static_cast<uint8_t>(i * i * 31 >> 3);
    const auto put = [&](size_t at, const Bytes& bytes) {
        std::copy(bytes.begin(), bytes.end(), profile.begin() + at);
    };
    put(0, BE32(static_cast<uint32_t>(profile.size())));
    put(8, {4, 0x30, 0, 0});
    put(12, TextBytes("mntrRGB XYZ "));
    put(36, TextBytes("acsp"));
    put(68, Concat({BE32(0xF6D6), BE32(0x10000), BE32(0xD32D)}));  // D50
    const Bytes iccp = Chunk("iCCP", Concat({TextBytes("icc"), {0, 0}, Deflated(profile)}));
    const Bytes good = CorpusBytes("rgb8.png");
    const size_t afterHeader = 8 + 25;
    const Bytes withProfile =
        Concat({Bytes(good.begin(), good.begin() + afterHeader), iccp, Bytes(good.begin() + afterHeader, good.end())});

    TPNGGraphic graphic;  // each load keeps nothing of the one before
    const auto load = [&](const Bytes& file) {
        TMemoryStream stream(file);
        graphic.LoadFromStream(stream);
    };
    load(withProfile);
    EXPECT_EQ(graphic.Metadata().IccProfile, profile);
    EXPECT_FALSE(graphic.Metadata().HasAlpha);
    for (const char* name : {"rgba8.png", "grey_alpha8.png", "palette8_trns.png", "rgb8_trns.png"}) {
        load(CorpusBytes(name));
        EXPECT_TRUE(graphic.Metadata().HasAlpha) << name;
        EXPECT_TRUE(graphic.Metadata().IccProfile.empty()) << name;
    }
    // An EXIF block of one field, Orientation 6, in the first eXIf; a second one is not read.
    const auto exif = [](uint8_t orientation) {
        return Chunk("eXIf",
                     {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 1, 3, 0, 1, 0, 0, 0, orientation, 0, 0, 0, 0, 0, 0, 0});
    };
    const Bytes palette = CorpusBytes("palette8.png");
    load(Concat({Bytes(palette.begin(), palette.begin() + afterHeader), exif(6), exif(3),
                 Bytes(palette.begin() + afterHeader, palette.end())}));
    EXPECT_EQ(graphic.Metadata().Orientation, 6);
    load(palette);
    EXPECT_FALSE(graphic.Metadata().HasAlpha);
    EXPECT_EQ(graphic.Metadata().Orientation, 1);
}

}  // namespace
