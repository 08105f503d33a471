#include "PixelCodecs.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "Exception.h"

namespace {

constexpr uint16_t TIFFClearCode = 256;
constexpr uint32_t TIFFInitialCodeWidth = 9;
// 2^12 would put the clear code itself past the table. Below 2 the first free index
// already lies past the first code width's mask, so the codes keep that width: sizes 0
// and 1 decode root codes only.
constexpr uint8_t GIFLargestMinimumCodeSize = TLZWTable::MaximumCodeWidth - 1;

constexpr int8_t PackbitsNoOperation = -128;
constexpr uint8_t PCXRunMarker = 0xC0;
constexpr uint8_t PCXRunLengthMask = 0x3F;
// SGI and CUT packets: bit 7 tells the kind, the low seven bits the count.
constexpr uint8_t PacketKindBit = 0x80;
constexpr uint8_t PacketCountMask = 0x7F;
constexpr uint8_t CUTRowEnd = 0;
constexpr size_t CUTRowCountBytes = 2;

size_t SizeOrZero(int32_t size) { return size > 0 ? static_cast<size_t>(size) : 0; }

// Exactly n bytes (n >= 1) from a range that ends before the destination starts.
inline void CopyString(uint8_t* to, const uint8_t* from, size_t n) {
    if (n >= 8) {
        if (n > 16) {
            // Whole 16-byte pieces, then the last 16 bytes, overlapping the piece before.
            for (size_t i = 0; i + 16 < n; i += 16) std::memcpy(to + i, from + i, 16);
            std::memcpy(to + n - 16, from + n - 16, 16);
            return;
        }
        std::memcpy(to, from, 8);
        std::memcpy(to + n - 8, from + n - 8, 8);
    } else if (n >= 4) {
        std::memcpy(to, from, 4);
        std::memcpy(to + n - 4, from + n - 4, 4);
    } else {
        to[0] = from[0];
        to[n / 2] = from[n / 2];
        to[n - 1] = from[n - 1];
    }
}

// Exactly n bytes (n >= 1) of one value, never writing past them. Runs are short (128
// bytes at most): a library call costs more than the bytes, so whole 16-byte pieces go
// through one register, then the last 16 bytes, overlapping the piece before.
inline void FillString(uint8_t* to, uint8_t value, size_t n) {
    if (n >= 16) {
        uint8_t piece[16];
        std::memset(piece, value, sizeof piece);
        for (size_t i = 0; i + 16 < n; i += 16) std::memcpy(to + i, piece, sizeof piece);
        std::memcpy(to + n - 16, piece, sizeof piece);
        return;
    }
    const uint64_t word = value * uint64_t{0x0101010101010101};
    if (n >= 8) {
        std::memcpy(to, &word, 8);
        std::memcpy(to + n - 8, &word, 8);
    } else if (n >= 4) {
        std::memcpy(to, &word, 4);
        std::memcpy(to + n - 4, &word, 4);
    } else {
        to[0] = value;
        to[n / 2] = value;
        to[n - 1] = value;
    }
}

// Packed bytes in, plain bytes out, each side knowing where it ends. Reads stop
// at the end of the packed bytes; writes are cut at the end of the destination
// while the packed bytes they came from are still consumed.
class TBlockCursor {
public:
    TBlockCursor(const uint8_t* source, int32_t packedSize, uint8_t* dest, int32_t unpackedSize)
        : source_(source),
          sourceEnd_(source + SizeOrZero(packedSize)),
          dest_(dest),
          destEnd_(dest + SizeOrZero(unpackedSize)) {}

    const uint8_t* Source() const { return source_; }
    const uint8_t* Dest() const { return dest_; }
    bool Full() const { return dest_ == destEnd_; }

    bool ReadByte(uint8_t& value) {
        if (source_ == sourceEnd_) return false;
        value = *source_++;
        return true;
    }

    bool ReadBigEndianWord(uint16_t& value) {
        if (Available() < 2) return false;
        value = static_cast<uint16_t>(source_[0] << 8 | source_[1]);
        source_ += 2;
        return true;
    }

    void Skip(size_t count) { source_ += std::min(count, Available()); }

