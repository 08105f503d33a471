#include "PictureFiles.h"

#include "Classes.h"
#include "Exception.h"
#include "Jpeg.h"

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
            LoadJpeg(picture, [&](TGraphic& jpeg) { jpeg.LoadFromFile(fileName); });
        else
            picture.LoadFromFile(fileName);
    });
}

void OpenPictureStream(TPicture& picture, TStream& stream, const std::string& extension, const std::string& name) {
    LoadNamingOutOfMemory(name, [&] {
        const auto load = [&](TGraphic& graphic) { graphic.LoadFromStream(stream); };
        if (IsJpegExtension(extension))
            LoadJpeg(picture, load);
        else
            picture.SetGraphic(PictureFormats().LoadGraphic(AsciiLowerCase(extension), load));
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

void SavePicture(const TWriter& writer, const TPicture& picture, const std::string& fileName,
                 const TWriterSettings& settings) {
    PictureToSave(picture);  // before a file is made
    WriteFileReplacing(fileName, [&](TStream& file) { writer.Write(picture, file, settings); });
}
