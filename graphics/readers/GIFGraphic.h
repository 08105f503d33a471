#pragma once

#include <cstdint>
#include <string_view>

#include "Graphics.h"

// Block introducers and flags of a GIF file.
constexpr uint8_t GIFExtensionIntroducer = 0x21;  // '!'
constexpr uint8_t GIFImageSeparator = 0x2C;       // ','
constexpr uint8_t GIFTrailer = 0x3B;              // ';'
constexpr uint8_t GIFColorTablePresent = 0x80;    // screen and image flags
constexpr uint8_t GIFInterlaced = 0x40;           // image flags
constexpr uint8_t GIFColorTableSizeMask = 0x07;   // N = 2 << (flags & mask)
constexpr uint8_t GIFGraphicControlLabel = 0xF9;   // the extension that names a transparent index
constexpr uint8_t GIFTransparentFlag = 0x01;       // graphic control flags

// CompuServe GIF (87a and 89a): the first image of the file, as 8-bit palette indices.
// Reads only; saving writes a Windows bitmap.
class TGIFGraphic : public TBitmap {
public:
    using Inherited = TBitmap;
    static constexpr std::string_view ClassName{"TGIFGraphic"};
    const TGraphicClass& ClassType() const override { return GraphicClassOf<TGIFGraphic>(); }

    // Loads the first image; a graphic control extension before it that names a
    // transparent index sets the metadata's alpha flag and that index.
    void LoadFromStream(TStream& Stream) override;

private:
    void ReadGraphicControl(TStream& Stream);
};
