/*
 * Checks how TPPMGraphic reads portable maps, by loading files held in memory and from the corpus.
 * For the generated cases RandomMap fills a PortableMap, Build turns its samples into file bytes,
 * and ExpectedRGB works out from the same samples what the loaded bitmap must show, so the
 * expectation does not pass through the reader. Hand-written headers are instead compared with the
 * picture of an equivalent generated file, and malformed ones by the exact text of their error.
 * Corpus files, PAM among them, are compared with stored references. The tests share no state, and
 * random samples come from fixed seeds.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "PPMGraphic.h"
#include "PictureFormats.h"
#include "ReaderTestSupport.h"
#include "SparseStream.h"

namespace {

// The values are the digits written after the P, 1 to 6, so HeaderText can print them directly.
// The order matters too: Raster takes every value up to PlainPixmap as a text format.
enum Kind { PlainBitmap = 1, PlainGreymap, PlainPixmap, RawBitmap, RawGreymap, RawPixmap };

// Also the step with which ExpectedRGB walks the samples, so the sample count of a map must be a
// multiple of it.
int ChannelsOf(int kind) { return kind == PlainPixmap || kind == RawPixmap ? 3 : 1; }
bool IsBitmap(int kind) { return kind == PlainBitmap || kind == RawBitmap; }

// A portable map from its samples (rows top first, channels interleaved), with the
// header on three lines.
struct PortableMap {
    // An enumerator of the enum above, kept as an int; inside the struct this member hides the
    // enum's name.
    int Kind;
    int Width;
    int Height;
    // Bitmaps make no use of it: their header has no such line, and their raster and expected
    // colours do not depend on it.
    uint32_t MaxValue;
    // Holds Width * Height * ChannelsOf(Kind) values. They may exceed MaxValue, which is how the
    // clamping cases are made, but in a raw file a sample must still fit the one or two bytes
    // written for it, or its upper bits are lost.
    std::vector<uint32_t> Samples;

    std::string HeaderText() const {
        std::string text =
            "P" + std::to_string(Kind) + "\n" + std::to_string(Width) + " " + std::to_string(Height) + "\n";
        // A bitmap's raster follows its size line directly; a number here would be read as pixels.
        if (!IsBitmap(Kind)) text += std::to_string(MaxValue) + "\n";
        return text;
    }

    Bytes Raster() const {
        // Counted in samples, not pixels: a P3 map of width 3 has 9 to a row, so the line feed in
        // the text raster comes after indices 8, 17 and so on.
        const size_t rowSamples = static_cast<size_t>(Width) * ChannelsOf(Kind);
        Bytes raster;
        if (Kind <= PlainPixmap) {
            for (size_t i = 0; i < Samples.size(); ++i) {
                // Plain bitmaps get a blank between digits here as well; the form without blanks
                // is covered by the hand-written variants further down.
                const std::string number = std::to_string(Samples[i]) + ((i + 1) % rowSamples == 0 ? "\n" : " ");
                raster.insert(raster.end(), number.begin(), number.end());
            }
        } else if (Kind == RawBitmap) {
            for (int y = 0; y < Height; ++y) {
                // Each row starts on a fresh byte, with the leftmost pixel in the highest bit.
                // Width 10 takes (10 + 7) / 8 = 2 bytes; pixel 9 sets 0x80 >> 1 = 0x40 in the
                // second, whose last six bits stay 0 as padding.
                Bytes row((Width + 7) / 8, 0);
                for (int x = 0; x < Width; ++x)
                    if (Samples[y * Width + x]) row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
                raster.insert(raster.end(), row.begin(), row.end());
            }
        } else {
            for (uint32_t s : Samples) {
                // A maximum above 255 makes every sample two bytes wide, high byte first, even a
                // small one: 1000 is written as 0x03 0xE8 and 5 as 0x00 0x05.
                if (MaxValue > 255) raster.push_back(static_cast<uint8_t>(s >> 8));
                raster.push_back(static_cast<uint8_t>(s));
            }
        }
        return raster;
    }

    Bytes Build() const { return Concat({TextBytes(HeaderText()), Raster()}); }

    // What the picture shows, red, green, blue per pixel: 1 is black in bitmaps; at the
    // maximum 255 a sample keeps its low byte, at others it is scaled to 0..255.
    Bytes ExpectedRGB() const {
        // With maximum 255 a sample of 400 shows as 400 & 0xFF = 144, not as white. With maximum
        // 15 a sample of 5 gives 5 * 255 / 15 = 85, and one of 20 is past the maximum and gives
        // 255.
        const auto shown = [&](uint32_t s) {
            if (MaxValue == 255) return static_cast<uint8_t>(s & 0xFF);
            return static_cast<uint8_t>(s >= MaxValue ? 255 : std::lround(s * 255.0 / MaxValue));
        };
        Bytes rgb;
        for (size_t i = 0; i < Samples.size(); i += ChannelsOf(Kind)) {
            if (IsBitmap(Kind)) {
                const uint8_t v = (Samples[i] & 1) ? 0 : 255;
                rgb.insert(rgb.end(), {v, v, v});
            } else if (ChannelsOf(Kind) == 1) {
                rgb.insert(rgb.end(), {shown(Samples[i]), shown(Samples[i]), shown(Samples[i])});
            } else {
                rgb.insert(rgb.end(), {shown(Samples[i]), shown(Samples[i + 1]), shown(Samples[i + 2])});
            }
        }
        return rgb;
    }
};

// The seed depends only on the kind and the size, and the generator's raw output is reduced by a
// plain remainder, so a failing case gives the same samples on every run. The limit is the largest
// sample made and may lie above maxValue; it must stay below the largest uint32_t, since limit + 1
// would otherwise wrap to 0 and be divided by.
PortableMap RandomMap(int kind, int width, int height, uint32_t maxValue, uint32_t limit) {
    std::mt19937 rng(static_cast<uint32_t>(kind * 1000 + width * 10 + height));
    PortableMap map{kind, width, height, maxValue, {}};
    const size_t count = static_cast<size_t>(width) * height * ChannelsOf(kind);
    for (size_t i = 0; i < count; ++i) map.Samples.push_back(static_cast<uint32_t>(rng() % (limit + 1)));
    return map;
}

// ---- The six kinds ------------------------------------------------------------------

TEST(PPMGraphic, ReadsEachKindAndScalesByTheMaximumValue) {
    // The palette count goes with the format: 2 entries at one bit, 256 at eight, none at 24.
    // Where the last argument of RandomMap exceeds the maximum, the samples past it test the
    // low-byte rule or the clamping.
    const struct {
        const char* name;
        PortableMap map;
        TPixelFormat format;
        int paletteEntries;
    } cases[] = {
        {"P1, width 10", RandomMap(PlainBitmap, 10, 3, 1, 1), TPixelFormat::pf1bit, 2},
        {"P2, samples past 255 keep their low byte", RandomMap(PlainGreymap, 4, 3, 255, 400), TPixelFormat::pf8bit,
         256},
        {"P2, maximum 15", RandomMap(PlainGreymap, 4, 3, 15, 15), TPixelFormat::pf8bit, 256},
        {"P3", RandomMap(PlainPixmap, 3, 2, 255, 255), TPixelFormat::pf24bit, 0},
        {"P3, maximum 1000, samples past it", RandomMap(PlainPixmap, 3, 2, 1000, 1200), TPixelFormat::pf24bit, 0},
        {"P4, width 10", RandomMap(RawBitmap, 10, 3, 1, 1), TPixelFormat::pf1bit, 2},
        {"P5", RandomMap(RawGreymap, 5, 2, 255, 255), TPixelFormat::pf8bit, 256},
        {"P5, maximum 15, samples past it", RandomMap(RawGreymap, 5, 2, 15, 20), TPixelFormat::pf8bit, 256},
        {"P5, maximum 65535", RandomMap(RawGreymap, 5, 2, 65535, 65535), TPixelFormat::pf8bit, 256},
        {"P6", RandomMap(RawPixmap, 3, 3, 255, 255), TPixelFormat::pf24bit, 0},
        {"P6, maximum 1023", RandomMap(RawPixmap, 3, 3, 1023, 1023), TPixelFormat::pf24bit, 0},
        // Larger than one 4096-byte block of the input buffer.
        {"P6 over several blocks", RandomMap(RawPixmap, 61, 47, 255, 255), TPixelFormat::pf24bit, 0},
        // Rows of half a block or more, read partly from the buffer, partly straight from the stream.
        {"P5, rows of 3000 bytes", RandomMap(RawGreymap, 3000, 5, 255, 255), TPixelFormat::pf8bit, 256},
        {"P5, rows of 2048 bytes", RandomMap(RawGreymap, 2048, 6, 255, 255), TPixelFormat::pf8bit, 256},
        {"P6, rows of 6000 bytes", RandomMap(RawPixmap, 2000, 4, 255, 255), TPixelFormat::pf24bit, 0},
        {"P5, maximum 65535, rows of 2200 bytes", RandomMap(RawGreymap, 1100, 5, 65535, 65535), TPixelFormat::pf8bit,
         256},
        // Megabytes of rows: lent rows are shared out among the cores.
        {"P6, 2 MB", RandomMap(RawPixmap, 1024, 700, 255, 255), TPixelFormat::pf24bit, 0},
        {"P5, 2 MB", RandomMap(RawGreymap, 2048, 1100, 255, 255), TPixelFormat::pf8bit, 256},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const TPPMGraphic& graphic : LoadLentAndCopied<TPPMGraphic>(c.map.Build())) {
            EXPECT_EQ(graphic.PixelFormat(), c.format);
            EXPECT_EQ(graphic.PaletteEntries(), c.paletteEntries);
            // The size is asserted before the pixels are compared; a failure here leaves the whole
            // test, so the cases after it do not run.
            ASSERT_EQ(graphic.Width(), c.map.Width);
            ASSERT_EQ(graphic.Height(), c.map.Height);
            EXPECT_EQ(BitmapToRGB(graphic), c.map.ExpectedRGB());
        }
    }
}

TEST(PPMGraphic, HeaderAndTextVariantsReadTheSame) {
    // The same six samples as the raster text below. Both have to change together, since most
    // variants are compared with this map.
    const PortableMap grey{PlainGreymap, 3, 2, 255, {10, 20, 30, 40, 50, 60}};
    const std::string raster = "10 20 30\n40 50 60\n";
    const PortableMap bits{PlainBitmap, 3, 1, 1, {1, 0, 1}};
    const struct {
        const char* name;
        std::string file;
        // Refers to one of the two maps above, which outlive the table.
        const PortableMap& same;
    } cases[] = {
        {"comment lines between the header lines", "P2\n# size\n3 2\n# depth\n255\n" + raster, grey},
        {"two comment lines before the width", "P2\n# one\n#two\n3 2 255\n" + raster, grey},
        {"comment after a number", "P2\n3 # wide\n2\n255\n" + raster, grey},
        {"carriage returns alone", "P2\r#c\r3 2\r255\r10 20 30\r40 50 60\r", grey},
        {"carriage return and line feed", "P2\r\n#c\r\n3 2\r\n255\r\n10 20 30\r\n40 50 60\r\n", grey},
        {"text after the magic", "P2 is grey # really\n3 2\n255\n" + raster, grey},
        {"header on one line", "P2 3 2 255\n" + raster, grey},
        {"numbers right after the magic", "P2 3\n2 255\n" + raster, grey},
        {"last number at the very end", "P2\n3 2\n255\n10 20 30\n40 50 60", grey},
        {"plain bitmap, digits without blanks", "P1\n3 1\n101\n", bits},
        {"plain bitmap, a comment between digits", "P1\n3 1\n10# gap\n1\n", bits},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TPPMGraphic graphic = LoadBytes<TPPMGraphic>(TextBytes(c.file));
        // Both sides go through the reader, so this shows only that the spellings agree; that the
        // plain generated form is itself read correctly is settled by the test of the six kinds.
        EXPECT_EQ(BitmapToRGB(graphic), BitmapToRGB(LoadBytes<TPPMGraphic>(c.same.Build())));
        // The RGB bytes carry no dimensions, so a 2 by 3 picture with the same bytes would pass
        // the comparison above.
        EXPECT_EQ(graphic.Width(), c.same.Width);
        EXPECT_EQ(graphic.Height(), c.same.Height);
    }
}

TEST(PPMGraphic, UnknownKindDigitsLoadAnEmptyPicture) {
    for (const char* file : {"P8\n3 2\n255\n", "P0\n", "P9 whatever\n"}) {
        SCOPED_TRACE(file);
        // A valid picture is loaded first, so that an empty result shows the old one was dropped
        // and not merely that nothing was ever loaded. P7 is not among the digits because it is
        // PAM, tested below.
        TPPMGraphic graphic = LoadBytes<TPPMGraphic>(RandomMap(RawGreymap, 2, 2, 255, 255).Build());
        TMemoryStream stream(TextBytes(file));
        graphic.LoadFromStream(stream);
        EXPECT_TRUE(graphic.Empty());
        EXPECT_EQ(graphic.PixelFormat(), TPixelFormat::pfNotSet);
    }
}

// ---- Malformed files -----------------------------------------------------------------

TEST(PPMGraphic, MalformedFilesRaiseTheirMessages) {
    const struct {
        const char* name;
        // Filled from string literals, so a zero byte in one would end the text there; the sample
        // bytes in this table are therefore non-zero.
        std::string file;
        std::string message;
    } cases[] = {
        {"empty stream", "", "PPM: Stream read error."},
        {"empty first line", "\nP5\n1 1\n255\n\x01", "Not a valid ppm file."},
        {"no P", "X6\n1 1\n255\n", "Not a valid ppm file."},
        {"magic line without an ending", "P5", "PPM: Stream read error."},
        {"letter after the P", "Pa\n1 1\n255\n", "'a' is not a valid integer value"},
        {"nothing after the P", "P\n1 1\n255\n", "'' is not a valid integer value"},
        {"raw samples cut short", "P5\n2 2\n255\n\x01\x02\x03", "PPM: Stream read error."},
        {"two-byte samples cut short", "P5\n1 2\n1000\n\x01\x02\x03", "PPM: Stream read error."},
        {"text samples cut short", "P2\n2 2\n255\n1 2 3", "PPM: Stream read error."},
        {"header cut short", "P3\n2 2\n", "PPM: Stream read error."},
        {"huge header over a few bytes", "P6\n100000 100000\n255\n\x01\x02\x03", "PPM: Stream read error."},
        {"huge text header over a few numbers", "P2\n30000 30000\n255\n1 2 3\n", "PPM: Stream read error."},
        {"maximum value 0", "P5\n1 1\n0\n\x01", "PPM: invalid maximum value."},
        {"maximum value past two bytes", "P5\n1 1\n65536\n\x01\x01", "PPM: invalid maximum value."},
        // Numbers past 32 bits do not wrap round to small ones (2^32 + 1 is not 1).
        {"width past 32 bits", "P6\n4294967297 1\n255\n\x01\x02\x03", "PPM: invalid width."},
        {"height past 32 bits", "P5\n1 4294967297\n255\n\x01", "PPM: invalid height."},
        {"width past the largest int", "P4\n2147483648 1\n\x01", "PPM: invalid width."},
        {"maximum value past 32 bits", "P5\n1 1\n4294967551\n\x01", "PPM: invalid maximum value."},
        {"plain bitmap cut short", "P1\n3 2\n101\n10", "PPM: Stream read error."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ErrorOf([&] { LoadBytes<TPPMGraphic>(TextBytes(c.file)); }), c.message);
    }
    // For these three only the type of the exception is checked. The width in the last is the
    // largest int, so it gets past the width check that stops 2147483648 in the table and fails
    // for want of room instead.
    EXPECT_THROW(LoadBytes<TPPMGraphic>(TextBytes("P4\n1 1\n")), Exception);
    EXPECT_THROW(LoadBytes<TPPMGraphic>(TextBytes("P#\n1 1\n")), EConvertError);
    EXPECT_THROW(LoadBytes<TPPMGraphic>(TextBytes("P6\n2147483647 1\n255\n\x01")), EOutOfResources);
}

TEST(PPMGraphic, CommentsOfAnyLengthArePassedOverNotKept) {
    // 256 MB of comment: a reader that kept it would hold it all.
    constexpr int64_t CommentBytes = int64_t{256} << 20;
    // The data ends inside the comment, with no line end, so the reader has to reach the end of
    // the stream and report it.
    TSparseStream endless(TextBytes("P6\n#"), CommentBytes, 'x');
    EXPECT_EQ(ErrorOf([&] { TPPMGraphic().LoadFromStream(endless); }), "PPM: Stream read error.");

    // Here a line end closes the comment and a 2 by 1 greymap follows. Finding 9 as the second
    // stored byte shows that the reader resumed at the right place after the comment.
    TSparseStream ended(TextBytes("P5\n#"), CommentBytes, 'x', TextBytes("\r\n2 1\n255\n\x07\x09"));
    TPPMGraphic graphic;
    graphic.LoadFromStream(ended);
    ASSERT_EQ(graphic.Width(), 2);
    EXPECT_EQ(AllRows(graphic)[1], 9);
}

// ---- Sample files and registration ---------------------------------------------------

TEST(PPMGraphic, SampleFilesDecodeToTheirReferencesAndSurviveBeingCut) {
    // These files were not produced by Raster, so a misreading of the format shared by Raster and
    // ExpectedRGB would show up here.
    for (const char* name : {"pnm/hopper.ppm", "pnm/hopper_8bit.pgm", "pnm/hopper_8bit_plain.pgm",
                             "pnm/hopper_1bit.pbm", "pnm/bits_plain.pbm"}) {
        ExpectMatchesReference<TPPMGraphic>(name);
        ExpectEveryPrefixLoadsOrFails<TPPMGraphic>(name, 3);
    }
}

// ---- PAM ------------------------------------------------------------------------------

// netpbm's own PAM files (pngtopam, pamtopam, pamdepth, pamthreshold) of Pillow's PNGs,
// against Pillow's decodings of those PNGs.
TEST(PPMGraphic, PamOfEveryTupleTypeOpensWithItsSourcesPixels) {
    const struct {
        const char* name;
        TPixelFormat format;
    } files[] = {
        {"pnm/rgb.pam", TPixelFormat::pf24bit},
        {"pnm/rgb16.pam", TPixelFormat::pf24bit},  // MAXVAL 65535
        {"pnm/rgba.pam", TPixelFormat::pf32bit},
        {"pnm/grey.pam", TPixelFormat::pf8bit},
        {"pnm/grey_alpha.pam", TPixelFormat::pf32bit},
        {"pnm/bw.pam", TPixelFormat::pf8bit},  // BLACKANDWHITE: 1 is white, as in no PBM
    };
    for (const auto& file : files) {
        SCOPED_TRACE(file.name);
        for (TPPMGraphic& graphic : LoadLentAndCopied<TPPMGraphic>(ReadFileBytes(CorpusPath(file.name)))) {
            EXPECT_EQ(graphic.PixelFormat(), file.format);
            // Alpha is expected for exactly the files that open as pf32bit, rgba.pam and
            // grey_alpha.pam, so the table needs no column for it.
            EXPECT_EQ(graphic.Metadata().HasAlpha, file.format == TPixelFormat::pf32bit);
            ExpectNearReference(graphic, file.name, 0);
        }
        ExpectEveryPrefixLoadsOrFails<TPPMGraphic>(file.name, 5);
    }
}

TEST(PPMGraphic, MalformedPamHeadersRaiseTheirMessages) {
    // Adds the magic line and the line feed that ends the last field, normally ENDHDR; samples are
    // appended after the call, so that they start right behind that line feed.
    const auto pam = [](const std::string& fields) { return "P7\n" + fields + "\n"; };
    const struct {
        const char* name;
        std::string file;
        std::string message;
    } cases[] = {
        {"no ENDHDR", pam("WIDTH 1\nHEIGHT 1\nDEPTH 3\nMAXVAL 255"), "PPM: Stream read error."},
        {"depth 5", pam("WIDTH 1\nHEIGHT 1\nDEPTH 5\nMAXVAL 255\nENDHDR") + "12345", "PAM: the depth must be 1 to 4."},
        {"no depth", pam("WIDTH 1\nHEIGHT 1\nMAXVAL 255\nENDHDR") + "1", "PAM: the depth must be 1 to 4."},
        {"unknown field", pam("WIDTH 1\nBREADTH 1\nENDHDR"), "PAM: invalid header."},
        {"width not a number", pam("WIDTH 1x\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nENDHDR") + "1", "PPM: invalid width."},
        {"height past the largest int", pam("WIDTH 1\nHEIGHT 2147483648\nDEPTH 1\nMAXVAL 255\nENDHDR"),
         "PPM: invalid height."},
        {"maximum value past two bytes", pam("WIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 65536\nENDHDR") + "11",
         "PPM: invalid maximum value."},
        {"samples cut short", pam("WIDTH 2\nHEIGHT 2\nDEPTH 4\nMAXVAL 255\nENDHDR") + "1234567",
         "PPM: Stream read error."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ErrorOf([&] { LoadBytes<TPPMGraphic>(TextBytes(c.file)); }), c.message);
    }
    // Comments and blanks anywhere in the header; the depth, not the tuple type, decides.
    const TPPMGraphic loose = LoadBytes<TPPMGraphic>(
        TextBytes("P7 # made by hand\nTUPLTYPE WHATEVER\n  MAXVAL 15 WIDTH 1\n#\nHEIGHT 1 DEPTH 2\nENDHDR\n\x0F\x05"));
    ASSERT_EQ(loose.Width(), 1);
    EXPECT_EQ(loose.PixelFormat(), TPixelFormat::pf32bit);
    // Grey is repeated into blue, green and red, and the second sample becomes alpha. With maximum
    // 15, 0x0F scales to 255 and 0x05 to 5 * 255 / 15 = 85; the colour stays 255, so it is not
    // multiplied by the alpha.
    EXPECT_EQ(Bytes(loose.Row(0).begin(), loose.Row(0).end()), (Bytes{255, 255, 255, 85}));
}

}  // namespace