    void Fill(uint8_t value, size_t count) {
        count = std::min(count, Room());
        if (count == 0) return;
        FillString(dest_, value, count);
        dest_ += count;
    }

    // A run: the next packed byte, count times.
    void RepeatNextByte(size_t count) {
        uint8_t value;
        if (ReadByte(value)) Fill(value, count);
    }

    // A literal stretch of count packed bytes.
    void Copy(size_t count) {
        count = std::min(count, Available());
        const size_t written = std::min(count, Room());
        // Literals are short: a library call, or the compiler's inline string
        // instruction, costs more than the copy.
        if (written > 0) CopyString(dest_, source_, written);
        dest_ += written;
        source_ += count;
    }

    // A literal stretch of count 16-bit big-endian samples, each reduced to its high byte.
    void CopyHighBytes(size_t count) {
        count = std::min(count, Available() / 2);
        const size_t written = std::min(count, Room());
        for (size_t i = 0; i < written; ++i) dest_[i] = source_[2 * i];
        dest_ += written;
        source_ += 2 * count;
    }

private:
    size_t Available() const { return static_cast<size_t>(sourceEnd_ - source_); }
    size_t Room() const { return static_cast<size_t>(destEnd_ - dest_); }

    const uint8_t* source_;
    const uint8_t* const sourceEnd_;
    uint8_t* dest_;
    uint8_t* const destEnd_;
};

// A string of up to 16 bytes as one 16-byte move through a register, for the
// length-class branches of CopyString cost more than the bytes: both ends lie inside
// the destination, and the read may reach into the bytes being written.
inline void CopyShortString(uint8_t* to, const uint8_t* from) {
    uint8_t piece[16];
    std::memcpy(piece, from, sizeof piece);
    std::memcpy(to, piece, sizeof piece);
}

}  // namespace

