/*
 * Converts one picture file into another and describes pictures for the command line. A load goes
 * through OpenPictureFile and a write through a table that pairs an extension with its save
 * function; both run inside ForFile, so a failure names the file it concerns. The same table
 * answers CanWriteExtension, which keeps the format listing and the check of the requested type in
 * step with what WriteOutput accepts.
 */
#include <cstdio>
#include <string_view>

#include "Commands.h"
#include "Exception.h"
#include "PictureFiles.h"
#include "PictureFormats.h"
#include "TargaGraphic.h"

namespace {

// Targa files are written by the Targa class's writer from the shown picture.
void SavePictureAsTarga(const TPicture& picture, const std::string& fileName) {
    const TBitmap& pixels = PictureToSave(picture);
    // Only a picture loaded as Targa has an image ID to carry over; for another class the cast
    // gives null and the ID is passed on empty.
    const auto* loaded = dynamic_cast<const TTargaGraphic*>(picture.Graphic());
    const std::string imageID = loaded ? loaded->ImageID : std::string();
    WriteFileReplacing(fileName, [&](TStream& file) { TTargaGraphic::WriteTarga(file, pixels, imageID, true); });
}

struct TOutputType {
    std::string_view Extension;  // lower case, no dot
    void (*Save)(const TPicture& picture, const std::string& fileName);
};

// Both JPEG spellings share one writer. A row added here is at once accepted by WriteOutput and
// CanWriteExtension.
constexpr TOutputType OutputTypes[] = {
    {"bmp", SavePictureAsBitmap}, {"jpg", SavePictureAsJpeg}, {"jpeg", SavePictureAsJpeg},
    {"tga", SavePictureAsTarga},  {"png", SavePictureAsPng},
};

const TOutputType* FindOutputType(const std::string& extension) {
    for (const TOutputType& type : OutputTypes)
        if (type.Extension == extension) return &type;
    return nullptr;
}

}  // namespace

bool CanWriteExtension(const std::string& extension) { return FindOutputType(extension) != nullptr; }

void LoadInput(TPicture& picture, const std::string& fileName) {
    ForFile(fileName, [&] { OpenPictureFile(picture, fileName); });
}

void WriteOutput(TPicture& picture, const std::string& fileName) {
    ForFile(fileName, [&] {
        const std::string extension = AsciiLowerCase(ExtractFileExt(fileName));
        // Every output type refuses a picture with nothing in it, before any file is made.
        PictureToSave(picture);
        // The table's keys have no dot, so "Photo.TGA" gives ".tga" and then "tga". A missing
        // extension is passed on empty, since substr(1) would throw on it, and matches no row.
        const TOutputType* type = FindOutputType(extension.empty() ? extension : extension.substr(1));
        if (!type)
            throw Exception(
                Format("Cannot write pictures of type \"%s\": use .bmp, .jpg, .png or .tga", extension.c_str()));
        type->Save(picture, fileName);
    });
}

int RunConvert(const std::string& input, const std::string& output) {
    TPicture picture;
    LoadInput(picture, input);
    WriteOutput(picture, output);
    return ExitOk;
}

int RunInfo(const std::string& input) {
    TPicture picture;
    LoadInput(picture, input);
    const TGraphic& graphic = *picture.Graphic();
    const auto* bitmap = dynamic_cast<const TBitmap*>(&graphic);
    // A TBitmap is its own pixels; other classes are asked for their display bitmap, and without
    // one both the bits and the palette entries print as 0.
    const TBitmap* shown = bitmap ? bitmap : graphic.DisplayBitmap();
    std::printf("%.*s %dx%d %d %d\n", static_cast<int>(graphic.ClassType().Name.size()),
                graphic.ClassType().Name.data(), graphic.Width(), graphic.Height(), shown ? shown->BitsPerPixel() : 0,
                shown ? shown->PaletteEntries() : 0);
    return ExitOk;
}

// One line per registered extension, in the registry's order: extension,
// description, class and whether convert can write it, separated by tabs.
int RunFormats() {
    for (const TPictureFormats::Row& row : PictureFormats().Rows())
        std::printf("%s\t%s\t%.*s\t%s\n", row.Extension.c_str(), row.Description.c_str(),
                    static_cast<int>(row.Class->Name.size()), row.Class->Name.data(),
                    CanWriteExtension(row.Extension) ? "writable" : "read-only");
    return ExitOk;
}
