/*
 * Checks a Targa run-length codec and the picture class built on it, from single packets up to
 * whole files. Small helpers build pixel data, packets and file bytes by hand, so the expected
 * values do not come from the code under test unless a test is about a round trip. The codec tests
 * work on plain byte buffers and compare both the output and the number of source bytes used. The
 * picture tests go through a memory stream: a file is put together, loaded and compared row by row
 * from the top, or a picture is saved and its bytes are examined and loaded again. The last tests
 * read sample files and compare them with stored reference pixels.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "ByteOrder.h"
#include "Classes.h"
#include "CorpusReference.h"
#include "Exception.h"
#include "PictureFormats.h"
#include "ReaderTestSupport.h"
#include "TargaCodec.h"
#include "TargaGraphic.h"

namespace {

Bytes Repeat(const Bytes& pixel, int times) {
    Bytes all;
    for (int i = 0; i < times; ++i) all.insert(all.end(), pixel.begin(), pixel.end());
    return all;
}

// Packets as the format defines them: count - 1 in the low seven bits, top bit for a run.
Bytes RunPacket(int count, const Bytes& pixel) { return Concat({{static_cast<uint8_t>(0x80 | (count - 1))}, pixel}); }
// Takes 1 to 128 pixels. With 129 the count byte would be 0x80, which reads as a run of one, and
// an empty list would wrap round to 0xFF, a run of 128. Six bytes at 3 bytes per pixel give 6 / 3
// - 1 = 1, a raw packet of two.
Bytes RawPacket(const Bytes& pixels, int pixelBytes) {
    return Concat({{static_cast<uint8_t>(pixels.size() / pixelBytes - 1)}, pixels});
}

// Pixels drawn from a small alphabet with runs of up to 200, so rows mix raw and run packets.
Bytes PixelsWithRuns(int count, int pixelBytes, std::mt19937& rng) {
    // The caller passes the generator by reference, so successive calls continue one sequence and
    // a fixed seed makes the whole test repeatable.
    Bytes pixels;
    const size_t size = static_cast<size_t>(count) * pixelBytes;
    while (pixels.size() < size) {
        Bytes pixel(pixelBytes);
        // Three values per byte make equal neighbours turn up by chance as well, so short runs
        // occur beside the deliberate long ones.
        for (uint8_t& b : pixel) b = static_cast<uint8_t>(rng() % 3);
        // About one draw in four becomes a run of 1 to 200 pixels. Lengths above 128 matter
        // because they need more than one packet.
        const int times = rng() % 4 == 0 ? 1 + static_cast<int>(rng() % 200) : 1;
        const Bytes run = Repeat(pixel, times);
        pixels.insert(pixels.end(), run.begin(), run.end());
    }
    // The last run may overshoot, for instance a run of 200 when 5 pixels were still needed, so
    // the surplus is cut off to give exactly count pixels.
    pixels.resize(size);
    return pixels;
}

// A Targa file put together field by field.
struct TargaFile {
    // The defaults describe an uncompressed 24-bit picture, top row first and without a colour
    // map. A test then sets the size and the pixels plus whatever it is about.
    uint8_t ColorMapType = 0;
    uint8_t ImageType = ttTrueColor;
    uint16_t ColorMapLength = 0;
    uint8_t EntryBits = 24;
    uint16_t Width = 0;
    uint16_t Height = 0;
    uint8_t Depth = 24;
    uint8_t Descriptor = TargaTopFirst;
    // The length goes into a single header byte, so at most 255 characters can be described
    // correctly.
    std::string ID;
    Bytes ColorMap;
    Bytes Pixels;

    // Nothing is checked or derived here except the ID length. ColorMapLength and the size fields
    // are written as given, even when ColorMap or Pixels hold a different amount, which is how the
    // tests build files whose header and data disagree.
    Bytes Build() const {
        // Zero filling matters: bytes 3 and 4, the number of the first colour map entry, and bytes
        // 8 to 11 are not set below. A test that needs a different map start patches the built
        // bytes.
        Bytes header(TargaHeaderSize, 0);
        header[0] = static_cast<uint8_t>(ID.size());
        header[1] = ColorMapType;
        header[2] = ImageType;
        StoreLE16(&header[5], ColorMapLength);
        header[7] = EntryBits;
        StoreLE16(&header[12], Width);
        StoreLE16(&header[14], Height);
        header[16] = Depth;
        header[17] = Descriptor;
        // The order is part of the format. A reader finds the pixels by adding up the sizes of the
        // ID and the colour map in front of them, so a mistake in either size shows up as shifted
        // pixels.
        return Concat({header, Bytes(ID.begin(), ID.end()), ColorMap, Pixels});
    }
};

// Exceptions from loading pass through to the caller, which the tests of malformed files depend
// on. The stream is gone once this returns, so what the tests look at afterwards has to be held by
// the graphic itself.
TTargaGraphic Load(const Bytes& file) {
    TMemoryStream stream(file);
    TTargaGraphic graphic;
    graphic.LoadFromStream(stream);
    return graphic;
}

// The graphic is not const because saving can change it: a 1 or 4-bit picture is converted to 8
// bits when the question is answered with OK. The result is empty when the save wrote nothing.
Bytes Save(TTargaGraphic& graphic, bool compressed) {
    TMemoryStream stream;
    graphic.SaveTarga(stream, compressed);
    return stream.Bytes();
}

// The message for files whose header or uncompressed rows cannot be used. Packed data that stops
// too soon has a message of its own.
const std::string InvalidImage = "Targa: invalid image";

// ---- Run-length codec ----------------------------------------------------------

TEST(TargaCodec, EncodesRowsIntoPackets) {
    Bytes distinct130(130), runAt127(129);
    for (int i = 0; i < 130; ++i) distinct130[i] = static_cast<uint8_t>(i);
    // Indices 127 and 128 both hold 127, so the row is 127 different pixels and then a pair. The
    // encoder has to end the raw packet at 127 pixels, although 128 would fit, to leave the pair
    // whole for a run.
    for (int i = 0; i < 129; ++i) runAt127[i] = static_cast<uint8_t>(std::min(i, 127));
    const Bytes a{0xA1, 0xA2, 0xA3}, b{0xB1, 0xB2, 0xB3};
    // Packet bytes are spelled out where they are short. In the first case 0x82 is a run of three,
    // 0x01 a raw packet of two and 0x81 a run of two. The 200 equal pixels split into 128 (0x80 |
    // 127 = 0xFF) and 72 (0x80 | 71 = 0xC7).
    const struct {
        const char* name;
        Bytes row;
        int pixelBytes;
        Bytes packets;
    } cases[] = {
        {"run, raw, run", {5, 5, 5, 7, 8, 9, 9}, 1, {0x82, 0x05, 0x01, 0x07, 0x08, 0x81, 0x09}},
        {"200 equal pixels", Bytes(200, 0x42), 1, {0xFF, 0x42, 0xC7, 0x42}},
        {"three different", {0x0A, 0x0B, 0x0C}, 1, {0x02, 0x0A, 0x0B, 0x0C}},
        {"two different", {7, 8}, 1, {0x01, 0x07, 0x08}},
        {"one pixel", {0x33}, 1, {0x00, 0x33}},
        {"raw packets hold 128 pixels", distinct130, 1,
         Concat({RawPacket(Bytes(distinct130.begin(), distinct130.begin() + 128), 1),
                 RawPacket(Bytes(distinct130.begin() + 128, distinct130.end()), 1)})},
        {"128th pixel starts a run", runAt127, 1,
         Concat({RawPacket(Bytes(runAt127.begin(), runAt127.begin() + 127), 1), RunPacket(2, {127})})},
        {"24-bit pixels", Concat({a, a, b}), 3, Concat({RunPacket(2, a), RawPacket(b, 3)})},
        {"pixels differing in the last byte", {1, 2, 1, 3}, 2, RawPacket({1, 2, 1, 3}, 2)},
    };
    for (const auto& c : cases) {
        const int count = static_cast<int>(c.row.size()) / c.pixelBytes;
        // Twice the row is the room the encoder may need. One pixel of one byte reaches it
        // exactly, with a count byte and a value. The buffer is then cut to the written length, so
        // the comparison also covers the returned size.
        Bytes dest(2 * c.row.size());
        const size_t written = EncodeTargaRLE(c.row.data(), dest.data(), count, c.pixelBytes);
        dest.resize(written);
        EXPECT_EQ(dest, c.packets) << c.name;
    }
}

TEST(TargaCodec, EncodedRowsFitTwiceTheRowAndDecodeBack) {
    std::mt19937 rng(7);
    for (int pixelBytes = 1; pixelBytes <= 4; ++pixelBytes) {
        // The widths lie on both sides of the 128-pixel packet limit, and the larger ones need
        // several packets per row.
        for (int width : {1, 2, 3, 127, 128, 129, 300, 1000}) {
            // Random rows, and the two costliest shapes: all different, and x y y repeated.
            Bytes allDifferent, xyy;
            // The value of allDifferent wraps at 256, but neighbours still differ, and that is
            // what the encoder looks at. In xyy a lone pixel and a pair alternate: at one byte per
            // pixel, three bytes can become a raw packet of 2 bytes and a run of 2, so 4 in all.
            for (int i = 0; i < width; ++i) {
                allDifferent = Concat({allDifferent, Bytes(pixelBytes, static_cast<uint8_t>(i))});
                xyy = Concat({xyy, Bytes(pixelBytes, i % 3 == 0 ? 1 : 2)});
            }
            for (const Bytes& row : {PixelsWithRuns(width, pixelBytes, rng), allDifferent, xyy}) {
                SCOPED_TRACE(testing::Message() << pixelBytes << " bytes per pixel, width " << width);
                Bytes packed(2 * row.size());  // exactly the bound; ASan reports any overrun
                const size_t written = EncodeTargaRLE(row.data(), packed.data(), width, pixelBytes);
                ASSERT_LE(written, packed.size());
                Bytes decoded(row.size());
                // The decoder returns the number of source bytes it used, not the number it
                // produced, so a complete round trip gives back the encoder's written count. How
                // many pixels it decodes follows from the size of the destination.
                EXPECT_EQ(DecodeTargaRLE({packed.data(), written}, decoded, 8 * pixelBytes), written);
                EXPECT_EQ(decoded, row);
            }
        }
    }
}

TEST(TargaCodec, PixelComparisonHelpers) {
    const uint8_t bytes[] = {0x01, 0x02, 0x03, 0x04};
    // The first byte in memory becomes the most significant one, whatever the byte order of the
    // machine.
    EXPECT_EQ(PixelValue(bytes, 1), 0x01u);
    EXPECT_EQ(PixelValue(bytes, 3), 0x010203u);
    EXPECT_EQ(PixelValue(bytes, 4), 0x01020304u);

    // The diff column counts the leading pixels before the first equal pair, or the whole count
    // when there is no pair: 7 8 9 9 gives 2. The same column is the length of the run at the
    // start and is 1 when the second pixel differs. With 1 2 3 3 and a count of 2 the pair lies
    // outside the count and must not be seen.
    const struct {
        Bytes pixels;
        int pixelBytes;
        int count;
        int diff;
        int same;
    } cases[] = {
        {{5, 5, 5, 7}, 1, 4, 0, 3}, {{7, 8, 9, 9}, 1, 4, 2, 1}, {{0x0A, 0x0B, 0x0C}, 1, 3, 3, 1},
        {{7}, 1, 1, 1, 1},          {{7, 8}, 1, 2, 2, 1},       {{1, 2, 3, 3}, 1, 2, 2, 1},
        {{5, 5, 5, 5}, 1, 2, 0, 2}, {{1, 2, 1, 3}, 2, 2, 2, 1}, {{1, 2, 1, 2, 1, 3}, 2, 3, 0, 2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CountDiffPixels(c.pixels.data(), c.pixelBytes, c.count), c.diff);
        EXPECT_EQ(CountSamePixels(c.pixels.data(), c.pixelBytes, c.count), c.same);
    }
}

TEST(TargaCodec, DecodesRunAndRawPacketsOfEveryDepth) {
    const Bytes packets{0x82, 0x05, 0x01, 0x07, 0x08, 0x81, 0x09};
    Bytes row(7);
    EXPECT_EQ(DecodeTargaRLE(packets, row, 8), packets.size());
    EXPECT_EQ(row, Bytes({5, 5, 5, 7, 8, 9, 9}));

    // Depth 15 takes two bytes like 16, so the byte count has to be rounded up and is listed here
    // instead of computed.
    const std::pair<int, int> depths[] = {{8, 1}, {15, 2}, {16, 2}, {24, 3}, {32, 4}};
    const Bytes pixel{0x11, 0x22, 0x33, 0x44};
    for (const auto& [bits, pixelBytes] : depths) {
        const Bytes a(pixel.begin(), pixel.begin() + pixelBytes);
        // The two raw pixels are equal on purpose: the packet header decides how data is read, not
        // the values. With the run of three they fill the destination of five pixels.
        const Bytes raw = Repeat({0x99}, 2 * pixelBytes);
        const Bytes source = Concat({RunPacket(3, a), RawPacket(raw, pixelBytes)});
        Bytes dest(5 * pixelBytes);
        EXPECT_EQ(DecodeTargaRLE(source, dest, bits), source.size()) << bits;
        EXPECT_EQ(dest, Concat({Repeat(a, 3), raw})) << bits;
    }
}

TEST(TargaCodec, UnknownDepthsDecodeNothing) {
    const Bytes source{0x82, 0x05};
    for (int bits : {0, 1, 4, 12, 31, 33, 64}) {
        // The filler shows that an unknown depth leaves the destination alone. That differs from a
        // short source, where the remainder is overwritten with zeros.
        Bytes dest(6, 0xEE);
        EXPECT_EQ(DecodeTargaRLE(source, dest, bits), 0u) << bits;
        EXPECT_EQ(dest, Bytes(6, 0xEE)) << bits;
    }
}

TEST(TargaCodec, ShortSourceLeavesTheRestZero) {
    // A source that ends inside a packet is used up completely, and incomplete pixels are not
    // stored. In the half pixel case 0x01 promises two 16-bit pixels but three bytes follow: the
    // first pixel is stored, the odd byte is consumed and dropped, and 4 bytes are reported.
    const struct {
        const char* name;
        Bytes source;
        int bits;
        Bytes expected;
        size_t consumed;
    } cases[] = {
        {"fewer packets than pixels", {0x82, 0x05}, 8, {5, 5, 5, 0, 0, 0}, 2},
        {"raw packet cut short", {0x03, 0x01, 0x02}, 8, {1, 2, 0, 0, 0, 0}, 3},
        {"raw pixel cut in half", {0x01, 0x01, 0x02, 0x03}, 16, {1, 2, 0, 0, 0, 0}, 4},
        {"run value cut short", {0x81, 0x01, 0x02}, 24, {0, 0, 0, 0, 0, 0}, 3},
        {"no packets", {}, 8, {0, 0, 0, 0, 0, 0}, 0},
    };
    for (const auto& c : cases) {
        // Filled with a value other than zero, so that the zeros expected below must come from the
        // decoder.
        Bytes dest(6, 0xEE);
        EXPECT_EQ(DecodeTargaRLE(c.source, dest, c.bits), c.consumed) << c.name;
        EXPECT_EQ(dest, c.expected) << c.name;
    }
}

TEST(TargaCodec, PacketsPastTheEndAreDroppedWithoutCarry) {
    Bytes dest(2);
    // 0x84 is a run of five, but the destination holds two pixels. Without a carry the other three
    // are lost, and the packet still counts as fully used.
    EXPECT_EQ(DecodeTargaRLE(Bytes{0x84, 0x05, 0x01, 0x07, 0x08}, dest, 8), 2u);  // next packet starts at 2
    EXPECT_EQ(dest, Bytes({5, 5}));
    // The raw packet of four uses its count byte and its four values, 5 bytes, although two values
    // fit. The run behind it is not started, because the destination is already full.
    EXPECT_EQ(DecodeTargaRLE(Bytes{0x03, 1, 2, 3, 4, 0x80, 9}, dest, 8), 5u);  // raw values 3 and 4 skipped
    EXPECT_EQ(dest, Bytes({1, 2}));
    // A destination that is not a whole number of pixels gets whole pixels and zeros.
    Bytes uneven(5, 0xEE);
    EXPECT_EQ(DecodeTargaRLE(Bytes{0x81, 1, 2}, uneven, 16), 3u);
    EXPECT_EQ(uneven, Bytes({1, 2, 1, 2, 0}));
}

TEST(TargaCodec, CarryContinuesAPacketIntoTheNextDestination) {
    // A run of 5 and a raw packet of 3 over rows of 3 pixels: 5 5 5 | 5 5 1 | 2 3 (then nothing).
    const Bytes source{0x84, 0x05, 0x02, 1, 2, 3};
    // One carry serves all three calls and must live outside the loop, since it holds what is left
    // of a packet between rows.
    TTargaRLECarry carry;
    size_t at = 0;
    Bytes rows;
    // The first call stores three of the five run pixels. The second begins with the two left
    // over, then opens the raw packet and stores 1. The third stores 2 and 3 and, with the source
    // used up, fills the last pixel with zero.
    for (int i = 0; i < 3; ++i) {
        Bytes row(3, 0xEE);
        at += DecodeTargaRLE(std::span(source).subspan(at), row, 8, &carry);
        rows.insert(rows.end(), row.begin(), row.end());
    }
    EXPECT_EQ(rows, Bytes({5, 5, 5, 5, 5, 1, 2, 3, 0}));
    EXPECT_EQ(at, source.size());
}

// ---- Loading -----------------------------------------------------------------------

TEST(TargaGraphic, BottomFirstAndTopFirstFilesLoadTheSamePicture) {
    std::mt19937 rng(1);
    const int width = 3, height = 4, rowBytes = width * 3;
    const Bytes topFirst = PixelsWithRuns(width * height, 3, rng);
    Bytes bottomFirst;
    // Copies whole rows from the last to the first, keeping the pixel order inside each row. A
    // bottom-first file differs in the order of its rows and in nothing else.
    for (int y = height - 1; y >= 0; --y)
        bottomFirst.insert(bottomFirst.end(), topFirst.begin() + y * rowBytes, topFirst.begin() + (y + 1) * rowBytes);

    const std::pair<uint8_t, Bytes> files[] = {{TargaTopFirst, topFirst}, {0, bottomFirst}};
    for (const auto& [descriptor, stored] : files) {
        TargaFile file;
        file.Width = width;
        file.Height = height;
        file.Descriptor = descriptor;
        file.Pixels = stored;
        const TTargaGraphic graphic = Load(file.Build());
        EXPECT_EQ(graphic.PixelFormat(), TPixelFormat::pf24bit);
        EXPECT_EQ(graphic.Width(), width);
        EXPECT_EQ(graphic.Height(), height);
        EXPECT_EQ(AllRows(graphic), topFirst) << "descriptor " << int{descriptor};
    }
}

TEST(TargaGraphic, LoadsEveryPixelDepthUncompressedAndCompressed) {
    const struct {
        uint8_t depth;
        TPixelFormat format;
        int pixelBytes;
    } depths[] = {
        {8, TPixelFormat::pf8bit, 1},
        {24, TPixelFormat::pf24bit, 3},
        {32, TPixelFormat::pf32bit, 4},
    };
    std::mt19937 rng(2);
    const int width = 5, height = 3;
    for (const auto& d : depths) {
        const Bytes pixels = PixelsWithRuns(width * height, d.pixelBytes, rng);
        TargaFile file;
        file.Width = width;
        file.Height = height;
        file.Depth = d.depth;
        // The 8-bit case also uses the true colour type and has no colour map, so the expected
        // pixel format follows from the depth and not from the image type.
        file.ImageType = ttTrueColor;
        file.Pixels = pixels;
        TTargaGraphic graphic = Load(file.Build());
        EXPECT_EQ(graphic.PixelFormat(), d.format) << int{d.depth};
        EXPECT_EQ(AllRows(graphic), pixels) << int{d.depth};

        // The same rows as one raw packet each.
        file.ImageType = ttTrueColorRLE;
        // Each row has 5 pixels and so fits one raw packet. The second load assigns to the same
        // graphic and replaces the picture from the uncompressed file.
        file.Pixels.clear();
        const size_t rowBytes = static_cast<size_t>(width) * d.pixelBytes;
        for (int y = 0; y < height; ++y)
            file.Pixels = Concat(
                {file.Pixels,
                 RawPacket(Bytes(pixels.begin() + y * rowBytes, pixels.begin() + (y + 1) * rowBytes), d.pixelBytes)});
        graphic = Load(file.Build());
        EXPECT_EQ(graphic.PixelFormat(), d.format) << int{d.depth};
        EXPECT_EQ(AllRows(graphic), pixels) << int{d.depth} << " compressed";
    }
}

TEST(TargaGraphic, GreyscaleFilesGetTheGreyPalette) {
    TargaFile plain;
    plain.ImageType = ttGrey;
    plain.Depth = 8;
    plain.Width = 4;
    plain.Height = 1;
    plain.Pixels = {0, 100, 200, 255};

    // A colour map in a greyscale file is passed over, not used.
    TargaFile packed = plain;
    packed.ImageType = ttGreyRLE;
    packed.ColorMapType = TargaColorMapPresent;
    packed.ColorMapLength = 2;
    packed.EntryBits = 32;
    // Two entries of 32 bits make 8 bytes. If the loader did not step over them, it would take
    // 0x77 as the header of a raw packet of 120 pixels, and the row would come out wrong.
    packed.ColorMap = Bytes(8, 0x77);
    packed.Pixels = RawPacket(plain.Pixels, 1);

    for (const TargaFile& file : {plain, packed}) {
        const TTargaGraphic graphic = Load(file.Build());
        ASSERT_EQ(graphic.PaletteEntries(), 256);
        for (int i = 0; i < 256; ++i) {
            const auto u = static_cast<uint8_t>(i);
            ASSERT_EQ(graphic.Palette()->Entries()[i], (TPaletteEntry{u, u, u, 0})) << i;
        }
        EXPECT_EQ(AllRows(graphic), plain.Pixels);
        EXPECT_EQ(BitmapToRGB(graphic), Bytes({0, 0, 0, 100, 100, 100, 200, 200, 200, 255, 255, 255}));
    }
}

TEST(TargaGraphic, ColourMapEntriesOfEachSize) {
    // Entries are stored blue first, so 0x30 0x20 0x10 is red 0x10, green 0x20 and blue 0x30, and
    // the fourth byte of a 32-bit entry is not kept. Two-byte entries are low byte first: 0x63
    // 0x0C is 0x0C63, three fields of 3, each 25 after rounding. An entry size of 0 is read like
    // 15 bits.
    const struct {
        uint8_t entryBits;
        Bytes entries;
        std::vector<TPaletteEntry> palette;
    } cases[] = {
        {24, {0x30, 0x20, 0x10, 0x03, 0x02, 0x01}, {{0x10, 0x20, 0x30, 0}, {0x01, 0x02, 0x03, 0}}},
        {32, {0x30, 0x20, 0x10, 0xFF, 0x03, 0x02, 0x01, 0xFF}, {{0x10, 0x20, 0x30, 0}, {0x01, 0x02, 0x03, 0}}},
        // Five-bit colours reach 255 at full scale; 3 of 31 is 24.7 of 255.
        {16, {0xFF, 0x7F, 0x1F, 0x00}, {{255, 255, 255, 0}, {0, 0, 255, 0}}},
        {15, {0xFF, 0x7F, 0x63, 0x0C}, {{255, 255, 255, 0}, {25, 25, 25, 0}}},
        {0, {0x00, 0x7C, 0xE0, 0x03}, {{255, 0, 0, 0}, {0, 255, 0, 0}}},
    };
    for (const auto& c : cases) {
        TargaFile file;
        file.ColorMapType = TargaColorMapPresent;
        file.ImageType = ttColorMapped;
        file.ColorMapLength = 2;
        file.EntryBits = c.entryBits;
        file.ColorMap = c.entries;
        file.Depth = 8;
        file.Width = 2;
        file.Height = 1;
        // The pixels lie directly behind the map, so a wrong entry size would also spoil this row.
        // The order 1, 0 makes it differ from a row of zeros.
        file.Pixels = {1, 0};
        const TTargaGraphic graphic = Load(file.Build());
        const auto entries = graphic.Palette()->Entries();
        EXPECT_EQ(std::vector<TPaletteEntry>(entries.begin(), entries.end()), c.palette) << int{c.entryBits};
        EXPECT_EQ(AllRows(graphic), file.Pixels) << int{c.entryBits};
    }
}

TEST(TargaGraphic, ColourMapsPast256EntriesKeepTheFirst256) {
    TargaFile file;
    file.ColorMapType = TargaColorMapPresent;
    file.ImageType = ttColorMapped;
    file.ColorMapLength = 300;
    // Blue holds the low byte of the entry's number and green the high byte, so entries 256 and
    // above have green 1. Entry 255 must therefore show green 0. The 44 surplus entries, 132
    // bytes, still have to be passed over to reach the pixels.
    for (int i = 0; i < 300; ++i) file.ColorMap = Concat({file.ColorMap, {uint8_t(i), uint8_t(i >> 8), 0x55}});
    file.Depth = 8;
    file.Width = 3;
    file.Height = 1;
    file.Pixels = {0, 7, 255};
    const TTargaGraphic graphic = Load(file.Build());
    ASSERT_EQ(graphic.PaletteEntries(), 256);
    EXPECT_EQ(graphic.Palette()->Entries()[255], (TPaletteEntry{0x55, 0, 255, 0}));
    EXPECT_EQ(AllRows(graphic), file.Pixels);
}

TEST(TargaGraphic, ImageIDIsReadAndWrittenBack) {
    TargaFile file;
    // The explicit length of 7 is needed because the text contains a zero character, where the
    // plain literal constructor would stop. The field is counted, not terminated, so that
    // character must survive loading and saving.
    file.ID = std::string("scan\0 7", 7);
    file.Width = 1;
    file.Height = 1;
    file.Pixels = {1, 2, 3};
    TTargaGraphic graphic = Load(file.Build());
    EXPECT_EQ(graphic.ImageID, file.ID);

    const Bytes saved = Save(graphic, true);
    EXPECT_EQ(size_t{saved[0]}, file.ID.size());
    EXPECT_EQ(std::string(saved.begin() + TargaHeaderSize, saved.begin() + TargaHeaderSize + 7), file.ID);
    EXPECT_EQ(Load(saved).ImageID, file.ID);

    file.ID.clear();
    EXPECT_EQ(Load(file.Build()).ImageID, "");

    // The field holds at most 255 bytes; a longer text is cut there.
    graphic.ImageID = std::string(300, 'x');
    // The written length and the written text must be cut alike. A length of 300 reduced to one
    // byte would be 44, and the rest of the text would then be read as pixels.
    const TTargaGraphic reloaded = Load(Save(graphic, false));
    EXPECT_EQ(reloaded.ImageID, std::string(255, 'x'));
    EXPECT_EQ(AllRows(reloaded), file.Pixels);
}

TEST(TargaGraphic, OtherImageTypesReadNoPixels) {
    for (uint8_t type : {uint8_t{32}, uint8_t{33}, uint8_t{4}}) {
        TargaFile file;
        file.ImageType = type;
        file.ID = "id";
        file.ColorMapType = TargaColorMapPresent;
        file.ColorMapLength = 1;
        file.ColorMap = {1, 2, 3};
        file.Width = 6;
        file.Height = 4;
        file.Pixels = Bytes(100, 0xAB);
        const Bytes bytes = file.Build();
        TMemoryStream stream(bytes);
        TTargaGraphic graphic;
        graphic.LoadFromStream(stream);
        EXPECT_EQ(graphic.Width(), 6);
        EXPECT_EQ(graphic.Height(), 4);
        EXPECT_EQ(graphic.PaletteEntries(), 1);
        // The stream stops behind the two ID bytes and the single 3-byte map entry, so the 100
        // bytes of pixel data stay unread. The picture keeps its size and is filled with zeros.
        EXPECT_EQ(stream.Position(), TargaHeaderSize + 2 + 3) << int{type};
        EXPECT_EQ(AllRows(graphic), Bytes(6 * 4 * 3, 0)) << int{type};
    }
}

TEST(TargaGraphic, ColourMapStartNumbersTheFirstEntry) {
    // The map's entries are numbered from its start: pixel 5 is the map's first entry,
    // and the indices below the start show black.
    TargaFile file;
    file.ColorMapType = TargaColorMapPresent;
    file.ImageType = ttColorMapped;
    file.ColorMapLength = 2;
    file.ColorMap = {0x30, 0x20, 0x10, 0x03, 0x02, 0x01};
    file.Depth = 8;
    file.Width = 3;
    file.Height = 1;
    file.Pixels = {5, 6, 0};
    Bytes bytes = file.Build();
    // TargaFile has no field for the map's start, so the built header is patched. With a start of
    // 5 and two entries the palette needs 5 + 2 = 7 entries.
    StoreLE16(&bytes[3], 5);
    const TTargaGraphic graphic = Load(bytes);
    ASSERT_EQ(graphic.PaletteEntries(), 7);
    EXPECT_EQ(BitmapToRGB(graphic), Bytes({0x10, 0x20, 0x30, 0x01, 0x02, 0x03, 0, 0, 0}));
    EXPECT_EQ(AllRows(graphic), file.Pixels);

    // A start past the palette's 256 entries keeps no entry of the map.
    StoreLE16(&bytes[3], 300);
    EXPECT_EQ(Load(bytes).PaletteEntries(), 256);
}

TEST(TargaGraphic, FiveBitPixelsScaleToFullBytesAndTheirAttributeBitIsAlpha) {
    // Blue lowest; 31 is 255, 1 is 8.2 and 3 is 24.7 of 255; the top bit is alpha where
    // the descriptor counts one attribute bit.
    const Bytes stored = {0xFF, 0x7F, 0x21, 0x04, 0x63, 0x8C, 0x1F, 0x80};
    const Bytes rgb = {255, 255, 255, 8, 8, 8, 25, 25, 25, 0, 0, 255};
    const struct {
        uint8_t depth;
        uint8_t attributeBits;
        TPixelFormat format;
        Bytes alpha;  // empty: none
    } cases[] = {
        {15, 0, TPixelFormat::pf24bit, {}},
        {16, 0, TPixelFormat::pf24bit, {}},
        {16, 1, TPixelFormat::pf32bit, {0, 0, 255, 255}},
    };
    for (const auto& c : cases) {
        for (bool compressed : {false, true}) {
            SCOPED_TRACE(testing::Message() << int{c.depth} << " bits, " << int{c.attributeBits}
                                            << " attribute bits, compressed " << compressed);
            TargaFile file;
            file.Width = 4;
            file.Height = 1;
            file.Depth = c.depth;
            // The attribute bit count sits in the low bits of the descriptor, beside the flag for
            // the row order. With a count of 0 the top bit of a 16-bit pixel is ignored and the
            // picture loads as 24-bit.
            file.Descriptor = TargaTopFirst | c.attributeBits;
            file.ImageType = compressed ? ttTrueColorRLE : ttTrueColor;
            file.Pixels = compressed ? RawPacket(stored, 2) : stored;
            const TTargaGraphic graphic = Load(file.Build());
            EXPECT_EQ(graphic.PixelFormat(), c.format);
            EXPECT_EQ(BitmapToRGB(graphic), rgb);
            EXPECT_EQ(graphic.Metadata().HasAlpha, !c.alpha.empty());
            Bytes alpha;
            // Alpha is the fourth byte of each 32-bit pixel. For 24-bit pictures the list stays
            // empty, which matches the table's mark for none.
            if (c.format == TPixelFormat::pf32bit)
                for (int x = 0; x < 4; ++x) alpha.push_back(graphic.Row(0)[4 * x + 3]);
            EXPECT_EQ(alpha, c.alpha);
        }
    }
}

TEST(TargaGraphic, RightToLeftRowsAreTurnedRound) {
    // Two rows of three pixels. Turning a row round reverses the pixels but keeps the three bytes
    // of each in order, so 1 2 3, 4 5 6, 7 8 9 becomes 7 8 9, 4 5 6, 1 2 3. Without the top-first
    // flag the second stored row is also shown on top.
    const Bytes stored = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18};
    const struct {
        uint8_t descriptor;
        Bytes rows;  // as shown, top row first
    } cases[] = {
        {TargaTopFirst | TargaRightToLeft, {7, 8, 9, 4, 5, 6, 1, 2, 3, 16, 17, 18, 13, 14, 15, 10, 11, 12}},
        {TargaRightToLeft, {16, 17, 18, 13, 14, 15, 10, 11, 12, 7, 8, 9, 4, 5, 6, 1, 2, 3}},
    };
    for (const auto& c : cases) {
        for (bool compressed : {false, true}) {
            TargaFile file;
            file.Width = 3;
            file.Height = 2;
            file.Descriptor = c.descriptor;
            file.ImageType = compressed ? ttTrueColorRLE : ttTrueColor;
            file.Pixels = compressed ? Concat({RawPacket(Bytes(stored.begin(), stored.begin() + 9), 3),
                                               RawPacket(Bytes(stored.begin() + 9, stored.end()), 3)})
                                     : stored;
            EXPECT_EQ(AllRows(Load(file.Build())), c.rows)
                << "descriptor " << int{c.descriptor} << ", compressed " << compressed;
        }
    }
}

TEST(TargaGraphic, ImageTypeZeroKeepsItsSizeWhateverItsDepth) {
    // Depths 0, 4 and 48 are rejected for a true colour file, but a file that has no pixels must
    // load with any of these depths.
    for (uint8_t depth : {0, 4, 8, 24, 48}) {
        TargaFile file;
        file.ImageType = ttNoImage;
        file.Depth = depth;
        file.ID = "id";
        file.ColorMapType = TargaColorMapPresent;
        file.ColorMapLength = 1;
        file.ColorMap = {1, 2, 3};
        file.Width = 6;
        file.Height = 4;
        const TTargaGraphic graphic = Load(file.Build());
        EXPECT_EQ(graphic.Width(), 6) << int{depth};
        EXPECT_EQ(graphic.Height(), 4) << int{depth};
        const Bytes rows = AllRows(graphic);
        EXPECT_TRUE(std::all_of(rows.begin(), rows.end(), [](uint8_t b) { return b == 0; })) << int{depth};
        EXPECT_EQ(graphic.ImageID, "id");
        EXPECT_EQ(graphic.PaletteEntries(), 1);
    }
}

TEST(TargaGraphic, MalformedFilesRaiseInvalidImage) {
    TargaFile good;
    good.Width = 3;
    good.Height = 2;
    good.Pixels = Bytes(3 * 2 * 3, 9);
    const Bytes goodBytes = good.Build();

    const auto withDepth = [&](uint8_t depth) {
        TargaFile file = good;
        file.Depth = depth;
        return file.Build();
    };
    // 65535 x 65535 pixels of 3 bytes are announced while 18 bytes follow. The expected error is
    // the one for unusable data and not a failed allocation, so the loader has to notice the
    // shortage before it asks for the memory.
    TargaFile huge = good;
    huge.Width = huge.Height = 0xFFFF;

    const struct {
        const char* name;
        Bytes file;
    } cases[] = {
        {"empty stream", {}},
        {"17 header bytes", Bytes(goodBytes.begin(), goodBytes.begin() + 17)},
        {"uncompressed row cut short", Bytes(goodBytes.begin(), goodBytes.end() - 1)},
        {"uncompressed rows missing", Bytes(goodBytes.begin(), goodBytes.begin() + TargaHeaderSize)},
        {"12 GiB of rows in a small file", huge.Build()},
        {"depth 0", withDepth(0)},
        {"depth 4", withDepth(4)},
        {"depth 12", withDepth(12)},
        {"depth 48", withDepth(48)},
    };
    for (const auto& c : cases) EXPECT_EQ(ErrorOf([&] { Load(c.file); }), InvalidImage) << c.name;
}

TEST(TargaGraphic, OversizedCompressedPictureFailsCleanly) {
    TargaFile file;
    file.ImageType = ttTrueColorRLE;
    file.Depth = 32;
    // 65535 x 65535 pixels of 4 bytes come to about 16 GiB. A packed file may be far smaller than
    // its picture, so its length does not settle the matter, and the size of the picture itself
    // has to raise the exception.
    file.Width = file.Height = 0xFFFF;
    EXPECT_THROW(Load(file.Build()), EOutOfResources);
}

TEST(TargaGraphic, PacketsCrossingRowsContinueInTheNextRow) {
    TargaFile file;
    file.ImageType = ttTrueColorRLE;
    file.Depth = 8;
    file.Width = 3;
    file.Height = 3;
    file.Descriptor = 0;  // bottom row stored first
    // In stored order the run fills the bottom row and two pixels of the middle one, the raw
    // packet's 1 completes that row, and 2 3 4 form the top row. Read from the top this gives 2 3
    // 4, 5 5 1, 5 5 5.
    file.Pixels = Concat({RunPacket(5, {5}), RawPacket({1, 2, 3, 4}, 1)});
    EXPECT_EQ(AllRows(Load(file.Build())), Bytes({2, 3, 4, 5, 5, 1, 5, 5, 5}));
}

// Packets have no end marker, so packed data that stops before the last pixel was cut short.
TEST(TargaGraphic, ShortPackedDataFails) {
    // The decoder itself reports no error for a short source, it fills up with zeros, so the
    // loader has to recognise the shortage. The raw case loses 4 of its 12 value bytes, which
    // leaves two whole pixels and part of a third.
    TargaFile file;
    file.ImageType = ttTrueColorRLE;
    file.Width = 2;
    file.Height = 2;
    const Bytes run = RunPacket(4, {1, 2, 3});
    const Bytes raw = RawPacket({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, 3);
    std::vector<std::pair<std::string, Bytes>> cases;
    for (const auto& [name, pixels] : {std::pair{"two pixels of four", RunPacket(2, {1, 2, 3})},
                                       {"inside a run's value", Bytes(run.begin(), run.end() - 1)},
                                       {"inside a raw packet", Bytes(raw.begin(), raw.end() - 4)},
                                       {"no packets", Bytes{}}}) {
        file.Pixels = pixels;
        cases.emplace_back(name, file.Build());
    }
    // Real files cut in the middle add many packets, a colour map and 32-bit pixels to the small
    // cases above.
    for (const char* name : {"200x32_rgb_tl_rle.tga", "200x32_p_bl_rle.tga", "200x32_rgba_bl_rle.tga"}) {
        const Bytes whole = ReadFileBytes(CorpusPath(std::string("tga/") + name));
        cases.emplace_back(name, Bytes(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(whole.size() / 2)));
    }
    for (const auto& [name, bytes] : cases)
        EXPECT_EQ(ErrorOf([&] { Load(bytes); }), "Targa: the file ends early.") << name;
}

TEST(TargaGraphic, LoadStartsAtTheStreamPositionAndStopsAfterItsPackets) {
    std::mt19937 rng(3);
    TargaFile file;
    file.ImageType = ttTrueColorRLE;
    file.Width = 300;
    file.Height = 4;
    const Bytes pixels = PixelsWithRuns(300 * 4, 3, rng);
    // Room for twice one row of 300 pixels at 3 bytes, the bound the encoder keeps. Rows are
    // encoded one at a time, 900 bytes each, so no packet crosses a row here.
    Bytes packed(2 * 300 * 3);
    for (int y = 0; y < 4; ++y) {
        const size_t n = EncodeTargaRLE(&pixels[y * 900], packed.data(), 300, 3);
        file.Pixels.insert(file.Pixels.end(), packed.begin(), packed.begin() + static_cast<ptrdiff_t>(n));
    }
    const Bytes bytes = file.Build();
    // Foreign bytes surround the file. Loading has to begin at the current position, and a loader
    // that reads ahead has to put the position back behind the last packet, so that the 40 bytes
    // at the end are left for whoever reads next.
    const Bytes framed = Concat({Bytes(5, 0xEE), bytes, Bytes(40, 0xEE)});

    TMemoryStream stream(framed);
    stream.SetPosition(5);
    TTargaGraphic graphic;
    graphic.LoadFromStream(stream);
    EXPECT_EQ(AllRows(graphic), pixels);
    EXPECT_EQ(stream.Position(), static_cast<int64_t>(5 + bytes.size()));
}

// ---- Saving ------------------------------------------------------------------------

std::unique_ptr<TPalette> SomePalette(int count, std::mt19937& rng) {
    TLogPalette log;
    log.palNumEntries = static_cast<uint16_t>(count);
    // The values in a braced list are evaluated from left to right, so a given seed yields the
    // same colours with any compiler.
    for (int i = 0; i < count; ++i)
        log.palPalEntry[i] = {static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng()), 0};
    return CreatePalette(log);
}

TEST(TargaGraphic, SavedPicturesOfEveryFormatLoadBackTheSame) {
    // Targa has no separate result for two of these formats: 15-bit pixels load as 24-bit, and
    // pfDevice pixels, four bytes here, load as 32-bit.
    const struct {
        TPixelFormat format;
        int pixelBytes;
        TPixelFormat loadedAs;
    } formats[] = {
        {TPixelFormat::pf8bit, 1, TPixelFormat::pf8bit},    {TPixelFormat::pf15bit, 2, TPixelFormat::pf24bit},
        {TPixelFormat::pf24bit, 3, TPixelFormat::pf24bit},  {TPixelFormat::pf32bit, 4, TPixelFormat::pf32bit},
        {TPixelFormat::pfDevice, 4, TPixelFormat::pf32bit},
    };
    std::mt19937 rng(4);
    const int width = 37, height = 5;
    for (const auto& f : formats) {
        for (bool compressed : {true, false}) {
            SCOPED_TRACE(testing::Message() << BitsPerPixel(f.format) << " bits, compressed " << compressed);
            TTargaGraphic graphic;
            graphic.SetPixelFormat(f.format);
            const int paletteCount = 40;
            // Fewer than 256 colours, so that the padding of the saved colour map is tested. The
            // pixel values are 0 to 2 and therefore stay inside the palette.
            if (f.pixelBytes == 1) graphic.SetPalette(SomePalette(paletteCount, rng));
            graphic.SetSize(width, height);
            Bytes pixels = PixelsWithRuns(width * height, f.pixelBytes, rng);
            for (int y = 0; y < height; ++y)
                std::copy_n(&pixels[static_cast<size_t>(y) * width * f.pixelBytes], width * f.pixelBytes,
                            graphic.Row(y).begin());

            const Bytes saved = Save(graphic, compressed);
            ASSERT_GE(saved.size(), size_t{TargaHeaderSize});
            const bool indexed = f.pixelBytes == 1;
            // The header is checked against plain numbers, which would also reveal a wrong
            // constant. Packed types are the plain ones plus 8, so 1 becomes 9 and 2 becomes 10.
            // The map length of 256 and the entry size of 24 are expected even where byte 1 says
            // that there is no map.
            EXPECT_EQ(saved[1], indexed ? 1 : 0);
            EXPECT_EQ(saved[2], compressed ? (indexed ? 9 : 10) : (indexed ? 1 : 2));
            EXPECT_EQ(LoadLE16(&saved[5]), 256);
            EXPECT_EQ(saved[7], 24);
            EXPECT_EQ(LoadLE16(&saved[12]), width);
            EXPECT_EQ(LoadLE16(&saved[14]), height);
            EXPECT_EQ(saved[16], 8 * f.pixelBytes);
            EXPECT_EQ(saved[17], 0x20);
            // An 8-bit picture is followed by a full colour map of 256 x 3 = 768 bytes, whatever
            // the number of palette entries in use.
            const size_t rowsAt = TargaHeaderSize + (indexed ? 768 : 0);
            if (!compressed) {
                // Rows top first, straight after the header and colour map.
                ASSERT_EQ(saved.size(), rowsAt + pixels.size());
                EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), saved.begin() + rowsAt));
            }

            const TTargaGraphic loaded = Load(saved);
            EXPECT_EQ(loaded.PixelFormat(), f.loadedAs);
            if (f.format == TPixelFormat::pf15bit) {
                // Five-bit colours come back widened to full scale.
                Bytes widened = BitmapToRGB(graphic);
                // The top five bits of a sample are the original field, so shifting by 3 recovers
                // it, and it is then scaled the way the loader does it. A field of 3 ends up as
                // 25.
                for (uint8_t& sample : widened) sample = ScaleFieldToByte(sample >> 3, 5);
                EXPECT_EQ(BitmapToRGB(loaded), widened);
            } else {
                EXPECT_EQ(AllRows(loaded), pixels);
            }
            if (indexed) {
                // The colour map carries the palette, then black for the entries it lacks.
                ASSERT_EQ(loaded.PaletteEntries(), 256);
                for (int i = 0; i < 256; ++i) {
                    const TPaletteEntry expected = i < paletteCount ? graphic.Palette()->Entries()[i] : TPaletteEntry{};
                    EXPECT_EQ(loaded.Palette()->Entries()[i], expected) << i;
                }
            }
        }
    }
}

TEST(TargaGraphic, SixteenBitPicturesAreWrittenAsFiveBitsPerColour) {
    // 5-6-5 pixels keep their colours, but for green's lowest bit, which Targa has no room for.
    TTargaGraphic graphic;
    graphic.SetPixelFormat(TPixelFormat::pf16bit);
    graphic.SetSize(4, 2);
    // These colours fit 5-6-5 exactly. In the last one green 68 is 17 in six bits, and dropping
    // the lowest bit leaves 8 in five bits, the same as 68 >> 3 in the check below.
    const TColor colors[] = {RGB(248, 0, 0), RGB(0, 252, 0), RGB(0, 0, 248), RGB(136, 68, 200)};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) graphic.SetPixel(x, y, colors[(x + y) % 4]);
    for (bool compressed : {true, false}) {
        const TTargaGraphic loaded = Load(Save(graphic, compressed));
        EXPECT_EQ(loaded.PixelFormat(), TPixelFormat::pf24bit);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 4; ++x) {
                const TColor c = colors[(x + y) % 4];
                EXPECT_EQ(loaded.GetPixel(x, y), RGB(ScaleFieldToByte(GetRValue(c) >> 3, 5),
                                                     ScaleFieldToByte(GetGValue(c) >> 3, 5),
                                                     ScaleFieldToByte(GetBValue(c) >> 3, 5)));
            }
    }
    EXPECT_EQ(graphic.PixelFormat(), TPixelFormat::pf16bit);  // the picture itself stays as it was
}

// Replaces the conversion question for one test and records what was asked.
class ConversionAnswer {
public:
    // The handler is shared by the whole class, so the old one is saved in the initialiser before
    // the body replaces it. The new one keeps a pointer to this object, which must therefore stay
    // in place, neither copied nor moved, while pictures are saved.
    explicit ConversionAnswer(bool ok) : saved_(TTargaGraphic::ConfirmConversion) {
        TTargaGraphic::ConfirmConversion = [this, ok](const std::string& question) {
            questions.push_back(question);
            return ok;
        };
    }
    // Restoring in the destructor also covers a test that returns early from a failed ASSERT, so
    // later tests find the former handler.
    ~ConversionAnswer() { TTargaGraphic::ConfirmConversion = saved_; }
    std::vector<std::string> questions;

private:
    std::function<bool(const std::string&)> saved_;
};

TEST(TargaGraphic, OneAndFourBitPicturesAskBeforeConverting) {
    for (TPixelFormat format : {TPixelFormat::pf1bit, TPixelFormat::pf4bit}) {
        for (bool ok : {true, false}) {
            SCOPED_TRACE(testing::Message() << BitsPerPixel(format) << " bits, answer " << (ok ? "OK" : "Cancel"));
            TTargaGraphic graphic;
            graphic.SetPixelFormat(format);
            // Nine pixels do not fill whole bytes at either depth: one bit is left over at 1 bit
            // per pixel and half a byte at 4 bits.
            graphic.SetSize(9, 3);
            const int colours = graphic.PaletteEntries();
            for (int y = 0; y < 3; ++y)
                for (int x = 0; x < 9; ++x) graphic.SetPixel(x, y, graphic.Palette()->Color((x * 7 + y) % colours));
            // Taken before saving, because an answer of OK converts the graphic itself and there
            // would be nothing left to compare with.
            const Bytes rgb = BitmapToRGB(graphic);

            ConversionAnswer answer(ok);
            const Bytes saved = Save(graphic, true);
            // Comparing the whole list checks the wording and also that the question was asked
            // exactly once for the save.
            EXPECT_EQ(answer.questions, std::vector<std::string>{
                                            "Targa image: 1 or 4 bit color depth not allowed. Convert to 256 colors?"});
            if (ok) {
                EXPECT_EQ(graphic.PixelFormat(), TPixelFormat::pf8bit);
                EXPECT_EQ(BitmapToRGB(graphic), rgb);
                const TTargaGraphic loaded = Load(saved);
                EXPECT_EQ(loaded.PixelFormat(), TPixelFormat::pf8bit);
                EXPECT_EQ(BitmapToRGB(loaded), rgb);
            } else {
                // Cancel is not an error: no exception is expected, no byte is written and the
                // picture keeps its format.
                EXPECT_TRUE(saved.empty());
                EXPECT_EQ(graphic.PixelFormat(), format);
            }
        }
    }
}

TEST(TargaGraphic, SaveToStreamCompressesAndEmptyPicturesWriteNothing) {
    TTargaGraphic graphic;
    TMemoryStream empty;
    graphic.SaveToStream(empty);
    EXPECT_EQ(empty.Size(), 0);

    graphic.SetPixelFormat(TPixelFormat::pf24bit);
    // No pixel is set afterwards, so the size expected at the end relies on a new picture having a
    // single colour. Each run packet is a count byte and 3 colour bytes, which makes 16 bytes
    // behind the header.
    graphic.SetSize(200, 2);
    TMemoryStream stream;
    graphic.SaveToStream(stream);
    ASSERT_GT(stream.Size(), TargaHeaderSize);
    EXPECT_EQ(stream.Bytes()[2], ttTrueColorRLE);
    // Two rows of 200 equal pixels: runs of 128 and 72 each.
    EXPECT_EQ(stream.Size(), TargaHeaderSize + 2 * 2 * (1 + 3));
}

// Accepts a fixed number of bytes, then writes nothing more.
class FullStream : public TMemoryStream {
public:
    explicit FullStream(int64_t room) : room_(room) {}
    // Reports the number of bytes really taken, which becomes smaller than asked and then 0 once
    // the room is used up. It does not throw, so the writer has to compare the returned count
    // itself.
    int64_t Write(const void* buffer, int64_t count) override {
        const int64_t n = std::min(count, room_);
        room_ -= n;
        return TMemoryStream::Write(buffer, n);
    }

private:
    int64_t room_;
};

TEST(TargaGraphic, ShortRowWritesAndOversizedPicturesRaise) {
    for (TPixelFormat format : {TPixelFormat::pf8bit, TPixelFormat::pf24bit}) {
        for (bool compressed : {true, false}) {
            TTargaGraphic graphic;
            graphic.SetPixelFormat(format);
            graphic.SetSize(4, 4);
            const int64_t header = TargaHeaderSize + (format == TPixelFormat::pf8bit ? 768 : 0);
            // Leaves room for the header, the colour map if there is one, and a single byte more.
            // Even a packed row needs at least 2 bytes, a count and a pixel, so the shortage falls
            // on the image data.
            FullStream stream(header + 1);
            EXPECT_EQ(ErrorOf([&] { graphic.SaveTarga(stream, compressed); }), "Targa: could not write image data")
                << compressed;
        }
    }

    // Wider than the header's 16-bit width field can say: nothing is written.
    TTargaGraphic wide;
    wide.SetPixelFormat(TPixelFormat::pf8bit);
    // 0x10000 is one more than 16 bits can hold and would be stored as a width of 0. The empty
    // stream below shows that the size is checked before the header goes out.
    wide.SetSize(0x10000, 1);
    TMemoryStream stream;
    EXPECT_EQ(ErrorOf([&] { wide.SaveToStream(stream); }), "Targa: could not write image data");
    EXPECT_EQ(stream.Size(), 0);
}

// ---- Sample files from other programs ------------------------------------------

TTargaGraphic LoadSample(const std::string& name) {
    TTargaGraphic graphic;
    graphic.LoadFromFile(CorpusPath("tga/" + name));
    return graphic;
}

TEST(TargaGraphic, SampleFilesDecodeToTheirReferencePixels) {
    // Bottom-first and top-first samples alike: the references are upright, as shown.
    // Five-bit colours are within 1: the references truncate value x 255 / 31, we round.
    const struct {
        const char* name;
        int tolerance;
    } samples[] = {
        {"200x32_rgb_bl_raw.tga", 0}, {"200x32_rgb_tl_rle.tga", 0}, {"200x32_p_bl_rle.tga", 0},
        {"200x32_l_tl_raw.tga", 0},   {"200x32_rgba_bl_rle.tga", 0}, {"rgb16_alpha.tga", 1},
        {"rgb15_rle.tga", 1},         {"map_start.tga", 0},          {"rgb_rtl.tga", 0},
    };
    for (const auto& sample : samples) {
        SCOPED_TRACE(sample.name);
        const TTargaGraphic graphic = LoadSample(sample.name);
        const std::string path = CorpusPath(std::string("tga/") + sample.name);
        const TReferenceImage reference = LoadReferenceImage(path + ".ref.ppm");
        ASSERT_EQ(graphic.Width(), reference.Width);
        ASSERT_EQ(graphic.Height(), reference.Height);
        const Bytes rgb = BitmapToRGB(graphic);
        // This has to stop the test on a mismatch, because the loop below uses the same index for
        // both lists.
        ASSERT_EQ(rgb.size(), reference.Samples.size());
        int difference = 0;
        // Both samples are widened to int before the subtraction, so a negative difference
        // survives for abs. Keeping the largest one gives a single number to report for each file.
        for (size_t i = 0; i < rgb.size(); ++i) difference = std::max(difference, std::abs(rgb[i] - reference.Samples[i]));
        EXPECT_LE(difference, sample.tolerance);
        EXPECT_EQ(graphic.Metadata().HasAlpha, graphic.PixelFormat() == TPixelFormat::pf32bit);
        if (graphic.PixelFormat() == TPixelFormat::pf32bit) {
            // BitmapToRGB yields three bytes per pixel without alpha, so alpha is collected
            // separately, top row first, and compared with a grey reference of its own.
            const TReferenceImage alpha = LoadReferenceImage(path + ".alpha.pgm");
            Bytes alphaBytes;
            for (int y = 0; y < graphic.Height(); ++y)
                for (int x = 0; x < graphic.Width(); ++x) alphaBytes.push_back(graphic.Row(y)[4 * x + 3]);
            EXPECT_EQ(alphaBytes, alpha.Samples);
        }
    }
}

TEST(TargaGraphic, BottomFirstAndTopFirstSamplesOfOnePictureAgree) {
    // Compares two loaded files directly, without a reference image, so a mistake in the row order
    // or the unpacking of either one shows up here too.
    EXPECT_EQ(AllRows(LoadSample("200x32_rgb_bl_raw.tga")), AllRows(LoadSample("200x32_rgb_tl_rle.tga")));
}

}  // namespace