template <bool MostSignificantFirst>
void TLZWTable::DecodeCodes(const TFlavour& Flavour, const uint8_t* Source, uint8_t* Dest, int32_t PackedSize,
                            int32_t UnpackedSize) {
    OutputPosition = Dest;
    EndCodeReached = false;
    ClearCode = Flavour.ClearCode;
    EndCode = static_cast<uint16_t>(ClearCode + 1);
    ResetCodes(Flavour);
    for (uint32_t root = 0; root < ClearCode; ++root) {
        PrefixTable[root] = NoCode;
        SuffixTable[root] = static_cast<uint8_t>(root);
    }
    StackTop = StringStack.data() + StringStack.size();

    uint8_t* const destEnd = Dest + SizeOrZero(UnpackedSize);
    const uint8_t* const sourceEnd = Source + SizeOrZero(PackedSize);
    // TIFF is the flavour that reads most significant bits first; its codes are constants.
    const uint32_t clearCode = MostSignificantFirst ? TIFFClearCode : Flavour.ClearCode;
    const uint32_t initialWidth = MostSignificantFirst ? TIFFInitialCodeWidth : Flavour.InitialCodeWidth;
    constexpr bool widenBeforeAdvance = !MostSignificantFirst;

    // The table's state lives in locals while codes are handled and goes back into the
    // fields whenever the decoder leaves this loop (the small lambdas below are inlined),
    // so that they can stay in registers. The previous string ends where the output stands, as
    // the loop returns as soon as a string is cut at the end of the destination.
    uint8_t* out = Dest;
    uint32_t width = CodeWidth, mask = CodeMask, nextFree = NextFreeCode, previous = PreviousCode;
    uint32_t previousLength = 0;
    // Set when the first code after a reset is no root: its string and those built on it
    // come from entries left from before, so they are followed along their chains by
    // HandleCode, which keeps its state in the fields.
    bool followChains = false;
    // Short strings are copied 16 bytes at a time where 16 bytes of room are left; the
    // bytes such a copy wrote past the output up to here are zeroed whenever the loop is left.
    uint8_t* overshot = Dest;
    const auto storeState = [&](uint8_t firstByte) {
        if (overshot > out) std::memset(out, 0, static_cast<size_t>(overshot - out));
        OutputPosition = out;
        CodeWidth = width;
        CodeMask = mask;
        NextFreeCode = nextFree;
        PreviousCode = previous;
        FirstByte = firstByte;
    };
    const auto firstOfPrevious = [&] { return previousLength ? out[-ptrdiff_t(previousLength)] : FirstByte; };

    // Whole bytes come in as long as they fit, eight at a time where eight are left; a
    // code is taken once its bits are all there, so codes are read exactly as byte by byte.
    // An eight-byte load also leaves bits of the bytes after those counted; they are those
    // bytes' own bits in their own places, so taking those bytes later changes nothing.
    uint64_t bits = 0;
    uint32_t bitCount = 0;
    const uint8_t* byte = Source;
    for (;;) {
        if (sourceEnd - byte >= 8) {
            uint64_t word;
            std::memcpy(&word, byte, sizeof word);
            if constexpr (MostSignificantFirst) {
                bits |= __builtin_bswap64(word) >> bitCount;
            } else {
                bits |= word << bitCount;
            }
            byte += (63 - bitCount) >> 3;
            bitCount |= 56;
        } else {
            for (; byte != sourceEnd && bitCount <= 56; ++byte, bitCount += 8) {
                if constexpr (MostSignificantFirst) {
                    bits |= static_cast<uint64_t>(*byte) << (56 - bitCount);
                } else {
                    bits |= static_cast<uint64_t>(*byte) << bitCount;
                }
            }
            if (bitCount < width) break;
        }
        // The width may change between codes; the next code already takes the new width.
        while (bitCount >= width) {
            uint32_t code;
            if constexpr (MostSignificantFirst) {
                code = static_cast<uint32_t>(bits >> (64 - width));
                bits <<= width;
            } else {
                code = static_cast<uint32_t>(bits) & mask;
                bits >>= width;
            }
            bitCount -= width;
            if (code == clearCode + 1 || out >= destEnd) {
                EndCodeReached = code == clearCode + 1;
                storeState(firstOfPrevious());
                return;
            }
            if (code == clearCode) {
                width = initialWidth;
                mask = (1u << width) - 1;
                nextFree = clearCode + 2u;
                previous = NoCode;
                previousLength = 0;
                followChains = false;
                continue;
            }
            if (followChains || (previous == NoCode && code > clearCode)) {
                if (!followChains) storeState(FirstByte);
                followChains = true;
                previousLength = 0;
                HandleCode(Flavour, code, destEnd);
                out = OutputPosition, width = CodeWidth, mask = CodeMask, nextFree = NextFreeCode;
                previous = PreviousCode;
                continue;
            }
            if (code > nextFree) {
                storeState(firstOfPrevious());
                throw Exception(Flavour.InvalidCodeMessage);
            }
            const size_t room = static_cast<size_t>(destEnd - out);
            uint32_t length;
            uint8_t first;
            if (code < clearCode) {
                first = static_cast<uint8_t>(code);
                *out = first;
                length = 1;
            } else if (code == nextFree) {
                // The previous string and its own first byte.
                const uint8_t* const previousString = out - previousLength;
                first = previousString[0];
                length = previousLength + 1;
                if (previousLength < 16 && room >= 16) {
                    CopyShortString(out, previousString);
                    overshot = out + 16;
                } else {
                    CopyString(out, previousString, std::min<size_t>(previousLength, room));
                }
                if (room > previousLength) out[previousLength] = first;
            } else {
                const TStringPlace place = StringPlaces[code];
                first = Dest[place.Start];
                length = place.Length;
                if (length <= 16 && room >= 16) {
                    CopyShortString(out, Dest + place.Start);
                    overshot = out + 16;
                } else {
                    CopyString(out, Dest + place.Start, std::min<size_t>(length, room));
                }
            }

            // A full table takes no more entries: encoders may go on with codes of the full
            // table before they send a clear code.
            if (previous != NoCode && nextFree < TableSize) {
                PrefixTable[nextFree] = previous;
                SuffixTable[nextFree] = first;
                StringPlaces[nextFree] = {static_cast<uint32_t>(out - previousLength - Dest), previousLength + 1};
                if (widenBeforeAdvance && nextFree == mask && width < MaximumCodeWidth) mask = (1u << ++width) - 1;
                ++nextFree;
                if (!widenBeforeAdvance && nextFree == mask && width < MaximumCodeWidth) mask = (1u << ++width) - 1;
            }
            previous = code;
            if (length >= room) {
                out = destEnd;
                storeState(first);
                return;
            }
            out += length;
            previousLength = length;
        }
    }
    storeState(firstOfPrevious());
}

