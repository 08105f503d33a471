#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "Graphics.h"

constexpr int PCXHeaderSize = 128;
constexpr uint8_t PCXManufacturer = 10;
constexpr uint8_t WordScreenCaptureManufacturer = 205;
constexpr uint8_t PCXDefaultPaletteVersion = 3;
constexpr uint8_t PCXRunLengthEncoding = 1;
constexpr uint16_t PCXGreyPaletteType = 2;
// The 256-colour palette block at the end of the file: a marker byte and 256 triples.
constexpr uint8_t PCXPaletteMarker = 12;
constexpr int PCXPaletteBlockSize = 1 + 3 * 256;

// ZSoft PCX and PCC pictures and Word 5.x screen captures (the same layout, another
// first byte): monochrome, 16-colour four-plane, 256-colour and three-plane true-colour,
// run-length encoded or plain. Reads only.
class TPCXGraphic : public TBitmap {
public:
    using Inherited = TBitmap;
    static constexpr std::string_view ClassName{"TPCXGraphic"};
    const TGraphicClass& ClassType() const override { return GraphicClassOf<TPCXGraphic>(); }

    // Sounded when a 256-colour picture has no palette block and is not grey; the
    // window puts the system's warning beep here.
    inline static std::function<void()> WarningBeep = [] {};

    void LoadFromStream(TStream& Stream) override;
    // Writing PCX is not offered: nothing is written.
    void SaveToStream(TStream&) override {}

private:
    void ReadEndPalette(TStream& Stream, bool Grey);
};
