#pragma once

#include <cstddef>
#include <cstdint>

#include "PixelCodecs.h"

// TIFF compressions 2, 3 and 4: the CCITT fax codes of 1-bit rows (T.4 one- and
// two-dimensional, T.6). One Decode call decodes one strip or tile: rows of Width
// pixels, each written packed most significant bit first into (Width + 7) / 8 bytes,
// a pixel of a run coded black as bit 1 (the reader applies PhotometricInterpretation
// as it does to plain 1-bit rows). The first row's reference line is all white.
//
// Bounds as for every TDecoder: Source holds PackedSize bytes, Dest UnpackedSize; the
// decoder reads and writes nothing outside them, checks every run against the row's
// width, and stops where the packed bytes end or Dest is full. Dest takes whole rows
// only: bytes after the last whole row that fits are left as they are. A code that is
// no code, a run past the row's end, or a two-dimensional code that needs a change the
// row above does not have raises EInvalidGraphic with a message starting "TIFF".
//
// Data that ends early is no error: decoding stops at the end of the packed bytes, at
// zero bits that run to their end, at the end of page (two ends of line in group 3, an
// end of line at the start of a group 4 row). Group 3 rows may or may not follow an end
// of line, with any fill bits before it; an end of line inside a row is a broken code.
class TCCITTFax final : public TDecoder {
public:
    enum class TCoding : uint8_t {
        ModifiedHuffman,  // compression 2: one-dimensional rows, each starting on a byte, no EOL
        Group3OneD,       // compression 3, T4Options bit 0 clear: one-dimensional rows after EOLs
        Group3TwoD,       // compression 3, T4Options bit 0 set: EOL + a tag bit before each row
        Group4,           // compression 4: two-dimensional rows, no EOLs
    };

    TCoding Coding = TCoding::Group4;
    uint32_t Width = 0;                     // pixels per row; 0 decodes nothing
    bool LeastSignificantBitFirst = false;  // FillOrder 2

    void Decode(const uint8_t*& Source, uint8_t* Dest, int32_t PackedSize, int32_t UnpackedSize) override;
    // Decode, telling how many bytes of Dest it wrote (whole rows, and the row that the
    // data's end cut short, filled to its end).
    size_t DecodeCounted(const uint8_t* Source, uint8_t* Dest, int32_t PackedSize, int32_t UnpackedSize);
    void Reserved(uintptr_t, uintptr_t, uintptr_t) override {}
};
