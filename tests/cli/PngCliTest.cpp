// kelvorin-cli convert to PNG, read back with libpng's own reader.
#include <gtest/gtest.h>
#include <png.h>

#include <functional>
#include <string>
#include <vector>

#include "Picture.h"
#include "PictureFormats.h"
#include "RunCli.h"
#include "ScratchFolder.h"
#include "TargaGraphic.h"

namespace {

// A PNG as libpng decodes it, expanded to 8-bit RGBA.
struct DecodedPng {
    // A failed open leaves these at zero and the pixels empty, so the caller's size and pixel
    // checks fail as well instead of comparing leftovers.
    png_uint_32 Width = 0, Height = 0;
    png_uint_32 FileFormat = 0;  // PNG_FORMAT_FLAG_* of the file itself
    std::vector<uint8_t> Rgba;
};

// Uses libpng's simplified reader in its two steps: the first call parses the header and fills in
// size and format, the second decodes the pixels into a buffer the caller sizes in between. The
// version field has to be set before the first call, which checks it.
DecodedPng ReadPng(const std::string& path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    DecodedPng png;
    if (!png_image_begin_read_from_file(&image, path.c_str())) {
        ADD_FAILURE() << path << ": " << image.message;
        return png;
    }
    png.Width = image.width;
    png.Height = image.height;
    // Taken before the next line overwrites the field with the wanted output layout. After that
    // the file's own format could no longer be told.
    png.FileFormat = image.format;
    image.format = PNG_FORMAT_RGBA;
    // The size macro depends on the format just set: 13 x 7 pixels of 4 bytes need 364 bytes.
    png.Rgba.resize(PNG_IMAGE_SIZE(image));
    // A row stride of 0 asks for tightly packed rows from the top down, the layout ShownRgba
    // builds. No background is needed as alpha is kept, and no colour map as the output is plain
    // RGBA.
    if (!png_image_finish_read(&image, nullptr, png.Rgba.data(), 0, nullptr)) ADD_FAILURE() << image.message;
    return png;
}

// The picture's pixels as the library reads the input, in the same layout.
std::vector<uint8_t> ShownRgba(const std::string& path, bool withAlpha) {
    TPictureFormats formats = TPictureFormats::WithPlatformFormats();
    RegisterPictureFormats(formats);
    TPicture picture;
    picture.LoadFromFile(path, formats);
    const TBitmap& shown = *picture.DisplayBitmap();
    std::vector<uint8_t> rgba;
    for (int y = 0; y < shown.Height(); ++y)
        for (int x = 0; x < shown.Width(); ++x) {
            const TColor c = shown.GetPixel(x, y);
            // The colour value is read for red, green and blue only, so alpha comes straight from
            // the fourth byte of the pixel in its row. That index is valid only for 32-bit rows,
            // so withAlpha must be false for every other format; the pixel then counts as opaque.
            rgba.insert(rgba.end(),
                        {GetRValue(c), GetGValue(c), GetBValue(c), withAlpha ? shown.Row(y)[4 * x + 3] : uint8_t{255}});
        }
    return rgba;
}

// Red wraps once at this width: x = 11 gives 253 and x = 12 gives 276 - 256 = 20. Green reaches
// 246 at y = 6 without wrapping.
void FillWithColours(TBitmap& b) {
    for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x)
            b.SetPixel(x, y,
                       RGB(static_cast<uint8_t>(x * 23), static_cast<uint8_t>(y * 41), static_cast<uint8_t>(x ^ y)));
}

