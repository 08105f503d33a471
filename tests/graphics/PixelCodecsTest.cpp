#include "PixelCodecs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <memory>
#include <optional>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "ByteOrder.h"
#include "Exception.h"
#include "graphics/CorpusReference.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t Sentinel = 0xA5;
constexpr size_t GuardBytes = 32;

struct TDecodeResult {
    Bytes Dest;           // the destination followed by its guard bytes
    ptrdiff_t Moved = 0;  // how far Decode moved the caller's Source
};

// Decodes from a buffer holding exactly the readable packed bytes (so the sanitizer
// sees any read past them) into a destination followed by guard bytes.
TDecodeResult DecodeGuarded(TDecoder& decoder, const Bytes& packed, int32_t unpackedSize,
                            std::optional<int32_t> packedSize = std::nullopt) {
    const int32_t readable = packedSize.value_or(static_cast<int32_t>(packed.size()));
    const Bytes block(packed.begin(), packed.begin() + std::clamp<int32_t>(readable, 0, int32_t(packed.size())));
    TDecodeResult result{Bytes(static_cast<size_t>(std::max(unpackedSize, 0)) + GuardBytes, Sentinel)};
    const uint8_t* source = block.data();
    decoder.Decode(source, result.Dest.data(), readable, unpackedSize);
    result.Moved = source - block.data();
    return result;
}

// What the guarded destination must hold: the written bytes, then untouched sentinels.
Bytes Guarded(Bytes written, int32_t unpackedSize) {
    written.resize(static_cast<size_t>(std::max(unpackedSize, 0)) + GuardBytes, Sentinel);
    return written;
}

// The LZW decoders may leave zeros in up to 15 bytes past their output (they copy short
// strings 16 bytes at a time); those read here as the sentinels they replaced. `dest` is
// the very buffer the decoder wrote.
void ZerosPastOutputAsSentinels(Bytes& dest, size_t written) {
    ASSERT_LE(written, dest.size());
    for (size_t i = written; i < std::min(written + 15, dest.size()); ++i)
        if (dest[i] == 0) dest[i] = Sentinel;
}
void ZerosPastOutputAsSentinels(Bytes& dest, const TDecoder& decoder) {
    ZerosPastOutputAsSentinels(
        dest, static_cast<size_t>(dynamic_cast<const TLZWTable&>(decoder).OutputPosition - dest.data()));
}

// Decodes expecting the given failure; returns the guarded destination as it was left.
Bytes DecodeExpectingFailure(TDecoder& decoder, const Bytes& packed, int32_t unpackedSize, const char* message) {
    Bytes dest = Guarded({}, unpackedSize);
    const uint8_t* source = packed.data();
    try {
        decoder.Decode(source, dest.data(), static_cast<int32_t>(packed.size()), unpackedSize);
        ADD_FAILURE() << "no exception, expected " << message;
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), message);
    }
    return dest;
}

Bytes Repeat(uint8_t value, size_t count) { return Bytes(count, value); }

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

Bytes Ascending(size_t count) {
    Bytes bytes(count);
    for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(i);
    return bytes;
}

enum class TKind { Packbits, RLA, PCX, SGI8, SGI16, CUT, TIFFLZW, GIFLZW };

