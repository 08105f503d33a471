// HEIC (libheif) and AVIF (libavif) reading against the decodings of the writers' own
// tools: libheif's heif-convert for HEIC, libavif's avifdec for AVIF (turned by Pillow
// where the file says to turn it: avifdec leaves that to its caller) and heif-convert for
// AVIF's clean apertures, which avifdec does not cut.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "AVIFGraphic.h"
#include "HEIFGraphic.h"
#include "ReaderTestSupport.h"

namespace {

struct TKind {
    const char* File;
    int Tolerance;
};

// Each file of the kinds, lent and copied, and all of them into one graphic in turn (nothing
// of the picture before may stay), against their references and with their metadata.
template <class TReader>
void ExpectKindsOpenUpright(std::initializer_list<TKind> kinds) {
    TReader reused;
    const Bytes adobe = ReadFileBytes(CorpusPath("icc/compatibleWithAdobeRGB1998.icc"));
    for (const TKind& kind : kinds) {
        SCOPED_TRACE(kind.File);
        const bool alpha = std::string(kind.File).find("alpha") != std::string::npos;
        const bool icc = std::string(kind.File).find("icc") != std::string::npos;
        for (TReader& graphic : LoadLentAndCopied<TReader>(ReadFileBytes(CorpusPath(kind.File)))) {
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

TEST(HEIF, EveryKindOpensWithHeifConvertsPixels) {
    // libheif cuts the clean aperture and turns the picture itself, AVIF's as HEIC's.
    ExpectKindsOpenUpright<THEIFGraphic>({
        {"heic/rgb.heic", 0},
        {"heic/alpha.heic", 0},
        {"heic/icc.heic", 0},
        {"heic/rotated.heic", 0},  // irot a quarter turn clockwise, and EXIF orientation 6 beside it
        {"avif/clap-turned.avif", 0},
    });
}

TEST(AVIF, EveryKindOpensUprightWithAvifdecsPixels) {
    ExpectKindsOpenUpright<TAVIFGraphic>({
        {"avif/rgb.avif", 0},
        {"avif/alpha.avif", 0},
        {"avif/icc.avif", 0},
        {"avif/rotated.avif", 0},      // irot: a quarter turn anticlockwise
        {"avif/deep.avif", 1},         // 10-bit: their high bytes, avifdec -d 8 rounds
        {"avif/clap.avif", 0},         // a clean aperture at odd offsets
        {"avif/clap-turned.avif", 0},  // cut, then turned a quarter and mirrored left to right
    });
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
        // A picture whose Bitmap alone would fit, but not with libheif's planes beside it, fails
        // before libheif decodes a byte.
        {"too large", WithClaimedSize(heic, 16000, 16000), "Picture too large: 16000 x 16000 pixels"},
    };
    ExpectDamagedFilesLeaveNothing<THEIFGraphic>("heic/alpha.heic", cases);
}

TEST(AVIF, DamagedFilesFailWithAMessageAndLeaveNothing) {
    const Bytes avif = ReadFileBytes(CorpusPath("avif/rgb.avif"));
    const TDamagedFile cases[] = {
        {"empty", {}, "Not a valid AVIF file."},
        {"another format", TextBytes("RIFF\x10\x00\x00\x00WEBPVP8 "), "Not a valid AVIF file."},
        {"cut short", Bytes(avif.begin(), avif.end() - 100),
         "Invalid AVIF file: the file ends before the picture does."},
        // Within libavif's own limit, past the budget with its planes.
        {"too large", WithClaimedSize(avif, 16000, 16000), "Picture too large: 16000 x 16000 pixels"},
        {"past libavif's limit", WithClaimedSize(avif, 30000, 30000), "Invalid AVIF file: BMFF parsing failed."},
    };
    ExpectDamagedFilesLeaveNothing<TAVIFGraphic>("avif/alpha.avif", cases);
}

TEST(HEIF, EveryPrefixLoadsOrFails) {
    ExpectEveryPrefixLoadsOrFails<THEIFGraphic>("heic/alpha.heic", 97);
    ExpectEveryPrefixLoadsOrFails<TAVIFGraphic>("avif/alpha.avif", 97);
}

}  // namespace
