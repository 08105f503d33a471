// A file's content decides its reader where its signature names another format than
// its extension; the extension decides where the content has no known signature.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "Exception.h"
#include "Jpeg.h"
#include "PictureFiles.h"
#include "PictureSignatures.h"
#include "ProgramFormats.h"
#include "ScratchFolder.h"
#include "graphics/ReaderTestSupport.h"
#include "platform/JpegFiles.h"
#include "ProgramFormatsFixture.h"

namespace {

// Puts sample pictures and made-up bytes under names that may not match them, then checks which
// extension and reader the opening functions settle on. The first test asks the signature lookup
// directly; the later ones go through OpenPictureFile and OpenPictureStream, which return the
// extension they used. Files are made in the scratch folder, while the formats come from the base
// fixture, which registers them before each test and removes them after it.
class PictureSignatures : public TProgramFormatsFixture {
protected:
    // A copy of a sample picture under another name.
    std::string Renamed(const std::string& sample, const std::string& name) const {
        // copy_file throws if the target exists, so a name can be used again only after its file
        // has been removed.
        const std::string path = scratch_ / name;
        std::filesystem::copy_file(CorpusPath(sample), path);
        return path;
    }
    std::string Written(const std::string& name, const Bytes& bytes) const {
        const std::string path = scratch_ / name;
        // The stream is a temporary that is flushed and closed at the end of this statement, so
        // the file is complete before its path is returned.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::ssize(bytes));
        return path;
    }

};

// An empty extension is the answer for content that matches no signature; it is a normal result,
// not an error.
TEST_F(PictureSignatures, EverySampleIsKnownByItsFirstBytes) {
    const struct {
        const char* sample;
        const char* extension;
    } samples[] = {
        {"png/rgb8.png", "png"},
        {"tiff/hopper.tif", "tif"},
        {"gif/hopper.gif", "gif"},
        {"webp/lossy.webp", "webp"},
        {"heic/rgb.heic", "heic"},
        {"avif/rgb.avif", "avif"},
        {"jxl/lossless.jxl", "jxl"},
        {"jxl/oriented.jxl", "jxl"},  // bare codestream and container
        {"psd/hopper.psd", "psd"},
        {"ico/png.ico", "ico"},
        {"pnm/rgb.pam", "pam"},
        {"pnm/hopper.ppm", "ppm"},
        {"sgi/hopper.sgi", "sgi"},
        {"pcd/hopper.pcd", "pcd"},
        {"pcx/p_4_planes.pcx", "pcx"},
        {"bmp/stripes_rle8.bmp", "bmp"},
        {"tga/200x32_rgb_bl_raw.tga", ""},  // Targa has no signature
        {"cut/DEMO.CUT", ""},
    };
    for (const auto& s : samples) {
        SCOPED_TRACE(s.sample);
        EXPECT_EQ(ExtensionOfFileContent(CorpusPath(s.sample)), s.extension);
    }
    EXPECT_EQ(ExtensionOfContent(TextBytes("\xFF\xD8\xFF\xE0")), "jpg");
    EXPECT_EQ(ExtensionOfContent(TextBytes("BM")), "");      // too short to say
    EXPECT_EQ(ExtensionOfFileContent(scratch_.Path()), "");  // a folder has no content
}

TEST_F(PictureSignatures, AFileWhoseExtensionLiesOpensByItsContent) {
    const struct {
        const char* sample;
        const char* name;
        // The extension OpenPictureFile returns, which is that of the reader used and not always
        // the one the content alone would give.
        const char* found;
        std::string_view readerClass;
    } cases[] = {
        {"png/rgba8.png", "browser.jpg", "png", "TPNGGraphic"},
        {"webp/lossy.webp", "browser.jpg", "webp", "TWebPGraphic"},
        {"gif/hopper.gif", "saved.bmp", "gif", "TGIFGraphic"},
        {"heic/rgb.heic", "phone.png", "heic", "THEIFGraphic"},
        {"bmp/stripes_rle8.bmp", "old.gif", "bmp", "TBitmap"},
        {"pnm/rgb.pam", "netpbm.ppm", "ppm", "TPPMGraphic"},  // the same reader: the extension's path
        {"tiff/hopper.tif", "no-extension", "tif", "TTIFFGraphic"},
        {"png/rgb8.png", "unknown.xyz", "png", "TPNGGraphic"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + std::string(" holding ") + c.sample);
        const std::string path = Renamed(c.sample, c.name);
        TPicture picture;
        EXPECT_EQ(OpenPictureFile(picture, path), c.found);
        EXPECT_EQ(picture.Graphic()->ClassType().Name, c.readerClass);
        ExpectNearReference(*picture.DisplayBitmap(), c.sample, 0);
        // browser.jpg appears twice in the table, and the second copy would fail if the first were
        // still there.
        std::filesystem::remove(path);
    }
    // A JPEG named .png takes the JPEG path into the picture's Bitmap.
    const std::string jpeg = Written("camera.png", CompressJpeg({}, std::vector<uint8_t>(16 * 16 * 3, 90)));
    TPicture picture;
    EXPECT_EQ(OpenPictureFile(picture, jpeg), "jpg");
    EXPECT_EQ(picture.Graphic()->ClassType().Name, "TBitmap");
    EXPECT_EQ(picture.Graphic()->Width(), 16);
}

// The expected message is not spelled out: it is taken from loading the same file by its
// extension, so the two ways cannot drift apart unnoticed.
TEST_F(PictureSignatures, ContentOfNoKnownSignatureKeepsTheExtensionsMessage) {
    const Bytes junk = TextBytes("nothing any reader knows, only text");
    for (const char* name : {"junk.bmp", "junk.jpg", "junk.png", "junk.xyz", "junk"}) {
        SCOPED_TRACE(name);
        const std::string path = Written(name, junk);
        // Two pictures, so that the second attempt does not start from one the first has already
        // tried to load.
        TPicture before, after;
        const std::string today = ErrorOf([&] {
            // JPEG files are read through TJPEGImage and not through TPicture, so the message to
            // compare with has to come from there.
            if (std::string(name) == "junk.jpg") {
                TJPEGImage jpeg;
                jpeg.LoadFromFile(path);
            } else {
                before.LoadFromFile(path);
            }
        });
        // Had the plain load accepted the junk, both sides could read "no error" and the
        // comparison below would prove nothing.
        EXPECT_NE(today, "no error");
        EXPECT_EQ(ErrorOf([&] { OpenPictureFile(after, path); }), today);
    }
}

TEST_F(PictureSignatures, StreamsOpenByContentUnlessAnExtensionIsGiven) {
    TMemoryStream png(ReadFileBytes(CorpusPath("png/rgb8.png")));
    TPicture picture;
    // An empty extension asks for the type to be told from the content, as a stream has no file
    // name to go by.
    EXPECT_EQ(OpenPictureStream(picture, png, "", "the pipe"), "png");
    ExpectNearReference(*picture.DisplayBitmap(), "png/rgb8.png", 0);

    // A given extension forces its reader, whatever the content.
    png.SetPosition(0);
    EXPECT_THROW(OpenPictureStream(picture, png, "bmp", "the pipe"), Exception);

    // With neither a signature nor an extension there is no reader to fall back on, so the message
    // speaks of the content.
    TMemoryStream junk(TextBytes("no picture at all"));
    EXPECT_EQ(ErrorOf([&] { OpenPictureStream(picture, junk, "", "the pipe"); }),
              "Cannot tell the picture type from its content");
}

}  // namespace
