#include "CCITTFax.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <span>
#include <utility>
#include <vector>

#include "BitOrder.h"
#include "Exception.h"

namespace {

constexpr const char* InvalidCode = "TIFF: invalid CCITT fax code.";
constexpr const char* RunPastRow = "TIFF: CCITT fax run past the end of the row.";
constexpr const char* RunBackwards = "TIFF: CCITT fax change before the one it follows.";
constexpr const char* NoReferenceChange = "TIFF: CCITT fax code refers to a change the row above does not have.";

// ---- The code tables, as the fax recommendations list them -----------------------------

struct TRunCode {
    const char* Bits;
    uint16_t Run;
};

constexpr TRunCode WhiteCodes[] = {
    // Terminating codes, runs 0 to 63.
    {"00110101", 0},
    {"000111", 1},
    {"0111", 2},
    {"1000", 3},
    {"1011", 4},
    {"1100", 5},
    {"1110", 6},
    {"1111", 7},
    {"10011", 8},
    {"10100", 9},
    {"00111", 10},
    {"01000", 11},
    {"001000", 12},
    {"000011", 13},
    {"110100", 14},
    {"110101", 15},
    {"101010", 16},
    {"101011", 17},
    {"0100111", 18},
    {"0001100", 19},
    {"0001000", 20},
    {"0010111", 21},
    {"0000011", 22},
    {"0000100", 23},
    {"0101000", 24},
    {"0101011", 25},
    {"0010011", 26},
    {"0100100", 27},
    {"0011000", 28},
    {"00000010", 29},
    {"00000011", 30},
    {"00011010", 31},
    {"00011011", 32},
    {"00010010", 33},
    {"00010011", 34},
    {"00010100", 35},
    {"00010101", 36},
    {"00010110", 37},
    {"00010111", 38},
    {"00101000", 39},
    {"00101001", 40},
    {"00101010", 41},
    {"00101011", 42},
    {"00101100", 43},
    {"00101101", 44},
    {"00000100", 45},
    {"00000101", 46},
    {"00001010", 47},
    {"00001011", 48},
    {"01010010", 49},
    {"01010011", 50},
    {"01010100", 51},
    {"01010101", 52},
    {"00100100", 53},
    {"00100101", 54},
    {"01011000", 55},
    {"01011001", 56},
    {"01011010", 57},
    {"01011011", 58},
    {"01001010", 59},
    {"01001011", 60},
    {"00110010", 61},
    {"00110011", 62},
    {"00110100", 63},
    // Make-up codes, runs 64 to 1728.
    {"11011", 64},
    {"10010", 128},
    {"010111", 192},
    {"0110111", 256},
    {"00110110", 320},
    {"00110111", 384},
    {"01100100", 448},
    {"01100101", 512},
    {"01101000", 576},
    {"01100111", 640},
    {"011001100", 704},
    {"011001101", 768},
    {"011010010", 832},
    {"011010011", 896},
    {"011010100", 960},
    {"011010101", 1024},
    {"011010110", 1088},
    {"011010111", 1152},
    {"011011000", 1216},
    {"011011001", 1280},
    {"011011010", 1344},
    {"011011011", 1408},
    {"010011000", 1472},
    {"010011001", 1536},
    {"010011010", 1600},
    {"011000", 1664},
    {"010011011", 1728},
};

constexpr TRunCode BlackCodes[] = {
    // Terminating codes, runs 0 to 63.
    {"0000110111", 0},
    {"010", 1},
    {"11", 2},
    {"10", 3},
    {"011", 4},
    {"0011", 5},
    {"0010", 6},
    {"00011", 7},
    {"000101", 8},
    {"000100", 9},
    {"0000100", 10},
    {"0000101", 11},
    {"0000111", 12},
    {"00000100", 13},
    {"00000111", 14},
    {"000011000", 15},
    {"0000010111", 16},
    {"0000011000", 17},
    {"0000001000", 18},
    {"00001100111", 19},
    {"00001101000", 20},
    {"00001101100", 21},
    {"00000110111", 22},
    {"00000101000", 23},
    {"00000010111", 24},
    {"00000011000", 25},
    {"000011001010", 26},
    {"000011001011", 27},
    {"000011001100", 28},
    {"000011001101", 29},
    {"000001101000", 30},
    {"000001101001", 31},
    {"000001101010", 32},
    {"000001101011", 33},
    {"000011010010", 34},
    {"000011010011", 35},
    {"000011010100", 36},
    {"000011010101", 37},
    {"000011010110", 38},
    {"000011010111", 39},
    {"000001101100", 40},
    {"000001101101", 41},
    {"000011011010", 42},
    {"000011011011", 43},
    {"000001010100", 44},
    {"000001010101", 45},
    {"000001010110", 46},
    {"000001010111", 47},
    {"000001100100", 48},
    {"000001100101", 49},
    {"000001010010", 50},
    {"000001010011", 51},
    {"000000100100", 52},
    {"000000110111", 53},
    {"000000111000", 54},
    {"000000100111", 55},
    {"000000101000", 56},
    {"000001011000", 57},
    {"000001011001", 58},
    {"000000101011", 59},
    {"000000101100", 60},
    {"000001011010", 61},
    {"000001100110", 62},
    {"000001100111", 63},
    // Make-up codes, runs 64 to 1728.
    {"0000001111", 64},
    {"000011001000", 128},
    {"000011001001", 192},
    {"000001011011", 256},
    {"000000110011", 320},
    {"000000110100", 384},
    {"000000110101", 448},
    {"0000001101100", 512},
    {"0000001101101", 576},
    {"0000001001010", 640},
    {"0000001001011", 704},
    {"0000001001100", 768},
    {"0000001001101", 832},
    {"0000001110010", 896},
    {"0000001110011", 960},
    {"0000001110100", 1024},
    {"0000001110101", 1088},
    {"0000001110110", 1152},
    {"0000001110111", 1216},
    {"0000001010010", 1280},
    {"0000001010011", 1344},
    {"0000001010100", 1408},
    {"0000001010101", 1472},
    {"0000001011010", 1536},
    {"0000001011011", 1600},
    {"0000001100100", 1664},
    {"0000001100101", 1728},
};

// Make-up codes of either colour for the runs of wide pages, 1792 to 2560.
constexpr TRunCode ExtendedMakeUpCodes[] = {
    {"00000001000", 1792},  {"00000001100", 1856},  {"00000001101", 1920},  {"000000010010", 1984},
    {"000000010011", 2048}, {"000000010100", 2112}, {"000000010101", 2176}, {"000000010110", 2240},
    {"000000010111", 2304}, {"000000011100", 2368}, {"000000011101", 2432}, {"000000011110", 2496},
    {"000000011111", 2560},
};

// Runs below this end a run; longer ones are make-up codes that more codes follow.
constexpr uint16_t FirstMakeUpRun = 64;

enum class TMode : uint8_t { Broken, Pass, Horizontal, Vertical };

struct TModeCode {
    const char* Bits;
    TMode Mode;
    int8_t Offset;  // vertical modes: a1 - b1
};

constexpr TModeCode ModeCodes[] = {
    {"0001", TMode::Pass, 0},     {"001", TMode::Horizontal, 0},   {"1", TMode::Vertical, 0},
    {"011", TMode::Vertical, 1},  {"000011", TMode::Vertical, 2},  {"0000011", TMode::Vertical, 3},
    {"010", TMode::Vertical, -1}, {"000010", TMode::Vertical, -2}, {"0000010", TMode::Vertical, -3},
};

// ---- Lookup tables built from them ------------------------------------------------------

constexpr int WhiteLookupBits = 12;  // the longest white code
constexpr int BlackLookupBits = 13;  // the longest black code
constexpr int ModeLookupBits = 7;

constexpr int CodeLength(const char* bits) {
    int length = 0;
    while (bits[length]) ++length;
    return length;
}

constexpr uint32_t CodeValue(const char* bits) {
    uint32_t value = 0;
    for (; *bits; ++bits) value = value << 1 | static_cast<uint32_t>(*bits - '0');
    return value;
}

// Every `lookupBits`-bit value that starts with the code, for `fill` to set.
template <typename Fill>
constexpr void ForEachIndexOfCode(const char* bits, int lookupBits, Fill fill) {
    const int spare = lookupBits - CodeLength(bits);
    const uint32_t first = CodeValue(bits) << spare;
    for (uint32_t i = first; i < first + (1u << spare); ++i) fill(i);
}

// Two codes on one entry would mean a table that is no prefix code: no constant then.
constexpr const char* OverlappingCodes = "overlapping codes";

// An entry: the run in the low 12 bits, the code's length above; 0 where no code starts.
using TRunLookup = uint16_t;
constexpr int RunLengthShift = 12;
constexpr TRunLookup RunMask = (1u << RunLengthShift) - 1;

template <int LookupBits>
constexpr std::array<TRunLookup, 1u << LookupBits> BuildRunLookup(std::span<const TRunCode> colourCodes) {
    std::array<TRunLookup, 1u << LookupBits> lookup{};
    const auto add = [&](const TRunCode& code) {
        ForEachIndexOfCode(code.Bits, LookupBits, [&](uint32_t i) {
            if (lookup[i] != 0) throw OverlappingCodes;
            lookup[i] = static_cast<TRunLookup>(CodeLength(code.Bits) << RunLengthShift | code.Run);
        });
    };
    for (const TRunCode& code : colourCodes) add(code);
    for (const TRunCode& code : ExtendedMakeUpCodes) add(code);
    return lookup;
}

constexpr auto WhiteLookup = BuildRunLookup<WhiteLookupBits>(WhiteCodes);
constexpr auto BlackLookup = BuildRunLookup<BlackLookupBits>(BlackCodes);

// Four bytes, so that an entry comes into one register.
struct alignas(4) TModeLookup {
    TMode Mode = TMode::Broken;
    uint8_t Length = 0;
    int8_t Offset = 0;
};

constexpr std::array<TModeLookup, 1u << ModeLookupBits> ModeLookup = [] {
    std::array<TModeLookup, 1u << ModeLookupBits> lookup{};
    for (const TModeCode& code : ModeCodes)
        ForEachIndexOfCode(code.Bits, ModeLookupBits, [&](uint32_t i) {
            if (lookup[i].Mode != TMode::Broken) throw OverlappingCodes;
            lookup[i] = {code.Mode, static_cast<uint8_t>(CodeLength(code.Bits)), code.Offset};
        });
    return lookup;
}();

// ---- Reading bits ----------------------------------------------------------------------

// An end of line: at least 11 zeros (fill bits before it may add more), then a 1.
constexpr int EndOfLineZeros = 11;

// How a piece of decoding ended: done, or at the end of the data.
enum class TStatus : uint8_t { Done, DataEnded };

// The packed bits, first bit first, with how many are left. The buffer holds the next bits
// at its top; after Refill it holds at least 25 of them unless the data ends sooner.
class TFaxBits {
public:
    TFaxBits(const uint8_t* data, size_t size, bool leastSignificantFirst)
        : begin_(data), next_(data), end_(data + size), reversed_(leastSignificantFirst) {}

