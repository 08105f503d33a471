#include "PictureFiles.h"

#include <atomic>
#include <optional>

#include "Classes.h"
#include "Colour.h"
#include "Exception.h"
#include "Jpeg.h"
#include "JpegUpright.h"
#include "PictureSignatures.h"
#include "Transparency.h"
#include "Upright.h"

namespace {

std::atomic<bool> autoOrient{true};

// JPEG pictures become the picture's Bitmap, which the window scatters and saves. A
// CMYK file with a CMYK profile has its ink converted through it; without one (or
// with one that gives no transform) the plain conversion of ink to light stays. Other
// files are turned upright and into sRGB while they decode.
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
    const int orientation = autoOrient ? metadata.Orientation : 1;
    if (converted) {
        bitmap = std::move(*converted);
    } else if (jpeg.IsCmyk() || (orientation == 1 && metadata.IccProfile.empty())) {
        jpeg.AssignTo(bitmap);
    } else {
        if (DecodeUprightInSrgb(jpeg, bitmap, orientation, metadata.IccProfile)) metadata.IccProfile.clear();
        if (autoOrient) metadata.Orientation = 1;  // done
    }
    bitmap.Metadata() = std::move(metadata);
}

// What opening does after the load with what the reader learnt: colours into sRGB,
// a transparent palette index into alpha, then the picture turned upright, so the
// window, a run and every output see it so. Where colours and turning both apply to
// 24- or 32-bit pixels, each row is converted as soon as it is turned: one pass, not two.
void ApplyMetadata(TPicture& picture) {
    auto* bitmap = dynamic_cast<TBitmap*>(picture.Graphic());
    if (!bitmap) return;
    TPictureMetadata& metadata = bitmap->Metadata();
    const int orientation = autoOrient ? metadata.Orientation : 1;
    // Only 24- and 32-bit pixels have row conversions; a palette is converted as it stands.
    const std::optional<TSrgbRows> toSrgb = TSrgbRows::For(metadata.IccProfile, bitmap->PixelFormat());
    if (!toSrgb && !metadata.IccProfile.empty()) ConvertToSrgb(*bitmap, metadata.IccProfile);
    metadata.IccProfile.clear();  // the pixels are sRGB now, or the profile was of no use
    TransparentIndexToAlpha(*bitmap);  // a palette picture's, so after its palette is sRGB
    TurnUpright(*bitmap, orientation,
                toSrgb ? TRowFinish([&](uint8_t* row, int width) { (*toSrgb)(row, width); }) : TRowFinish());
    if (autoOrient) bitmap->Metadata().Orientation = 1;
}

// Memory running out during a load fails it with a message naming the file.
template <class Load>
void LoadNamingOutOfMemory(const std::string& name, Load&& load) {
    // Memory refused to the Bitmap or to a buffer of the load: the same words either way.
    const auto outOfMemory = [&] {
        return EOutOfMemory(Format("Cannot read file \"%s\". %s", name.c_str(), OutOfMemoryMessage));
    };
    try {
        load();
    } catch (const EOutOfMemory&) {
        throw outOfMemory();
    } catch (const std::bad_alloc&) {
        throw outOfMemory();
    }
}

// Whether two extensions (no dot) take the same path: both JPEG, or the same reader.
bool SameReader(const std::string& a, const std::string& b) {
    if (IsJpegExtension(a) || IsJpegExtension(b)) return IsJpegExtension(a) && IsJpegExtension(b);
    const TGraphicClass* reader = PictureFormats().FindReader(a);
    return reader && reader == PictureFormats().FindReader(b);
}

// Loads through the reader of `extension`, the JPEG path for JPEG.
template <class Load>
void LoadAs(TPicture& picture, const std::string& extension, Load&& load) {
    if (IsJpegExtension(extension))
        LoadJpeg(picture, load);
    else
        picture.SetGraphic(PictureFormats().LoadGraphic(AsciiLowerCase(extension), load));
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

std::string OpenPictureFile(TPicture& picture, const std::string& fileName) {
    const std::string named = ExtractFileExt(fileName).empty() ? "" : ExtractFileExt(fileName).substr(1);
    const std::string found = ExtensionOfFileContent(fileName);
    LoadNamingOutOfMemory(fileName, [&] {
        const auto load = [&](TGraphic& graphic) { graphic.LoadFromFile(fileName); };
        if (!found.empty() && !SameReader(found, named))
            LoadAs(picture, found, load);
        else if (IsJpegFileName(fileName))
            LoadJpeg(picture, load);
        else
            picture.LoadFromFile(fileName);
        ApplyMetadata(picture);
    });
    return found.empty() || SameReader(found, named) ? AsciiLowerCase(named) : found;
}

std::string OpenPictureStream(TPicture& picture, TStream& stream, const std::string& extension,
                              const std::string& name) {
    std::string type = extension;
    if (type.empty()) {
        std::vector<uint8_t> head(SignatureBytes);
        const int64_t start = stream.Position();
        head.resize(static_cast<size_t>(stream.Read(head.data(), static_cast<int64_t>(head.size()))));
        stream.SetPosition(start);
        type = ExtensionOfContent(head);
        if (type.empty()) throw EInvalidGraphic("Cannot tell the picture type from its content");
    }
    LoadNamingOutOfMemory(name, [&] {
        LoadAs(picture, type, [&](TGraphic& graphic) { graphic.LoadFromStream(stream); });
        ApplyMetadata(picture);
    });
    return AsciiLowerCase(type);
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
