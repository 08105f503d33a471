#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "Graphics.h"

// Targa file codes.
constexpr int TargaHeaderSize = 18;
constexpr uint8_t TargaColorMapPresent = 1;
// Image descriptor bits: the first stored row is the top row; rows run right to left;
// the count of attribute (alpha) bits in each pixel.
constexpr uint8_t TargaTopFirst = 0x20;
constexpr uint8_t TargaRightToLeft = 0x10;
constexpr uint8_t TargaAttributeBitsMask = 0x0F;

enum TTargaImageType : uint8_t {
    ttNoImage = 0,
    ttColorMapped = 1,
    ttTrueColor = 2,
    ttGrey = 3,
    ttColorMappedRLE = 9,
    ttTrueColorRLE = 10,
    ttGreyRLE = 11,
};

// Truevision Targa pictures: reads uncompressed and run-length encoded colour-mapped,
// true-colour and greyscale files, and writes them (run-length encoded by default).
class TTargaGraphic : public TBitmap {
public:
    using Inherited = TBitmap;
    static constexpr std::string_view ClassName{"TTargaGraphic"};
    const TGraphicClass& ClassType() const override { return GraphicClassOf<TTargaGraphic>(); }

    static constexpr std::string_view ConversionQuestion{
        "Targa image: 1 or 4 bit color depth not allowed. Convert to 256 colors?"};

    // Asked before a 1- or 4-bit picture is converted to 8 bits for saving; true means
    // OK. The window puts a warning box here; the default answers OK.
    inline static std::function<bool(const std::string& question)> ConfirmConversion = [](const std::string&) {
        return true;
    };

    // The file's identification field, 0 to 255 bytes.
    std::string ImageID;

    void LoadFromStream(TStream& Stream) override;
    // Always run-length encoded.
    void SaveToStream(TStream& Stream) override { SaveTarga(Stream, true); }
    void SaveTarga(TStream& Stream, bool Compressed);
    // Writes any picture as a Targa file without asking: 1- and 4-bit pictures go
    // through an 8-bit copy, every other one straight from its rows. An empty
    // picture writes nothing.
    static void WriteTarga(TStream& Stream, const TBitmap& Picture, std::string_view ImageID, bool Compressed);

private:
    void ReadColorMap(TStream& Stream, int Start, int Length, int EntryBytes);
    void ReadRows(TStream& Stream, bool Compressed, int PixelBits, uint8_t Descriptor);
};
