/*
 * Routes opening by file extension, and saving through one shared check that the picture has
 * something to show. A save takes its pixels from PictureToSave before it calls
 * WriteFileReplacing, so a picture with nothing to show raises before the target file is touched.
 */
#include "PictureFiles.h"

#include "Exception.h"
#include "Jpeg.h"
#include "PngFile.h"

bool IsJpegFileName(const std::string& fileName) {
    const std::string extension = AsciiUpperCase(ExtractFileExt(fileName));
    return extension == ".JPEG" || extension == ".JPG";
}

void OpenPictureFile(TPicture& picture, const std::string& fileName) {
    try {
        if (!IsJpegFileName(fileName)) {
            picture.LoadFromFile(fileName);
            return;
        }
        // The file is decoded into a local image first, so a failed load leaves the picture's
        // Bitmap untouched.
        TJPEGImage jpeg;
        jpeg.LoadFromFile(fileName);
        jpeg.AssignTo(picture.Bitmap());
    } catch (const std::bad_alloc&) {
        throw EOutOfMemory(Format("Cannot read file \"%s\". %s", fileName.c_str(), OutOfMemoryMessage));
    }
}

std::string NameWithExtension(const std::string& typedName, const std::string& extension) {
    // The size test comes first because the subtraction would wrap for a shorter name. With
    // ".jpg", "a.JPG" stays as typed, while "a.jpeg" ends in "jpeg" and becomes "a.jpeg.jpg".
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
    // Must come before PictureToSave, which would raise here instead of returning quietly.
    if (!picture.HasGraphic()) return;
    const TBitmap& pixels = PictureToSave(picture);
    // The Bitmap's own writer, also for reader classes that write their own format.
    WriteFileReplacing(fileName, [&](TStream& file) { pixels.WriteBitmapFile(file); });
}
