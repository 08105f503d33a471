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

class WritersTest : public testing::Test {
protected:
    void SetUp() override {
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

    static TMemoryStream Written(const TWriter& writer, const TPicture& picture, int quality) {
        TMemoryStream file;
        writer.Write(picture, file, {quality});
        file.SetPosition(0);
        return file;
    }

    TPicture picture_;
};

TEST_F(WritersTest, EachWritesWhatItsExtensionsOpenAndKeepsThePixelsUnlessLossy) {
    ASSERT_FALSE(Writers().empty());
    for (const TWriter& writer : Writers()) {
        for (const std::string_view extension : writer.Extensions) {
            SCOPED_TRACE(std::string(extension));
            EXPECT_EQ(FindWriter(AsciiUpperCase(extension)), &writer);
            TMemoryStream file = Written(writer, picture_, TJPEGImage::DefaultQuality);
            TPicture read;
            OpenPictureStream(read, file, std::string(extension), "written");
            ASSERT_NE(read.DisplayBitmap(), nullptr);
            const TBitmap& shown = *read.DisplayBitmap();
            EXPECT_EQ(shown.Width(), 13);
            EXPECT_EQ(shown.Height(), 7);
            EXPECT_EQ(BitmapToRGB(shown) != BitmapToRGB(*picture_.DisplayBitmap()), writer.Lossy);
        }
    }
    EXPECT_EQ(FindWriter("gif"), nullptr);
    EXPECT_EQ(FindWriter(""), nullptr);
}

TEST_F(WritersTest, OnlyTheWritersThatTakeAQualityChangeWithIt) {
    for (const TWriter& writer : Writers()) {
        SCOPED_TRACE(std::string(writer.Extensions.front()));
        const bool changed = Written(writer, picture_, 10).Bytes() != Written(writer, picture_, 95).Bytes();
        EXPECT_EQ(changed, writer.TakesQuality);
    }
}

TEST(Writers, ListsOfWritableTypesAreAlphabeticalSentences) {
    EXPECT_EQ(WritableTypes(), "bmp, jpg, png or tga");
    EXPECT_EQ(WritableTypes("."), ".bmp, .jpg, .png or .tga");
    EXPECT_EQ(WritableExtensions(), "bmp, jpg or jpeg, png, tga");
}

}  // namespace