void TLZWTable::ResetCodes(const TFlavour& Flavour) {
    CodeWidth = Flavour.InitialCodeWidth;
    CodeMask = (1u << CodeWidth) - 1;
    NextFreeCode = ClearCode + 2u;
    PreviousCode = NoCode;
}

void TLZWTable::HandleCode(const TFlavour& Flavour, uint32_t Code, uint8_t* DestEnd) {
    if (Code == ClearCode) {
        ResetCodes(Flavour);
        return;
    }
    if (Code > NextFreeCode) throw Exception(Flavour.InvalidCodeMessage);
    if (PreviousCode == NoCode) {
        FirstByte = SuffixTable[Code];
        *OutputPosition++ = FirstByte;
        PreviousCode = Code;
        return;
    }

    // The stack pointer lives in a local while the string is built: stores through a byte
    // pointer could alias every field, which would keep it out of a register.
    uint8_t* top = StackTop;
    uint8_t* const bottom = StringStack.data();
    // A full stack means a prefix chain longer than any string the table can hold: it runs
    // through stale entries, which a new entry may have turned into a loop.
    const auto push = [&](uint8_t value) {
        if (top == bottom) throw Exception(Flavour.InvalidCodeMessage);
        *--top = value;
    };
    const uint32_t incomingCode = Code;
    if (Code == NextFreeCode) {
        push(FirstByte);
        Code = PreviousCode;
    }
    while (Code > ClearCode) {
        // Entries above the roots survive from earlier blocks, so a malformed stream can
        // reach a prefix that is no code at all.
        if (Code >= TableSize) throw Exception(Flavour.InvalidCodeMessage);
        push(SuffixTable[Code]);
        Code = PrefixTable[Code];
    }
    FirstByte = SuffixTable[Code];
    push(FirstByte);

    if (NextFreeCode < TableSize) {
        PrefixTable[NextFreeCode] = PreviousCode;
        SuffixTable[NextFreeCode] = FirstByte;
        AdvanceTable(Flavour);
    }
    PreviousCode = incomingCode;

    uint8_t* const stackEnd = StringStack.data() + StringStack.size();
    const auto length = std::min(static_cast<size_t>(stackEnd - top), static_cast<size_t>(DestEnd - OutputPosition));
    std::memcpy(OutputPosition, top, length);
    OutputPosition += length;
    StackTop = stackEnd;
}

void TLZWTable::AdvanceTable(const TFlavour& Flavour) {
    const auto widen = [this] {
        if (NextFreeCode == CodeMask && CodeWidth < MaximumCodeWidth) {
            ++CodeWidth;
            CodeMask = (1u << CodeWidth) - 1;
        }
    };
    const auto advance = [this] { ++NextFreeCode; };
    if (Flavour.WidenBeforeAdvance) {
        widen();
        advance();
    } else {
        advance();
        widen();
    }
}

void TTIFFLZW::Decode(const uint8_t*& Source, uint8_t* Dest, int32_t PackedSize, int32_t UnpackedSize) {
    static constexpr TFlavour Flavour{TIFFClearCode, TIFFInitialCodeWidth, false, "TIFF LZW: invalid opcode."};
    static constexpr TFlavour OldStyle{TIFFClearCode, TIFFInitialCodeWidth, true, "TIFF LZW: invalid opcode."};
    if (PackedSize >= 2 && Source[0] == 0 && (Source[1] & 1))
        DecodeCodes<false>(OldStyle, Source, Dest, PackedSize, UnpackedSize);
    else
        DecodeCodes<true>(Flavour, Source, Dest, PackedSize, UnpackedSize);
}

