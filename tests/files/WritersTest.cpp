// The table of writers: each row's writer writes what its extension opens as,
// and the row tells the truth about loss and quality.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PictureFiles.h"
#include "ProgramFormats.h"
#include "Writers.h"
#include "graphics/CorpusReference.h"

namespace {

// The picture is built afresh for each test. At 24 bits its 13 pixels take 39 bytes a row, an odd
// length that shows up mistakes in row handling.
class WritersTest : public testing::Test {
protected:
    void SetUp() override {
        // Registration has to come before the tests ask PictureFormats() for readers, and TearDown
        // takes it back so that nothing stays registered for the next test.
        RegisterProgramFormats();
        TBitmap& bitmap = picture_.Bitmap();
        bitmap.SetPixelFormat(TPixelFormat::pf24bit);
        bitmap.SetSize(13, 7);
        // Noise, which no lossy coding keeps exactly.
        for (int y = 0; y < bitmap.Height(); ++y)
            for (int x = 0; x < bitmap.Width(); ++x)
                bitmap.SetPixel(x, y, RGB(uint8_t(x * 97 + y * 31), uint8_t(x * y * 53), uint8_t((x ^ y) * 71)));
    }
    void TearDown() override { UnregisterProgramFormats(); }

    static TMemoryStream Written(const TWriter& writer, const TPicture& picture, int quality, bool lossless) {
        TMemoryStream file;
        writer.Write(picture, file, {.Quality = quality, .Lossless = lossless});
        // Writing leaves the position at the end; without the rewind a reader would find nothing
        // to read.
        file.SetPosition(0);
        return file;
    }

    TPicture picture_;
};

// The program's own readers, where it has them; WrittenFilesDecodeTest reads every type with other programs.
TEST_F(WritersTest, EachWritesWhatItsExtensionsOpenAndKeepsThePixelsUnlessLossy) {
    ASSERT_FALSE(Writers().empty());
    for (const TWriter& writer : Writers()) {
        for (const std::string_view extension : writer.Extensions) {
            // Compares addresses, so the lookup must return the table's own row, and must find it
            // by the upper-case spelling too.
            EXPECT_EQ(FindWriter(AsciiUpperCase(extension)), &writer);
            // A type the program cannot read back is checked for its lookup alone.
            if (!PictureFormats().FindReader(std::string(extension))) continue;
            for (const bool lossless : {false, true}) {
                SCOPED_TRACE(std::string(extension) + (lossless ? " lossless" : ""));
                TMemoryStream file = Written(writer, picture_, TJPEGImage::DefaultQuality, lossless);
                TPicture read;
                OpenPictureStream(read, file, std::string(extension), "written");
                ASSERT_NE(read.DisplayBitmap(), nullptr);
                const TBitmap& shown = *read.DisplayBitmap();
                EXPECT_EQ(shown.Width(), 13);
                EXPECT_EQ(shown.Height(), 7);
                // Holds both ways: a row that claims no loss fails if one pixel changes, and a row
                // that claims loss fails if the noise comes back exactly.
                EXPECT_EQ(BitmapToRGB(shown) != BitmapToRGB(*picture_.DisplayBitmap()),
                          WritesLossily(writer, {.Lossless = lossless}));
            }
        }
    }
    // An extension without a row gives null, not some default writer.
    EXPECT_EQ(FindWriter("gif"), nullptr);
    EXPECT_EQ(FindWriter(""), nullptr);
}

TEST_F(WritersTest, OnlyTheWritersThatTakeASettingChangeWithIt) {
    const auto bytes = [&](const TWriter& writer, const TWriterSettings& settings) {
        TMemoryStream file;
        writer.Write(picture_, file, settings);
        return file.Bytes();
    };
    for (const TWriter& writer : Writers()) {
        SCOPED_TRACE(std::string(writer.Extensions.front()));
        // Both directions again: where the row says the setting is not taken, the two files must
        // match byte for byte, so a writer may not put anything that varies from run to run into
        // its output.
        EXPECT_EQ(bytes(writer, {.Quality = 10}) != bytes(writer, {.Quality = 95}), writer.TakesQuality);
        EXPECT_EQ(bytes(writer, {}) != bytes(writer, {.Lossless = true}), writer.TakesLossless);
        EXPECT_EQ(bytes(writer, {.Compression = 1}) != bytes(writer, {.Compression = 9}), writer.TakesCompression);
    }
}

TEST(Writers, ListsOfWritableTypesAreAlphabeticalSentences) {
    EXPECT_EQ(WritableTypes(), "avif, bmp, jpg, jxl, png, tga, tif or webp");
    EXPECT_EQ(WritableTypes("."), ".avif, .bmp, .jpg, .jxl, .png, .tga, .tif or .webp");
    // Extensions of one writer are joined by "or", writers by commas, so "tif or tiff" is one row
    // of the table.
    EXPECT_EQ(WritableExtensions(), "avif, bmp, jpg or jpeg, jxl, png, tga, tif or tiff, webp");
}

}  // namespace
