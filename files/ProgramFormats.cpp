#include "ProgramFormats.h"

#include "AVIFGraphic.h"
#include "HEIFGraphic.h"
#include "JXLGraphic.h"
#include "PNGGraphic.h"
#include "PPMGraphic.h"
#include "PictureFormats.h"
#include "WebPGraphic.h"

void RegisterProgramFormats(TPictureFormats& formats) {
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
    formats.Unregister(GraphicClassOf<TPNGGraphic>());
    formats.Unregister(GraphicClassOf<TWebPGraphic>());
    formats.Unregister(GraphicClassOf<THEIFGraphic>());  // AVIF with it
    formats.Unregister(GraphicClassOf<TJXLGraphic>());
    UnregisterPictureFormats(formats);
}