void TGIFLZW::Decode(const uint8_t*& Source, uint8_t* Dest, int32_t PackedSize, int32_t UnpackedSize) {
    if (MinimumCodeSize > GIFLargestMinimumCodeSize) {
        throw Exception("GIF LZW: invalid minimum code size.");
    }
    const TFlavour flavour{static_cast<uint16_t>(1u << MinimumCodeSize), MinimumCodeSize + 1u, true,
                           "GIF LZW: invalid opcode."};
    DecodeCodes<false>(flavour, Source, Dest, PackedSize, UnpackedSize);
}

void TPackbitsRLE::Decode(const uint8_t*& Source, uint8_t* Dest, int32_t PackedSize, int32_t UnpackedSize) {
    DecodeCounted(Source, Dest, PackedSize, UnpackedSize);
}

size_t TPackbitsRLE::DecodeCounted(const uint8_t* Source, uint8_t* Dest, int32_t PackedSize, int32_t UnpackedSize) {
    TBlockCursor block(Source, PackedSize, Dest, UnpackedSize);
    uint8_t header;
    while (!block.Full() && block.ReadByte(header)) {
        const auto n = static_cast<int8_t>(header);
        if (n >= 0) {
            block.Copy(n + 1u);
        } else if (n != PackbitsNoOperation) {
            block.RepeatNextByte(static_cast<size_t>(1 - n));
        }
    }
    return static_cast<size_t>(block.Dest() - Dest);
}

void TRLADecoder::Decode(const uint8_t*& Source, uint8_t* Dest, int32_t PackedSize, int32_t UnpackedSize) {
    TBlockCursor block(Source, PackedSize, Dest, UnpackedSize);
    uint8_t header;
    while (!block.Full() && block.ReadByte(header)) {
        const auto c = static_cast<int8_t>(header);
        if (c >= 0) {
            block.RepeatNextByte(c + 1u);
        } else {
            block.Copy(static_cast<size_t>(-c));
        }
    }
}

void TPCXRLE::Decode(const uint8_t*& Source, uint8_t* Dest, int32_t PackedSize, int32_t UnpackedSize) {
    DecodeCounted(Source, Dest, PackedSize, UnpackedSize);
}

size_t TPCXRLE::DecodeCounted(const uint8_t* Source, uint8_t* Dest, int32_t PackedSize, int32_t UnpackedSize) {
    TBlockCursor block(Source, PackedSize, Dest, UnpackedSize);
    uint8_t value;
    while (!block.Full() && block.ReadByte(value)) {
        if (value < PCXRunMarker) {
            block.Fill(value, 1);
        } else {
            block.RepeatNextByte(value & PCXRunLengthMask);
        }
    }
    return static_cast<size_t>(block.Dest() - Dest);
}

void TSGIRLE::Decode(const uint8_t*& Source, uint8_t* Dest, int32_t PackedSize, int32_t UnpackedSize) {
    TBlockCursor block(Source, PackedSize, Dest, UnpackedSize);
    if (SampleBytes == 1) {
        uint8_t header;
        while (!block.Full() && block.ReadByte(header) && (header & PacketCountMask) != 0) {
            const size_t count = header & PacketCountMask;
            if (header & PacketKindBit) {
                block.Copy(count);
            } else {
                block.RepeatNextByte(count);
            }
        }
        return;
    }
    uint16_t header;
    while (!block.Full() && block.ReadBigEndianWord(header) && (header & PacketCountMask) != 0) {
        const size_t count = header & PacketCountMask;
        uint16_t sample;
        if (header & PacketKindBit) {
            block.CopyHighBytes(count);
        } else if (block.ReadBigEndianWord(sample)) {
            block.Fill(static_cast<uint8_t>(sample >> 8), count);
        }
    }
}

void TCUTRLE::Decode(const uint8_t*& Source, uint8_t* Dest, int32_t PackedSize, int32_t UnpackedSize) {
    TBlockCursor block(Source, PackedSize, Dest, UnpackedSize);
    block.Skip(CUTRowCountBytes);
    // A full row still reads on to its end byte, so that Source lands on the next row.
    uint8_t code;
    while (block.ReadByte(code) && code != CUTRowEnd) {
        if (code & PacketKindBit) {
            block.RepeatNextByte(code & PacketCountMask);
        } else {
            block.Copy(code);
        }
    }
    Source = block.Source();
}
