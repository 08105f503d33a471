// WebP reading against Pillow's decoding of files that Pillow (libwebp) wrote.
#include <gtest/gtest.h>

#include <string>

#include "ReaderTestSupport.h"
#include "WebPGraphic.h"

namespace {

struct TWebPKind {
    const char* File;
    bool Alpha;
};

const TWebPKind WebPKinds[] = {
    {"lossy.webp", false},         {"lossless.webp", false}, {"lossy_alpha.webp", true},
    {"lossless_alpha.webp", true}, {"animated.webp", false},  // its first frame
};

TEST(WebP, EveryKindOpensWithPillowsPixels) {
    TWebPGraphic reused;  // loads every file in turn: nothing of the picture before may stay
    for (const TWebPKind& kind : WebPKinds) {
        SCOPED_TRACE(kind.File);
        const std::string path = CorpusPath(std::string("webp/") + kind.File);
        for (TWebPGraphic& graphic : LoadLentAndCopied<TWebPGraphic>(ReadFileBytes(path))) {
            EXPECT_EQ(graphic.PixelFormat(), kind.Alpha ? TPixelFormat::pf32bit : TPixelFormat::pf24bit);
            const TReferenceImage reference = LoadReferenceImage(path + ".ref.ppm");
            ASSERT_EQ(graphic.Width(), reference.Width);
            ASSERT_EQ(graphic.Height(), reference.Height);
            EXPECT_EQ(BitmapToRGB(graphic), reference.Samples);
            if (kind.Alpha) {
                Bytes alpha;
                for (int y = 0; y < graphic.Height(); ++y)
                    for (int x = 0; x < graphic.Width(); ++x) alpha.push_back(graphic.Row(y)[4 * x + 3]);
                EXPECT_EQ(alpha, LoadReferenceImage(path + ".alpha.pgm").Samples);
            }
        }
        reused.LoadFromFile(path);
        EXPECT_EQ(BitmapToRGB(reused), LoadReferenceImage(path + ".ref.ppm").Samples);
    }
}

TEST(WebP, DamagedFilesFailWithAMessageAndLeaveNothing) {
    const Bytes lossy = ReadFileBytes(CorpusPath("webp/lossy.webp"));
    const Bytes lossless = ReadFileBytes(CorpusPath("webp/lossless.webp"));
    const Bytes animated = ReadFileBytes(CorpusPath("webp/animated.webp"));
    Bytes scrambled = lossless;
    for (size_t i = 30; i < scrambled.size(); ++i) scrambled[i] ^= 0x5A;
    const TDamagedFile cases[] = {
        {"empty", {}, "Not a valid WebP file."},
        {"another format", TextBytes("RIFF\x10\x00\x00\x00WAVEfmt "), "Not a valid WebP file."},
        {"lossy cut short", Bytes(lossy.begin(), lossy.end() - 40),
         "Invalid WebP file: the file ends before the picture does."},
        {"lossless damaged", scrambled, "Invalid WebP file: the picture data is damaged."},
        {"animation cut short", Bytes(animated.begin(), animated.begin() + 60),
         "Invalid WebP file: the animation's first frame cannot be decoded."},
    };
    ExpectDamagedFilesLeaveNothing<TWebPGraphic>("webp/lossy_alpha.webp", cases);
}

// A RIFF file of one chunk, padded to an even size as RIFF asks.
Bytes RiffWebP(const char* chunkName, Bytes chunk) {
    if (chunk.size() % 2) chunk.push_back(0);
    const auto le32 = [](size_t v) { return Bytes{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; };
    return Concat({TextBytes("RIFF"), le32(12 + chunk.size()), TextBytes("WEBP"), TextBytes(chunkName),
                   le32(chunk.size()), chunk});
}

// libwebp's own pixels (a lossless picture's, an animation's two canvases) count with the
// Bitmap against the size cap: headers that claim pictures whose Bitmap alone would fit.
TEST(WebP, PixelsLibWebPKeepsCountAgainstTheSizeCap) {
    constexpr uint32_t side = 16383;                          // the largest WebP side; 24-bit, the Bitmap takes 805 MB
    const uint32_t sizeBits = (side - 1) | (side - 1) << 14;  // no alpha, version 0
    Bytes lossless = {0x2F, uint8_t(sizeBits), uint8_t(sizeBits >> 8), uint8_t(sizeBits >> 16),
                      uint8_t(sizeBits >> 24)};
    lossless.resize(64);
    const Bytes canvas = {0x02,
                          0,
                          0,
                          0,  // the animation flag
                          uint8_t(side - 1),
                          uint8_t((side - 1) >> 8),
                          0,
                          uint8_t(side - 1),
                          uint8_t((side - 1) >> 8),
                          0};
    ASSERT_LE(int64_t{side} * side * 3 + side * 3, MaxBitmapBytes);
    for (const Bytes& file : {RiffWebP("VP8L", lossless), RiffWebP("VP8X", canvas)}) {
        TWebPGraphic graphic;
        TMemoryStream stream(file);
        EXPECT_EQ(ErrorOf([&] { graphic.LoadFromStream(stream); }), "Picture too large: 16383 x 16383 pixels");
        EXPECT_TRUE(graphic.Empty());
    }
}

}  // namespace
