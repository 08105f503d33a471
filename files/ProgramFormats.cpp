/*
 * Connects the program's own picture readers to the format library. Registering adds a row for
 * each extension with the class that reads it, and also sets two hooks through free functions that
 * take no TPictureFormats, so the hooks do not belong to the list passed in. Unregistering clears
 * both hooks and then takes the classes out, the library's own last.
 */
#include "ProgramFormats.h"

#include "AVIFGraphic.h"
#include "Classes.h"
#include "Colour.h"
#include "HEIFGraphic.h"
#include "Icon.h"
#include "JXLGraphic.h"
#include "PNGGraphic.h"
#include "PPMGraphic.h"
#include "PictureFormats.h"
#include "ProfiledInk.h"
#include "WebPGraphic.h"

namespace {

// An icon's PNG image through the program's PNG reader, as 32 bits: opaque where the
// PNG has no alpha.
void ReadIconPng(std::span<const uint8_t> png, TBitmap& into) {
    TMemoryStream stream(png);
    TPNGGraphic picture;
    picture.LoadFromStream(stream);
    // Asked before the conversion below: afterwards the Bitmap has 32 bits whatever the PNG held.
    const bool alpha = picture.PixelFormat() == TPixelFormat::pf32bit;
    into.Assign(picture);
    into.SetPixelFormat(TPixelFormat::pf32bit);
    // Alpha is the last of a pixel's four bytes, so pixel 2 has it at byte 11.
    if (!alpha)
        for (int y = 0; y < into.Height(); ++y)
            for (int x = 0; x < into.Width(); ++x) into.Row(y)[4 * x + 3] = 255;
}

}  // namespace

void RegisterProgramFormats(TPictureFormats& formats) {
    SetIconPngReader(ReadIconPng);
    SetProfiledInkConversion(InkToSrgb);
    RegisterPictureFormats(formats);
    formats.Register("png", "PNG images", GraphicClassOf<TPNGGraphic>());
    formats.Register("webp", "WebP images", GraphicClassOf<TWebPGraphic>());
    formats.Register("heic", "HEIF images", GraphicClassOf<THEIFGraphic>());
    formats.Register("heif", "HEIF images", GraphicClassOf<THEIFGraphic>());
    formats.Register("avif", "AVIF images", GraphicClassOf<TAVIFGraphic>());
    formats.Register("jxl", "JPEG XL images", GraphicClassOf<TJXLGraphic>());
    formats.Register("pam", "Portable arbitrary maps", GraphicClassOf<TPPMGraphic>());
}

void UnregisterProgramFormats(TPictureFormats& formats) {
    SetIconPngReader(nullptr);
    SetProfiledInkConversion(nullptr);
    formats.Unregister(GraphicClassOf<TPNGGraphic>());
    formats.Unregister(GraphicClassOf<TWebPGraphic>());
    // Removal goes by class, so this one call answers both the heic and the heif row.
    formats.Unregister(GraphicClassOf<THEIFGraphic>());
    formats.Unregister(GraphicClassOf<TAVIFGraphic>());
    formats.Unregister(GraphicClassOf<TJXLGraphic>());
    UnregisterPictureFormats(formats);
}