    void Refill() {
        if (count_ >= 25) return;
        if (end_ - next_ >= 8) {
            // Eight bytes at once, as many as fit counted: the bits of the byte after those
            // counted that this leaves below them are its own bits in their own places.
            uint64_t word;
            std::memcpy(&word, next_, sizeof word);
            word = __builtin_bswap64(word);
            if (reversed_) word = ReverseBitsOfEachByte(word);
            bits_ |= word >> count_;
            next_ += (63 - count_) >> 3;
            count_ |= 56;
            return;
        }
        for (; next_ != end_ && count_ <= 48; ++next_, count_ += 8)
            bits_ |= uint64_t{reversed_ ? ReversedBytes[*next_] : *next_} << (56 - count_);
    }

    int Count() const { return count_; }
    uint32_t Peek(int n) const { return static_cast<uint32_t>(bits_ >> (64 - n)); }
    void Skip(int n) {
        bits_ <<= n;
        count_ -= n;
    }
    // Rows of modified Huffman data start on a byte.
    void SkipToByte() { Skip(count_ & 7); }
    // Bits taken so far.
    uint64_t Position() const { return uint64_t(next_ - begin_) * 8 - count_; }

    // Whether nothing but zero bits is left: padding after the last row.
    bool OnlyZerosLeft() const {
        return (count_ == 0 || (bits_ >> (64 - count_)) == 0) &&
               std::all_of(next_, end_, [](uint8_t b) { return b == 0; });
    }

