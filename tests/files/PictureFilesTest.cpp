// The open and save paths that the window and the command-line tool share.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "Exception.h"
#include "GreedyGraphic.h"
#include "PictureFiles.h"
#include "PictureFormats.h"
#include "ScratchFolder.h"
#include "Writers.h"
#include "graphics/CorpusReference.h"
#include "platform/JpegFiles.h"

namespace {

// The formats live in a registry shared by the whole process, so each test registers them afresh
// and removes them afterwards. A format that a test adds itself is taken out by that test.
class PictureFilesTest : public testing::Test {
protected:
    void SetUp() override { RegisterPictureFormats(); }
    void TearDown() override { UnregisterPictureFormats(); }

    ScratchFolder scratch_;
};

TEST_F(PictureFilesTest, AJpegFailingAfterItsHeaderKeepsTheShownPicture) {
    std::vector<uint8_t> samples(16 * 16 * 3, 90);
    // The header can still be read without the table, so the failure comes only once the pixels
    // are to be decoded, after opening has already begun.
    const std::vector<uint8_t> bad = WithoutSegment(CompressJpeg({}, samples), 0xDB);  // no quantisation table
    const std::string badPath = scratch_ / "bad.jpg";
    std::ofstream(badPath, std::ios::binary).write(reinterpret_cast<const char*>(bad.data()), std::ssize(bad));

    TPicture shown;
    OpenPictureFile(shown, CorpusPath("tga/200x32_p_bl_rle.tga"));
    const std::vector<uint8_t> before = BitmapToRGB(*shown.DisplayBitmap());
    const TGraphic* graphic = shown.Graphic();
    EXPECT_THROW(OpenPictureFile(shown, badPath), Exception);
    // The same object and the same pixels: the pointer shows that the graphic was not replaced,
    // the pixels that it was not written into.
    EXPECT_EQ(shown.Graphic(), graphic);
    EXPECT_EQ(BitmapToRGB(*shown.DisplayBitmap()), before);

    // A picture that held nothing holds an empty Bitmap after the same failure.
    TPicture none;
    EXPECT_THROW(OpenPictureFile(none, badPath), Exception);
    ASSERT_TRUE(none.HasGraphic());
    EXPECT_TRUE(none.Graphic()->Empty());
}

TEST_F(PictureFilesTest, RunningOutOfMemoryWhileOpeningNamesTheFile) {
    const std::string path = scratch_ / "huge.greedy";
    // One byte is enough, as the running out of memory comes from the graphic class registered for
    // this extension and not from the file's size.
    std::ofstream(path) << "x";
    PictureFormats().Register("greedy", "Greedy", GraphicClassOf<TGreedyGraphic>());
    TPicture picture;
    try {
        OpenPictureFile(picture, path);
        ADD_FAILURE();
    } catch (const EOutOfMemory& e) {
        EXPECT_EQ(e.Message(), "Cannot read file \"" + path + "\". Out of memory");
    }
    // Reached on both ways out of the try, because ADD_FAILURE records a failure without leaving
    // the test.
    PictureFormats().Unregister(GraphicClassOf<TGreedyGraphic>());
    // Unlike the failed JPEG above, which leaves an empty Bitmap in a picture that held nothing,
    // running out of memory leaves it with no graphic at all.
    EXPECT_FALSE(picture.HasGraphic());
}

// A stream is read as its extension names: the same picture as from the file,
// and on failure the picture stays as it was.
TEST_F(PictureFilesTest, StreamsOpenByTheExtensionTheyAreGiven) {
    const std::string targa = CorpusPath("tga/200x32_p_bl_rle.tga");
    TPicture fromFile, fromStream;
    OpenPictureFile(fromFile, targa);
    TMemoryStream bytes(ReadFileBytes(targa));
    // The extension is given in capitals to show that case does not matter. The last argument is
    // no path that gets opened; it is the name used in error messages, as the end of this test
    // checks.
    OpenPictureStream(fromStream, bytes, "TGA", "piped");
    ASSERT_EQ(fromStream.Graphic()->ClassType().Name, "TTargaGraphic");
    EXPECT_EQ(BitmapToRGB(*fromStream.DisplayBitmap()), BitmapToRGB(*fromFile.DisplayBitmap()));

    const TGraphic* kept = fromStream.Graphic();
    TMemoryStream again(ReadFileBytes(targa));
    try {
        // The data is a good Targa, but the extension decides which reader is used and the content
        // is not tried against others.
        OpenPictureStream(fromStream, again, "xyz", "piped");
        ADD_FAILURE();
    } catch (const EInvalidGraphic& e) {
        EXPECT_EQ(e.Message(), "Unknown picture file extension (.xyz)");
    }
    EXPECT_THROW(OpenPictureStream(fromStream, again, "gif", "piped"), Exception);  // a Targa is no GIF
    // Checked after both failures, the unknown extension and the wrong format, so neither may have
    // replaced the graphic.
    EXPECT_EQ(fromStream.Graphic(), kept);

    PictureFormats().Register("greedy", "Greedy", GraphicClassOf<TGreedyGraphic>());
    TMemoryStream one(std::vector<uint8_t>{1});
    try {
        OpenPictureStream(fromStream, one, "greedy", "piped");
        ADD_FAILURE();
    } catch (const EOutOfMemory& e) {
        EXPECT_EQ(e.Message(), "Cannot read file \"piped\". Out of memory");
    }
    PictureFormats().Unregister(GraphicClassOf<TGreedyGraphic>());
}

TEST_F(PictureFilesTest, SavesWithoutAPictureOrOfAnEmptyOneSayWhyAndWriteNothing) {
    const std::string path = scratch_ / "out.bmp";
    TPicture none, empty;
    empty.SetGraphic(std::make_unique<TBitmap>());
    // The two ways of having nothing to save: no graphic at all, and a Bitmap that was never given
    // a size.
    for (const TPicture* picture : {&none, &empty}) {
        EXPECT_THROW(SavePicture(*FindWriter("bmp"), *picture, path), Exception);
        // The refusal has to come before the file is created, or a failed save would leave an
        // empty file or wipe an existing one.
        EXPECT_FALSE(std::filesystem::exists(path));
    }
}

}  // namespace