TEST(PngCli, EveryPixelFormatRoundTripsThroughLibpng) {
    ScratchFolder scratch;
    enum Kind { Palette, Grey, Rgb, Rgba };
    struct Case {
        const char* name;
        const char* input;
        std::function<void(TBitmap&)> make;  // gets a 13 x 7 Bitmap to fill
        Kind kind;
    };
    // Serves direct-colour formats too, despite its name. The extra step runs before the fill, so
    // that a palette it sets is in place when the first pixel is written. Captures are copies
    // because the returned function outlives this call.
    const auto indexed = [](TPixelFormat format, std::function<void(TBitmap&)> more = {}) {
        return [=](TBitmap& b) {
            b.SetPixelFormat(format);
            b.SetSize(13, 7);
            if (more) more(b);
            FillWithColours(b);
        };
    };
    // With 5 entries the palette runs from (200, 10, 0) to (196, 10, 36). The first two channels
    // differ in each entry, so no entry is grey and the PNG cannot pass as a grey one.
    const auto colouredPalette = [](int count) {
        return [=](TBitmap& b) {
            TLogPalette log;
            log.palNumEntries = static_cast<uint16_t>(count);
            for (int i = 0; i < count; ++i)
                log.palPalEntry[i] = {static_cast<uint8_t>(200 - i), 10, static_cast<uint8_t>(i * 9)};
            b.SetPalette(CreatePalette(log));
        };
    };
    const Case cases[] = {
        {"1-bit coloured", "in.bmp", indexed(TPixelFormat::pf1bit, colouredPalette(2)), Palette},
        {"1-bit black and white", "in.bmp", indexed(TPixelFormat::pf1bit), Grey},
        {"4-bit VGA", "in.bmp", indexed(TPixelFormat::pf4bit), Palette},
        {"8-bit stock", "in.bmp", indexed(TPixelFormat::pf8bit), Palette},
        {"8-bit grey", "in.bmp", indexed(TPixelFormat::pf8bit, [](TBitmap& b) { b.SetPalette(CreateGreyPalette()); }),
         Grey},
        // Indices past a short palette show black; the PNG must show the same.
        {"8-bit short palette", "in.bmp",
         [&](TBitmap& b) {
             // The fill gives a valid picture first, then its indices are overwritten. They run
             // from 0 at the top left to 12 * 19 + 6 = 234, while the palette ends at index 4.
             indexed(TPixelFormat::pf8bit, colouredPalette(5))(b);
             for (int y = 0; y < b.Height(); ++y)
                 for (int x = 0; x < b.Width(); ++x) b.Row(y)[x] = static_cast<uint8_t>(x * 19 + y);
         },
         Palette},
        {"15-bit", "in.bmp", indexed(TPixelFormat::pf15bit), Rgb},
        {"16-bit", "in.bmp", indexed(TPixelFormat::pf16bit), Rgb},
        {"24-bit", "in.bmp", indexed(TPixelFormat::pf24bit), Rgb},
        {"32-bit Targa with alpha", "in.tga",
         [&](TBitmap& b) {
             // Alpha is written last, over whatever the fill left in the fourth byte. It runs from
             // 0 to 12 * 20 + 6 = 246, so no pixel is fully opaque.
             indexed(TPixelFormat::pf32bit)(b);
             for (int y = 0; y < b.Height(); ++y)
                 for (int x = 0; x < b.Width(); ++x) b.Row(y)[4 * x + 3] = static_cast<uint8_t>(x * 20 + y);
         },
         Rgba},
        {"32-bit Targa, fourth byte unused", "in.tga",
         [&](TBitmap& b) {
             // With 0 in every fourth byte the picture is expected to count as opaque, not as
             // fully transparent: the PNG must have no alpha channel.
             indexed(TPixelFormat::pf32bit)(b);
             for (int y = 0; y < b.Height(); ++y)
                 for (int x = 0; x < b.Width(); ++x) b.Row(y)[4 * x + 3] = 0;
         },
         Rgb},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string in = scratch / c.input, out = scratch / "out.png";
        // The Targa object is passed to the same make function as a plain Bitmap, so only the
        // class that saves it differs.
        if (std::string(c.input).ends_with(".tga")) {
            TTargaGraphic targa;
            c.make(targa);
            targa.SaveToFile(in);
        } else {
            TBitmap bitmap;
            c.make(bitmap);
            bitmap.SaveToFile(in);
        }
        const CliResult result = RunCli("convert '" + in + "' '" + out + "'", scratch.Path());
        // Stops the whole test, since out.png may still be there from the case before and would be
        // compared with the wrong input.
        ASSERT_EQ(result.ExitCode, 0) << result.Err;
        const DecodedPng png = ReadPng(out);
        EXPECT_EQ(png.Width, 13u);
        EXPECT_EQ(png.Height, 7u);
        // A palette file carries both the colour map and the colour flag, a grey one neither, an
        // RGB one only colour, and an RGBA one colour and alpha.
        EXPECT_EQ((png.FileFormat & PNG_FORMAT_FLAG_COLORMAP) != 0, c.kind == Palette);
        EXPECT_EQ((png.FileFormat & PNG_FORMAT_FLAG_COLOR) != 0, c.kind != Grey);
        EXPECT_EQ((png.FileFormat & PNG_FORMAT_FLAG_ALPHA) != 0, c.kind == Rgba);
        EXPECT_EQ(png.Rgba, ShownRgba(in, c.kind == Rgba));
    }
}

}  // namespace
