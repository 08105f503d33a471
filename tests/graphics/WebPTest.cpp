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
    struct {
        const char* What;
        Bytes File;
        std::string Message;
    } cases[] = {
        {"empty", {}, "Not a valid WebP file."},
        {"another format", TextBytes("RIFF\x10\x00\x00\x00WAVEfmt "), "Not a valid WebP file."},
        {"lossy cut short", Bytes(lossy.begin(), lossy.end() - 40),
         "Invalid WebP file: the file ends before the picture does."},
        {"lossless damaged", scrambled, "Invalid WebP file: the picture data is damaged."},
        {"animation cut short", Bytes(animated.begin(), animated.begin() + 60),
         "Invalid WebP file: the animation's first frame cannot be decoded."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        TWebPGraphic graphic;
        graphic.LoadFromFile(CorpusPath("webp/lossy_alpha.webp"));  // a picture from before
        TMemoryStream stream(c.File);
        EXPECT_EQ(ErrorOf([&] { graphic.LoadFromStream(stream); }), c.Message);
        EXPECT_TRUE(graphic.Empty());
    }
}

}  // namespace
