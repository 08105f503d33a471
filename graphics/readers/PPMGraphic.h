#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "Graphics.h"

// The portable bitmap, greymap and pixmap formats, text (P1, P2, P3) and raw (P4, P5,
// P6), into 1-bit, 8-bit grey or 24-bit Bitmaps, and PAM (P7) of depth 1 to 4 (grey,
// grey and alpha, RGB, RGB and alpha, whatever its tuple type says) into 8-bit grey,
// 24-bit or 32-bit Bitmaps with alpha in the fourth byte. The kind comes from the
// file's magic, not from its extension. Samples are scaled to 0..255 by the file's
// maximum value; raw samples take two bytes, most significant first, when that value
// is above 255.
class TPPMGraphic : public TBitmap {
public:
    using Inherited = TBitmap;
    static constexpr std::string_view ClassName{"TPPMGraphic"};
    const TGraphicClass& ClassType() const override { return GraphicClassOf<TPPMGraphic>(); }

    static constexpr int32_t InputBufferSize = 4096;

    void LoadFromStream(TStream& Stream) override;

    // The buffered byte reader over SourceStream. NextByte raises "PPM: Stream read error."
    // when the stream has no more bytes; PeekNextByte never reads the stream and gives 0
    // when the buffer is used up.
    uint8_t NextByte();
    uint8_t PeekNextByte() const;
    // The next decimal number; bytes before it that are not digits are passed over, "#"
    // there starting a comment to the end of its line. The byte after the digits is
    // consumed; the end of the stream also ends a number. A number past 32 bits gives
    // 0xFFFFFFFF, more than any field takes.
    uint32_t ParseNumber();
    // The next digit, as ParseNumber finds its first one; plain bitmaps take one per pixel.
    uint8_t NextDigit();
    // Passes over the rest of a comment and its line ending (line feed, carriage return,
    // or both), keeping none of it.
    void SkipCommentLine();
    // Two entries, 0 white and 1 black, or 256 greys.
    void BuildPalette(bool Monochrome);

private:
    struct TPamHeader {
        uint32_t Width = 0, Height = 0, Depth = 0, MaxValue = 0;
    };
    // The longest header word read whole.
    static constexpr size_t MaxWordBytes = 32;
    // The next header word, past white space and comments; the one byte after it is consumed.
    std::string NextWord();
    // PAM's header after "P7": its fields up to ENDHDR, in any order.
    TPamHeader ReadPamHeader();
    bool FillInputBuffer();
    // Bytes not yet handed out: those left in the buffer and those still in the stream.
    int64_t BytesLeft();
    bool TryNextByte(uint8_t& Byte);
    void NextBytes(uint8_t* Dest, size_t Count);
    // The next Count bytes in place, where the input buffer is used up and the stream
    // holds them in memory; else nullptr, with nothing read.
    const uint8_t* LentBytes(size_t Count);
    void ReadRows(int Kind, uint32_t MaxValue);
    // Raw rows of one-byte samples from FirstRow on, straight from the stream's bytes
    // into the Bitmap, on several cores; false, with nothing read, where the stream
    // does not lend them.
    bool PlaceLentRows(int Kind, int FirstRow);

    TStream* SourceStream = nullptr;
    std::array<uint8_t, InputBufferSize> InputBuffer{};
    int32_t InputPosition = InputBufferSize;  // the next byte to hand out
    int32_t InputLength = InputBufferSize;    // bytes the last block delivered; used up at InputPosition == InputLength
};
