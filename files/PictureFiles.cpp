#include "PictureFiles.h"

#include "Classes.h"
#include "Exception.h"
#include "Jpeg.h"
#include "PngFile.h"

namespace {

// JPEG pictures become the picture's Bitmap, which the window scatters and saves.
template <class Load>
void LoadJpeg(TPicture& picture, Load&& load) {
    TJPEGImage jpeg;
    load(jpeg);
    jpeg.AssignTo(picture.Bitmap());
}

// Memory running out during a load fails it with a message naming the file.
template <class Load>
void LoadNamingOutOfMemory(const std::string& name, Load&& load) {
    try {
        load();
    } catch (const std::bad_alloc&) {
        throw EOutOfMemory(Format("Cannot read file \"%s\". %s", name.c_str(), OutOfMemoryMessage));
    }
}

}  // namespace

bool IsJpegExtension(const std::string& extension) {
    const std::string upper = AsciiUpperCase(extension);
    return upper == "JPEG" || upper == "JPG";
}

bool IsJpegFileName(const std::string& fileName) {
    const std::string extension = ExtractFileExt(fileName);
    return !extension.empty() && IsJpegExtension(extension.substr(1));
}

void OpenPictureFile(TPicture& picture, const std::string& fileName) {
    LoadNamingOutOfMemory(fileName, [&] {
        if (IsJpegFileName(fileName))
            LoadJpeg(picture, [&](TJPEGImage& jpeg) { jpeg.LoadFromFile(fileName); });
        else
            picture.LoadFromFile(fileName);
    });
}

void OpenPictureStream(TPicture& picture, TStream& stream, const std::string& extension, const std::string& name) {
    LoadNamingOutOfMemory(name, [&] {
        if (IsJpegExtension(extension)) {
            LoadJpeg(picture, [&](TJPEGImage& jpeg) { jpeg.LoadFromStream(stream); });
            return;
        }
        const TGraphicClass* graphicClass = PictureFormats().Find(extension);
        if (!graphicClass || !graphicClass->Create)
            throw EInvalidGraphic(Format("Unknown picture file extension (.%s)", AsciiLowerCase(extension).c_str()));
        std::unique_ptr<TGraphic> graphic = graphicClass->Create();
        graphic->LoadFromStream(stream);
        picture.SetGraphic(std::move(graphic));
    });
}

std::string NameWithExtension(const std::string& typedName, const std::string& extension) {
    const bool hasIt =
        typedName.size() >= extension.size() &&
        AsciiUpperCase(typedName.substr(typedName.size() - extension.size())) == AsciiUpperCase(extension);
    return hasIt ? typedName : typedName + extension;
}

// Pictures are saved from what is shown: a Bitmap as it is, an icon as its image.
const TBitmap& PictureToSave(const TPicture& picture) {
    const TBitmap* shown = picture.DisplayBitmap();
    if (!shown) throw Exception("There is no picture to save: open a picture first.");
    return *shown;
}

void SavePictureAsJpeg(const TPicture& picture, const std::string& fileName) {
    const TBitmap& pixels = PictureToSave(picture);
    WriteFileReplacing(fileName, [&](TStream& file) { TJPEGImage::Compress(pixels, file); });
}

void SavePictureAsPng(const TPicture& picture, const std::string& fileName) {
    const TBitmap& pixels = PictureToSave(picture);
    WriteFileReplacing(fileName, [&](TStream& file) { WritePng(file, pixels); });
}

void SavePictureAsBitmap(const TPicture& picture, const std::string& fileName) {
    if (!picture.HasGraphic()) return;
    const TBitmap& pixels = PictureToSave(picture);
    // The Bitmap's own writer, also for reader classes that write their own format.
    WriteFileReplacing(fileName, [&](TStream& file) { pixels.WriteBitmapFile(file); });
}
