#include <gtest/gtest.h>

#include "Exception.h"
#include "Jpeg.h"
#include "Picture.h"
#include "RunCli.h"
#include "ScratchFolder.h"
#include "TargaGraphic.h"
#include "graphics/CorpusReference.h"

namespace {

class ConvertCli : public ::testing::Test {
protected:
    std::string Path(const std::string& name) const { return scratch_ / name; }

    // A small picture in the given format, saved as a Windows bitmap.
    TBitmap WritePicture(TPixelFormat format, const std::string& name) {
        TBitmap b;
        b.SetPixelFormat(format);
        b.SetSize(9, 5);
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 9; ++x)
                b.SetPixel(x, y, RGB(static_cast<uint8_t>(x * 28), static_cast<uint8_t>(y * 60), 0));
        b.SaveToFile(Path(name));
        return b;
    }

    ScratchFolder scratch_;
};

TEST_F(ConvertCli, BitmapToBitmapKeepsFormatAndPixels) {
    for (TPixelFormat format : {TPixelFormat::pf1bit, TPixelFormat::pf4bit, TPixelFormat::pf8bit, TPixelFormat::pf15bit,
                                TPixelFormat::pf16bit, TPixelFormat::pf24bit, TPixelFormat::pf32bit}) {
        const TBitmap original = WritePicture(format, "in.dib");
        const CliResult result = RunCli("convert '" + Path("in.dib") + "' '" + Path("out.bmp") + "'", scratch_.Path());
        ASSERT_EQ(result.ExitCode, 0) << result.Err;
        TBitmap converted;
        converted.LoadFromFile(Path("out.bmp"));
        ASSERT_EQ(converted.PixelFormat(), format);
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 9; ++x) ASSERT_EQ(converted.GetPixel(x, y), original.GetPixel(x, y));
    }
}

TEST_F(ConvertCli, JpegInAndOut) {
    WritePicture(TPixelFormat::pf24bit, "in.bmp");
    ASSERT_EQ(RunCli("convert '" + Path("in.bmp") + "' '" + Path("photo.JPG") + "'", scratch_.Path()).ExitCode, 0);
    const CliResult back = RunCli("convert '" + Path("photo.JPG") + "' '" + Path("back.bmp") + "'", scratch_.Path());
    ASSERT_EQ(back.ExitCode, 0) << back.Err;
    TBitmap decoded;
    decoded.LoadFromFile(Path("back.bmp"));
    EXPECT_EQ(decoded.PixelFormat(), TPixelFormat::pf24bit);
    EXPECT_EQ(decoded.Width(), 9);
    EXPECT_EQ(RunCli("info '" + Path("photo.JPG") + "'", scratch_.Path()).Out, "TBitmap 9x5 24 0\n");
}

TEST_F(ConvertCli, InfoNamesTheClassSizeDepthAndPalette) {
    WritePicture(TPixelFormat::pf4bit, "x.rle");
    const CliResult result = RunCli("info '" + Path("x.rle") + "'", scratch_.Path());
    EXPECT_EQ(result.ExitCode, 0);
    EXPECT_EQ(result.Out, "TBitmap 9x5 4 16\n");
}

TEST_F(ConvertCli, FailuresAndUsage) {
    std::ofstream(Path("bad.bmp")) << "not a bitmap, only a line of text";
    struct Case {
        std::string arguments;
        int exitCode;
        std::string message;
    };
    const Case cases[] = {
        {"convert '" + Path("bad.bmp") + "' '" + Path("o.bmp") + "'", 1, "Bitmap image is not valid\n"},
        {"info '" + Path("x.jpe") + "'", 1, "Unknown picture file extension (.jpe)\n"},
        {"info '" + Path("missing.bmp") + "'", 1, "Cannot open file"},
        {"convert '" + Path("bad.bmp") + "' '" + Path("o.png") + "'", 1, "Bitmap image is not valid\n"},
        {"convert onlyone", 2, "usage:"},
        {"frobnicate a b", 2, "usage:"},
        {"", 2, "usage:"},
    };
    for (const Case& c : cases) {
        const CliResult result = RunCli(c.arguments, scratch_.Path());
        EXPECT_EQ(result.ExitCode, c.exitCode) << c.arguments;
        EXPECT_NE(result.Err.find(c.message), std::string::npos) << c.arguments << ": " << result.Err;
    }
    EXPECT_FALSE(std::filesystem::exists(Path("o.bmp")));
}

TEST_F(ConvertCli, TargaInAndOut) {
    const std::string sample = CorpusPath("tga/200x32_p_bl_rle.tga");
    EXPECT_EQ(RunCli("info '" + sample + "'", scratch_.Path()).Out, "TTargaGraphic 200x32 8 256\n");
    ASSERT_EQ(RunCli("convert '" + sample + "' '" + Path("copy.TGA") + "'", scratch_.Path()).ExitCode, 0);
    ASSERT_EQ(RunCli("convert '" + Path("copy.TGA") + "' '" + Path("copy.bmp") + "'", scratch_.Path()).ExitCode, 0);
    TTargaGraphic original;
    original.LoadFromFile(sample);
    TBitmap copy;
    copy.LoadFromFile(Path("copy.bmp"));
    EXPECT_EQ(copy.PixelFormat(), TPixelFormat::pf8bit);
    EXPECT_EQ(BitmapToRGB(copy), BitmapToRGB(original));

    // A 4-bit picture is converted to 8 bits on the way: the tool answers the question with OK.
    WritePicture(TPixelFormat::pf4bit, "four.bmp");
    ASSERT_EQ(RunCli("convert '" + Path("four.bmp") + "' '" + Path("four.tga") + "'", scratch_.Path()).ExitCode, 0);
    EXPECT_EQ(RunCli("info '" + Path("four.tga") + "'", scratch_.Path()).Out, "TTargaGraphic 9x5 8 256\n");
}

}  // namespace
