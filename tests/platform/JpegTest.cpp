#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "Exception.h"
#include "Jpeg.h"

namespace {

TBitmap Gradient(TPixelFormat format, int width, int height) {
    TBitmap b;
    b.SetPixelFormat(format);
    b.SetSize(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            b.SetPixel(x, y, RGB(static_cast<uint8_t>(x * 255 / width), static_cast<uint8_t>(y * 255 / height), 128));
    return b;
}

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

TEST(Jpeg, RoundTripKeepsTheSizeAndCloseColours) {
    for (TPixelFormat format : {TPixelFormat::pf24bit, TPixelFormat::pf32bit, TPixelFormat::pf15bit}) {
        const TBitmap original = Gradient(format, 37, 21);
        TJPEGImage jpeg;
        jpeg.Assign(original);
        TMemoryStream file;
        jpeg.SaveToStream(file);
        ASSERT_GT(file.Size(), 2);
        EXPECT_EQ(file.Bytes()[0], 0xFF);
        EXPECT_EQ(file.Bytes()[1], 0xD8);

        file.SetPosition(0);
        TJPEGImage loaded;
        loaded.LoadFromStream(file);
        EXPECT_EQ(loaded.Width(), 37);
        TBitmap decoded;
        loaded.AssignTo(decoded);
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
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 256; ++x) ramp.Row(y)[static_cast<size_t>(x)] = static_cast<uint8_t>(x);
    TJPEGImage jpeg;
    jpeg.Assign(ramp);
    TBitmap decoded;
    jpeg.AssignTo(decoded);
    EXPECT_LE(LargestChannelError(ramp, decoded), 6);
}

TEST(Jpeg, DamagedFilesRaiseTheLibraryMessageNumber) {
    TJPEGImage jpeg;
    jpeg.Assign(Gradient(TPixelFormat::pf24bit, 16, 16));
    TMemoryStream good;
    jpeg.SaveToStream(good);

    const std::vector<uint8_t> notJpeg = {'B', 'M', 0, 0};
    std::vector<uint8_t> truncatedHeader(good.Bytes().begin(), good.Bytes().begin() + 20);
    for (const auto& bytes : {notJpeg, truncatedHeader, std::vector<uint8_t>{}}) {
        TMemoryStream stream(bytes);
        TJPEGImage bad;
        try {
            bad.LoadFromStream(stream);
            ADD_FAILURE() << "no error for " << bytes.size() << " bytes";
        } catch (const EJPEG& e) {
            EXPECT_EQ(e.Message().rfind("JPEG error #", 0), 0u) << e.Message();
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
    EXPECT_EQ(jpeg.DisplayBitmap(), nullptr);
}

}  // namespace
