#pragma once

#include <array>
#include <cstdint>

#include "TargaCodec.h"

// Decoders that turn the packed pixel data of one block (a strip, a row, a whole
// image) back into plain bytes. Readers create one per load, set its field, and
// call Decode per block.
//
// Bounds: Source holds PackedSize readable bytes and Dest UnpackedSize writable
// bytes for every decoder, also for those whose format ends a block by a marker;
// negative sizes count as 0. Malformed data never makes a decoder read or write
// outside these two ranges: runs, copies and strings are cut at the end of the
// destination, and decoding stops where the packed bytes end. Past what they decoded,
// decoders leave the destination untouched, except that the LZW decoders may leave
// zeros in up to 15 bytes there.
class TDecoder {
public:
    virtual ~TDecoder() = default;

    // Only TCUTRLE moves Source (past the row it decoded); the others leave it.
    virtual void Decode(const uint8_t*& Source, uint8_t* Dest, int32_t PackedSize, int32_t UnpackedSize) = 0;
    virtual void Reserved(uintptr_t, uintptr_t, uintptr_t) = 0;
};

// The table and working state of one LZW decoder. The object holds all of it,
// so decoding allocates nothing.
class TLZWTable {
public:
    static constexpr uint32_t TableSize = 4096;
    static constexpr uint32_t MaximumCodeWidth = 12;
    // PreviousCode's "none", and the prefix of a root code.
    static constexpr uint32_t NoCode = TableSize;

    uint32_t CodeWidth = 0;
    uint32_t CodeMask = 0;
    uint32_t NextFreeCode = 0;
    uint32_t PreviousCode = NoCode;
    std::array<uint32_t, TableSize> PrefixTable{};
    std::array<uint8_t, TableSize> SuffixTable{};
    // Filled from its end downwards: a string's bytes arrive last first, so the finished
    // string lies in order above the top and leaves with one copy.
    std::array<uint8_t, TableSize> StringStack{};
    uint8_t* StackTop = nullptr;
    uint8_t* OutputPosition = nullptr;
    uint8_t FirstByte = 0;
    uint16_t ClearCode = 0;
    uint16_t EndCode = 0;
    // Whether the last Decode stopped at the end code.
    bool EndCodeReached = false;

protected:
    // What sets the two flavours apart, besides the bit order.
    struct TFlavour {
        uint16_t ClearCode;
        uint32_t InitialCodeWidth;
        bool WidenBeforeAdvance;  // GIF: widen once entry 2^width - 1 is filled; TIFF: one entry earlier
        const char* InvalidCodeMessage;
    };

    template <bool MostSignificantFirst>
    void DecodeCodes(const TFlavour& Flavour, const uint8_t* Source, uint8_t* Dest, int32_t PackedSize,
                     int32_t UnpackedSize);

private:
    void ResetCodes(const TFlavour& Flavour);
    void HandleCode(const TFlavour& Flavour, uint32_t Code, uint8_t* DestEnd);
    void AdvanceTable(const TFlavour& Flavour);

    // Every string a well-formed stream defines was written to the destination whole:
    // an entry is the previous string plus the next one's first byte, which lie side by
    // side there. So an entry is also where its string starts (from Dest) and its length,
    // and a code becomes one short copy instead of a walk along the prefix chain. The
    // chain tables are kept too, for streams that reach entries left from before a clear.
    struct TStringPlace {
        uint32_t Start;
        uint32_t Length;
    };
    std::array<TStringPlace, TableSize> StringPlaces{};
};

// TIFF compression 5: codes most significant bit first, width grows one code early. The
// old-style coding of early writers (codes least significant bit first, width growing as
// in GIF) is told by its first code, a clear code so stored: a 0 byte, then one whose
// low bit is set.
class TTIFFLZW final : public TDecoder, public TLZWTable {
public:
    void Decode(const uint8_t*& Source, uint8_t* Dest, int32_t PackedSize, int32_t UnpackedSize) override;
    void Reserved(uintptr_t, uintptr_t, uintptr_t) override {}
};

// GIF image data: codes least significant bit first.
class TGIFLZW final : public TDecoder, public TLZWTable {
public:
    // Accepted up to 11, else Decode raises "GIF LZW: invalid minimum code size.": above,
    // the clear code leaves the table. Below 2 the code width never grows, so sizes 0
    // and 1 hold root codes only.
    uint8_t MinimumCodeSize = 8;

    void Decode(const uint8_t*& Source, uint8_t* Dest, int32_t PackedSize, int32_t UnpackedSize) override;
    void Reserved(uintptr_t, uintptr_t, uintptr_t) override {}
};

// TIFF compression 32773 and Photoshop rows; ends when PackedSize bytes are consumed.
class TPackbitsRLE final : public TDecoder {
public:
    void Decode(const uint8_t*& Source, uint8_t* Dest, int32_t PackedSize, int32_t UnpackedSize) override;
    // Decode, telling how many bytes it wrote.
    static size_t DecodeCounted(const uint8_t* Source, uint8_t* Dest, int32_t PackedSize, int32_t UnpackedSize);
    void Reserved(uintptr_t, uintptr_t, uintptr_t) override {}
};

// PCX; ends when UnpackedSize bytes are written.
class TPCXRLE final : public TDecoder {
public:
    void Decode(const uint8_t*& Source, uint8_t* Dest, int32_t PackedSize, int32_t UnpackedSize) override;
    // Decode, telling how many bytes it wrote.
    static size_t DecodeCounted(const uint8_t* Source, uint8_t* Dest, int32_t PackedSize, int32_t UnpackedSize);
    void Reserved(uintptr_t, uintptr_t, uintptr_t) override {}
};

// SGI rows; ends at a packet whose count is 0.
class TSGIRLE final : public TDecoder {
public:
    // 1 selects byte packets; any other value 16-bit big-endian packets, of which
    // each sample keeps its most significant byte.
    uint8_t SampleBytes = 1;

    void Decode(const uint8_t*& Source, uint8_t* Dest, int32_t PackedSize, int32_t UnpackedSize) override;
    void Reserved(uintptr_t, uintptr_t, uintptr_t) override {}
};

// Wavefront RLA channel records; ends when PackedSize bytes are consumed.
class TRLADecoder final : public TDecoder {
public:
    void Decode(const uint8_t*& Source, uint8_t* Dest, int32_t PackedSize, int32_t UnpackedSize) override;
    void Reserved(uintptr_t, uintptr_t, uintptr_t) override {}
};

// Dr. Halo CUT: one row per call, ending at a zero byte. Source moves past that
// byte (or to the end of the packed bytes when the row is cut short), so that
// successive calls walk through the rows of one buffer.
class TCUTRLE final : public TDecoder {
public:
    void Decode(const uint8_t*& Source, uint8_t* Dest, int32_t PackedSize, int32_t UnpackedSize) override;
    void Reserved(uintptr_t, uintptr_t, uintptr_t) override {}
};
