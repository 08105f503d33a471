/*
 * Checks the table that leads from a file extension to a graphic class, and the picture that loads
 * through it. The registry tests use the table alone, while the fixture tests save a small bitmap
 * under various names and load it back by extension. Graphic classes are told apart by the address
 * that GraphicClassOf returns, which is why the subclasses here override ClassType. Icons are
 * built byte by byte in memory or read from the corpus.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "Exception.h"
#include "Icon.h"
#include "Jpeg.h"
#include "Picture.h"
#include "ScratchFolder.h"
#include "graphics/ReaderTestSupport.h"

namespace {

// A class derived from the Bitmap, to check that unregistering a class takes its descendants.
class TDerivedBitmap : public TBitmap {
public:
    using Inherited = TBitmap;
    static constexpr std::string_view ClassName{"TDerivedBitmap"};
    const TGraphicClass& ClassType() const override { return GraphicClassOf<TDerivedBitmap>(); }
};

// A format that the table can find but whose loading fails whatever the stream holds, so a load
// can fail after the class has been chosen.
class TOtherGraphic : public TBitmap {
public:
    using Inherited = TBitmap;
    static constexpr std::string_view ClassName{"TOtherGraphic"};
    const TGraphicClass& ClassType() const override { return GraphicClassOf<TOtherGraphic>(); }
    void LoadFromStream(TStream&) override { throw Exception("Other: invalid"); }
};

TEST(Registry, PlatformRowsComeFirst) {
    const TPictureFormats formats = TPictureFormats::WithPlatformFormats();
    std::vector<std::string> extensions;
    for (const auto& row : formats.Rows()) extensions.push_back(row.Extension);
    EXPECT_EQ(extensions, (std::vector<std::string>{"wmf", "emf", "ico", "bmp", "jpeg", "jpg"}));
    EXPECT_EQ(formats.Find("BMP"), &GraphicClassOf<TBitmap>());
    EXPECT_EQ(formats.Find("Jpg"), &GraphicClassOf<TJPEGImage>());
    EXPECT_EQ(formats.Find("ico"), &GraphicClassOf<TIcon>());
    // Whole extensions are compared: jpe, though it begins jpeg, finds nothing, and neither does
    // an empty extension.
    EXPECT_EQ(formats.Find("jpe"), nullptr);
    EXPECT_EQ(formats.Find(""), nullptr);
}

TEST(Registry, LookupIsNewestFirstAndCaseInsensitive) {
    TPictureFormats formats;
    formats.Register("X", "Old", GraphicClassOf<TBitmap>());
    // Both rows answer to the same extension once case is ignored, so the lookup has to choose,
    // and the later registration wins.
    formats.Register("x", "New", GraphicClassOf<TDerivedBitmap>());
    EXPECT_EQ(formats.Rows().front().Extension, "x");
    EXPECT_EQ(formats.Find("X"), &GraphicClassOf<TDerivedBitmap>());
}

TEST(Registry, UnregisteringAClassRemovesItsDescendantsOnly) {
    TPictureFormats formats;
    formats.Register("a", "A", GraphicClassOf<TBitmap>());
    formats.Register("b", "B", GraphicClassOf<TDerivedBitmap>());
    formats.Register("c", "C", GraphicClassOf<TJPEGImage>());
    // Takes b but leaves a: the Bitmap is the base of the class removed, not a descendant of it.
    formats.Unregister(GraphicClassOf<TDerivedBitmap>());
    EXPECT_EQ(formats.Find("b"), nullptr);
    EXPECT_NE(formats.Find("a"), nullptr);
    formats.Unregister(GraphicClassOf<TBitmap>());
    EXPECT_EQ(formats.Find("a"), nullptr);
    EXPECT_NE(formats.Find("c"), nullptr);
}

TEST(Registry, FilterListsAllThenEachRowNewestFirst) {
    TPictureFormats formats;
    formats.Register("bmp", "Bitmaps", GraphicClassOf<TBitmap>());
    // A single row gets no All entry, which would only repeat it. The entry appears with the
    // second row.
    EXPECT_EQ(formats.Filter(), "Bitmaps (*.bmp)|*.bmp");
    formats.Register("tga", "Truevision images", GraphicClassOf<TDerivedBitmap>());
    EXPECT_EQ(formats.Filter(), "All (*.tga;*.bmp)|*.tga;*.bmp|Truevision images (*.tga)|*.tga|Bitmaps (*.bmp)|*.bmp");
}

// Gives each test a scratch folder and a 3 x 2 bitmap whose pixel at (1, 1) has a colour of its
// own, by which a loaded copy is recognised.
class PictureFiles : public ::testing::Test {
protected:
    void SetUp() override {
        picture_.SetPixelFormat(TPixelFormat::pf24bit);
        picture_.SetSize(3, 2);
        picture_.SetPixel(1, 1, RGB(9, 8, 7));
    }
    std::string Path(const std::string& name) const { return scratch_ / name; }

    ScratchFolder scratch_;
    TBitmap picture_;
};

TEST_F(PictureFiles, LoadsByExtensionAndKeepsTheOldPictureOnFailure) {
    TPictureFormats formats = TPictureFormats::WithPlatformFormats();
    formats.Register("rle", "Windows bitmap", GraphicClassOf<TBitmap>());
    formats.Register("oth", "Other", GraphicClassOf<TOtherGraphic>());
    picture_.SaveToFile(Path("x.RLE"));
    // Both files are saved from the same bitmap, so the failure below comes from the class that
    // the extension selects, not from the bytes.
    picture_.SaveToFile(Path("x.oth"));

    TPicture picture;
    picture.LoadFromFile(Path("x.RLE"), formats);
    ASSERT_EQ(&picture.Graphic()->ClassType(), &GraphicClassOf<TBitmap>());
    EXPECT_EQ(picture.Bitmap().GetPixel(1, 1), RGB(9, 8, 7));
    // The address is kept to show later that the very same object survives a failed load, not an
    // equal copy of it.
    const TGraphic* before = picture.Graphic();

    EXPECT_THROW(picture.LoadFromFile(Path("x.oth"), formats), Exception);
    EXPECT_EQ(picture.Graphic(), before);

    struct Case {
        const char* name;
        const char* message;
    };
    // Which it is: an extension nothing reads, no extension, or a folder (whatever its name).
    std::filesystem::create_directories(Path("pics"));
    std::filesystem::create_directories(Path("album.bmp"));
    // The first three names are never created, so the name alone settles their message. In
    // my.pics/image the dot belongs to the folder and must not count as the start of an extension.
    // The folder album.bmp has a registered extension and must still be reported as a folder.
    for (const Case& c : {Case{"photo.jpe", "Unknown picture file extension (.jpe)"},
                          Case{"image", "Cannot open file \"%s\". It has no extension"},
                          Case{"my.pics/image", "Cannot open file \"%s\". It has no extension"},
                          Case{"pics", "Cannot open file \"%s\". It is a folder"},
                          Case{"album.bmp", "Cannot open file \"%s\". It is a folder"}}) {
        try {
            picture.LoadFromFile(Path(c.name), formats);
            ADD_FAILURE() << c.name;
        } catch (const Exception& e) {
            std::string expected = c.message;
            // The scratch folder's path is known only at run time, so it takes the place of %s
            // here. The message for .jpe has no %s and is compared as it stands.
            if (const size_t file = expected.find("%s"); file != std::string::npos)
                expected.replace(file, 2, Path(c.name));
            EXPECT_EQ(e.Message(), expected);
        }
    }
    EXPECT_EQ(picture.Graphic(), before);
}

TEST_F(PictureFiles, BitmapAndCanvasHandOut) {
    TPicture empty;
    // A picture with nothing in it gets a new white bitmap of the size asked for, while one that
    // holds another kind of graphic refuses.
    TBitmap& blank = empty.CanvasBitmap(100, 100);
    EXPECT_EQ(blank.Width(), 100);
    EXPECT_EQ(blank.GetPixel(50, 50), RGB(255, 255, 255));

    TPicture icon;
    icon.SetGraphic(std::make_unique<TIcon>());
    try {
        icon.CanvasBitmap(100, 100);
        FAIL();
    } catch (const EInvalidGraphicOperation& e) {
        EXPECT_EQ(e.Message(), "Can only modify an image if it contains a bitmap");
    }
    EXPECT_TRUE(icon.Bitmap().Empty());  // an icon gives way to an empty Bitmap
}

TEST_F(PictureFiles, MetafilesFailWithAClearMessage) {
    // The bytes are a bitmap's, but the extension alone picks the class, so loading ends in the
    // metafile error.
    picture_.SaveToFile(Path("x.wmf"));
    TPicture picture;
    try {
        picture.LoadFromFile(Path("x.wmf"), TPictureFormats::WithPlatformFormats());
        FAIL();
    } catch (const EInvalidGraphic& e) {
        EXPECT_NE(e.Message().find("Metafiles"), std::string::npos);
    }
}

TEST_F(PictureFiles, IconsShowTheirLargestImage) {
    // Two images: 1 x 1 and 2 x 2, 24 bits, with transparency masks.
    auto image = [](int size, uint8_t blue) {
        std::vector<uint8_t> dib(40, 0);
        dib[0] = 40;
        dib[4] = static_cast<uint8_t>(size);
        // An icon image states twice its height, counting the colour rows and the mask rows that
        // follow them: 4 for the 2 x 2 image.
        dib[8] = static_cast<uint8_t>(2 * size);
        dib[12] = 1;
        dib[14] = 24;
        // Rows are padded to a multiple of four bytes: one pixel takes 3 and is stored in 4, two
        // take 6 and are stored in 8.
        const int stride = (size * 3 + 3) / 4 * 4;
        for (int y = 0; y < size; ++y) {
            std::vector<uint8_t> row(static_cast<size_t>(stride), 0);
            // Pixels are stored blue first, so setting the first of three bytes gives RGB(0, 0,
            // blue).
            for (int x = 0; x < size; ++x) row[static_cast<size_t>(3 * x)] = blue;
            dib.insert(dib.end(), row.begin(), row.end());
        }
        // Mask rows, bottom-up: the bottom-left pixel is transparent.
        for (int y = 0; y < size; ++y) dib.insert(dib.end(), {static_cast<uint8_t>(y == 0 ? 0x80 : 0), 0, 0, 0});
        return dib;
    };
    const std::vector<uint8_t> small = image(1, 10), large = image(2, 200);
    std::vector<uint8_t> file = {0, 0, 1, 0, 2, 0};
    // Appends a 16-byte directory entry. Length and offset are four-byte little-endian fields of
    // which only the lowest byte is filled, so both must stay below 256. They do: the images take
    // 48 and 64 bytes and start at 38 and 86.
    auto entry = [&](int size, const std::vector<uint8_t>& dib, uint32_t offset) {
        const uint8_t e[16] = {static_cast<uint8_t>(size),
                               static_cast<uint8_t>(size),
                               0,
                               0,
                               1,
                               0,
                               24,
                               0,
                               static_cast<uint8_t>(dib.size()),
                               0,
                               0,
                               0,
                               static_cast<uint8_t>(offset),
                               0,
                               0,
                               0};
        file.insert(file.end(), e, e + 16);
    };
    // The image data starts after the 6-byte header and two entries of 16 bytes.
    entry(1, small, 6 + 32);
    entry(2, large, static_cast<uint32_t>(6 + 32 + small.size()));
    file.insert(file.end(), small.begin(), small.end());
    file.insert(file.end(), large.begin(), large.end());

    TMemoryStream stream(file);
    TIcon icon;
    icon.LoadFromStream(stream);
    ASSERT_EQ(icon.Width(), 2);
    EXPECT_EQ(icon.DisplayBitmap()->GetPixel(1, 0), RGB(0, 0, 200));
    // Transparent by the mask: the stored colour kept, alpha 0.
    EXPECT_EQ(icon.DisplayBitmap()->GetPixel(0, 1), RGB(0, 0, 200));
    // Row 1 is the bottom row, stored first in the mask, where 0x80 marks the leftmost pixel. Byte
    // 3 is that pixel's alpha.
    EXPECT_EQ(icon.DisplayBitmap()->Row(1)[3], 0);

    // Bytes 2 and 3 hold the type of the file, which is 1 for icons.
    file[2] = 7;  // not an icon
    TMemoryStream bad(file);
    EXPECT_THROW(icon.LoadFromStream(bad), EInvalidGraphic);
}

// ImageMagick's 32-bit icon image with semi-transparent pixels: the stored colours with
// their alpha, as Pillow decodes them (blending them over white too counted the alpha twice).
TEST(Icon, SemiTransparentPixelsKeepTheirStoredColour) {
    TIcon icon;
    icon.LoadFromFile(CorpusPath("ico/bmp_alpha.ico"));
    EXPECT_TRUE(icon.Metadata().HasAlpha);
    ExpectNearReference(*icon.DisplayBitmap(), "ico/bmp_alpha.ico", 0);
}

}  // namespace
