// The program's formats on top of the library's, and the PNG both programs write
// read back by the program's own reader.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AVIFGraphic.h"
#include "Icon.h"
#include "PNGGraphic.h"
#include "PPMGraphic.h"
#include "PictureFiles.h"
#include "PictureFormats.h"
#include "ProgramFormats.h"
#include "ScratchFolder.h"
#include "WebPGraphic.h"
#include "graphics/ReaderTestSupport.h"

namespace {

// Checks the format tables and the reading and writing that depend on them. The first test works
// on tables of its own; the others use the shared registration, which they switch on at the start
// and off again, since a reader left registered would change what later code can open. This helper
// lists a table's extensions in row order, so comparing two lists also compares the order of
// registration.
std::vector<std::string> Extensions(const TPictureFormats& formats) {
    std::vector<std::string> extensions;
    for (const auto& row : formats.Rows()) extensions.push_back(row.Extension);
    return extensions;
}

TEST(ProgramFormats, TheProgramsRowsComeOnTopOfTheLibrarysAndGoAgain) {
    TPictureFormats library = TPictureFormats::WithPlatformFormats();
    RegisterPictureFormats(library);
    TPictureFormats program = TPictureFormats::WithPlatformFormats();
    RegisterProgramFormats(program);

    // Taken from a library table built alongside, so the test holds when the library gains a
    // format.
    std::vector<std::string> expected = Extensions(library);
    expected.insert(expected.end(), {"png", "webp", "heic", "heif", "avif", "jxl", "pam"});
    EXPECT_EQ(Extensions(program), expected);
    // Found by "PNG" though the row says "png", so the lookup ignores case. Classes are compared
    // by address.
    EXPECT_EQ(program.Find("PNG"), &GraphicClassOf<TPNGGraphic>());
    EXPECT_EQ(program.Find("webp"), &GraphicClassOf<TWebPGraphic>());
    EXPECT_EQ(program.Find("avif"), &GraphicClassOf<TAVIFGraphic>());
    EXPECT_EQ(program.Find("pam"), &GraphicClassOf<TPPMGraphic>());
    // rfind from position 0 tests for a prefix. The filter lists the rows from last to first, so
    // pam, added last, leads and the library's rows follow png.
    EXPECT_EQ(program.Filter().rfind("All (*.pam;*.jxl;*.avif;*.heif;*.heic;*.webp;*.png;*.bw;", 0), 0u);

    // The program's removal takes the library's rows with it: the other table loses only those,
    // and the two end up equal.
    UnregisterProgramFormats(program);
    UnregisterPictureFormats(library);
    EXPECT_EQ(Extensions(program), Extensions(library));
}

// The casts wrap at 256: pixel (12, 6) gets RGB(20, 246, 10), as 12 * 23 is 276. Formats with few
// colours cannot hold these, so callers compare with what the bitmap reads back.
void FillWithColours(TBitmap& bitmap) {
    for (int y = 0; y < bitmap.Height(); ++y)
        for (int x = 0; x < bitmap.Width(); ++x)
            bitmap.SetPixel(x, y, RGB(uint8_t(x * 23), uint8_t(y * 41), uint8_t(x ^ y)));
}

TEST(ProgramFormats, APngTheProgramsSaveReadsBackAsSaved) {
    RegisterProgramFormats();
    ScratchFolder scratch;
    for (const TPixelFormat format : {TPixelFormat::pf1bit, TPixelFormat::pf4bit, TPixelFormat::pf8bit,
                                      TPixelFormat::pf15bit, TPixelFormat::pf24bit, TPixelFormat::pf32bit}) {
        SCOPED_TRACE(BitsPerPixel(format));
        TPicture saved;
        // A reference to the picture's own bitmap, so filling it fills what is saved.
        TBitmap& bitmap = saved.Bitmap();
        bitmap.SetPixelFormat(format);
        bitmap.SetSize(13, 7);
        FillWithColours(bitmap);
        // Byte 23 of row 2, the fourth byte of the pixel at x = 5.
        if (format == TPixelFormat::pf32bit) bitmap.Row(2)[4 * 5 + 3] = 200;  // some alpha
        const std::string path = scratch / "saved.png";
        SavePicture(*FindWriter("png"), saved, path);

        TPicture opened;
        OpenPictureFile(opened, path);
        ASSERT_NE(dynamic_cast<const TPNGGraphic*>(opened.Graphic()), nullptr);
        const TBitmap& read = *opened.DisplayBitmap();
        // Both sides are turned into RGB first, so the reader may choose another pixel format than
        // the one saved.
        EXPECT_EQ(BitmapToRGB(read), BitmapToRGB(bitmap));
        if (format == TPixelFormat::pf32bit) {
            EXPECT_EQ(read.Row(2)[4 * 5 + 3], 200);
        }
    }
    UnregisterProgramFormats();
}

// Icons of Windows Vista and later hold their large images as PNG, which the platform
// reads through the program's PNG reader once the program's formats are registered.
// Pillow wrote the icon (16 x 16 and 48 x 48, both PNG) and decoded its largest image.
TEST(ProgramFormats, IconsShowTheirLargestPngImage) {
    RegisterProgramFormats();
    TPicture picture;
    OpenPictureFile(picture, CorpusPath("ico/png.ico"));
    ASSERT_NE(dynamic_cast<const TIcon*>(picture.Graphic()), nullptr);
    EXPECT_TRUE(picture.Graphic()->Metadata().HasAlpha);
    ExpectNearReference(*picture.DisplayBitmap(), "ico/png.ico", 0);
    UnregisterProgramFormats();

    // Must come after the formats are unregistered: with the PNG reader still in place the icon
    // would load and there would be no message.
    TIcon unaided;
    EXPECT_EQ(ErrorOf([&] { unaided.LoadFromFile(CorpusPath("ico/png.ico")); }),
              "Icons stored as PNG images cannot be shown");
}

}  // namespace