    enum class TSync : uint8_t { None, EndOfLine, DataEnded };

    // Takes an end of line with the fill bits before it, if one comes next.
    TSync SkipEndOfLine() {
        int zeros = 0;
        for (;;) {
            Refill();
            const int run = std::min(std::countl_zero(bits_), count_);
            if (run < count_) {
                if (zeros + run < EndOfLineZeros) return TSync::None;  // nothing taken yet: see Refill
                Skip(run + 1);
                return TSync::EndOfLine;
            }
            // The buffer holds zeros only: more than a code has, unless the data ends.
            if (next_ == end_) return TSync::DataEnded;
            zeros += run;
            Skip(run);
        }
    }

    // A code where a lookup found none: the end of the data when it is cut or only
    // padding follows, else a broken code.
    TStatus Broken(int lookupBits) const {
        if (count_ < lookupBits || OnlyZerosLeft()) return TStatus::DataEnded;
        throw EInvalidGraphic(InvalidCode);
    }

private:
    const uint8_t* const begin_;
    const uint8_t* next_;
    const uint8_t* const end_;
    const bool reversed_;
    uint64_t bits_ = 0;
    int count_ = 0;
};

// One run: make-up codes, then a terminating code; `room` is what is left of the row.
template <int LookupBits>
[[gnu::always_inline]] inline TStatus ReadRun(TFaxBits& bits, const std::array<TRunLookup, 1u << LookupBits>& lookup,
                                              uint32_t room, uint32_t& run) {
    run = 0;
    for (;;) {
        bits.Refill();
        const TRunLookup entry = lookup[bits.Peek(LookupBits)];
        const int length = entry >> RunLengthShift;
        if (length == 0) return bits.Broken(LookupBits);
        if (length > bits.Count()) return TStatus::DataEnded;
        bits.Skip(length);
        const uint32_t part = entry & RunMask;
        if (part > room - run) throw EInvalidGraphic(RunPastRow);
        run += part;
        if (part < FirstMakeUpRun) return TStatus::Done;
    }
}

[[gnu::always_inline]] inline TStatus ReadRun(TFaxBits& bits, bool black, uint32_t room, uint32_t& run) {
    return black ? ReadRun<BlackLookupBits>(bits, BlackLookup, room, run)
                 : ReadRun<WhiteLookupBits>(bits, WhiteLookup, room, run);
}

// The places where a row's colour changes, left to right: the first to black, the next
// to white, and so on. Followed by sentinels at the row's width, so that a search for
// the next change always ends inside.
class TChanges {
public:
    static constexpr size_t Sentinels = 3;

