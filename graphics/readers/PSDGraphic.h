#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "Graphics.h"

constexpr int PSDHeaderSize = 26;
constexpr int PSDColourTableSize = 768;

enum TPSDColourMode : uint16_t {
    psdBitmap = 0,
    psdGreyscale = 1,
    psdIndexed = 2,
    psdRGB = 3,
    psdCMYK = 4,
    psdMultichannel = 7,
    psdDuotone = 8,
    psdLab = 9,
};

enum TPSDCompression : uint16_t {
    psdRaw = 0,
    psdRunLength = 1,
};

// The flattened image of a Photoshop document: bitmap, greyscale, indexed, duotone,
// multichannel (its first channel, as grey), RGB, CMYK and Lab, raw or run-length
// compressed. Resources, layers and masks are skipped.
class TPSDGraphic : public TBitmap {
public:
    using Inherited = TBitmap;
    static constexpr std::string_view ClassName{"TPSDGraphic"};
    const TGraphicClass& ClassType() const override { return GraphicClassOf<TPSDGraphic>(); }

    void LoadFromStream(TStream& Stream) override;

    // An indexed image's colour table as stored: 256 reds, 256 greens, 256 blues.
    // Kept from one load to the next.
    std::array<uint8_t, PSDColourTableSize> PaletteData{};

private:
    void MakePalette(uint8_t Depth, uint16_t Mode);
};
