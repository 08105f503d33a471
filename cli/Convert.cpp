#include <cstdio>

#include "Commands.h"
#include "Exception.h"
#include "PictureFiles.h"
#include "TargaGraphic.h"

namespace {

// Targa files are written by the Targa class's writer from the shown picture.
void SavePictureAsTarga(const TPicture& picture, const std::string& fileName) {
    const TBitmap& pixels = PictureToSave(picture);
    const auto* loaded = dynamic_cast<const TTargaGraphic*>(picture.Graphic());
    const std::string imageID = loaded ? loaded->ImageID : std::string();
    WriteFileReplacing(fileName, [&](TStream& file) { TTargaGraphic::WriteTarga(file, pixels, imageID, true); });
}

}  // namespace

void LoadInput(TPicture& picture, const std::string& fileName) { OpenPictureFile(picture, fileName); }

void WriteOutput(TPicture& picture, const std::string& fileName) {
    const std::string extension = AsciiLowerCase(ExtractFileExt(fileName));
    // Every output type refuses a picture with nothing in it, before any file is made.
    PictureToSave(picture);
    if (extension == ".bmp")
        SavePictureAsBitmap(picture, fileName);
    else if (extension == ".jpg" || extension == ".jpeg")
        SavePictureAsJpeg(picture, fileName);
    else if (extension == ".tga")
        SavePictureAsTarga(picture, fileName);
    else
        throw Exception(Format("Cannot write pictures of type \"%s\": use .bmp, .jpg or .tga", extension.c_str()));
}

int RunConvert(const std::vector<std::string>& args) {
    if (args.size() != 2) return ExitUsage;
    TPicture picture;
    LoadInput(picture, args[0]);
    WriteOutput(picture, args[1]);
    return ExitOk;
}

int RunInfo(const std::vector<std::string>& args) {
    if (args.size() != 1) return ExitUsage;
    TPicture picture;
    LoadInput(picture, args[0]);
    const TGraphic& graphic = *picture.Graphic();
    const auto* bitmap = dynamic_cast<const TBitmap*>(&graphic);
    const TBitmap* shown = bitmap ? bitmap : graphic.DisplayBitmap();
    std::printf("%.*s %dx%d %d %d\n", static_cast<int>(graphic.ClassType().Name.size()),
                graphic.ClassType().Name.data(), graphic.Width(), graphic.Height(), shown ? shown->BitsPerPixel() : 0,
                shown ? shown->PaletteEntries() : 0);
    return ExitOk;
}