    void Reserve(size_t capacity) {
        if (places_.size() < capacity + Sentinels) places_.resize(capacity + Sentinels);
    }
    void Clear() { count_ = 0; }
    // A change where the last one stands makes a run of no pixels: the two cancel.
    void Add(uint32_t place) {
        if (count_ > 0 && places_[count_ - 1] == place)
            --count_;
        else
            places_[count_++] = place;
    }
    void CloseWith(uint32_t width) { std::fill_n(places_.begin() + count_, Sentinels, width); }
    size_t Count() const { return count_; }
    const uint32_t* Data() const { return places_.data(); }

private:
    std::vector<uint32_t> places_;
    size_t count_ = 0;
};

// Sets the bits of pixels [from, to) of a row.
inline void FillBlack(uint8_t* row, uint32_t from, uint32_t to) {
    const uint32_t first = from >> 3, last = (to - 1) >> 3;
    const auto head = static_cast<uint8_t>(0xFF >> (from & 7));
    const auto tail = static_cast<uint8_t>(0xFF << (7 - ((to - 1) & 7)));
    if (first == last) {
        row[first] |= head & tail;
        return;
    }
    row[first] |= head;
    std::memset(row + first + 1, 0xFF, last - first - 1);
    row[last] = tail;  // no run before this one reaches past `first`
}

// The row from its changes; an unpaired last change is black up to `end`.
void DrawRow(uint8_t* row, size_t rowBytes, const TChanges& changes, uint32_t end) {
    std::memset(row, 0, rowBytes);
    const uint32_t* place = changes.Data();
    const size_t count = changes.Count();
    for (size_t k = 0; k + 1 < count; k += 2) FillBlack(row, place[k], place[k + 1]);
    if (count % 2 == 1 && place[count - 1] < end) FillBlack(row, place[count - 1], end);
}

// Pixels coded as alternating runs, white first.
TStatus DecodeOneDimensionalRow(TFaxBits& bits, uint32_t width, TChanges& row, uint32_t& reached) {
    bool black = false;
    reached = 0;
    while (reached < width) {
        uint32_t run;
        if (ReadRun(bits, black, width - reached, run) == TStatus::DataEnded) return TStatus::DataEnded;
        reached += run;
        if (reached < width) row.Add(reached);
        black = !black;
    }
    return TStatus::Done;
}

// Pixels coded against the changes of the row above. a0 is where the next run starts
// (-1 before the row's first pixel), b1 the first change above to the right of a0 that
// turns to the colour a0 does not have, b2 the change after it.
TStatus DecodeTwoDimensionalRow(TFaxBits& bits, uint32_t width, const TChanges& above, TChanges& row,
                                uint32_t& reached) {
    const uint32_t* const reference = above.Data();
    int64_t a0 = -1;
    bool black = false;
    // Changes to black stand at even places of the list: b1's place has the parity of a0's colour.
    size_t b = 0;
    const auto finish = [&](TStatus status) {
        reached = static_cast<uint32_t>(std::max<int64_t>(a0, 0));
        return status;
    };
    while (a0 < int64_t{width}) {
        bits.Refill();
        const TModeLookup code = ModeLookup[bits.Peek(ModeLookupBits)];
        if (code.Mode == TMode::Broken) return finish(bits.Broken(ModeLookupBits));
        if (code.Length > bits.Count()) return finish(TStatus::DataEnded);
        bits.Skip(code.Length);
        while (int64_t{reference[b]} <= a0) b += 2;
        const int64_t b1 = reference[b];
        switch (code.Mode) {
            case TMode::Pass: {
                const int64_t b2 = reference[b + 1];
                if (b2 >= width) throw EInvalidGraphic(NoReferenceChange);
                a0 = b2;
                b += 2;
                break;
            }
            case TMode::Horizontal: {
                const auto start = static_cast<uint32_t>(std::max<int64_t>(a0, 0));
                uint32_t first, second;
                if (ReadRun(bits, black, width - start, first) == TStatus::DataEnded) return finish(TStatus::DataEnded);
                const uint32_t a1 = start + first;
                if (a1 < width) row.Add(a1);
                if (ReadRun(bits, !black, width - a1, second) == TStatus::DataEnded) {
                    a0 = a1;
                    return finish(TStatus::DataEnded);
                }
                a0 = a1 + second;
                if (a0 < width) row.Add(static_cast<uint32_t>(a0));
                break;
            }
            case TMode::Vertical: {
                const int64_t a1 = b1 + code.Offset;
                if (a1 > width) throw EInvalidGraphic(RunPastRow);
                if (a1 <= a0) throw EInvalidGraphic(RunBackwards);
                if (a1 < width) row.Add(static_cast<uint32_t>(a1));
                a0 = a1;
                black = !black;
                b = b > 0 ? b - 1 : 1;
                break;
            }
            case TMode::Broken:
                break;
        }
    }
    return finish(TStatus::Done);
}

}  // namespace

