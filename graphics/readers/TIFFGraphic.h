#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "Graphics.h"

// TIFF pictures: the first image of a file in either byte order, uncompressed, LZW,
// PackBits, Deflate or JPEG strips or tiles (and CCITT fax ones of 1-bit pictures),
// interleaved or in separate planes, with the horizontal predictor;
// one-sample images of 1, 2, 4, 8 and 16 bits with grey or colour-map palettes, grey
// with alpha, RGB with and without alpha, CMYK with and without alpha, CIE L*a*b*.
class TTIFFGraphic : public TBitmap {
public:
    using Inherited = TBitmap;
    static constexpr std::string_view ClassName{"TTIFFGraphic"};
    const TGraphicClass& ClassType() const override { return GraphicClassOf<TTIFFGraphic>(); }

    TTIFFGraphic();

    void LoadFromStream(TStream& Stream) override;
    // Saving TIFF files is not supported.
    void SaveToStream(TStream&) override {}

    // One directory entry, in machine order.
    struct TIFDEntry {
        uint16_t Tag = 0;
        uint16_t DataType = 0;
        uint32_t Count = 0;
        uint32_t Value = 0;
        // The value field as stored, for arrays short enough to stand in it.
        std::array<uint8_t, 4> Stored{};
    };

private:
    bool BigEndian() const;
    uint16_t FileOrder16(const uint8_t* p) const;
    uint32_t FileOrder32(const uint8_t* p) const;

    bool FindTag(uint16_t Tag, size_t& Index) const;
    uint32_t GetTagValue(uint16_t Tag, uint32_t Default) const;
    uint32_t GetTagCount(uint16_t Tag, uint32_t Default) const;
    // At most MaxCount values: no more than the caller can use are read.
    std::vector<uint32_t> GetTagValues(TStream& Stream, uint16_t Tag, uint32_t MaxCount);
    // The bytes of a field of byte-sized values (BYTE, UNDEFINED) as the file holds them,
    // as many as the stream has.
    std::vector<uint8_t> ReadFieldBytes(TStream& Stream, uint16_t Tag);
    // Count values from value First on of an entry's table of Total values, inline or at
    // its offset; exactly Count values or a stream read error when Exact, else as many
    // as the stream holds.
    std::vector<uint32_t> ReadEntryValues(TStream& Stream, const TIFDEntry& Entry, uint32_t Total, uint32_t First,
                                          uint32_t Count, bool Exact);
    void SwapEntries();
    void ReadColorMap(TStream& Stream, int BitsPerPixel);
    void BuildPalette(int BitsPerPixel, int Photometric);

    uint16_t ByteOrder = 0;
    uint16_t Magic = 0;
    uint32_t FirstIFDOffset = 0;
    std::vector<TIFDEntry> Entries;
    int64_t BasePosition = 0;
    std::array<uint16_t, 768> ColorMap{};
};
