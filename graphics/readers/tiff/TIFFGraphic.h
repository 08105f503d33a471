#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "Graphics.h"

// TIFF pictures: the first image of a file in either byte order, uncompressed, LZW,
// PackBits, Deflate or JPEG strips or tiles (and CCITT fax ones of 1-bit pictures),
// interleaved or in separate planes, with the horizontal predictor;
// one-sample images of 1, 2, 4, 8 and 16 bits with grey or colour-map palettes, grey
// with alpha, RGB with and without alpha, CMYK with and without alpha, CIE L*a*b*.
// The directory is read in TIFFDirectory, the strips planned in TIFFStripPlan and
// placed in TIFFStripPlacer.
class TTIFFGraphic : public TBitmap {
public:
    using Inherited = TBitmap;
    static constexpr std::string_view ClassName{"TTIFFGraphic"};
    const TGraphicClass& ClassType() const override { return GraphicClassOf<TTIFFGraphic>(); }

    TTIFFGraphic();

    void LoadFromStream(TStream& Stream) override;
    // Saving TIFF files is not supported.
    void SaveToStream(TStream&) override {}

private:
    // LoadFromStream's work; a read past the stream's end raises "Stream read error".
    void ReadImage(TStream& Stream);
    // Grey levels, or the colour map's (three tables of 2^BitsPerPixel values) for palette images.
    void BuildPalette(int BitsPerPixel, int Photometric, const std::array<uint16_t, 768>& ColorMap);
};
