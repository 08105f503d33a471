#pragma once

#include <cstdint>
#include <string_view>

#include "Graphics.h"

// PNG through libpng: every colour type and bit depth, interlaced or not. Palette
// pictures keep their palette (1 and 4 bits as they are, 2 and 8 bits as 8-bit
// indices), grey ones become 8-bit grey (1-bit stays 1-bit black and white), colour
// ones 24-bit; an alpha channel or a transparency chunk makes a 32-bit picture with
// alpha in the fourth byte. 16-bit samples keep their high byte.
class TPNGGraphic : public TBitmap {
public:
    using Inherited = TBitmap;
    static constexpr std::string_view ClassName{"TPNGGraphic"};
    const TGraphicClass& ClassType() const override { return GraphicClassOf<TPNGGraphic>(); }

    // What libpng may allocate for one chunk other than the picture's rows (text,
    // colour profiles), decompressed: no small file can ask for more.
    static constexpr uint32_t MaxChunkBytes = 8u << 20;

    void LoadFromStream(TStream& Stream) override;
};
