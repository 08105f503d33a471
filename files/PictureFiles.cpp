#include "PictureFiles.h"

#include <atomic>
#include <optional>

#include "Classes.h"
#include "Colour.h"
#include "Exception.h"
#include "Jpeg.h"
#include "Upright.h"

namespace {

std::atomic<bool> autoOrient{true};

// JPEG pictures become the picture's Bitmap, which the window scatters and saves. A
// CMYK file with a CMYK profile has its ink converted through it; without one (or
// with one that gives no transform) the plain conversion of ink to light stays.
template <class Load>
void LoadJpeg(TPicture& picture, Load&& load) {
    TJPEGImage jpeg;
    load(jpeg);
    TBitmap& bitmap = picture.Bitmap();
    TPictureMetadata metadata = jpeg.Metadata();
    std::optional<TBitmap> converted;
    if (jpeg.IsCmyk() && IsCmykProfile(metadata.IccProfile)) {
        TBitmap ink;
        jpeg.AssignInkTo(ink);
        converted = InkToSrgb(ink, metadata.IccProfile, jpeg.InkInverted());
        metadata.IccProfile.clear();  // its work is done, or it cannot do it
    }
    if (converted)
        bitmap = std::move(*converted);
    else
        jpeg.AssignTo(bitmap);
    bitmap.Metadata() = std::move(metadata);
}

// What opening does after the load with what the reader learnt: colours into sRGB,
// then the picture turned upright, so the window, a run and every output see it so.
void ApplyMetadata(TPicture& picture) {
    auto* bitmap = dynamic_cast<TBitmap*>(picture.Graphic());
    if (!bitmap) return;
    TPictureMetadata& metadata = bitmap->Metadata();
    if (!metadata.IccProfile.empty()) {
        ConvertToSrgb(*bitmap, metadata.IccProfile);
        metadata.IccProfile.clear();  // the pixels are sRGB now, or the profile was of no use
    }
    if (autoOrient) {
        TurnUpright(*bitmap, metadata.Orientation);
        bitmap->Metadata().Orientation = 1;
    }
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

void SetAutoOrient(bool turnUpright) { autoOrient = turnUpright; }

void OpenPictureFile(TPicture& picture, const std::string& fileName) {
    LoadNamingOutOfMemory(fileName, [&] {
        if (IsJpegFileName(fileName))
            LoadJpeg(picture, [&](TGraphic& jpeg) { jpeg.LoadFromFile(fileName); });
        else
            picture.LoadFromFile(fileName);
        ApplyMetadata(picture);
    });
}

void OpenPictureStream(TPicture& picture, TStream& stream, const std::string& extension, const std::string& name) {
    LoadNamingOutOfMemory(name, [&] {
        const auto load = [&](TGraphic& graphic) { graphic.LoadFromStream(stream); };
        if (IsJpegExtension(extension))
            LoadJpeg(picture, load);
        else
            picture.SetGraphic(PictureFormats().LoadGraphic(AsciiLowerCase(extension), load));
        ApplyMetadata(picture);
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
