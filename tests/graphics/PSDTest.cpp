/*
 * Builds Photoshop documents in memory, loads them as TPSDGraphic and compares pixels, palettes,
 * metadata or error text with values worked out here. A test fills in a PSDFile, whose Build()
 * turns the fields into file bytes, packing rows through EncodePackBits when run-length is asked
 * for. ExpectedRGB and ExpectedCMYK compute the picture from the same stored planes without going
 * through the reader. Size, mode and depth have to be set before RandomPlanes is called, because
 * the plane length comes from them. Malformed input is made by odd field values, or by cutting or
 * extending the bytes Build() returns. The closing tests turn to sample files on disk.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "LabConversions.h"
#include "PSDGraphic.h"
#include "ReaderTestSupport.h"

namespace {

// Both messages are compared as whole strings, so rewording them in the reader breaks these tests.
const std::string NotPSD = "Not a valid psd file.";
const std::string ReadError = "Stream read error";

// PackBits: a header n of 0..127 copies n + 1 bytes, -1..-127 repeats the next byte 1 - n times.
Bytes EncodePackBits(const Bytes& row) {
    // Greedy: at each position a run of two or more is taken first, otherwise a literal is
    // gathered up to the next pair. For {7, 7, 7, 1, 2} this gives 0xFE 7 (a run of 3, header 1 -
    // 3 = -2) and then 0x01 1 2. An empty row packs to nothing.
    Bytes packed;
    size_t i = 0;
    while (i < row.size()) {
        // Capped at 128, whose header is -127, so the value -128, which stands for neither a run
        // nor a literal, is not written. Longer runs simply start again in the next round.
        size_t run = 1;
        while (i + run < row.size() && row[i + run] == row[i] && run < 128) ++run;
        if (run >= 2) {
            packed.insert(packed.end(), {uint8_t(1 - int(run)), row[i]});
            i += run;
            continue;
        }
        // The byte at i is known to differ from its successor, or to be the last one, so the
        // literal starts with one byte and the loop moves forward each time. It stops before a
        // byte that begins a pair, leaving that pair to the run branch.
        size_t literal = 1;
        while (i + literal < row.size() && literal < 128 &&
               !(i + literal + 1 < row.size() && row[i + literal] == row[i + literal + 1]))
            ++literal;
        packed.push_back(uint8_t(literal - 1));
        packed.insert(packed.end(), row.begin() + i, row.begin() + i + literal);
        i += literal;
    }
    return packed;
}

// A Photoshop document put together section by section. Planes hold their rows as
// stored, top row first.
struct PSDFile {
    uint32_t Width = 0;
    uint32_t Height = 0;
    uint16_t Depth = 8;
    uint16_t Mode = psdRGB;
    uint16_t Compression = psdRaw;
    Bytes ColourData, Resources, Layers;
    std::vector<Bytes> Planes;
    // Any value from 0 up overrides the count, 0 included, which lets a test write a header that
    // disagrees with the data behind it.
    int16_t Channels = -1;  // the header's count when it is not the number of planes
    bool Large = false;     // the large document format (.psb)

    // Bitmap rows hold eight pixels a byte and are rounded up, so 11 pixels take (11 + 7) / 8 = 2
    // bytes. In the other modes a sample takes Depth / 8 bytes, so 5 pixels of 16 bits take 10.
    size_t RowBytes() const { return Mode == psdBitmap ? (Width + 7) / 8 : size_t(Width) * (Depth / 8); }

    Bytes Build() const {
        const uint16_t channels = Channels >= 0 ? uint16_t(Channels) : uint16_t(Planes.size());
        Bytes data;
        // Just this one value packs the rows. Any other compression number is written to the file
        // as it stands, with raw planes behind it.
        if (Compression == psdRunLength) {
            Bytes counts, rows;
            // The counts of all rows of all planes come first, plane by plane, and the packed rows
            // follow in the same order. That is why the two are gathered separately and joined at
            // the end.
            for (const Bytes& plane : Planes)
                for (uint32_t y = 0; y < Height; ++y) {
                    const Bytes packed =
                        EncodePackBits(Bytes(plane.begin() + y * RowBytes(), plane.begin() + (y + 1) * RowBytes()));
                    // The large format stores each row's packed length in four bytes instead of
                    // two.
                    const Bytes count = Large ? BE32(uint32_t(packed.size())) : BE16(uint32_t(packed.size()));
                    counts.insert(counts.end(), count.begin(), count.end());
                    rows.insert(rows.end(), packed.begin(), packed.end());
                }
            data = Concat({counts, rows});
        } else {
            for (const Bytes& plane : Planes) data.insert(data.end(), plane.begin(), plane.end());
        }
        // Height is written before width. The large format has version 2 and an eight-byte length
        // for the layer section, made here of four zero bytes ahead of the usual four; the lengths
        // of the colour data and the resources stay at four bytes in both.
        return Concat({{'8', 'B', 'P', 'S'},
                       BE16(Large ? 2 : 1),
                       Bytes(6, 0),
                       BE16(channels),
                       BE32(Height),
                       BE32(Width),
                       BE16(Depth),
                       BE16(Mode),
                       BE32(uint32_t(ColourData.size())),
                       ColourData,
                       BE32(uint32_t(Resources.size())),
                       Resources,
                       Large ? BE32(0) : Bytes{},
                       BE32(uint32_t(Layers.size())),
                       Layers,
                       BE16(Compression),
                       data});
    }
};

Bytes RandomBytes(size_t count, std::mt19937& rng) {
    // Appends runs of one to three equal bytes, so that run-length packing meets both runs and
    // literals. Evenly random bytes would give almost nothing but literals.
    Bytes bytes;
    while (bytes.size() < count) bytes.insert(bytes.end(), 1 + rng() % 3, uint8_t(rng()));
    // The last run may go up to two bytes past the count.
    bytes.resize(count);
    return bytes;
}

std::vector<Bytes> RandomPlanes(const PSDFile& file, int count, std::mt19937& rng) {
    std::vector<Bytes> planes;
    // Reads RowBytes() and Height, so width, height, mode and depth must already be set in the
    // file; with a zero size the planes come out empty.
    for (int c = 0; c < count; ++c) planes.push_back(RandomBytes(file.RowBytes() * file.Height, rng));
    return planes;
}

// The high byte of each pixel's sample in a plane: the first of its two stored bytes.
uint8_t Sample8(const PSDFile& file, int plane, size_t pixel) { return file.Planes[plane][pixel * (file.Depth / 8)]; }

// Blue, green, red of every pixel, top row first, from the stored planes.
Bytes ExpectedRGB(const PSDFile& file) {
    Bytes rows;
    // Planes are stored red, green, blue, hence the order 2, 1, 0. Planes after the third are
    // ignored, which is what the kinds with extra channels rely on.
    for (size_t p = 0; p < size_t(file.Width) * file.Height; ++p)
        rows.insert(rows.end(), {Sample8(file, 2, p), Sample8(file, 1, p), Sample8(file, 0, p)});
    return rows;
}

// Stored CMYK holds 255 - ink; each colour is 255 - (x - x*k/255 + k), clamped.
Bytes ExpectedCMYK(const PSDFile& file) {
    const bool wide = file.Depth == 16;
    // Gives ink as a signed 64-bit number over the full range of the depth, so the products and
    // differences below can neither wrap nor overflow.
    const auto ink = [&](int plane, size_t p) {
        const uint32_t stored =
            wide ? uint32_t(file.Planes[plane][2 * p]) << 8 | file.Planes[plane][2 * p + 1] : file.Planes[plane][p];
        return int64_t(wide ? 65535 : 255) - stored;
    };
    Bytes rows;
    for (size_t p = 0; p < size_t(file.Width) * file.Height; ++p) {
        const int64_t k = ink(3, p);
        const auto colour = [&](int plane) {
            const int64_t x = ink(plane, p);
            // For 8 bits with stored values 155 and 204, x is 100 and k is 51: q = 100 * 51 / 255
            // = 20, and the colour is 255 - (100 - 20 + 51) = 124.
            const int64_t q = std::llround(double(x) * k / (wide ? 65535.0 : 255.0));
            // With 16 bits the sum is formed at full precision and cut to its high byte
            // afterwards, so the low bytes of the samples can affect the result. Taking the high
            // bytes first, as Sample8 does, could differ by one.
            const int64_t value = 255 - (wide ? (x - q + k) >> 8 : x - q + k);
            return uint8_t(std::clamp<int64_t>(value, 0, 255));
        };
        rows.insert(rows.end(), {colour(2), colour(1), colour(0)});
    }
    return rows;
}

// Also through a stream that lends nothing, as a file does, with planes small and larger
// than what the reader reads ahead of each plane at once.
TEST(PSDGraphic, ColourModesRawAndRunLength) {
    // A fixed seed keeps the picture the same from run to run, so a failure can be repeated.
    std::mt19937 rng(11);
    const struct {
        uint16_t mode, depth;
        int planes;  // stored, extra ones included
        Bytes (*expected)(const PSDFile&);
    } kinds[] = {
        {psdRGB, 8, 3, ExpectedRGB},   {psdRGB, 16, 3, ExpectedRGB},  {psdRGB, 8, 4, ExpectedRGB},
        {psdRGB, 16, 5, ExpectedRGB},  {psdCMYK, 8, 4, ExpectedCMYK}, {psdCMYK, 16, 4, ExpectedCMYK},
        {psdCMYK, 8, 5, ExpectedCMYK},
    };
    // At 8 bits a plane is 15 bytes in the first size and 340170 in the second.
    const struct { uint32_t width, height; } sizes[] = {{5, 3}, {2001, 170}};
    for (const auto& size : sizes)
        for (const auto& kind : kinds)
            for (uint16_t compression : {psdRaw, psdRunLength}) {
                PSDFile file;
                file.Width = size.width;
                file.Height = size.height;
                file.Mode = kind.mode;
                file.Depth = kind.depth;
                file.Compression = compression;
                file.Planes = RandomPlanes(file, kind.planes, rng);
                SCOPED_TRACE(testing::Message()
                             << size.width << " x " << size.height << ", mode " << kind.mode << ", " << kind.depth
                             << " bits, " << kind.planes << " planes, compression " << compression);
                const Bytes expected = kind.expected(file);
                for (const TPSDGraphic& graphic : LoadLentAndCopied<TPSDGraphic>(file.Build())) {
                    // Stops the test on a wrong format, since the row bytes compared below have
                    // meaning only at three bytes a pixel.
                    ASSERT_EQ(graphic.PixelFormat(), TPixelFormat::pf24bit);
                    EXPECT_EQ(graphic.Width(), int(size.width));
                    EXPECT_EQ(graphic.Height(), int(size.height));
                    EXPECT_TRUE(AllRows(graphic) == expected);
                }
            }
}

TEST(PSDGraphic, LabTakesAAndBAroundTheirMiddle) {
    // White, black, a neutral and a saturated red, stored with a and b offset by 128;
    // the conversion takes L and signed a and b.
    const Bytes l = {255, 0, 128, 128}, a = {128, 128, 128, 255}, b = {128, 128, 128, 128};
    // Subtracting 128 turns the stored a and b into signed bytes: 128 becomes 0, and the red's 255
    // becomes 127.
    Bytes signedLab;
    for (size_t i = 0; i < l.size(); ++i)
        signedLab.insert(signedLab.end(), {l[i], uint8_t(a[i] - 128), uint8_t(b[i] - 128)});
    Bytes expected(signedLab.size());
    // The expected colours come from the conversion function itself, so this test checks how the
    // planes are handed to it, not its arithmetic. The last argument is the length in bytes, 12
    // for the four pixels.
    LabToBGR(signedLab.data(), expected.data(), 8, uint32_t(signedLab.size()));
    // Makes 16-bit samples, so 128 is stored as 0x80 0x9C. A reader that took the bytes in the
    // wrong order would get 0x9C for each sample.
    const auto widen = [](const Bytes& plane) {
        Bytes wide;
        for (uint8_t v : plane) wide.insert(wide.end(), {v, 0x9C});  // the low byte does not count
        return wide;
    };
    for (uint16_t depth : {8, 16})
        for (uint16_t compression : {psdRaw, psdRunLength}) {
            PSDFile file;
            file.Width = 2;
            file.Height = 2;
            file.Mode = psdLab;
            file.Depth = depth;
            file.Compression = compression;
            file.Planes = depth == 8 ? std::vector<Bytes>{l, a, b} : std::vector<Bytes>{widen(l), widen(a), widen(b)};
            const TPSDGraphic graphic = LoadBytes<TPSDGraphic>(file.Build());
            EXPECT_EQ(AllRows(graphic), expected) << depth << " bits, compression " << compression;
        }
}

// Lent bytes are read in groups of rows on several threads, those of a stream that lends
// nothing in one pass: pictures of many groups, the last one partial, come out the same.
TEST(PSDGraphic, RowsReadInPartsMatchOnePass) {
    std::mt19937 rng(13);
    // Each some mebibytes of picture, for parts are about one.
    const struct {
        // The pictures hold about 3 to 4 million bytes each. The bitmap is 30001 pixels wide,
        // giving rows of 3751 bytes whose last byte carries a single pixel.
        uint16_t mode, depth;
        int planes;
        uint32_t width, height;
    } kinds[] = {{psdLab, 8, 3, 3001, 400},
                 {psdLab, 16, 4, 3001, 400},
                 {psdCMYK, 8, 4, 3001, 400},
                 {psdGreyscale, 16, 1, 3001, 1000},
                 {psdBitmap, 1, 1, 30001, 1000}};
    for (const auto& kind : kinds)
        for (uint16_t compression : {psdRaw, psdRunLength}) {
            PSDFile file;
            file.Width = kind.width;
            file.Height = kind.height;
            file.Mode = kind.mode;
            file.Depth = kind.depth;
            file.Compression = compression;
            file.Planes = RandomPlanes(file, kind.planes, rng);
            SCOPED_TRACE(testing::Message()
                         << "mode " << kind.mode << ", " << kind.depth << " bits, compression " << compression);
            const std::vector<TPSDGraphic> loaded = LoadLentAndCopied<TPSDGraphic>(file.Build());
            // Comparing the two loads with each other would also pass if both were empty, so the
            // height is tied to the document first.
            EXPECT_EQ(loaded[0].Height(), int(file.Height));
            // This shows only that the two ways of reading agree. Whether the colours are right is
            // left to the tests that compute them from the planes.
            EXPECT_TRUE(AllRows(loaded[0]) == AllRows(loaded[1]));
        }
}

TEST(PSDGraphic, SinglePlaneModesAndTheirPalettes) {
    std::mt19937 rng(12);
    // The table holds 256 reds, then the greens, then the blues, so entry 2 takes bytes 2, 258 and
    // 514. Random contents make a mix-up of the three parts visible.
    Bytes table(PSDColourTableSize);
    for (uint8_t& v : table) v = uint8_t(rng());
    const auto grey = [](int i) { return TPaletteEntry{uint8_t(i), uint8_t(i), uint8_t(i), 0}; };
    const struct {
        uint16_t mode, depth;
        TPixelFormat format;
        int planes;
        // The duotone kinds carry 40 bytes here and still expect the grey palette: that data is to
        // be passed over, not read as colours.
        Bytes colourData;
        // A std::function and not a plain pointer, because the indexed kind's lambda captures the
        // table by reference.
        std::function<TPaletteEntry(int)> entry;
        int entries;
    } kinds[] = {
        {psdBitmap,
         1,
         TPixelFormat::pf1bit,
         1,
         {},
         [](int i) {
             // A clear bit is white and a set bit black. The stored bits are expected unchanged,
             // so the palette alone carries this meaning.
             return i == 0 ? TPaletteEntry{255, 255, 255, 0} : TPaletteEntry{};
         },
         2},
        {psdGreyscale, 8, TPixelFormat::pf8bit, 1, {}, grey, 256},
        {psdGreyscale, 8, TPixelFormat::pf8bit, 2, {}, grey, 256},  // with alpha
        {psdGreyscale, 16, TPixelFormat::pf8bit, 1, {}, grey, 256},
        {psdDuotone, 8, TPixelFormat::pf8bit, 1, Bytes(40, 0xD0), grey, 256},
        {psdDuotone, 16, TPixelFormat::pf8bit, 2, Bytes(40, 0xD0), grey, 256},
        {psdMultichannel, 8, TPixelFormat::pf8bit, 3, {}, grey, 256},
        {psdMultichannel, 16, TPixelFormat::pf8bit, 2, {}, grey, 256},
        {psdIndexed, 8, TPixelFormat::pf8bit, 1, table,
         [&](int i) {
             return TPaletteEntry{table[i], table[256 + i], table[512 + i], 0};
         },
         256},
    };
    for (const auto& kind : kinds)
        for (uint16_t compression : {psdRaw, psdRunLength}) {
            PSDFile file;
            file.Width = 11;  // bitmap rows take two bytes, the last one partly
            file.Height = 3;
            file.Mode = kind.mode;
            file.Depth = kind.depth;
            file.Compression = compression;
            file.ColourData = kind.colourData;
            file.Planes = RandomPlanes(file, kind.planes, rng);
            const std::string what = "mode " + std::to_string(kind.mode) + ", " + std::to_string(kind.depth) +
                                     " bits, " + std::to_string(kind.planes) + " planes, compression " +
                                     std::to_string(compression);
            const TPSDGraphic graphic = LoadBytes<TPSDGraphic>(file.Build());
            ASSERT_EQ(graphic.PixelFormat(), kind.format) << what;
            Bytes firstPlane;  // 8 bits of each sample
            // Bitmap data is compared byte by byte, not through Sample8, whose Depth / 8 would be
            // 0 for one bit and would give the first byte for every position.
            for (size_t p = 0; p < file.Planes[0].size() / (kind.depth == 16 ? 2 : 1); ++p)
                firstPlane.push_back(kind.depth == 16 ? Sample8(file, 0, p) : file.Planes[0][p]);
            // Only the first plane counts, even where further ones are stored. For the bitmap the
            // five spare bits that end each row are random too and have to come through as stored.
            EXPECT_EQ(AllRows(graphic), firstPlane) << what;
            // Stops here on a wrong count, before the loop indexes that many entries.
            ASSERT_EQ(graphic.PaletteEntries(), kind.entries) << what;
            for (int i = 0; i < kind.entries; ++i)
                ASSERT_EQ(graphic.Palette()->Entries()[i], kind.entry(i)) << what << ", entry " << i;
        }
}

TEST(PSDGraphic, SectionsArePassedByTheirLengthsAndOtherCompressionsReadRaw) {
    std::mt19937 rng(13);
    // Build() packs nothing for these values, so the planes are raw behind a compression word of 2
    // or 3, and the reader has to take them so.
    for (uint16_t compression : {2, 3})
        for (size_t sectionBytes : {size_t{0}, size_t{5000}}) {
            PSDFile file;
            file.Width = 4;
            file.Height = 2;
            file.Compression = compression;
            // In the larger round this is 2500 bytes, more than a colour table may hold. The
            // document is RGB, so the length is skipped over and not rejected.
            file.ColourData = RandomBytes(sectionBytes / 2, rng);
            // Random bytes do not form proper resource records, and the picture must load all the
            // same.
            file.Resources = RandomBytes(sectionBytes, rng);
            // The length is odd, 3 or 5003, and no padding byte follows it. A reader that rounded
            // it up would start the compression word one byte late.
            file.Layers = RandomBytes(sectionBytes + 3, rng);
            file.Planes = RandomPlanes(file, 3, rng);
            EXPECT_EQ(AllRows(LoadBytes<TPSDGraphic>(file.Build())), ExpectedRGB(file))
                << compression << ", " << sectionBytes;
        }
}

TEST(PSDGraphic, ShortColourTableKeepsTheRestFromTheLastLoad) {
    PSDFile full;
    full.Width = 1;
    full.Height = 1;
    full.Mode = psdIndexed;
    full.ColourData = Bytes(PSDColourTableSize, 0x40);
    full.Planes = {{0}};
    PSDFile shortTable = full;
    // Three bytes reach just the red parts of entries 0 to 2; the green and blue parts and the
    // entries from 3 on are absent.
    shortTable.ColourData = {1, 2, 3};

    // One object takes both loads, the full table first, since what the second leaves out is
    // expected to remain from the first.
    TPSDGraphic graphic;
    for (const PSDFile* file : {&full, &shortTable}) {
        TMemoryStream stream(file->Build());
        graphic.LoadFromStream(stream);
    }
    const auto entries = graphic.Palette()->Entries();
    EXPECT_EQ(entries[0], (TPaletteEntry{1, 0x40, 0x40, 0}));
    EXPECT_EQ(entries[2], (TPaletteEntry{3, 0x40, 0x40, 0}));
    // The first entry that the short table does not touch at all.
    EXPECT_EQ(entries[3], (TPaletteEntry{0x40, 0x40, 0x40, 0}));
}

TEST(PSDGraphic, OtherModesGiveAnUnpaintedPictureOfTheDocumentsSize) {
    PSDFile file;
    file.Width = 3;
    file.Height = 2;
    file.Mode = 5;  // no Photoshop mode
    file.Planes = {Bytes(6, 0x77), Bytes(6, 0x66)};
    const TPSDGraphic graphic = LoadBytes<TPSDGraphic>(file.Build());
    EXPECT_EQ(graphic.Width(), 3);
    EXPECT_EQ(graphic.Height(), 2);
    // The zeros are sized from the picture itself, so this line checks the contents only; the size
    // is covered by the two checks above.
    EXPECT_EQ(AllRows(graphic), Bytes(AllRows(graphic).size(), 0));
}

TEST(PSDGraphic, WrongSignatureLeavesThePictureAsItWas) {
    PSDFile file;
    file.Width = 2;
    file.Height = 1;
    file.Planes = {{1, 2}, {3, 4}, {5, 6}};
    Bytes bytes = file.Build();
    TPSDGraphic graphic;
    TMemoryStream good(bytes);
    graphic.LoadFromStream(good);
    // Taken before the failing load, to compare with afterwards.
    const Bytes before = AllRows(graphic);

    // Turns the signature into 8BP7 and leaves the rest valid, so the signature is the one thing
    // that can make the load fail.
    bytes[3] = '7';
    TMemoryStream bad(bytes);
    try {
        graphic.LoadFromStream(bad);
        FAIL() << "loaded a file without the signature";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), NotPSD);
    }
    // The reader has to check the signature before it changes format, size or pixels.
    EXPECT_EQ(graphic.PixelFormat(), TPixelFormat::pf24bit);
    EXPECT_EQ(AllRows(graphic), before);
}

TEST(PSDGraphic, MalformedDocumentsFail) {
    PSDFile rgb;
    rgb.Width = 3;
    rgb.Height = 2;
    rgb.Planes = std::vector<Bytes>(3, Bytes(6, 9));
    const Bytes good = rgb.Build();
    PSDFile packed = rgb;
    packed.Compression = psdRunLength;
    const Bytes packedGood = packed.Build();

    // Each change is applied to a fresh copy of the valid document, so the cases do not affect
    // each other.
    const auto with = [&](auto change) {
        PSDFile file = rgb;
        change(file);
        return file.Build();
    };
    // The header is 26 bytes long, so the 20 kept in the first case end halfway through the width.
    // Where a case alters Channels alone, the three planes stay in the file, and the error has to
    // come from the header's count.
    const struct {
        const char* name;
        Bytes file;
        std::string message;
    } cases[] = {
        {"header cut short", Bytes(good.begin(), good.begin() + 20), ReadError},
        {"no columns", with([](PSDFile& f) { f.Width = 0; }), "Photoshop: image has no rows, columns or channels."},
        {"no rows", with([](PSDFile& f) { f.Height = 0; }), "Photoshop: image has no rows, columns or channels."},
        {"no channels", with([](PSDFile& f) { f.Channels = 0; }), "Photoshop: image has no rows, columns or channels."},
        {"RGB with two channels", with([](PSDFile& f) { f.Channels = 2; }),
         "Photoshop: too few channels for the colour mode."},
        {"CMYK with three channels", with([](PSDFile& f) { f.Mode = psdCMYK; }),
         "Photoshop: too few channels for the colour mode."},
        {"colour table of 769 bytes", with([](PSDFile& f) {
             f.Mode = psdIndexed;
             // One byte more than the largest table allowed.
             f.ColourData = Bytes(769, 0);
         }),
         "Photoshop: colour table larger than 768 bytes."},
        {"16-bit indexed", with([](PSDFile& f) {
             f.Mode = psdIndexed;
             f.Depth = 16;
         }),
         "Photoshop: unsupported bits per sample for the colour mode."},
        {"4-bit RGB", with([](PSDFile& f) { f.Depth = 4; }),
         "Photoshop: unsupported bits per sample for the colour mode."},
        {"raw planes cut short", Bytes(good.begin(), good.end() - 1), ReadError},
        {"packed rows cut short", Bytes(packedGood.begin(), packedGood.end() - 1), ReadError},
        {"huge picture, no data", with([](PSDFile& f) {
             f.Width = f.Height = 10000;  // within the size cap, so only the missing data stops it
             f.Planes.clear();
             // Needed because Planes is now empty: a derived count would be 0, and the case would
             // end in the message about missing channels.
             f.Channels = 3;
         }),
         ReadError},
        {"huge picture, no count table", with([](PSDFile& f) {
             // The expected error is the stream's, not one about size. The count table, 3 *
             // 1048576 counts of two bytes, therefore has to be found missing before the size of
             // the picture is objected to.
             f.Width = f.Height = 1 << 20;
             f.Planes.clear();
             f.Channels = 3;
             f.Compression = psdRunLength;
         }),
         ReadError},
    };
    for (const auto& c : cases) EXPECT_EQ(LoadError<TPSDGraphic>(c.file), c.message) << c.name;
}

TEST(PSDGraphic, PackedRowsThatOverflowStayInsideTheirRows) {
    // Greyscale, 3 pixels a row: the first row's run asks for 128 bytes, the second
    // row's literal for 5; each row keeps its own 3.
    PSDFile file;
    file.Width = 3;
    file.Height = 2;
    file.Mode = psdGreyscale;
    file.Compression = psdRunLength;
    file.Channels = 1;
    // Without planes Build() ends at the compression word, so the counts and rows can be appended
    // by hand.
    Bytes bytes = file.Build();
    // The counts 2 and 6 are the true packed lengths, so the rows are too long only once unpacked.
    // Header -127 repeats 0x21 for 1 + 127 = 128 bytes, and header 4 copies 5.
    bytes = Concat({bytes, BE16(2), BE16(6), {uint8_t(-127), 0x21}, {4, 1, 2, 3, 4, 5}});
    EXPECT_EQ(AllRows(LoadBytes<TPSDGraphic>(bytes)), Bytes({0x21, 0x21, 0x21, 1, 2, 3}));
}

TEST(PSDGraphic, ChannelsBeyondTheUsedOnesCostNothing) {
    // 1048576 x 1 RGB of 1100 channels, run-length: all the planes together would hold
    // more than the picture cap, and the count table claims gigabytes of packed rows for
    // the channels after the third, which the file does not hold. The picture needs
    // only its first three planes.
    constexpr uint32_t Width = 1 << 20;
    constexpr uint16_t Channels = 1100;
    // Guards the test's premise: should the cap be raised above 1100 * 1048576 bytes, the numbers
    // here need to grow with it.
    ASSERT_GT(int64_t{Channels} * Width, MaxBitmapBytes);
    PSDFile file;
    file.Width = Width;
    file.Height = 1;
    file.Compression = psdRunLength;
    file.Channels = Channels;
    std::vector<Bytes> rows;
    Bytes counts, packed;
    for (int c = 0; c < 3; ++c) {
        Bytes row(Width, uint8_t(40 * c + 10));
        // Gives each row two runs of different values, so a shift of position shows. The 300 bytes
        // pack to three pairs and the remaining 1048276 to 8190, together 16386 bytes, which fits
        // a two-byte count.
        std::fill_n(row.begin(), 300, uint8_t(c));
        const Bytes packedRow = EncodePackBits(row);
        counts = Concat({counts, BE16(uint32_t(packedRow.size()))});
        packed = Concat({packed, packedRow});
        rows.push_back(std::move(row));
    }
    for (int c = 3; c < Channels; ++c) counts = Concat({counts, BE16(0xFFFF)});
    // The file has no planes yet, so Build() stops after the compression word, and the counts and
    // the three packed rows follow directly.
    const TPSDGraphic graphic = LoadBytes<TPSDGraphic>(Concat({file.Build(), counts, packed}));
    // Set only after the bytes are built, for ExpectedRGB to read; set earlier, the planes would
    // also have been written by Build().
    file.Planes = rows;
    EXPECT_TRUE(AllRows(graphic) == ExpectedRGB(file));
}

// 32-bit float samples, big-endian.
Bytes Floats(std::initializer_list<float> values) {
    Bytes bytes;
    for (float v : values) {
        // Takes the bit pattern of the float, not its value: 0.5 is 0x3F000000 and is stored as 3F
        // 00 00 00.
        const Bytes b = BE32(std::bit_cast<uint32_t>(v));
        bytes.insert(bytes.end(), b.begin(), b.end());
    }
    return bytes;
}

TEST(PSDGraphic, FloatSamplesAreClampedToOneAndScaled) {
    for (bool large : {false, true})
        for (uint16_t compression : {psdRaw, psdRunLength}) {
            SCOPED_TRACE(std::to_string(compression) + (large ? " psb" : " psd"));
            PSDFile rgb;
            rgb.Width = 2;
            rgb.Height = 1;
            rgb.Depth = 32;
            rgb.Compression = compression;
            rgb.Large = large;
            rgb.Planes = {Floats({0.5F, 2.0F}), Floats({-1.0F, std::numeric_limits<float>::quiet_NaN()}),
                          Floats({10.0F / 255, 1.0F})};
            // Red 0.5 gives 127.5, rounded to 128, and 2.0 is held at 255. Green -1.0 gives 0, and
            // so does the NaN, which a clamp built on comparisons alone might let through. Blue
            // 10/255 comes back as 10.
            EXPECT_EQ(BitmapToRGB(LoadBytes<TPSDGraphic>(rgb.Build())), (Bytes{128, 0, 10, 255, 0, 255}));
            PSDFile grey = rgb;
            grey.Mode = psdGreyscale;
            grey.Planes = {Floats({0.2F, 0.6F})};
            const TPSDGraphic graphic = LoadBytes<TPSDGraphic>(grey.Build());
            EXPECT_EQ(graphic.PixelFormat(), TPixelFormat::pf8bit);
            // 0.2 * 255 = 51 and 0.6 * 255 = 153, each given three times because the grey palette
            // is expanded to RGB.
            EXPECT_EQ(BitmapToRGB(graphic), (Bytes{51, 51, 51, 153, 153, 153}));
        }
}

TEST(PSDGraphic, LargeDocumentsReadAsTheOthers) {
    std::mt19937 rng(7);
    for (uint16_t compression : {psdRaw, psdRunLength}) {
        PSDFile file;
        file.Width = 37;
        file.Height = 5;
        file.Depth = 16;
        file.Compression = compression;
        // Without layer data the longer length field would be hard to tell from zeros. With nine
        // bytes, a reader taking just four bytes of it would see a length of 0 and go astray.
        file.Layers = Bytes(9, 1);
        file.Planes = RandomPlanes(file, 3, rng);
        const Bytes small = BitmapToRGB(LoadBytes<TPSDGraphic>(file.Build()));
        // The same planes are written again in the other layout, so any difference in the pixels
        // comes from the format's wider fields.
        file.Large = true;
        EXPECT_EQ(BitmapToRGB(LoadBytes<TPSDGraphic>(file.Build())), small) << compression;
    }
}

TEST(PSDGraphic, TheICCProfileResourceGoesIntoTheMetadata) {
    // A resource with an odd name and odd data before the profile; a second load keeps
    // nothing of the first.
    const Bytes profile{'i', 'c', 'c', 1, 2};
    PSDFile file;
    file.Width = 1;
    file.Height = 1;
    file.Planes = {{1}, {2}, {3}};
    // Each record is a signature, a number, a name with its length byte, a data length and the
    // data. The first states 3 bytes but stores 4, as odd data is padded; a reader that missed the
    // padding would look for the next signature one byte early. The profile's 5 bytes are padded
    // likewise, and its padding must not end up in the result.
    file.Resources = Concat({{'8', 'B', 'I', 'M'}, BE16(1005), {1, 'n'}, BE32(3), {7, 7, 7, 0}, {'8', 'B', 'I', 'M'},
                             BE16(1039), {0, 0}, BE32(uint32_t(profile.size())), profile, {0}});
    TPSDGraphic graphic;
    // Loads into the one shared graphic, so that anything left over from an earlier load would
    // show, and returns a copy of the metadata.
    const auto load = [&](const Bytes& bytes) {
        TMemoryStream stream(bytes);
        graphic.LoadFromStream(stream);
        return graphic.Metadata();
    };
    EXPECT_EQ(load(file.Build()).IccProfile, profile);
    file.Resources.clear();
    EXPECT_TRUE(load(file.Build()).IccProfile.empty());
    // ImageMagick's document: Pillow reads the same 6922-byte sRGB profile.
    const TPictureMetadata written = load(ReadFileBytes(CorpusPath("psd/rgb_icc.psd")));
    // Has to hold before the next line reads bytes 36 to 39, where an ICC profile header keeps its
    // signature.
    ASSERT_EQ(written.IccProfile.size(), 6922U);
    EXPECT_EQ(std::string(written.IccProfile.begin() + 36, written.IccProfile.begin() + 40), "acsp");
}

TEST(PSDGraphic, SamplePicturesMatchTheirReferences) {
    // These files do not come from Build(), so a misreading of the format shared by Build() and
    // the reader can show up here.
    for (const char* name : {"psd/hopper.psd", "psd/rgba.psd", "psd/rgb.psb"})
        ExpectMatchesReference<TPSDGraphic>(name);
}

TEST(PSDGraphic, EveryPrefixOfTheSamplesLoadsOrFails) {
    for (const char* name : {"psd/hopper.psd", "psd/rgba.psd", "psd/hopper_lab.psd"})
        ExpectEveryPrefixLoadsOrFails<TPSDGraphic>(name, 97);
}

}  // namespace