void TCCITTFax::Decode(const uint8_t*& Source, uint8_t* Dest, int32_t PackedSize, int32_t UnpackedSize) {
    DecodeCounted(Source, Dest, PackedSize, UnpackedSize);
}

size_t TCCITTFax::DecodeCounted(const uint8_t* Source, uint8_t* Dest, int32_t PackedSize, int32_t UnpackedSize) {
    const size_t packedBytes = PackedSize > 0 ? static_cast<size_t>(PackedSize) : 0;
    const size_t rowBytes = (size_t{Width} + 7) / 8;
    const size_t rows = Width == 0 || UnpackedSize <= 0 ? 0 : static_cast<size_t>(UnpackedSize) / rowBytes;
    if (rows == 0) return 0;

    // A row has fewer changes than pixels, and no more than the bits that code them.
    const size_t capacity = std::min<uint64_t>(Width, uint64_t{packedBytes} * 8);
    TChanges changes[2];
    changes[0].Reserve(capacity);
    changes[1].Reserve(capacity);
    TChanges* above = &changes[0];
    TChanges* row = &changes[1];
    above->CloseWith(Width);  // the first row's reference is all white

    TFaxBits bits(Source, packedBytes, LeastSignificantBitFirst);
    for (size_t y = 0; y < rows; ++y) {
        // Each coding's start of a row, and whether the row is coded against the one above.
        bool twoDimensional = Coding == TCoding::Group4;
        switch (Coding) {
            case TCoding::ModifiedHuffman:
                bits.SkipToByte();
                break;
            case TCoding::Group3OneD:
            case TCoding::Group3TwoD: {
                const TFaxBits::TSync sync = bits.SkipEndOfLine();
                if (sync == TFaxBits::TSync::DataEnded) return y * rowBytes;
                if (Coding == TCoding::Group3TwoD) {
                    bits.Refill();
                    if (bits.Count() == 0) return y * rowBytes;
                    twoDimensional = bits.Peek(1) == 0;
                    bits.Skip(1);
                }
                // Two ends of line in a row end the page.
                if (sync == TFaxBits::TSync::EndOfLine && bits.SkipEndOfLine() != TFaxBits::TSync::None)
                    return y * rowBytes;
                break;
            }
            case TCoding::Group4:
                // An end of line here is the end of the page.
                if (bits.SkipEndOfLine() != TFaxBits::TSync::None) return y * rowBytes;
                break;
        }

        const uint64_t start = bits.Position();
        row->Clear();
        uint32_t reached = 0;
        const TStatus status = twoDimensional ? DecodeTwoDimensionalRow(bits, Width, *above, *row, reached)
                                              : DecodeOneDimensionalRow(bits, Width, *row, reached);
        uint8_t* const out = Dest + y * rowBytes;
        if (status == TStatus::DataEnded) {
            if (bits.Position() == start) return y * rowBytes;
            DrawRow(out, rowBytes, *row, reached);
            return (y + 1) * rowBytes;
        }
        DrawRow(out, rowBytes, *row, Width);
        row->CloseWith(Width);
        std::swap(above, row);
    }
    return rows * rowBytes;
}
