// HEIC and AVIF reading against the decodings of the writers' own tools: libheif's
// heif-convert for HEIC, libavif's avifdec for AVIF (rotated by Pillow where the file
// says to turn it).
#include <gtest/gtest.h>

#include <string>

#include "AVIFGraphic.h"
#include "HEIFGraphic.h"
#include "ReaderTestSupport.h"

namespace {

struct THeifKind {
    const char* File;
    int Tolerance;  // libheif and libavif round their colour conversions apart by a level
};

const THeifKind HeifKinds[] = {
    {"heic/rgb.heic", 0}, {"heic/alpha.heic", 0}, {"heic/icc.heic", 0},     {"avif/rgb.avif", 1},
    {"avif/alpha.avif", 1}, {"avif/icc.avif", 1}, {"avif/rotated.avif", 1},  // irot: a quarter turn
};

TEST(HEIF, EveryKindOpensUprightWithItsDecodersPixels) {
    TAVIFGraphic reused;  // loads every file in turn: nothing of the picture before may stay
    const Bytes adobe = ReadFileBytes(CorpusPath("icc/compatibleWithAdobeRGB1998.icc"));
    for (const THeifKind& kind : HeifKinds) {
        SCOPED_TRACE(kind.File);
        const bool alpha = std::string(kind.File).find("alpha") != std::string::npos;
        const bool icc = std::string(kind.File).find("icc") != std::string::npos;
        for (THEIFGraphic& graphic : LoadLentAndCopied<THEIFGraphic>(ReadFileBytes(CorpusPath(kind.File)))) {
            EXPECT_EQ(graphic.PixelFormat(), alpha ? TPixelFormat::pf32bit : TPixelFormat::pf24bit);
            ExpectNearReference(graphic, kind.File, kind.Tolerance);
            EXPECT_EQ(graphic.Metadata().Orientation, 1);
            EXPECT_EQ(graphic.Metadata().HasAlpha, alpha);
            EXPECT_EQ(graphic.Metadata().IccProfile, icc ? adobe : Bytes{});
        }
        reused.LoadFromFile(CorpusPath(kind.File));
        ExpectNearReference(reused, kind.File, kind.Tolerance);
        EXPECT_EQ(reused.Metadata().IccProfile, icc ? adobe : Bytes{});
    }
}

// The file with its images' sizes (their "ispe" properties: the coded image's and the
// primary's) replaced.
Bytes WithClaimedSize(Bytes file, uint32_t width, uint32_t height) {
    const Bytes ispe = TextBytes("ispe"), size = Concat({BE32(width), BE32(height)});
    int found = 0;
    for (auto at = file.begin(); (at = std::search(at, file.end(), ispe.begin(), ispe.end())) != file.end(); ++at) {
        std::copy(size.begin(), size.end(), at + 8);  // past the type and the version and flags
        ++found;
    }
    EXPECT_GT(found, 0);
    return file;
}

TEST(HEIF, DamagedFilesFailWithAMessageAndLeaveNothing) {
    const Bytes heic = ReadFileBytes(CorpusPath("heic/rgb.heic"));
    const TDamagedFile cases[] = {
        {"empty", {}, "Not a valid HEIF file."},
        {"another format", TextBytes("RIFF\x10\x00\x00\x00WEBPVP8 "), "Not a valid HEIF file."},
        {"cut short", Bytes(heic.begin(), heic.end() - 200),
         "Invalid HEIF file: the file ends before the picture does."},
        // A header that claims a picture past the cap fails before libheif decodes a byte.
        {"too large", WithClaimedSize(heic, 30000, 30000), "Picture too large: 30000 x 30000 pixels"},
    };
    ExpectDamagedFilesLeaveNothing<THEIFGraphic>("heic/alpha.heic", cases);
}

TEST(HEIF, EveryPrefixLoadsOrFails) {
    ExpectEveryPrefixLoadsOrFails<THEIFGraphic>("heic/alpha.heic", 97);
    ExpectEveryPrefixLoadsOrFails<TAVIFGraphic>("avif/alpha.avif", 97);
}

}  // namespace