std::unique_ptr<TDecoder> MakeDecoder(TKind kind) {
    switch (kind) {
        case TKind::Packbits:
            return std::make_unique<TPackbitsRLE>();
        case TKind::RLA:
            return std::make_unique<TRLADecoder>();
        case TKind::PCX:
            return std::make_unique<TPCXRLE>();
        case TKind::SGI8:
        case TKind::SGI16: {
            auto sgi = std::make_unique<TSGIRLE>();
            sgi->SampleBytes = kind == TKind::SGI8 ? 1 : 2;
            return sgi;
        }
        case TKind::CUT:
            return std::make_unique<TCUTRLE>();
        case TKind::TIFFLZW:
            return std::make_unique<TTIFFLZW>();
        case TKind::GIFLZW:
            return std::make_unique<TGIFLZW>();
    }
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Run-length decoders

struct TRunCase {
    const char* Name;
    TKind Kind;
    Bytes Packed;
    int32_t UnpackedSize;
    Bytes Expected;
    std::optional<int32_t> PackedSize = std::nullopt;  // default: all of Packed
    ptrdiff_t Moved = 0;                               // where Source ends up (CUT only)
};

void PrintTo(const TRunCase& c, std::ostream* os) { *os << c.Name; }

class RunLengthDecoderTest : public testing::TestWithParam<TRunCase> {};

TEST_P(RunLengthDecoderTest, DecodesWithinBothBuffers) {
    const TRunCase& c = GetParam();
    const auto decoder = MakeDecoder(c.Kind);
    const TDecodeResult result = DecodeGuarded(*decoder, c.Packed, c.UnpackedSize, c.PackedSize);
    EXPECT_EQ(result.Dest, Guarded(c.Expected, c.UnpackedSize));
    EXPECT_EQ(result.Moved, c.Moved);
}

const TRunCase RunCases[] = {
    {"PackbitsLiteralThenRun", TKind::Packbits, {0x01, 'a', 'b', 0xFD, 'c'}, 8, {'a', 'b', 'c', 'c', 'c', 'c'}},
    {"PackbitsMinus128IsNoOperation", TKind::Packbits, {0x80}, 4, {}},
    {"PackbitsMinus127Writes128Copies", TKind::Packbits, {0x81, 'x'}, 128, Repeat('x', 128)},
    {"PackbitsStopsAtPackedSize", TKind::Packbits, {0x00, 'a', 0x00, 'b'}, 4, {'a'}, 2},
    {"PackbitsLiteralCutByPackedEnd", TKind::Packbits, {0x05, 'a', 'b'}, 8, {'a', 'b'}},
    {"PackbitsRunWithoutValueByte", TKind::Packbits, {0xFE}, 8, {}},
    {"PackbitsRunCutAtDestination", TKind::Packbits, {0x81, 'x', 0x00, 'y'}, 10, Repeat('x', 10)},
    {"PackbitsLiteralCutAtDestination", TKind::Packbits, {0x03, 'a', 'b', 'c', 'd'}, 3, {'a', 'b', 'c'}},
    {"RLAZeroWritesOneCopy", TKind::RLA, {0x00, 'v'}, 4, {'v'}},
    {"RLAMinus128Copies128Bytes", TKind::RLA, Concat({{0x80}, Ascending(128)}), 128, Ascending(128)},
    {"RLARunThenLiteral", TKind::RLA, {0x02, 'r', 0xFE, 's', 't'}, 8, {'r', 'r', 'r', 's', 't'}},
    {"RLALiteralCutAtDestination", TKind::RLA, {0xFC, 'a', 'b', 'c', 'd'}, 2, {'a', 'b'}},
    {"RLAStopsAtPackedSize", TKind::RLA, {0x01, 'a', 0x01, 'b'}, 8, {'a', 'a'}, 2},
    {"PCXRun192WritesNothing", TKind::PCX, {0xC0, 'z', 'q'}, 1, {'q'}},
    {"PCXRunCutToRemainingCount", TKind::PCX, {0xFF, 'r', 'x'}, 10, Repeat('r', 10)},
    {"PCXPlainBytesAndRuns", TKind::PCX, {'a', 0xBF, 0xC3, 'b', 'c'}, 6, {'a', 0xBF, 'b', 'b', 'b', 'c'}},
    {"PCXPackedBytesEndEarly", TKind::PCX, {0xC2, 'd', 0xC5}, 6, {'d', 'd'}},
    {"SGI8LiteralRunAndEnd", TKind::SGI8, {0x83, 'a', 'b', 'c', 0x02, 'd', 0x00, 'e'}, 8, {'a', 'b', 'c', 'd', 'd'}},
    {"SGI8Header128Ends", TKind::SGI8, {0x80, 0x01, 'a'}, 4, {}},
    {"SGI8RunCutAtDestination", TKind::SGI8, {0x7F, 'w'}, 5, Repeat('w', 5)},
    {"SGI8LiteralCutByPackedEnd", TKind::SGI8, {0x85, 'a'}, 8, {'a'}},
    {"SGI16KeepsHighBytes",
     TKind::SGI16,
     {0x00, 0x82, 0x12, 0x34, 0x56, 0x78, 0xFF, 0x03, 0xAB, 0xCD, 0x00, 0x00, 0x01, 0x02},
     8,
     {0x12, 0x56, 0xAB, 0xAB, 0xAB}},
    {"SGI16Header128Ends", TKind::SGI16, {0x00, 0x80, 0x00, 0x01, 0x11, 0x22}, 4, {}},
    {"SGI16OddTrailingByte", TKind::SGI16, {0x00, 0x82, 0x12, 0x34, 0x56}, 4, {0x12}},
    {"SGI16RunCutAtDestination", TKind::SGI16, {0x00, 0x7F, 0x44, 0x00}, 3, {0x44, 0x44, 0x44}},
    {"CUTRunLiteralAndEmptyRun",
     TKind::CUT,
     {0x09, 0x00, 0x83, 'v', 0x02, 'a', 'b', 0x80, 'n', 0x00, 0x04, 0x00},
     8,
     {'v', 'v', 'v', 'a', 'b'},
     std::nullopt,
     10},
    {"CUTRowWiderThanDestination",
     TKind::CUT,
     {0, 0, 0x85, 'v', 0x01, 'w', 0x00, 'N'},
     3,
     {'v', 'v', 'v'},
     std::nullopt,
     7},
    {"CUTRowWithoutEnd", TKind::CUT, {0, 0, 0x02, 'a', 'b'}, 8, {'a', 'b'}, std::nullopt, 5},
    {"CUTLiteralCutByPackedEnd", TKind::CUT, {0, 0, 0x05, 'a'}, 8, {'a'}, std::nullopt, 4},
    {"CUTCountWordCutShort", TKind::CUT, {0x07}, 8, {}, std::nullopt, 1},
};

INSTANTIATE_TEST_SUITE_P(Cases, RunLengthDecoderTest, testing::ValuesIn(RunCases),
                         [](const testing::TestParamInfo<TRunCase>& info) { return info.param.Name; });

TEST(CUTDecoderTest, WalksThroughTheRowsOfOneBuffer) {
    const std::vector<Bytes> rows = {{'a', 'b', 'c'}, {'d', 'd', 'd'}, {'e', 'f', 'f'}};
    const Bytes packed = {0x05, 0x00, 0x03, 'a', 'b',  'c', 0x00,  // literal
                          0x03, 0x00, 0x83, 'd', 0x00,             // run
                          0x06, 0x00, 0x01, 'e', 0x82, 'f', 0x00};
    TCUTRLE decoder;
    const uint8_t* const end = packed.data() + packed.size();
    const uint8_t* cursor = packed.data();
    for (const Bytes& row : rows) {
        Bytes dest(row.size());
        decoder.Decode(cursor, dest.data(), static_cast<int32_t>(end - cursor), static_cast<int32_t>(dest.size()));
        EXPECT_EQ(dest, row);
    }
    EXPECT_EQ(cursor, end);
}

// Runs are stored in pieces of several widths: every length, ending at the destination's
// end or cut by it, writes exactly its bytes after the literal before it.
TEST(RunLengthDecoderTest, RunsOfEveryShortLengthWriteOnlyTheirBytes) {
    TPackbitsRLE decoder;
    for (size_t length = 1; length <= 40; ++length) {
        const Bytes packed = {0x00, 'l', static_cast<uint8_t>(1 - static_cast<int>(length)), 'r'};
        const Bytes run = Concat({{'l'}, Repeat('r', length)});
        for (size_t room : {length + 1, length / 2 + 1}) {
            SCOPED_TRACE(testing::Message() << "run " << length << ", room " << room);
            const auto size = static_cast<int32_t>(room);
            EXPECT_EQ(DecodeGuarded(decoder, packed, size).Dest, Guarded(Bytes(run.begin(), run.begin() + size), size));
        }
    }
}

// Negative sizes count as 0: nothing is read (Source stays put) and nothing is written.
TEST(DecoderBoundsTest, NegativeSizesMeanNothing) {
    const Bytes packed = {0x00, 0x81, 0x41, 0x01, 0x41, 0x00, 0x00};
    for (TKind kind : {TKind::Packbits, TKind::RLA, TKind::PCX, TKind::SGI8, TKind::SGI16, TKind::CUT, TKind::TIFFLZW,
                       TKind::GIFLZW}) {
        SCOPED_TRACE(static_cast<int>(kind));
        const auto decoder = MakeDecoder(kind);
        for (const auto& [packedSize, unpackedSize] : {std::pair{-1, 16}, std::pair{7, -1}}) {
            const TDecodeResult result = DecodeGuarded(*decoder, packed, unpackedSize, packedSize);
            EXPECT_EQ(result.Dest, Guarded({}, unpackedSize));
            if (packedSize < 0) {
                EXPECT_EQ(result.Moved, 0);
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------
// LZW: a small reference encoder that writes the codes at the widths the formats define

constexpr uint32_t TableSize = 4096;
constexpr uint32_t LastEntry = TableSize - 1;

struct TLZWFormat {
    bool TIFF;
    uint32_t MinimumCodeSize;  // GIF only

    uint32_t ClearCode() const { return TIFF ? 256 : 1u << MinimumCodeSize; }
    uint32_t EndCode() const { return ClearCode() + 1; }
    uint32_t InitialWidth() const { return TIFF ? 9 : MinimumCodeSize + 1; }

    std::unique_ptr<TDecoder> MakeDecoder() const {
        if (TIFF) return std::make_unique<TTIFFLZW>();
        auto gif = std::make_unique<TGIFLZW>();
        gif->MinimumCodeSize = static_cast<uint8_t>(MinimumCodeSize);
        return gif;
    }
    const char* InvalidCodeMessage() const { return TIFF ? "TIFF LZW: invalid opcode." : "GIF LZW: invalid opcode."; }
};

void PrintTo(const TLZWFormat& f, std::ostream* os) {
    *os << (f.TIFF ? "TIFF" : "GIF, minimum code size ") << (f.TIFF ? "" : std::to_string(f.MinimumCodeSize));
}

const TLZWFormat TIFFFormat{true, 0};
const TLZWFormat GIF8Format{false, 8};

struct TCode {
    uint32_t Value;
    uint32_t Width;
};

// Collects codes with the width a decoder reads each at. Every code after the first one
// following a clear makes the decoder add one table entry. A GIF code is as wide as the
// next free index needs; TIFF changes early, as soon as the index after it would need more.
class TCodeStream {
public:
    explicit TCodeStream(const TLZWFormat& format) : format_(format) {}

    void Put(uint32_t code) {
        const uint32_t entries = sinceClear_ > 0 ? sinceClear_ - 1 : 0;
        const uint32_t nextFree = format_.ClearCode() + 2 + entries;
        const uint32_t width = std::bit_width(format_.TIFF ? nextFree + 1 : nextFree);
        codes_.push_back({code, std::clamp<uint32_t>(width, format_.InitialWidth(), 12)});
        ++sinceClear_;
    }
    void Clear() {
        Put(format_.ClearCode());
        sinceClear_ = 0;
    }
    void End() { Put(format_.EndCode()); }
    const std::vector<TCode>& Codes() const { return codes_; }

private:
    TLZWFormat format_;
    uint32_t sinceClear_ = 0;
    std::vector<TCode> codes_;
};

Bytes PackCodes(const TLZWFormat& format, const std::vector<TCode>& codes) {
    Bytes packed;
    uint64_t bits = 0;
    uint32_t count = 0;
    for (const TCode& code : codes) {
        if (format.TIFF) {
            bits = bits << code.Width | code.Value;
            count += code.Width;
            for (; count >= 8; count -= 8) packed.push_back(static_cast<uint8_t>(bits >> (count - 8)));
        } else {
            bits |= static_cast<uint64_t>(code.Value) << count;
            count += code.Width;
            for (; count >= 8; count -= 8, bits >>= 8) packed.push_back(static_cast<uint8_t>(bits));
        }
    }
    if (count > 0) packed.push_back(static_cast<uint8_t>(format.TIFF ? bits << (8 - count) : bits));
    return packed;
}

enum class TFullTable { Clear, Freeze };

// Plain LZW. A full table is either started afresh with a clear code before its last
// entry, or frozen: filled to its last entry, and then no more entries, with the codes
// going on as long as the input does (a clear deferred past its end). lastEntry, if
// given, receives the string of the frozen table's last entry.
TCodeStream EncodeLZW(const TLZWFormat& format, const Bytes& input, TFullTable full, bool leadingClear = true,
                      Bytes* lastEntry = nullptr) {
    TCodeStream out(format);
    if (leadingClear) out.Clear();
    std::vector<uint32_t> dictionary(TableSize * 256, 0);  // (prefix, byte) -> code, 0 = none
    uint32_t nextFree = format.ClearCode() + 2;
    const uint32_t tableEnd = full == TFullTable::Freeze ? TableSize : LastEntry;
    if (!input.empty()) {
        uint32_t prefix = input[0];
        size_t prefixStart = 0;
        for (size_t i = 1; i < input.size(); ++i) {
            uint32_t& entry = dictionary[prefix * 256 + input[i]];
            if (entry != 0) {
                prefix = entry;
                continue;
            }
            out.Put(prefix);
            if (nextFree == LastEntry && lastEntry)
                lastEntry->assign(input.begin() + ptrdiff_t(prefixStart), input.begin() + ptrdiff_t(i + 1));
            if (nextFree < tableEnd) entry = nextFree++;
            if (nextFree == LastEntry && full == TFullTable::Clear) {
                out.Clear();
                std::fill(dictionary.begin(), dictionary.end(), 0);
                nextFree = format.ClearCode() + 2;
            }
            prefix = input[i];
            prefixStart = i;
        }
        out.Put(prefix);
    }
    return out;
}

Bytes PackWithEnd(const TLZWFormat& format, TCodeStream stream) {
    stream.End();
    return PackCodes(format, stream.Codes());
}

Bytes RandomBytes(size_t count, uint32_t alphabet, uint32_t seed) {
    std::mt19937 random(seed);
    Bytes bytes(count);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(random() % alphabet);
    return bytes;
}

struct TRoundTripCase {
    const char* Name;
    TLZWFormat Format;
    Bytes Input;
    TFullTable Full;
    bool LeadingClear = true;
};

void PrintTo(const TRoundTripCase& c, std::ostream* os) { *os << c.Name; }

class LZWRoundTripTest : public testing::TestWithParam<TRoundTripCase> {};

TEST_P(LZWRoundTripTest, DecodesWhatTheEncoderWrote) {
    const TRoundTripCase& c = GetParam();
    const Bytes packed = PackWithEnd(c.Format, EncodeLZW(c.Format, c.Input, c.Full, c.LeadingClear));
    const auto decoder = c.Format.MakeDecoder();
    const auto size = static_cast<int32_t>(c.Input.size());
    // Twice with one object: every call starts from a fresh table.
    for (int pass = 0; pass < 2; ++pass) EXPECT_EQ(DecodeGuarded(*decoder, packed, size).Dest, Guarded(c.Input, size));
}

// A run of one byte value makes every code one byte longer than the one before, up to
// the longest string the table can hold.
Bytes LongestStrings(uint32_t clearCode) {
    const size_t longest = LastEntry - (clearCode + 2) + 1;
    return Repeat(1, longest * (longest + 1) / 2 + 1000);
}

const TRoundTripCase RoundTripCases[] = {
    {"TIFFEmpty", TIFFFormat, {}, TFullTable::Clear},
    {"TIFFOneByte", TIFFFormat, {42}, TFullTable::Clear},
    {"TIFFRepeatedPairs", TIFFFormat, {'a', 'b', 'a', 'b', 'a', 'b', 'a'}, TFullTable::Clear},
    {"TIFFWithoutLeadingClear", TIFFFormat, RandomBytes(3000, 256, 1), TFullTable::Clear, false},
    {"TIFFManyTableClears", TIFFFormat, RandomBytes(200000, 256, 2), TFullTable::Clear},
    {"TIFFFrozenTable", TIFFFormat, RandomBytes(100000, 5, 3), TFullTable::Freeze},
    {"TIFFLongRun", TIFFFormat, Repeat(7, 100000), TFullTable::Clear},
    {"GIF8ManyTableClears", GIF8Format, RandomBytes(200000, 256, 4), TFullTable::Clear},
    {"GIF8FrozenTable", GIF8Format, RandomBytes(100000, 9, 5), TFullTable::Freeze},
    {"GIF8WithoutLeadingClear", GIF8Format, RandomBytes(3000, 256, 6), TFullTable::Clear, false},
    {"GIF2SmallestCodeSize", {false, 2}, RandomBytes(100000, 4, 7), TFullTable::Clear},
    {"GIF5", {false, 5}, RandomBytes(50000, 32, 8), TFullTable::Freeze},
    {"GIF11LargestCodeSize", {false, 11}, RandomBytes(50000, 256, 9), TFullTable::Clear},
    {"GIF2LongestStrings", {false, 2}, LongestStrings(4), TFullTable::Freeze},
};

INSTANTIATE_TEST_SUITE_P(Cases, LZWRoundTripTest, testing::ValuesIn(RoundTripCases),
                         [](const testing::TestParamInfo<TRoundTripCase>& info) { return info.param.Name; });

// ---------------------------------------------------------------------------------------------
// LZW: hand-built code streams

class LZWDecoderTest : public testing::TestWithParam<TLZWFormat> {
protected:
    const TLZWFormat& Format() const { return GetParam(); }

    // Codes at the widths the reference stream gives them.
    Bytes Pack(std::initializer_list<uint32_t> codes) const {
        TCodeStream stream(Format());
        for (uint32_t code : codes) stream.Put(code);
        return PackCodes(Format(), stream.Codes());
    }
};

INSTANTIATE_TEST_SUITE_P(Flavours, LZWDecoderTest, testing::Values(TIFFFormat, GIF8Format),
                         [](const testing::TestParamInfo<TLZWFormat>& info) {
                             return info.param.TIFF ? std::string("TIFF") : std::string("GIF");
                         });

// The first code of a width is read right after the entry at 2^(width-1) - 2 (TIFF) or
// 2^(width-1) - 1 (GIF) has been added; entry e is added by code number e - 256 after a clear.
TEST_P(LZWDecoderTest, WidthChangesAtTheFormatsPoints) {
    const uint32_t early = Format().TIFF ? 2 : 1;
    const auto firstCodeOfWidth = [&](uint32_t width) { return (1u << (width - 1)) - early - 256 + 1; };
    const uint32_t codeCount = firstCodeOfWidth(12) + 50;
    std::vector<TCode> codes;
    Bytes roots;
    for (uint32_t n = 1; n <= codeCount; ++n) {
        uint32_t width = 9;
        while (width < 12 && n >= firstCodeOfWidth(width + 1)) ++width;
        roots.push_back(static_cast<uint8_t>(n * 37));
        codes.push_back({roots.back(), width});
    }
    const auto decoder = Format().MakeDecoder();
    const auto size = static_cast<int32_t>(roots.size());
    EXPECT_EQ(DecodeGuarded(*decoder, PackCodes(Format(), codes), size).Dest, Guarded(roots, size));

    auto& table = dynamic_cast<TLZWTable&>(*decoder);
    for (uint32_t width = 10; width <= 12; ++width) {
        const uint32_t first = firstCodeOfWidth(width);
        for (uint32_t handled : {first - 2, first - 1}) {
            const std::vector<TCode> head(codes.begin(), codes.begin() + handled);
            DecodeGuarded(*decoder, PackCodes(Format(), head), size);
            EXPECT_EQ(table.CodeWidth, handled == first - 1 ? width : width - 1) << handled << " codes";
        }
    }
}

TEST_P(LZWDecoderTest, CodeEqualToNextFreeCodeRepeatsFirstByte) {
    const uint32_t next = Format().ClearCode() + 2;
    const auto decoder = Format().MakeDecoder();
    // "a", then the entry being made: "a" + "a".
    EXPECT_EQ(DecodeGuarded(*decoder, Pack({'a', next}), 8).Dest, Guarded({'a', 'a', 'a'}, 8));
    // "a", "b" (adds "ab"), then the entry being made from "b": "b" + "b".
    EXPECT_EQ(DecodeGuarded(*decoder, Pack({'a', 'b', next + 1}), 8).Dest, Guarded({'a', 'b', 'b', 'b'}, 8));
}

TEST_P(LZWDecoderTest, CodeAboveNextFreeCodeIsInvalid) {
    const uint32_t next = Format().ClearCode() + 2;
    const auto decoder = Format().MakeDecoder();
    // What was written before stays.
    EXPECT_EQ(DecodeExpectingFailure(*decoder, Pack({'a', next + 1}), 8, Format().InvalidCodeMessage()),
              Guarded({'a'}, 8));
}

TEST_P(LZWDecoderTest, ClearCodesWriteNothingAndRestart) {
    const uint32_t clear = Format().ClearCode();
    const auto decoder = Format().MakeDecoder();
    auto& table = dynamic_cast<TLZWTable&>(*decoder);
    EXPECT_EQ(DecodeGuarded(*decoder, Pack({clear, clear}), 8).Dest, Guarded({}, 8));
    EXPECT_EQ(table.CodeWidth, Format().InitialWidth());
    EXPECT_EQ(table.NextFreeCode, clear + 2);
    EXPECT_EQ(table.PreviousCode, TLZWTable::NoCode);

    TCodeStream stream(Format());
    stream.Clear();
    stream.Put('x');
    stream.Put('w');  // adds "xw"
    stream.Clear();
    stream.Clear();
    stream.Put('y');
    stream.Put('z');        // adds "yz" at the first free index again
    stream.Put(clear + 2);  // "yz"
    EXPECT_EQ(DecodeGuarded(*decoder, PackCodes(Format(), stream.Codes()), 8).Dest,
              Guarded({'x', 'w', 'y', 'z', 'y', 'z'}, 8));
}

TEST_P(LZWDecoderTest, StopsAtEndCodeEvenWithBytesLeft) {
    const auto decoder = Format().MakeDecoder();
    // After the end code: an impossible code, which must never be looked at.
    const Bytes packed = Pack({'a', Format().EndCode(), Format().ClearCode() + 100});
    EXPECT_EQ(DecodeGuarded(*decoder, packed, 8).Dest, Guarded({'a'}, 8));
}

TEST_P(LZWDecoderTest, StopsOnceUnpackedSizeIsWritten) {
    const uint32_t next = Format().ClearCode() + 2;
    const auto decoder = Format().MakeDecoder();
    // The code after the full destination is impossible but never handled.
    EXPECT_EQ(DecodeGuarded(*decoder, Pack({'a', 'b', next + 5}), 2).Dest, Guarded({'a', 'b'}, 2));

    // A string that would run past the destination is cut at its end.
    const Bytes input = RandomBytes(5000, 3, 11);
    const Bytes packed = PackWithEnd(Format(), EncodeLZW(Format(), input, TFullTable::Clear));
    for (int32_t size : {1, 7, 100, 4999}) {
        const Bytes head(input.begin(), input.begin() + size);
        EXPECT_EQ(DecodeGuarded(*decoder, packed, size).Dest, Guarded(head, size)) << size;
    }
}

TEST_P(LZWDecoderTest, StopsAtPackedSize) {
    const Bytes input = RandomBytes(20000, 16, 12);
    const Bytes packed = PackWithEnd(Format(), EncodeLZW(Format(), input, TFullTable::Clear));
    const auto decoder = Format().MakeDecoder();
    const auto half = static_cast<int32_t>(packed.size() / 2);
    const TDecodeResult result = DecodeGuarded(*decoder, packed, static_cast<int32_t>(input.size()), half);
    const auto written = static_cast<size_t>(dynamic_cast<TLZWTable&>(*decoder).OutputPosition - result.Dest.data());
    EXPECT_GT(written, input.size() / 4);
    EXPECT_LT(written, input.size());
    EXPECT_TRUE(std::equal(input.begin(), input.begin() + static_cast<ptrdiff_t>(written), result.Dest.begin()));
    Bytes dest = result.Dest;
    ZerosPastOutputAsSentinels(dest, written);
    EXPECT_EQ(Bytes(dest.begin() + static_cast<ptrdiff_t>(written), dest.end()),
              Bytes(dest.size() - written, Sentinel));
}

// Without clear codes the table fills up and then takes no more entries: some encoders
// go on with codes of the full table, the last entry's too, before they send a clear code.
TEST_P(LZWDecoderTest, FullTableTakesNoMoreEntriesUntilAClear) {
    Bytes input = RandomBytes(60000, 100, 13);
    Bytes lastString;
    TCodeStream stream = EncodeLZW(Format(), input, TFullTable::Freeze, true, &lastString);
    ASSERT_FALSE(lastString.empty());
    const auto decoder = Format().MakeDecoder();
    auto& table = dynamic_cast<TLZWTable&>(*decoder);
    for (int repeat = 0; repeat < 3; ++repeat) {
        stream.Put(LastEntry);
        input.insert(input.end(), lastString.begin(), lastString.end());
    }
    stream.Clear();
    for (const uint8_t byte : {'a', 'b', 'a'}) stream.Put(byte);
    input.insert(input.end(), {'a', 'b', 'a'});
    const auto size = static_cast<int32_t>(input.size() + 16);
    Bytes dest = std::move(DecodeGuarded(*decoder, PackWithEnd(Format(), stream), size).Dest);
    ZerosPastOutputAsSentinels(dest, *decoder);
    EXPECT_EQ(dest, Guarded(input, size));
    EXPECT_EQ(table.NextFreeCode, Format().ClearCode() + 4);
}

// Entries above the roots are not cleared between calls. After a GIF image with a larger
// code size, the stale entry behind the first free index has a root's "no prefix" mark,
// which must not lead the decoder out of its table.
TEST(GIFLZWTest, StaleEntriesCannotLeadOutOfTheTable) {
    TGIFLZW decoder;
    decoder.MinimumCodeSize = 11;
    EXPECT_EQ(
        DecodeGuarded(decoder, PackWithEnd({false, 11}, EncodeLZW({false, 11}, {1, 2}, TFullTable::Clear)), 2).Dest,
        Guarded({1, 2}, 2));

    const TLZWFormat small{false, 2};
    decoder.MinimumCodeSize = 2;
    TCodeStream stream(small);
    stream.Put(6);  // the first free index, allowed as a first code: its stale byte
    stream.Put(6);  // the entry being made from it, whose prefix chain leaves the table
    const Bytes dest = DecodeExpectingFailure(decoder, PackCodes(small, stream.Codes()), 8, "GIF LZW: invalid opcode.");
    EXPECT_TRUE(std::all_of(dest.begin() + 1, dest.end(), [](uint8_t b) { return b == Sentinel; }));
}

// The decoding rules stated plainly: every string built along its prefix chain, last
// byte first, on a stack of 4096 bytes; the table outlives a call, as the decoder's does.
class TPlainLZW {
public:
    explicit TPlainLZW(const TLZWFormat& format) : format_(format) {}

    // Decodes into the first `size` bytes of dest; returns the message the decoder must
    // raise, or "".
    std::string Decode(const Bytes& packed, Bytes& dest, size_t size) {
        const uint32_t clear = format_.ClearCode();
        uint32_t width = format_.InitialWidth(), nextFree = clear + 2, previous = TableSize;
        uint8_t firstByte = 0;
        for (uint32_t root = 0; root < clear; ++root) prefix_[root] = TableSize, suffix_[root] = uint8_t(root);
        size_t out = 0, bitsRead = 0;
        const size_t bitsHeld = 8 * packed.size();
        const auto bit = [&](size_t n) {
            const uint8_t byte = packed[n / 8];
            return format_.TIFF ? (byte >> (7 - n % 8)) & 1 : (byte >> (n % 8)) & 1;
        };
        while (bitsRead + width <= bitsHeld) {
            uint32_t code = 0;
            for (uint32_t i = 0; i < width; ++i, ++bitsRead)
                code |= uint32_t(bit(bitsRead)) << (format_.TIFF ? width - 1 - i : i);
            if (code == format_.EndCode() || out >= size) return "";
            if (code == clear) {
                width = format_.InitialWidth(), nextFree = clear + 2, previous = TableSize;
                continue;
            }
            if (code > nextFree) return format_.InvalidCodeMessage();
            if (previous == TableSize) {
                firstByte = suffix_[code];
                dest[out++] = firstByte;
                previous = code;
                continue;
            }
            Bytes stack;
            uint32_t c = code;
            if (code == nextFree) stack.push_back(firstByte), c = previous;
            for (; c > clear; c = prefix_[c]) {
                if (c >= TableSize || stack.size() == TableSize) return format_.InvalidCodeMessage();
                stack.push_back(suffix_[c]);
            }
            if (stack.size() == TableSize) return format_.InvalidCodeMessage();
            firstByte = suffix_[c];
            stack.push_back(firstByte);
            if (nextFree < TableSize) {
                prefix_[nextFree] = previous;
                suffix_[nextFree] = firstByte;
                const auto widen = [&] {
                    if (nextFree == (1u << width) - 1 && width < 12) ++width;
                };
                if (!format_.TIFF) widen();
                ++nextFree;
                if (format_.TIFF) widen();
            }
            previous = code;
            for (size_t i = stack.size(); i-- > 0 && out < size;) dest[out++] = stack[i];
        }
        return "";
    }

private:
    TLZWFormat format_;
    std::array<uint32_t, TableSize> prefix_{};
    std::array<uint8_t, TableSize> suffix_{};
};

// Random code streams, most of them valid LZW, some with what no encoder writes: a
// stale entry as the first code after a clear, a code out of reach; and tables run
// full, with codes of the full table going on. Each decoder decodes several in a row, so entries
// left from earlier streams are met too.
TEST(LZWDecoderTest, MatchesThePlainRulesOnRandomCodeStreams) {
    for (const TLZWFormat format : {TIFFFormat, GIF8Format, TLZWFormat{false, 2}, TLZWFormat{false, 5}}) {
        SCOPED_TRACE(testing::PrintToString(format));
        std::mt19937 rng(format.ClearCode());
        const auto decoder = format.MakeDecoder();
        TPlainLZW plain(format);
        for (int streamNumber = 0; streamNumber < 60; ++streamNumber) {
            TCodeStream stream(format);
            // Every other stream keeps its table until it is full.
            const uint32_t clearsIn1000 = streamNumber % 2 ? 0 : 3;
            uint32_t nextFree = format.ClearCode() + 2, sinceClear = 0;
            const int codeCount = 1 + int(rng() % 9000);
            // A third of the streams end in a code out of reach, somewhere.
            const int outOfReachAt = streamNumber % 3 ? -1 : int(rng() % codeCount);
            for (int i = 0; i < codeCount; ++i) {
                const uint32_t roll = rng() % 1000;
                const bool full = nextFree == TableSize;
                uint32_t code = rng() % (full ? TableSize : nextFree + 1);
                if (roll < clearsIn1000) {
                    stream.Clear();
                    nextFree = format.ClearCode() + 2, sinceClear = 0;
                    continue;
                }
                if (roll < 60 || (sinceClear == 0 && roll < 200)) code = std::min(nextFree, LastEntry);
                if (full && roll < 300) code = LastEntry - uint32_t(rng() % 4);
                if (i == outOfReachAt && !full) code = std::min(nextFree + 1 + uint32_t(rng() % 4), LastEntry);
                if (code == format.EndCode()) code = 0;
                // A TIFF stream whose first byte is 0 may be the old-style coding, which
                // has rules of its own: these streams keep to the new one.
                if (format.TIFF && i == 0 && code < 2) code += 2;
                stream.Put(code);
                if (sinceClear++ > 0 && nextFree < TableSize) ++nextFree;
            }
            const Bytes packed = PackCodes(format, stream.Codes());
            // Mostly room for every string, so that tables fill up; sometimes cut short.
            const auto size = int32_t(streamNumber % 4 ? 1 << 22 : rng() % 40000);
            Bytes expected = Guarded({}, size);
            const std::string message = plain.Decode(packed, expected, size_t(size));
            Bytes dest = message.empty() ? std::move(DecodeGuarded(*decoder, packed, size).Dest)
                                         : DecodeExpectingFailure(*decoder, packed, size, message.c_str());
            ZerosPastOutputAsSentinels(dest, *decoder);
            ASSERT_EQ(dest, expected) << "stream " << streamNumber;
        }
    }
}

TEST(GIFLZWTest, MinimumCodeSizesBelowTwoKeepTheirFirstWidth) {
    // Size 1: clear 2, end 3, two-bit codes throughout (the first free index, 4, already
    // lies past their mask); size 0: clear 1, one-bit codes, so no end code fits.
    const struct {
        uint8_t size;
        Bytes packed;
        Bytes expected;
    } cases[] = {
        {1, {0b01'00'01'10, 0b11'00'01'10}, {1, 0, 1, 1, 0}},  // clear 1 0 1, clear 1 0 end
        {1, {0b00'00'00'10, 0b11'01'01'01}, {0, 0, 0, 1, 1, 1}},  // clear 0 0 0, 1 1 1 end
        {0, {0b0001'0001}, {0, 0, 0, 0, 0, 0}},                   // clear 0 0 0, clear 0 0 0
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "minimum code size " << int{c.size});
        TGIFLZW decoder;
        decoder.MinimumCodeSize = c.size;
        EXPECT_EQ(DecodeGuarded(decoder, c.packed, static_cast<int32_t>(c.expected.size())).Dest,
                  Guarded(c.expected, c.expected.size()));
    }
}

TEST(GIFLZWTest, RejectsMinimumCodeSizesOutsideTheTable) {
    for (uint8_t size : {12, 255}) {
        SCOPED_TRACE(int{size});
        TGIFLZW decoder;
        decoder.MinimumCodeSize = size;
        EXPECT_EQ(DecodeExpectingFailure(decoder, {0x00, 0x00}, 4, "GIF LZW: invalid minimum code size."),
                  Guarded({}, 4));
    }
}

// ---------------------------------------------------------------------------------------------
// LZW: streams written by other programs

// Checked access to a run of bytes of a test file.
const uint8_t* FileBytes(const Bytes& file, size_t offset, size_t length) {
    if (offset > file.size() || length > file.size() - offset) throw std::runtime_error("test file cut short");
    return file.data() + offset;
}

// Values of one tag of a little-endian TIFF's first directory (SHORT or LONG).
std::vector<uint32_t> TIFFTagValues(const Bytes& file, uint16_t tag) {
    constexpr uint16_t ShortType = 3;
    const uint32_t directory = LoadLE32(FileBytes(file, 4, 4));
    const uint16_t entries = LoadLE16(FileBytes(file, directory, 2));
    for (uint32_t i = 0; i < entries; ++i) {
        const uint8_t* entry = FileBytes(file, directory + 2 + 12 * i, 12);
        if (LoadLE16(entry) != tag) continue;
        const uint32_t valueSize = LoadLE16(entry + 2) == ShortType ? 2 : 4;
        const uint32_t count = LoadLE32(entry + 4);
        const size_t length = size_t{count} * valueSize;
        const uint8_t* values = length <= 4 ? entry + 8 : FileBytes(file, LoadLE32(entry + 8), length);
        std::vector<uint32_t> result;
        for (uint32_t k = 0; k < count; ++k)
            result.push_back(valueSize == 2 ? LoadLE16(values + 2 * k) : LoadLE32(values + 4 * k));
        return result;
    }
    throw std::runtime_error("TIFF tag missing");
}

// The LZW file (written by libtiff, with the horizontal predictor) against the
// uncompressed file of the same picture, strip by strip.
TEST(TIFFLZWTest, DecodesLibtiffStrips) {
    const Bytes lzwFile = ReadFileBytes(CorpusPath("tiff/hopper_lzw.tif"));
    const Bytes plainFile = ReadFileBytes(CorpusPath("tiff/hopper.tif"));
    const uint32_t width = TIFFTagValues(lzwFile, 256).at(0);
    const uint32_t rowBytes = width * 3;
    ASSERT_EQ(TIFFTagValues(lzwFile, 259).at(0), 5u);
    ASSERT_EQ(TIFFTagValues(lzwFile, 317).at(0), 2u);
    const auto offsets = TIFFTagValues(lzwFile, 273);
    const auto counts = TIFFTagValues(lzwFile, 279);
    const auto plainOffsets = TIFFTagValues(plainFile, 273);
    const auto plainCounts = TIFFTagValues(plainFile, 279);
    ASSERT_EQ(offsets.size(), plainOffsets.size());

    TTIFFLZW decoder;
    for (size_t strip = 0; strip < offsets.size(); ++strip) {
        const Bytes packed(lzwFile.begin() + offsets[strip], lzwFile.begin() + offsets[strip] + counts[strip]);
        const auto size = static_cast<int32_t>(plainCounts[strip]);
        Bytes rows = DecodeGuarded(decoder, packed, size).Dest;
        rows.resize(static_cast<size_t>(size));
        for (size_t row = 0; row < rows.size(); row += rowBytes)
            for (size_t i = row + 3; i < row + rowBytes; ++i) rows[i] = static_cast<uint8_t>(rows[i] + rows[i - 3]);
        const Bytes expected(plainFile.begin() + plainOffsets[strip],
                             plainFile.begin() + plainOffsets[strip] + plainCounts[strip]);
        EXPECT_EQ(rows, expected) << "strip " << strip;
    }
}

// A single-image, non-interlaced GIF: its indices through the global colour table
// against the reference pixels.
TEST(GIFLZWTest, DecodesPhotoshopImage) {
    const Bytes file = ReadFileBytes(CorpusPath("gif/hopper.gif"));
    const TReferenceImage reference = LoadReferenceImage(CorpusPath("gif/hopper.gif.ref.ppm"));
    const uint8_t flags = file.at(10);
    ASSERT_TRUE(flags & 0x80);
    const size_t paletteStart = 13;
    size_t pos = paletteStart + 3 * (2u << (flags & 7));
    while (file.at(pos) == 0x21) {  // extensions: label, then sub-blocks
        pos += 2;
        while (file.at(pos) != 0) pos += file[pos] + 1u;
        ++pos;
    }
    ASSERT_EQ(file.at(pos), 0x2C);
    ASSERT_EQ(file.at(pos + 9) & 0xC0, 0);  // no local table, not interlaced
    pos += 10;
    TGIFLZW decoder;
    decoder.MinimumCodeSize = file.at(pos++);
    Bytes gathered;
    for (; file.at(pos) != 0; pos += file[pos] + 1u)
        gathered.insert(gathered.end(), file.begin() + static_cast<ptrdiff_t>(pos) + 1,
                        file.begin() + static_cast<ptrdiff_t>(pos) + 1 + file[pos]);

    const auto size = reference.Width * reference.Height;
    const Bytes indices = DecodeGuarded(decoder, gathered, size).Dest;
    ASSERT_TRUE(std::all_of(indices.begin() + size, indices.end(), [](uint8_t b) { return b == Sentinel; }));
    Bytes rgb;
    for (int i = 0; i < size; ++i)
        for (int c = 0; c < 3; ++c) rgb.push_back(file.at(paletteStart + 3 * indices[static_cast<size_t>(i)] + c));
    EXPECT_EQ(rgb, reference.Samples);
}

}  // namespace
