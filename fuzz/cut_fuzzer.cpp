// A CUT picture and its palette file. The input's first two bytes give the palette's
// length (little-endian); that many bytes follow as the palette file, the rest is the
// picture.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "ByteOrder.h"
#include "CUTGraphic.h"
#include "Exception.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const size_t paletteSize = std::min<size_t>(LoadLE16(data), size - 2);
    TMemoryStream palette(std::span<const uint8_t>(data + 2, paletteSize));
    try {
        (void)ReadCUTPalette(palette);
    } catch (const Exception&) {
    }

    TMemoryStream picture(std::span<const uint8_t>(data + 2 + paletteSize, size - 2 - paletteSize));
    TCUTGraphic graphic;
    try {
        graphic.LoadFromStream(picture);
        if (const TBitmap* shown = graphic.DisplayBitmap()) (void)shown->GetPixel(0, 0);
    } catch (const Exception&) {
    }
    return 0;
}
