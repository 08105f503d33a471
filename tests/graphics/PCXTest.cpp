/*
 * Builds PCX files in memory, loads them through TPCXGraphic and compares format, palette, pixels,
 * alpha and error messages with values worked out apart from the reader. A Picture holds plain
 * pixel values: one method lays them out as the file stores them, another gives the colours they
 * must show, and FileFor wraps the stored form in a PCXFile whose Build yields the bytes. The two
 * palette formulas serve both to write files and to state expectations, so a change to one moves
 * both sides together. Later tests damage the header, cut the data, claim huge sizes and read
 * sample files. WarningBeep is shared by the whole class, so the test that replaces it must put an
 * empty one back.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "ByteOrder.h"
#include "PCXGraphic.h"
#include "PictureFormats.h"
#include "ReaderTestSupport.h"
#include "SparseStream.h"

namespace {

// A PCX file put together field by field.
struct PCXFile {
    // The defaults describe a single 8-bit pixel in one plane with no bytes per line, so a test
    // that starts from them has to set BytesPerLine and Data itself.
    uint8_t Manufacturer = PCXManufacturer;
    uint8_t Version = 5;
    uint8_t Encoding = 0;
    uint8_t BitsPerPixel = 8;
    uint16_t XMin = 0;
    uint16_t YMin = 0;
    // Both maxima are inclusive: the width is XMax - XMin + 1, so equal edges mean one pixel, not
    // none.
    uint16_t XMax = 0;
    uint16_t YMax = 0;
    // Sixteen colours of three bytes, filling offsets 16 to 63. Build copies whatever length
    // stands here, so it must stay at 48 bytes.
    Bytes HeaderPalette = Bytes(48, 0);
    uint8_t Planes = 1;
    // Counts one plane's share of a row: a row takes Planes times this many bytes in the file.
    uint16_t BytesPerLine = 0;
    uint16_t PaletteType = 1;
    Bytes Data;
    Bytes Tail;  // after the pixel data, where the 256-colour palette block goes

    // Checks nothing, so that contradictory fields reach the reader as they are. Header bytes
    // without a field stay 0, and 16-bit fields are stored low byte first whatever the host's byte
    // order.
    Bytes Build() const {
        Bytes header(PCXHeaderSize, 0);
        header[0] = Manufacturer;
        header[1] = Version;
        header[2] = Encoding;
        header[3] = BitsPerPixel;
        StoreLE16(&header[4], XMin);
        StoreLE16(&header[6], YMin);
        StoreLE16(&header[8], XMax);
        StoreLE16(&header[10], YMax);
        std::copy(HeaderPalette.begin(), HeaderPalette.end(), header.begin() + 16);
        header[65] = Planes;
        StoreLE16(&header[66], BytesPerLine);
        StoreLE16(&header[68], PaletteType);
        return Concat({header, Data, Tail});
    }
};

// Packed as PCX writers pack: runs of up to 63 equal bytes, and single bytes of 192 or
// more as runs of one. Runs go on across row ends.
Bytes PackPCX(const Bytes& plain) {
    // For example, 05 05 05 C8 07 packs to C3 05 C1 C8 07: a run of three, a lone C8 that would
    // read as a count without the C1 before it, and a 07 that stands for itself.
    Bytes packed;
    for (size_t i = 0; i < plain.size();) {
        size_t run = 1;
        while (i + run < plain.size() && run < 63 && plain[i + run] == plain[i]) ++run;
        // The count shares its byte with the two top bits that mark a run, which is why a run
        // stops at 63: 0xC0 | 63 is 0xFF, and 64 would spill into the mark.
        if (run > 1 || plain[i] >= 0xC0) packed.push_back(static_cast<uint8_t>(0xC0 | run));
        packed.push_back(plain[i]);
        i += run;
    }
    return packed;
}

// Red equals the index, so all 256 colours differ. Blue wraps at 256: index 100 gives {100, 155,
// 44}.
TPaletteEntry BlockColor(int i) {
    return {static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i * 3), 0};
}

// One marker byte and 256 colours of three bytes, 769 in all. It has to be the last thing in the
// file, which is why it goes into Tail.
Bytes PaletteBlock() {
    Bytes block{PCXPaletteMarker};
    for (int i = 0; i < 256; ++i)
        block.insert(block.end(), {BlockColor(i).peRed, BlockColor(i).peGreen, BlockColor(i).peBlue});
    return block;
}

// Differs from BlockColor at every index, so a palette taken from the wrong place shows: index 1
// is {16, 195, 10} here and {1, 254, 3} in the block. Nothing wraps for indices 0 to 15.
TPaletteEntry HeaderColor(int i) {
    return {static_cast<uint8_t>(16 * i), static_cast<uint8_t>(200 - 5 * i), static_cast<uint8_t>(7 * i + 3), 0};
}

Bytes HeaderPalette() {
    Bytes bytes;
    for (int i = 0; i < 16; ++i)
        bytes.insert(bytes.end(), {HeaderColor(i).peRed, HeaderColor(i).peGreen, HeaderColor(i).peBlue});
    return bytes;
}

// Count and step are chosen so that the last entry is white: 15 * 17, 3 * 85 and 255 * 1 are all
// 255. A larger product would wrap round to dark greys.
std::vector<TPaletteEntry> Greys(int count, int step) {
    std::vector<TPaletteEntry> entries;
    for (int i = 0; i < count; ++i) {
        const auto v = static_cast<uint8_t>(i * step);
        entries.push_back({v, v, v, 0});
    }
    return entries;
}

// A picture as pixel values (palette indices, or red, green, blue), the file's planes
// made from them, and the colours it must show.
struct Picture {
    int Width;
    int Height;
    std::vector<std::vector<uint32_t>> Pixels;  // [y][x]; true colour as 0xRRGGBB

    // The bound is exclusive and must not be 0, as it divides. std::mt19937 yields the same
    // numbers for a seed on every platform, so a failing picture can be made again from its
    // arguments.
    static Picture Random(int width, int height, uint32_t values, uint32_t seed) {
        std::mt19937 rng(seed);
        Picture picture{width, height, {}};
        for (int y = 0; y < height; ++y) {
            picture.Pixels.emplace_back();
            for (int x = 0; x < width; ++x) picture.Pixels[y].push_back(static_cast<uint32_t>(rng() % values));
        }
        return picture;
    }

    // Rows of planes; padding bits and bytes past the width are set, so that a reader
    // that takes them shows it.
    Bytes Planes(int bits, int planes, int bytesPerLine) const {
        // Each row is stored as all its planes one after another, then the next row. bytesPerLine
        // must hold the width at the given depth, since the writes into a plane are not checked: 9
        // pixels of 1 bit need 2 bytes.
        Bytes data;
        for (int y = 0; y < Height; ++y) {
            for (int k = 0; k < planes; ++k) {
                Bytes plane(bytesPerLine, 0xFF);
                if (bits == 1) {
                    // Plane k holds bit k of each value, the leftmost pixel in the top bit. The
                    // plane starts with all bits set, so only zeros are written: with three
                    // planes, value 5 clears its bit in plane 1 and leaves planes 0 and 2 alone.
                    for (int x = 0; x < Width; ++x)
                        if (!((Pixels[y][x] >> k) & 1)) plane[x / 8] &= static_cast<uint8_t>(~(0x80 >> (x % 8)));
                } else if (bits < 8) {
                    // Packed indices, the first in the top bits.
                    const int perByte = 8 / bits;
                    for (int x = 0; x < Width; ++x) {
                        const int shift = 8 - bits * (x % perByte + 1);
                        uint8_t& byte = plane[x / perByte];
                        // The field is cleared first because it starts as ones. With 2 bits, pixel
                        // 1 and value 2, the shift is 4 and 0xFF becomes 0xCF, then 0xEF. A value
                        // too large for the depth would spill into its neighbour.
                        byte = static_cast<uint8_t>((byte & ~(((1 << bits) - 1) << shift)) | Pixels[y][x] << shift);
                    }
                } else {
                    // Red, green, blue and alpha planes of 0xAARRGGBB values.
                    const int shift = planes == 1 ? 0 : k == 3 ? 24 : 16 - 8 * k;
                    // With several planes the shifts are 16, 8, 0 and 24, so 0x80102030 gives
                    // 0x10, 0x20, 0x30 and 0x80 in turn. A single plane holds the index itself.
                    for (int x = 0; x < Width; ++x) plane[x] = static_cast<uint8_t>(Pixels[y][x] >> shift);
                }
                data.insert(data.end(), plane.begin(), plane.end());
            }
        }
        return data;
    }

    // An empty palette means true colour, and the top byte, alpha, is left out. With a palette,
    // every pixel value must be below its size.
    Bytes ExpectedRGB(const std::vector<TPaletteEntry>& palette) const {
        Bytes rgb;
        for (const auto& row : Pixels)
            for (uint32_t v : row) {
                if (palette.empty())
                    rgb.insert(rgb.end(),
                               {static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)});
                else
                    rgb.insert(rgb.end(), {palette[v].peRed, palette[v].peGreen, palette[v].peBlue});
            }
        return rgb;
    }
};

PCXFile FileFor(const Picture& picture, int bits, int planes, int bytesPerLine, bool encoded) {
    PCXFile file;
    file.BitsPerPixel = static_cast<uint8_t>(bits);
    file.Planes = static_cast<uint8_t>(planes);
    file.XMin = 3;  // the window need not start at 0
    // The edge is inclusive and counts from XMin, so a width of 13 spans 3 to 15. A reader that
    // took XMax + 1 as the width would come out 3 pixels too wide.
    file.XMax = static_cast<uint16_t>(3 + picture.Width - 1);
    file.YMax = static_cast<uint16_t>(picture.Height - 1);
    file.BytesPerLine = static_cast<uint16_t>(bytesPerLine);
    // Written for every layout, even those that must not use it: the 1-bit cases still expect
    // black and white.
    file.HeaderPalette = HeaderPalette();
    const Bytes plain = picture.Planes(bits, planes, bytesPerLine);
    file.Encoding = encoded ? PCXRunLengthEncoding : 0;
    file.Data = encoded ? PackPCX(plain) : plain;
    // Only this layout has a palette at the end; elsewhere the file ends with its pixel data.
    if (bits == 8 && planes == 1) file.Tail = PaletteBlock();
    return file;
}

// ---- Pixel layouts ----------------------------------------------------------------

TEST(PCXGraphic, ReadsEachPixelLayoutPlainAndEncoded) {
    std::vector<TPaletteEntry> blockPalette, headerPalette;
    for (int i = 0; i < 256; ++i) blockPalette.push_back(BlockColor(i));
    for (int i = 0; i < 16; ++i) headerPalette.push_back(HeaderColor(i));
    const std::vector<TPaletteEntry> blackWhite{{0, 0, 0, 0}, {255, 255, 255, 0}};
    // Two planes or 2 bits can name only four colours, and three planes eight. The palette must
    // then have just that many entries although the bitmap is pf4bit. At most 16 may be asked for.
    const auto first = [&](size_t n) { return std::vector<TPaletteEntry>(headerPalette.begin(), headerPalette.begin() + n); };
    const struct {
        const char* name;
        int bits, planes, width, bytesPerLine;
        bool encoded;
        TPixelFormat format;
        // How many different values the random pixels take. The encoded 8-bit case has only 3 over
        // a width of 70, so that equal neighbours form real runs.
        uint32_t values;
        std::vector<TPaletteEntry> palette;
    } cases[] = {
        {"1 bit, width 13, spare bytes", 1, 1, 13, 4, false, TPixelFormat::pf1bit, 2, blackWhite},
        {"1 bit encoded", 1, 1, 13, 2, true, TPixelFormat::pf1bit, 2, blackWhite},
        {"4 bits, width 8 in 2 bytes per plane", 1, 4, 8, 2, false, TPixelFormat::pf4bit, 16, headerPalette},
        {"4 bits encoded, odd width", 1, 4, 11, 2, true, TPixelFormat::pf4bit, 16, headerPalette},
        {"2 planes of 1 bit", 1, 2, 11, 2, false, TPixelFormat::pf4bit, 4, first(4)},
        {"3 planes of 1 bit, encoded", 1, 3, 9, 2, true, TPixelFormat::pf4bit, 8, first(8)},
        {"2 bits packed, spare bytes", 2, 1, 7, 4, false, TPixelFormat::pf4bit, 4, first(4)},
        {"2 bits packed, encoded", 2, 1, 9, 4, true, TPixelFormat::pf4bit, 4, first(4)},
        {"4 bits packed, odd width", 4, 1, 7, 4, false, TPixelFormat::pf4bit, 16, headerPalette},
        {"4 bits packed, encoded", 4, 1, 8, 4, true, TPixelFormat::pf4bit, 16, headerPalette},
        {"8 bits", 8, 1, 5, 6, false, TPixelFormat::pf8bit, 256, blockPalette},
        {"8 bits encoded", 8, 1, 70, 70, true, TPixelFormat::pf8bit, 3, blockPalette},
        {"24 bits", 8, 3, 4, 4, false, TPixelFormat::pf24bit, 1u << 24, {}},
        {"24 bits encoded, spare bytes", 8, 3, 5, 6, true, TPixelFormat::pf24bit, 1u << 24, {}},
        {"32 bits", 8, 4, 4, 4, false, TPixelFormat::pf32bit, 0, {}},
        {"32 bits encoded, spare bytes", 8, 4, 5, 6, true, TPixelFormat::pf32bit, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // 0 values: any 32 bits.
        const Picture picture =
            Picture::Random(c.width, 3, c.values ? c.values : 0xFFFFFFFF, static_cast<uint32_t>(c.width * c.bits));
        const TPCXGraphic graphic =
            LoadBytes<TPCXGraphic>(FileFor(picture, c.bits, c.planes, c.bytesPerLine, c.encoded).Build());
        EXPECT_EQ(graphic.PixelFormat(), c.format);
        EXPECT_EQ(graphic.Width(), c.width);
        EXPECT_EQ(graphic.Height(), 3);
        EXPECT_EQ(PaletteOf(graphic), c.palette);
        EXPECT_EQ(BitmapToRGB(graphic), picture.ExpectedRGB(c.palette));
        EXPECT_EQ(graphic.Metadata().HasAlpha, c.format == TPixelFormat::pf32bit);
        if (c.format == TPixelFormat::pf32bit) {
            // ExpectedRGB leaves alpha out, so it is checked here on its own: it is the fourth
            // byte of each pixel in a row and comes from the top byte of the value.
            for (int y = 0; y < 3; ++y)
                for (int x = 0; x < c.width; ++x) EXPECT_EQ(graphic.Row(y)[4 * x + 3], picture.Pixels[y][x] >> 24);
        }
    }
}

TEST(PCXGraphic, ScreenCapturesAndOtherEncodingBytesReadAsPlainPCX) {
    // With 256 possible values, some bytes can be 0xC0 or more. Unpacking this data as runs would
    // take those for counts and shift the pixels after them.
    const Picture picture = Picture::Random(9, 4, 256, 7);
    const PCXFile plain = FileFor(picture, 8, 1, 10, false);
    const TPCXGraphic expected = LoadBytes<TPCXGraphic>(plain.Build());
    const struct {
        const char* name;
        uint8_t manufacturer, encoding;
    } cases[] = {{"Word 5.x screen capture", WordScreenCaptureManufacturer, 0},
                 {"encoding 2", PCXManufacturer, 2},
                 {"encoding 255", PCXManufacturer, 255}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PCXFile file = plain;
        file.Manufacturer = c.manufacturer;
        file.Encoding = c.encoding;
        const TPCXGraphic graphic = LoadBytes<TPCXGraphic>(file.Build());
        EXPECT_EQ(AllRows(graphic), AllRows(expected));
        EXPECT_EQ(PaletteOf(graphic), PaletteOf(expected));
    }
}

// ---- Palettes -----------------------------------------------------------------------

TEST(PCXGraphic, PaletteFollowsVersionTypeAndEndBlock) {
    const std::vector<TPaletteEntry> default16 = PaletteOf(CreateDefault16Palette());
    std::vector<TPaletteEntry> blockPalette;
    for (int i = 0; i < 256; ++i) blockPalette.push_back(BlockColor(i));
    // Keeps the full 769 bytes and all the colours and changes only the first byte, so the reader
    // must turn the block down for its marker, not for its length.
    Bytes noMarker = PaletteBlock();
    noMarker[0] = 0x0B;
    // Version 3 takes the default colours even where a block is present, 1-bit pictures stay black
    // and white, and the grey type gives way to a block that is there. Only 8-bit colour that
    // lacks its block sounds the warning.
    const struct {
        const char* name;
        int bits, planes;
        uint8_t version;
        uint16_t paletteType;
        Bytes tail;
        std::vector<TPaletteEntry> expected;
        bool beeps;
    } cases[] = {
        {"version 3, 4 bits", 1, 4, 3, 1, {}, default16, false},
        {"version 3, 8 bits with a block", 8, 1, 3, 1, PaletteBlock(), default16, false},
        {"version 3, 1 bit", 1, 1, 3, 1, {}, {{0, 0, 0, 0}, {255, 255, 255, 0}}, false},
        {"4-bit greys up to white", 1, 4, 5, PCXGreyPaletteType, {}, Greys(16, 17), false},
        {"2-bit greys up to white", 1, 2, 5, PCXGreyPaletteType, {}, Greys(4, 85), false},
        {"8 bits with a block", 8, 1, 5, PCXGreyPaletteType, PaletteBlock(), blockPalette, false},
        {"8-bit greys without a block", 8, 1, 5, PCXGreyPaletteType, noMarker, Greys(256, 1), false},
        {"8-bit colour without a block", 8, 1, 5, 1, noMarker, Greys(256, 1), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int beeps = 0;
        // The hook holds a reference to this pass's counter, so it must not be called once the
        // pass is over; the next pass replaces it.
        TPCXGraphic::WarningBeep = [&] { ++beeps; };
        PCXFile file;
        file.BitsPerPixel = static_cast<uint8_t>(c.bits);
        file.Planes = static_cast<uint8_t>(c.planes);
        file.Version = c.version;
        file.PaletteType = c.paletteType;
        file.HeaderPalette = HeaderPalette();
        file.BytesPerLine = 2;
        // One pixel, with 2 bytes for each plane, all 0. The pixel doesn't matter here, since only
        // the palette and the beeps are compared.
        file.Data = Bytes(static_cast<size_t>(2 * c.planes), 0);
        file.Tail = c.tail;
        const TPCXGraphic graphic = LoadBytes<TPCXGraphic>(file.Build());
        EXPECT_EQ(PaletteOf(graphic), c.expected);
        EXPECT_EQ(beeps, c.beeps ? 1 : 0);
    }
    // Without this the class would keep the last hook, whose counter no longer exists, and a later
    // load that warns would write through it.
    TPCXGraphic::WarningBeep = [] {};
}

TEST(PCXGraphic, PaletteBlockIsNeverPixelDataAndIsFoundFromTheStreamStart) {
    // The picture starts after other bytes; its block is still the stream's last 769 bytes.
    const Picture picture = Picture::Random(6, 2, 256, 3);
    const PCXFile file = FileFor(picture, 8, 1, 6, true);
    const Bytes junk(40, 0xEE);
    // Loading starts at offset 40. A reader that took the block's offset within the picture for a
    // stream position would look 40 bytes too early and miss the marker.
    const TPCXGraphic graphic = LoadBytes<TPCXGraphic>(Concat({junk, file.Build()}), static_cast<int64_t>(junk.size()));
    std::vector<TPaletteEntry> blockPalette;
    for (int i = 0; i < 256; ++i) blockPalette.push_back(BlockColor(i));
    EXPECT_EQ(BitmapToRGB(graphic), picture.ExpectedRGB(blockPalette));
}

// ---- Short and malformed files ----------------------------------------------------------

TEST(PCXGraphic, MalformedHeadersRaiseTheirMessages) {
    // Each case changes as little as it can from one 8-bit pixel with 4 bytes of data, so that the
    // message can be put down to that change.
    const auto file = [](auto change) {
        PCXFile f;
        f.BytesPerLine = 2;
        f.Data = Bytes(4, 0);
        change(f);
        return f.Build();
    };
    // Serves only as a source of bytes: its first 100 end inside the header.
    const Bytes valid = file([](PCXFile&) {});
    const struct {
        const char* name;
        Bytes bytes;
        std::string message;
    } cases[] = {
        {"manufacturer 11", file([](PCXFile& f) { f.Manufacturer = 11; }), "Not a PCX or SCR file."},
        {"header cut short", Bytes(valid.begin(), valid.begin() + 100), "Not a PCX or SCR file."},
        {"empty stream", {}, "Not a PCX or SCR file."},
        {"2 bits in 2 planes", file([](PCXFile& f) { f.BitsPerPixel = 2, f.Planes = 2; }), "PCX: wrong pixel format"},
        {"8 bits in 2 planes", file([](PCXFile& f) { f.Planes = 2; }), "PCX: wrong pixel format"},
        {"1 bit in 5 planes", file([](PCXFile& f) { f.BitsPerPixel = 1, f.Planes = 5; }), "PCX: wrong pixel format"},
        {"16 bits", file([](PCXFile& f) { f.BitsPerPixel = 16; }), "PCX: wrong pixel format"},
        {"right edge left of the left edge", file([](PCXFile& f) { f.BitsPerPixel = 1, f.XMin = 5, f.XMax = 2; }),
         "PCX: invalid picture size"},
        {"8 bits, fewer than 769 bytes after the header", file([](PCXFile& f) { f.YMax = 1; }), "Stream read error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ErrorOf([&] { LoadBytes<TPCXGraphic>(c.bytes); }), c.message);
    }
}

// Packed data has no end marker, so packed data that stops early was cut short; plain
// data that does leaves the pixels it lacks at 0.
TEST(PCXGraphic, DataEndingEarly) {
    const Picture picture = Picture::Random(5, 4, 1u << 24, 11);
    // A row is three planes of 5 bytes, 15 in all. Keeping 15 + 7 bytes leaves the first row, the
    // second row's red plane and two bytes of its green one.
    const Bytes plain = picture.Planes(8, 3, 5);
    // Cut inside the second row's green plane.
    const size_t kept = 15 + 7;
    {
        PCXFile file = FileFor(picture, 8, 3, 5, true);
        // The bytes are cut before packing, so the packed data ends on a whole run. What gives the
        // cut away is the missing rows, not a count without its value.
        file.Data = PackPCX(Bytes(plain.begin(), plain.begin() + kept));
        EXPECT_EQ(ErrorOf([&] { LoadBytes<TPCXGraphic>(file.Build()); }), "PCX: the file ends early.");
        const Bytes whole = ReadFileBytes(CorpusPath("pcx/pil184.pcx"));
        const Bytes half(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(whole.size() / 2));
        EXPECT_EQ(ErrorOf([&] { LoadBytes<TPCXGraphic>(half); }), "PCX: the file ends early.");
    }
    {
        PCXFile file = FileFor(picture, 8, 3, 5, false);
        file.Data.resize(kept);
        // States the rule as a file: the 22 bytes kept, then zeros up to the full 60. Loading it
        // must give the same rows as the short file.
        Bytes expectedPlanes(plain.begin(), plain.begin() + kept);
        expectedPlanes.resize(plain.size(), 0);
        PCXFile expectedFile = FileFor(picture, 8, 3, 5, false);
        expectedFile.Data = expectedPlanes;

        // Over an earlier picture: nothing of it may show through.
        TPCXGraphic graphic =
            LoadBytes<TPCXGraphic>(FileFor(Picture::Random(5, 4, 1u << 24, 12), 8, 3, 5, false).Build());
        TMemoryStream stream(file.Build());
        graphic.LoadFromStream(stream);
        EXPECT_EQ(AllRows(graphic), AllRows(LoadBytes<TPCXGraphic>(expectedFile.Build())));
    }
}

TEST(PCXGraphic, HugeHeadersOverLittleDataFailOrFinishQuickly) {
    // Claims 65536 x 65536 pixels at 24 bits, 12 GiB, over 100 bytes of data. Only the kind of
    // exception is checked.
    PCXFile oversized;
    oversized.XMax = 65535;
    oversized.YMax = 65535;
    oversized.BytesPerLine = 65535;
    oversized.Planes = 3;
    oversized.Data = Bytes(100, 0x11);
    EXPECT_THROW(LoadBytes<TPCXGraphic>(oversized.Build()), EOutOfResources);

    // A narrow picture whose planes claim 64 KiB each: only what the data can fill is decoded.
    PCXFile wideLines;
    wideLines.Encoding = PCXRunLengthEncoding;
    wideLines.Planes = 3;
    wideLines.YMax = 59999;
    wideLines.BytesPerLine = 65535;
    // All three bytes are below 0xC0, so each stands for itself and they unpack to 3 bytes. The
    // header claims 60000 rows of 3 * 65535 bytes, nearly 12 GB, which must not be filled before
    // the shortage is noticed.
    wideLines.Data = {0x21, 0x42, 0x63};
    EXPECT_EQ(ErrorOf([&] { LoadBytes<TPCXGraphic>(wideLines.Build()); }), "PCX: the file ends early.");

    // Unpacked run-length rows lie beside the picture: both together must fit the cap.
    // 16384 x 16000 at 24 bits (750 MiB) fits alone; 32 MiB of runs could unpack to as much again.
    PCXFile halfCap;
    halfCap.Encoding = PCXRunLengthEncoding;
    halfCap.Planes = 3;
    halfCap.XMax = 16383;
    halfCap.YMax = 15999;
    halfCap.BytesPerLine = 16384;
    // Every pair FF FF is a run of 63, so 32 MiB of them could unpack to about 1008 MiB, more than
    // the 750 MiB the picture needs. The shortness of the data therefore can't be what stops the
    // load.
    TSparseStream runs(halfCap.Build(), int64_t{32} << 20, 0xFF);
    TPCXGraphic graphic;
    EXPECT_EQ(ErrorOf([&] { graphic.LoadFromStream(runs); }), "Picture too large: 16384 x 16000 pixels");
}

TEST(PCXGraphic, SaveToStreamWritesNothing) {
    // A picture is loaded first, so that the empty stream can't be put down to an empty graphic.
    TPCXGraphic graphic = LoadBytes<TPCXGraphic>(FileFor(Picture::Random(3, 2, 2, 1), 1, 1, 2, false).Build());
    TMemoryStream stream;
    graphic.SaveToStream(stream);
    EXPECT_EQ(stream.Size(), 0);
}

// ---- Sample files and registration ---------------------------------------------------

TEST(PCXGraphic, SampleFilesDecodeToTheirReferencesAndSurviveBeingCut) {
    // netpbm's packed and planar layouts and ImageMagick's RGBA, as GraphicsMagick reads them.
    for (const char* name : {"pcx/p_4_planes.pcx", "pcx/packed2.pcx", "pcx/packed4.pcx", "pcx/planes2.pcx",
                             "pcx/planes3.pcx", "pcx/rgba.pcx"})
        ExpectMatchesReference<TPCXGraphic>(name);
    for (const char* name : {"pcx/pil184.pcx", "pcx/p_4_planes.pcx", "pcx/packed2.pcx", "pcx/rgba.pcx"})
        ExpectEveryPrefixLoadsOrFails<TPCXGraphic>(name, 1);

    TPCXGraphic rgba;
    rgba.LoadFromFile(CorpusPath("pcx/rgba.pcx"));
    // Stops the test here if the format is wrong, because the loop below steps 4 bytes a pixel and
    // would run past shorter rows.
    ASSERT_EQ(rgba.PixelFormat(), TPixelFormat::pf32bit);
    EXPECT_TRUE(rgba.Metadata().HasAlpha);
    // Gathered row by row from the top, one byte a pixel, to match the order of the grey reference
    // picture's samples.
    Bytes alpha;
    for (int y = 0; y < rgba.Height(); ++y)
        for (int x = 0; x < rgba.Width(); ++x) alpha.push_back(rgba.Row(y)[4 * x + 3]);
    EXPECT_EQ(alpha, LoadReferenceImage(CorpusPath("pcx/rgba.pcx.alpha.pgm")).Samples);
}

TEST(PCXGraphic, MonochromeSampleShowsSetBitsWhiteWhereItsReferenceShowsThemBlack) {
    // The reference decoder paints set bits black; a set bit of a monochrome PCX is white.
    TPCXGraphic graphic;
    graphic.LoadFromFile(CorpusPath("pcx/pil184.pcx"));
    TReferenceImage reference = LoadReferenceImage(CorpusPath("pcx/pil184.pcx.ref.ppm"));
    // Turning the samples over swaps 0 and 255, which is enough because the picture has only black
    // and white. A reference with colours could not be corrected this way.
    for (uint8_t& sample : reference.Samples) sample = static_cast<uint8_t>(255 - sample);
    ASSERT_EQ(graphic.Width(), reference.Width);
    ASSERT_EQ(graphic.Height(), reference.Height);
    EXPECT_EQ(BitmapToRGB(graphic), reference.Samples);
}

}  // namespace
