#include "ProgramFormats.h"

#include "PNGGraphic.h"
#include "PictureFormats.h"
#include "WebPGraphic.h"

void RegisterProgramFormats(TPictureFormats& formats) {
    RegisterPictureFormats(formats);
    formats.Register("png", "PNG images", GraphicClassOf<TPNGGraphic>());
    formats.Register("webp", "WebP images", GraphicClassOf<TWebPGraphic>());
}

void UnregisterProgramFormats(TPictureFormats& formats) {
    formats.Unregister(GraphicClassOf<TPNGGraphic>());
    formats.Unregister(GraphicClassOf<TWebPGraphic>());
    UnregisterPictureFormats(formats);
}
