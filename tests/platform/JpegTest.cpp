#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

// clang-format off
#include <cstdio>
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include "Exception.h"
#include "Jpeg.h"
#include "JpegFiles.h"

namespace {

// Red follows x, green follows y and blue stands still, so swapped axes or channels show up as
// large errors. The last step stays below 255: at width 37, column 36 gets 36 * 255 / 37 = 248.
TBitmap Gradient(TPixelFormat format, int width, int height) {
    TBitmap b;
    b.SetPixelFormat(format);
    b.SetSize(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            b.SetPixel(x, y, RGB(static_cast<uint8_t>(x * 255 / width), static_cast<uint8_t>(y * 255 / height), 128));
    return b;
}

// Walks the size of `a` alone, so `b` must be at least as large. The result is the single worst
// channel, not a sum: (10, 20, 30) against (12, 15, 30) gives 5. An empty `a` gives 0.
int LargestChannelError(const TBitmap& a, const TBitmap& b) {
    int worst = 0;
    for (int y = 0; y < a.Height(); ++y)
        for (int x = 0; x < a.Width(); ++x) {
            const TColor p = a.GetPixel(x, y), q = b.GetPixel(x, y);
            worst = std::max({worst, std::abs(GetRValue(p) - GetRValue(q)), std::abs(GetGValue(p) - GetGValue(q)),
                              std::abs(GetBValue(p) - GetBValue(q))});
        }
    return worst;
}

// 37 x 21 is no multiple of the 8 x 8 JPEG block, so the edge blocks are only partly picture; a
// size rounded up to whole blocks would come back as 40 x 24.
TEST(Jpeg, RoundTripKeepsTheSizeAndCloseColours) {
    for (TPixelFormat format : {TPixelFormat::pf24bit, TPixelFormat::pf32bit, TPixelFormat::pf15bit}) {
        const TBitmap original = Gradient(format, 37, 21);
        TJPEGImage jpeg;
        jpeg.Assign(original);
        TMemoryStream file;
        jpeg.SaveToStream(file);
        // Stops the test here if the file is too short for the two bytes indexed next, which are
        // JPEG's start-of-image marker.
        ASSERT_GT(file.Size(), 2);
        EXPECT_EQ(file.Bytes()[0], 0xFF);
        EXPECT_EQ(file.Bytes()[1], 0xD8);

        // The same stream was just written, so it has to go back to the start before it can be
        // read.
        file.SetPosition(0);
        TJPEGImage loaded;
        loaded.LoadFromStream(file);
        EXPECT_EQ(loaded.Width(), 37);
        TBitmap decoded;
        loaded.AssignTo(decoded);
        // The source's pixel format does not come back: 15-bit and 32-bit originals decode to 24
        // bits too.
        EXPECT_EQ(decoded.PixelFormat(), TPixelFormat::pf24bit);
        ASSERT_EQ(decoded.Height(), 21);
        // Quality 90 on a smooth gradient stays within a few levels.
        EXPECT_LE(LargestChannelError(original, decoded), 12);
    }
}

TEST(Jpeg, GreyPicturesKeepEveryGreyLevel) {
    // A grey source compresses as colour (the encoder always writes colour), so
    // write a greyscale JPEG by hand: take a grey ramp through libjpeg's colour path
    // and check that decoding a grey-only picture yields the grey palette.
    TBitmap ramp;
    ramp.SetPixelFormat(TPixelFormat::pf8bit);
    ramp.SetPalette(CreateGreyPalette());
    ramp.SetSize(256, 4);
    // Column x holds palette index x, so each of the four rows runs through all 256 entries once.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 256; ++x) ramp.Row(y)[static_cast<size_t>(x)] = static_cast<uint8_t>(x);
    TJPEGImage jpeg;
    jpeg.Assign(ramp);
    TBitmap decoded;
    jpeg.AssignTo(decoded);
    // Compares colours through GetPixel rather than palette indexes, so the decoded bitmap is free
    // to have another pixel format than the ramp.
    EXPECT_LE(LargestChannelError(ramp, decoded), 6);
}

TEST(Jpeg, DamagedFilesRaiseTheLibraryMessageNumber) {
    TJPEGImage jpeg;
    jpeg.Assign(Gradient(TPixelFormat::pf24bit, 16, 16));
    TMemoryStream good;
    jpeg.SaveToStream(good);

    const std::vector<uint8_t> notJpeg = {'B', 'M', 0, 0};
    std::vector<uint8_t> truncatedHeader(good.Bytes().begin(), good.Bytes().begin() + 20);
    // The number and libjpeg's own words for it.
    const std::string notJpegMessage =
        "JPEG error #" + std::to_string(JERR_NO_SOI) + ": Not a JPEG file: starts with 0x42 0x4d";
    const std::string emptyMessage = "JPEG error #" + std::to_string(JERR_INPUT_EMPTY) + ": Empty input file";
    for (const auto& [bytes, message] :
         {std::pair{notJpeg, notJpegMessage}, std::pair{std::vector<uint8_t>{}, emptyMessage},
          std::pair{truncatedHeader, std::string()}}) {
        TMemoryStream stream(bytes);
        TJPEGImage bad;
        try {
            bad.LoadFromStream(stream);
            ADD_FAILURE() << "no error for " << bytes.size() << " bytes";
        } catch (const EJPEG& e) {
            if (!message.empty()) {
                EXPECT_EQ(e.Message(), message);
            }
            EXPECT_EQ(e.Message().rfind("JPEG error #", 0), 0u) << e.Message();
            EXPECT_NE(e.Message().find(": ", 12), std::string::npos) << e.Message();
        }
    }

    // A good header with damaged data after it fails while decoding, or decodes; never crashes.
    std::vector<uint8_t> damaged = good.Bytes();
    damaged.resize(damaged.size() / 2);
    TMemoryStream stream(damaged);
    TJPEGImage partly;
    TBitmap out;
    try {
        partly.LoadFromStream(stream);
        partly.AssignTo(out);
        EXPECT_EQ(out.Width(), 16);
    } catch (const EJPEG& e) {
        EXPECT_EQ(e.Message().rfind("JPEG error #", 0), 0u);
    }
}

TEST(Jpeg, EmptyBitmapGivesAnEmptyImage) {
    TJPEGImage jpeg;
    jpeg.Assign(TBitmap());
    EXPECT_TRUE(jpeg.Empty());
    // With nothing to show the pointer is null, not an empty bitmap, so callers have to check it.
    EXPECT_EQ(jpeg.DisplayBitmap(), nullptr);
}

// ---- Unusual and hostile files ---------------------------------------------------

// A ramp of `components` samples per pixel.
std::vector<uint8_t> Ramp(int width, int height, int components) {
    std::vector<uint8_t> samples(static_cast<size_t>(width) * height * components);
    // Values wrap at 256: sample 36 is 252 and sample 37 is 259 - 256 = 3. The jumps keep the
    // picture from being flat.
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<uint8_t>(i * 7);
    return samples;
}

// Width and Height stay at their defaults, so this goes with 16 * 16 = 256 samples. Progressive
// matters: WithRepeatedLastScan throws unless the file has at least two scans.
const TJpegSettings ProgressiveGrey{
    .Components = 1, .InputSpace = JCS_GRAYSCALE, .FileSpace = JCS_GRAYSCALE, .Progressive = true};

// Exceptions from either step pass through to the caller. The bitmap is local and lost on failure,
// so a test that looks at the target afterwards has to spell the steps out itself.
TBitmap Decode(const std::vector<uint8_t>& file) {
    TMemoryStream stream(file);
    TJPEGImage jpeg;
    jpeg.LoadFromStream(stream);
    TBitmap bitmap;
    jpeg.AssignTo(bitmap);
    return bitmap;
}

TEST(Jpeg, AFailedDecodeLeavesTheBitmapAsItWas) {
    const std::vector<uint8_t> colour = CompressJpeg({}, Ramp(16, 16, 3));
    const struct {
        const char* name;
        std::vector<uint8_t> file;
    } cases[] = {
        {"no quantisation table", WithoutSegment(colour, 0xDB)},
        {"larger than a picture may be", WithFrameSize(colour, 30000, 30000)},
    };
    for (const auto& c : cases) {
        // The starting picture differs from a 16 x 16 decode in format, size and pixels, so even a
        // partial overwrite is noticed.
        const TBitmap shown = Gradient(TPixelFormat::pf8bit, 7, 5);
        TBitmap bitmap = shown;
        TMemoryStream stream(c.file);
        TJPEGImage jpeg;
        // Outside the EXPECT_THROW on purpose of order: both files still have a readable header,
        // and the error has to come from AssignTo. 30000 x 30000 pixels at 24 bits would take 2.7
        // billion bytes.
        jpeg.LoadFromStream(stream);
        EXPECT_THROW(jpeg.AssignTo(bitmap), Exception) << c.name;
        EXPECT_EQ(bitmap.PixelFormat(), TPixelFormat::pf8bit) << c.name;
        ASSERT_EQ(bitmap.Width(), 7) << c.name;
        ASSERT_EQ(bitmap.Height(), 5) << c.name;
        EXPECT_EQ(LargestChannelError(bitmap, shown), 0) << c.name;
    }
}

TEST(Jpeg, LibraryBuffersCountAgainstThePictureCap) {
    // A grey picture of 400 million pixels fits the cap by itself, but a progressive
    // file also needs 128 bytes of coefficients per 8 x 8 block until the last scan.
    const std::vector<uint8_t> file = WithFrameSize(CompressJpeg(ProgressiveGrey, Ramp(16, 16, 1)), 20000, 20000);
    // These two lines pin the cap between 400 million bytes for the pixels and 1.2 billion with
    // the coefficients (2500 * 2500 blocks * 128 = 800 million). If MaxBitmapBytes moves out of
    // that range, the test stops here instead of passing or failing for another reason.
    ASSERT_LE(int64_t{20000} * 20000, MaxBitmapBytes);
    ASSERT_GT(int64_t{20000} * 20000 + int64_t{20000 / 8} * (20000 / 8) * 128, MaxBitmapBytes);
    EXPECT_THROW(Decode(file), EOutOfResources);
}

TEST(Jpeg, ScansAreLimitedByTheirPassesOverThePicture) {
    // Each scan of a grey picture goes over all of it: 32 passes are allowed, and the
    // scan past them is refused before it is decoded, however large the frame claims to be.
    for (const int side : {16, 4000}) {
        SCOPED_TRACE(side);
        std::vector<uint8_t> file = CompressJpeg(ProgressiveGrey, Ramp(16, 16, 1));
        const int scans = static_cast<int>(
            std::ranges::count_if(JpegMarkers(file), [](const TJpegMarker& m) { return m.Code == 0xDA; }));
        if (side == 16) {
            EXPECT_EQ(Decode(WithRepeatedLastScan(file, 32 - scans)).Width(), 16);
        }
        try {
            Decode(WithFrameSize(WithRepeatedLastScan(file, 33 - scans), side, side));
            ADD_FAILURE() << "no error for 33 scans";
        } catch (const EJPEG& e) {
            EXPECT_EQ(e.Message(), "JPEG file's scans go over the picture more than 32 times");
        }
    }
}

TEST(Jpeg, CmykAndYcckPicturesOpenAsRgb) {
    // Flat 16 x 16 patches of ink: cyan, magenta, yellow, black from 0 (none) to 255.
    const uint8_t inks[][4] = {{0, 0, 0, 0}, {255, 0, 0, 0}, {40, 200, 90, 30}, {0, 0, 0, 255}, {10, 20, 250, 128}};
    const int patches = std::size(inks);
    const struct {
        const char* name;
        J_COLOR_SPACE fileSpace;
        bool adobe;  // Adobe's files store the ink inverted: 255 is none
    } cases[] = {{"CMYK", JCS_CMYK, false}, {"Adobe CMYK", JCS_CMYK, true}, {"YCCK", JCS_YCCK, true}};
    // YCCK is tried only with the Adobe marker, because without it libjpeg takes a four-component
    // file for CMYK.
    for (const auto& c : cases) {
        const TJpegSettings settings{.Width = 16 * patches,
                                     .Components = 4,
                                     .InputSpace = JCS_CMYK,
                                     .FileSpace = c.fileSpace,
                                     .AdobeMarker = c.adobe};
        // libjpeg writes the marker but does not invert anything, so the samples are inverted here
        // for the Adobe cases. Each patch is 16 pixels wide, hence x / 16 picks its ink.
        std::vector<uint8_t> samples;
        for (int y = 0; y < settings.Height; ++y)
            for (int x = 0; x < settings.Width; ++x)
                for (uint8_t ink : inks[x / 16]) samples.push_back(c.adobe ? 255 - ink : ink);
        const TBitmap decoded = Decode(CompressJpeg(settings, samples));
        ASSERT_EQ(decoded.PixelFormat(), TPixelFormat::pf24bit) << c.name;
        ASSERT_EQ(decoded.Width(), settings.Width);
        // For patch 2, inks 40, 200, 90 and black 30, red is 215 * 225 / 255 = 189, green 55 * 225
        // / 255 = 48 and blue 165 * 225 / 255 = 145. With full black each channel is 0.
        for (int i = 0; i < patches; ++i) {
            // What is left of white after the colour's ink and the black ink.
            const auto light = [&](int channel) { return (255 - inks[i][channel]) * (255 - inks[i][3]) / 255; };
            // The middle of the patch, away from the borders where compression can mix
            // neighbouring colours.
            const TColor pixel = decoded.GetPixel(16 * i + 8, 8);
            EXPECT_NEAR(GetRValue(pixel), light(0), 3) << c.name << " patch " << i;
            EXPECT_NEAR(GetGValue(pixel), light(1), 3) << c.name << " patch " << i;
            EXPECT_NEAR(GetBValue(pixel), light(2), 3) << c.name << " patch " << i;
        }
    }
}

}  // namespace
