// CMYK TIFF and Photoshop files with a CMYK profile, whose ink opening turns into light
// through LittleCMS. The fixtures were written by Pillow, libtiff's tiffcp and
// GraphicsMagick (the Photoshop file by the fixture script, checked by Pillow); the
// reference is Pillow's LittleCMS conversion, which tificc gives too
// (tests/fixtures/cmyk/make-fixtures.py).
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "Classes.h"
#include "PictureFiles.h"
#include "ProgramFormats.h"
#include "ScratchFolder.h"
#include "TIFFGraphic.h"
#include "graphics/CorpusReference.h"
#include "ProgramFormatsFixture.h"

namespace {

std::string Fixture(const std::string& name) { return std::string(KELVORIN_FIXTURES) + "/cmyk/" + name; }

// The same ink without a profile, as the plain conversion shows it.
TReferenceImage PlainInk() {
    TTIFFGraphic plain;
    plain.LoadFromFile(Fixture("cmyk-plain.tif"));
    return {plain.Width(), plain.Height(), 3, BitmapToRGB(plain)};
}

class ProfiledInkTest : public TProgramFormatsFixture {};

TEST_F(ProfiledInkTest, InkWithACmykProfileOpensInItsColours) {
    const TReferenceImage reference = LoadReferenceImage(Fixture("cmyk-profile.ref.ppm"));
    for (const char* file : {"cmyk-profile.tif", "cmyk-profile-planar.tif", "cmyk-profile-16.tif", "cmyk-profile.psd",
                             "cmyk-profile-16.psd"}) {
        TPicture picture;
        OpenPictureFile(picture, Fixture(file));
        const TBitmap& opened = *picture.DisplayBitmap();
        EXPECT_EQ(opened.PixelFormat(), TPixelFormat::pf24bit) << file;
        EXPECT_FALSE(opened.Metadata().HasAlpha) << file;
        EXPECT_TRUE(opened.Metadata().IccProfile.empty()) << file;
        EXPECT_LE(LargestDifference(opened, reference), 1) << file;
    }
    // The profile's colours are far from plain ink's, so the comparison tells them apart.
    const TReferenceImage plain = PlainInk();
    int apart = 0;
    for (size_t i = 0; i < plain.Samples.size(); ++i)
        apart = std::max(apart, std::abs(plain.Samples[i] - reference.Samples[i]));
    EXPECT_GT(apart, 40);
}

TEST_F(ProfiledInkTest, WithoutTheProgramsConversionOrWithABrokenProfileInkIsPlain) {
    const TReferenceImage plain = PlainInk();
    UnregisterProgramFormats();  // the format library alone keeps the plain conversion
    TTIFFGraphic bare;
    bare.LoadFromFile(Fixture("cmyk-profile.tif"));
    EXPECT_EQ(LargestDifference(bare, plain), 0);
    EXPECT_FALSE(bare.Metadata().IccProfile.empty());
    RegisterProgramFormats();

    // A profile whose header names CMYK but whose tags are gone gives no transform.
    const std::vector<uint8_t> profile = ReadFileBytes(Fixture("printing.icc"));
    for (const char* file : {"cmyk-profile.tif", "cmyk-profile.psd"}) {
        std::vector<uint8_t> bytes = ReadFileBytes(Fixture(file));
        const auto at = std::search(bytes.begin(), bytes.end(), profile.begin(), profile.end());
        ASSERT_NE(at, bytes.end()) << file;
        std::fill_n(at + 128, 4, uint8_t{0});  // the tag count
        const std::string broken = scratch_ / (std::string("broken-") + file);
        std::ofstream(broken, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::ssize(bytes));
        TPicture picture;
        OpenPictureFile(picture, broken);
        EXPECT_EQ(LargestDifference(*picture.DisplayBitmap(), plain), 0) << file;
    }
}

}  // namespace
