// JPEG XL reading against libjxl's djxl (lossless files also against their PNG sources,
// which Pillow wrote).
#include <gtest/gtest.h>

#include <string>

#include "JXLGraphic.h"
#include "ReaderTestSupport.h"

namespace {

struct TJxlKind {
    const char* File;
    bool Alpha;
    int Tolerance;
};

const TJxlKind JxlKinds[] = {
    {"jxl/lossless.jxl", false, 0}, {"jxl/alpha.jxl", true, 0},  {"jxl/lossy.jxl", false, 0},
    {"jxl/icc.jxl", false, 0},      {"jxl/rgb16.jxl", false, 0},  // 16-bit samples whose high bytes are the reference
    {"jxl/oriented.jxl", false, 0},  // a JPEG recompressed, orientation 6: upright, 16 x 24
};

TEST(JXL, EveryKindOpensUprightWithItsDecodersPixels) {
    TJXLGraphic reused;  // loads every file in turn: nothing of the picture before may stay
    const Bytes adobe = ReadFileBytes(CorpusPath("icc/compatibleWithAdobeRGB1998.icc"));
    for (const TJxlKind& kind : JxlKinds) {
        SCOPED_TRACE(kind.File);
        for (TJXLGraphic& graphic : LoadLentAndCopied<TJXLGraphic>(ReadFileBytes(CorpusPath(kind.File)))) {
            EXPECT_EQ(graphic.PixelFormat(), kind.Alpha ? TPixelFormat::pf32bit : TPixelFormat::pf24bit);
            ExpectNearReference(graphic, kind.File, kind.Tolerance);
            EXPECT_EQ(graphic.Metadata().Orientation, 1);
            EXPECT_EQ(graphic.Metadata().HasAlpha, kind.Alpha);
        }
        reused.LoadFromFile(CorpusPath(kind.File));
        ExpectNearReference(reused, kind.File, kind.Tolerance);
    }
    // The profile a file carries, and none for sRGB pixels.
    reused.LoadFromFile(CorpusPath("jxl/icc.jxl"));
    EXPECT_EQ(reused.Metadata().IccProfile, adobe);
    reused.LoadFromFile(CorpusPath("jxl/lossless.jxl"));
    EXPECT_TRUE(reused.Metadata().IccProfile.empty());
}

// A bare codestream claiming a picture of 16000 x 16000 (whose Bitmap alone would fit, but
// not with libjxl's planes beside it): the signature, then the size
// header (not small, the height in 18 bits, ratio 1:1) in place of the small one of the
// 24 x 16 lossless sample, its remaining header bits after it.
Bytes HugeCodestream() {
    const Bytes small = ReadFileBytes(CorpusPath("jxl/lossless.jxl"));
    std::vector<bool> bits;
    const auto put = [&](uint32_t value, int count) {
        for (int i = 0; i < count; ++i) bits.push_back(value >> i & 1);
    };
    put(0, 1);                                 // not small
    put(2, 2);                                 // the height's selector: 18 bits
    put(16000 - 1, 18);                        // height - 1
    put(1, 3);                                 // ratio 1:1: the width is the height
    const size_t smallHeaderBits = 1 + 5 + 3;  // small, height / 8 - 1, ratio 3:2
    for (size_t i = 16 + smallHeaderBits; i < small.size() * 8; ++i) bits.push_back(small[i / 8] >> (i % 8) & 1);
    Bytes file = {0xFF, 0x0A};
    file.resize(2 + (bits.size() + 7) / 8);
    for (size_t i = 0; i < bits.size(); ++i)
        if (bits[i]) file[2 + i / 8] |= uint8_t(1 << (i % 8));
    return file;
}

TEST(JXL, DamagedFilesFailWithAMessageAndLeaveNothing) {
    const Bytes lossless = ReadFileBytes(CorpusPath("jxl/lossless.jxl"));
    Bytes scrambled = lossless;
    for (size_t i = 40; i < scrambled.size(); ++i) scrambled[i] ^= 0x5A;
    const TDamagedFile cases[] = {
        {"empty", {}, "Invalid JPEG XL file: the file ends before the picture does."},
        {"another format", TextBytes("GIF89a\x10\x00\x10\x00"), "Not a valid JPEG XL file."},
        {"cut short", Bytes(lossless.begin(), lossless.end() - 100),
         "Invalid JPEG XL file: the file ends before the picture does."},
        {"damaged", scrambled, "Invalid JPEG XL file: the picture data is damaged."},
        // Counted with libjxl's planes, it fails before libjxl decodes its pixels.
        {"too large", HugeCodestream(), "Picture too large: 16000 x 16000 pixels"},
    };
    ExpectDamagedFilesLeaveNothing<TJXLGraphic>("jxl/alpha.jxl", cases);
}

TEST(JXL, EveryPrefixLoadsOrFails) { ExpectEveryPrefixLoadsOrFails<TJXLGraphic>("jxl/alpha.jxl", 61); }

}  // namespace
