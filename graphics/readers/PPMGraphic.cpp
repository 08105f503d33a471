#include "PPMGraphic.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <string>
#include <vector>

#include "Exception.h"
#include "InParallel.h"
#include "RGBPalette.h"
#include "SampleScale.h"

namespace {

constexpr const char* NotPPM = "Not a valid ppm file.";
constexpr const char* ReadError = "PPM: Stream read error.";
constexpr const char* InvalidWidth = "PPM: invalid width.";
constexpr const char* InvalidHeight = "PPM: invalid height.";
constexpr const char* InvalidMaxValue = "PPM: invalid maximum value.";

// Raw samples are one byte up to this maximum value and two bytes above it.
constexpr uint32_t MaxOneByteValue = MaxByteSample;
constexpr uint32_t MaxTwoByteValue = 65535;

constexpr const char* InvalidPamHeader = "PAM: invalid header.";
constexpr const char* InvalidPamDepth = "PAM: the depth must be 1 to 4.";

// P7 is PAM; its depths of 1 and 3 are read as raw greymaps and pixmaps, those with
// alpha (2 and 4) as kinds of their own.
enum TPortableKind {
    pkPlainBitmap = 1,
    pkPlainGreymap,
    pkPlainPixmap,
    pkRawBitmap,
    pkRawGreymap,
    pkRawPixmap,
    pkPam,
    pkPamGreyAlpha,
    pkPamColourAlpha
};

// Samples a pixel of a raw kind has.
int64_t SamplesPerPixel(int kind) {
    switch (kind) {
        case pkRawPixmap:
            return 3;
        case pkPamGreyAlpha:
            return 2;
        case pkPamColourAlpha:
            return 4;
        default:
            return 1;
    }
}

// The fewest bytes a raster can take: raw rows are exact; text numbers need at least one
// digit each and one byte between them, but a plain bitmap's digits may touch.
int64_t MinimumRasterBytes(int kind, int width, int height, uint32_t maxValue) {
    const int64_t pixels = int64_t{width} * height;
    const int64_t sampleBytes = maxValue > MaxOneByteValue ? 2 : 1;
    switch (kind) {
        case pkRawBitmap:
            return (int64_t{width} + 7) / 8 * height;
        case pkRawGreymap:
        case pkRawPixmap:
        case pkPamGreyAlpha:
        case pkPamColourAlpha:
            return SamplesPerPixel(kind) * pixels * sampleBytes;
        case pkPlainBitmap:
            return pixels;
        case pkPlainPixmap:
            return std::max<int64_t>(0, 2 * 3 * pixels - 1);
        default:
            return std::max<int64_t>(0, 2 * pixels - 1);
    }
}

bool IsDigit(uint8_t byte) { return byte >= '0' && byte <= '9'; }

// The magic's digit, as the platform converts text to a number: a line that ends
// after the "P" gives it no text at all.
int MagicKind(uint8_t byte) {
    const bool lineEnds = byte == '\n' || byte == '\r' || byte == '#';
    if (!IsDigit(byte)) {
        const std::string digit = lineEnds ? "" : std::string(1, static_cast<char>(byte));
        throw EConvertError(Format("'%s' is not a valid integer value", digit.c_str()));
    }
    return byte - '0';
}

TPixelFormat PixelFormatFor(int kind) {
    switch (kind) {
        case pkPlainBitmap:
        case pkRawBitmap:
            return TPixelFormat::pf1bit;
        case pkPlainGreymap:
        case pkRawGreymap:
            return TPixelFormat::pf8bit;
        case pkPamGreyAlpha:
        case pkPamColourAlpha:
            return TPixelFormat::pf32bit;
        default:
            return TPixelFormat::pf24bit;
    }
}

// Samples to 0..255. At the maximum value 255 a sample keeps its low 8 bits as it
// stands; at any other, it is scaled (rounded), and samples above the maximum show
// as 255.
class TSampleScale {
public:
    explicit TSampleScale(uint32_t maxValue) : maxValue_(maxValue) {
        if (maxValue_ == MaxOneByteValue) return;
        table_.resize(maxValue_ + 1);
        for (uint32_t v = 0; v <= maxValue_; ++v) table_[v] = ScaleSample(v, maxValue_);
    }

    uint8_t operator()(uint32_t sample) const {
        if (maxValue_ == MaxOneByteValue) return static_cast<uint8_t>(sample);
        return sample > maxValue_ ? 255 : table_[sample];
    }

private:
    uint32_t maxValue_;
    std::vector<uint8_t> table_;
};

}  // namespace

bool TPPMGraphic::FillInputBuffer() {
    const int64_t read = SourceStream->Read(InputBuffer.data(), InputBufferSize);
    if (read <= 0) return false;
    InputLength = static_cast<int32_t>(read);
    InputPosition = 0;
    return true;
}

bool TPPMGraphic::TryNextByte(uint8_t& Byte) {
    if (InputPosition >= InputLength && !FillInputBuffer()) return false;
    Byte = InputBuffer[InputPosition++];
    return true;
}

uint8_t TPPMGraphic::NextByte() {
    uint8_t byte = 0;
    if (!TryNextByte(byte)) throw Exception(ReadError);
    return byte;
}

uint8_t TPPMGraphic::PeekNextByte() const { return InputPosition < InputLength ? InputBuffer[InputPosition] : 0; }

int64_t TPPMGraphic::BytesLeft() {
    return (InputLength - InputPosition) + std::max<int64_t>(0, SourceStream->Size() - SourceStream->Position());
}

void TPPMGraphic::NextBytes(uint8_t* Dest, size_t Count) {
    while (Count > 0) {
        // Once the buffer is used up, a read of half a buffer or more goes straight
        // from the stream: one copy fewer, for at most twice the calls refilling takes.
        if (InputPosition >= InputLength && Count >= InputBuffer.size() / 2) {
            if (SourceStream->Read(Dest, static_cast<int64_t>(Count)) != static_cast<int64_t>(Count))
                throw Exception(ReadError);
            return;
        }
        if (InputPosition >= InputLength && !FillInputBuffer()) throw Exception(ReadError);
        const size_t taken = std::min(Count, static_cast<size_t>(InputLength - InputPosition));
        std::memcpy(Dest, InputBuffer.data() + InputPosition, taken);
        InputPosition += static_cast<int32_t>(taken);
        Dest += taken;
        Count -= taken;
    }
}

const uint8_t* TPPMGraphic::LentBytes(size_t Count) {
    return InputPosition >= InputLength ? SourceStream->ReadInPlace(static_cast<int64_t>(Count)) : nullptr;
}

uint8_t TPPMGraphic::NextDigit() {
    uint8_t byte = NextByte();
    while (!IsDigit(byte)) {
        if (byte == '#') SkipCommentLine();
        byte = NextByte();
    }
    return byte;
}

uint32_t TPPMGraphic::ParseNumber() {
    uint8_t byte = NextDigit();
    // Held at 2^32 once past it, so that no number wraps round to a small one.
    constexpr uint64_t PastAnyField = uint64_t{UINT32_MAX} + 1;
    uint64_t value = 0;
    do {
        value = std::min(value * 10 + static_cast<uint64_t>(byte - '0'), PastAnyField);
    } while (TryNextByte(byte) && IsDigit(byte));
    return static_cast<uint32_t>(std::min<uint64_t>(value, UINT32_MAX));
}

void TPPMGraphic::SkipCommentLine() {
    // A buffer at a time: a comment may be as long as the file.
    const auto isLineEnd = [](uint8_t byte) { return byte == '\n' || byte == '\r'; };
    for (;;) {
        const auto begin = InputBuffer.begin() + InputPosition, end = InputBuffer.begin() + InputLength;
        const auto lineEnd = std::find_if(begin, end, isLineEnd);
        InputPosition += static_cast<int32_t>(lineEnd - begin);
        if (lineEnd != end) break;
        if (!FillInputBuffer()) throw Exception(ReadError);
    }
    if (NextByte() == '\r' && PeekNextByte() == '\n') ++InputPosition;
}

void TPPMGraphic::BuildPalette(bool Monochrome) {
    if (Monochrome) {
        static constexpr uint8_t WhiteBlack[] = {255, 255, 255, 0, 0, 0};
        SetPalette(CreatePaletteFromTriples(WhiteBlack));
    } else {
        SetPalette(CreateGreyPalette());
    }
}

std::string TPPMGraphic::NextWord() {
    uint8_t byte = NextByte();
    for (;;) {
        if (byte == '#')
            SkipCommentLine();
        else if (!std::isspace(byte))
            break;
        byte = NextByte();
    }
    std::string word;
    // No header word is long; a longer one is not a header's.
    while (!std::isspace(byte) && word.size() <= MaxWordBytes) {
        word += static_cast<char>(byte);
        if (!TryNextByte(byte)) break;
    }
    return word;
}

TPPMGraphic::TPamHeader TPPMGraphic::ReadPamHeader() {
    TPamHeader header;
    const auto number = [&](const char* invalid) {
        const std::string word = NextWord();
        uint32_t value = 0;
        const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
        if (error != std::errc() || end != word.data() + word.size()) throw Exception(invalid);
        return value;
    };
    for (std::string word = NextWord(); word != "ENDHDR"; word = NextWord()) {
        if (word == "WIDTH")
            header.Width = number(InvalidWidth);
        else if (word == "HEIGHT")
            header.Height = number(InvalidHeight);
        else if (word == "DEPTH")
            header.Depth = number(InvalidPamDepth);
        else if (word == "MAXVAL")
            header.MaxValue = number(InvalidMaxValue);
        else if (word == "TUPLTYPE")
            NextWord();  // the depth says all the reader needs of it
        else
            throw Exception(InvalidPamHeader);
    }
    if (header.Depth < 1 || header.Depth > 4) throw Exception(InvalidPamDepth);
    return header;
}

void TPPMGraphic::LoadFromStream(TStream& Stream) {
    Clear();
    Metadata() = {};
    SourceStream = &Stream;
    InputPosition = InputLength = InputBufferSize;

    // The numbers are looked for right after the magic: most writers put the whole
    // header on one line.
    if (NextByte() != 'P') throw Exception(NotPPM);
    int kind = MagicKind(NextByte());
    if (kind < pkPlainBitmap || kind > pkPam) return;

    // Sizes past the largest int fit no Bitmap field; those within it meet the size cap.
    uint32_t parsedWidth = 0, parsedHeight = 0, maxValue = 1;
    if (kind == pkPam) {
        const TPamHeader header = ReadPamHeader();
        static constexpr TPortableKind ByDepth[] = {pkRawGreymap, pkPamGreyAlpha, pkRawPixmap, pkPamColourAlpha};
        kind = ByDepth[header.Depth - 1];
        parsedWidth = header.Width;
        parsedHeight = header.Height;
        maxValue = header.MaxValue;
        Metadata().HasAlpha = header.Depth % 2 == 0;
    } else {
        parsedWidth = ParseNumber();
        if (parsedWidth <= INT32_MAX) parsedHeight = ParseNumber();
        if (kind != pkPlainBitmap && kind != pkRawBitmap && parsedHeight <= INT32_MAX) maxValue = ParseNumber();
    }
    if (parsedWidth > INT32_MAX) throw Exception(InvalidWidth);
    if (parsedHeight > INT32_MAX) throw Exception(InvalidHeight);
    SetPixelFormat(PixelFormatFor(kind));
    const int width = static_cast<int>(parsedWidth), height = static_cast<int>(parsedHeight);
    const bool bitmap = kind == pkPlainBitmap || kind == pkRawBitmap;
    if (maxValue == 0 || maxValue > MaxTwoByteValue) throw Exception(InvalidMaxValue);
    // A raster the stream cannot hold fails before the picture is allocated, as it would
    // fail when its bytes run out.
    if (FitsBitmapDimensions(width, height) && BytesLeft() < MinimumRasterBytes(kind, width, height, maxValue))
        throw Exception(ReadError);
    // Every kind writes each row whole.
    SetSizeForOverwrite(width, height);

    if (bitmap)
        BuildPalette(true);
    else if (kind == pkPlainGreymap || kind == pkRawGreymap)
        BuildPalette(false);
    try {
        ReadRows(kind, maxValue);
    } catch (...) {
        Clear();  // no half-read picture of stale memory
        throw;
    }
}

void TPPMGraphic::ReadRows(int Kind, uint32_t MaxValue) {
    if (Empty()) return;
    const int width = Width();
    const TSampleScale scale(MaxValue);
    const bool wideSamples = MaxValue > MaxOneByteValue;
    std::vector<uint8_t> wide, rgbRow;
    // Raw samples of a row, scaled, into samples (the Bitmap row, or a row beside it).
    const auto readRawSamples = [&](std::span<uint8_t> samples) {
        if (!wideSamples) {
            NextBytes(samples.data(), samples.size());
            if (MaxValue != MaxOneByteValue)
                for (uint8_t& s : samples) s = scale(s);
            return;
        }
        wide.resize(2 * samples.size());
        NextBytes(wide.data(), wide.size());
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = scale(static_cast<uint32_t>(wide[2 * i] << 8 | wide[2 * i + 1]));
    };

    const bool oneByteRaw = (Kind == pkRawGreymap || Kind == pkRawPixmap) && MaxValue == MaxOneByteValue;
    for (int y = 0; y < Height(); ++y) {
        if (oneByteRaw && PlaceLentRows(Kind, y)) return;
        const std::span<uint8_t> row = Row(y);
        switch (Kind) {
            case pkPlainBitmap: {
                // One digit a pixel, blanks between them optional; eight pixels to a
                // byte, the first in the top bit.
                uint8_t bits = 0;
                for (int x = 0; x < width; ++x) {
                    bits = static_cast<uint8_t>(bits << 1 | (NextDigit() & 1));
                    if (x % 8 == 7) {
                        row[x / 8] = bits;
                        bits = 0;
                    }
                }
                if (width % 8 != 0) row[width / 8] = static_cast<uint8_t>(bits << (8 - width % 8));
                break;
            }
            case pkPlainGreymap:
                for (int x = 0; x < width; ++x) row[x] = scale(ParseNumber());
                break;
            case pkPlainPixmap:
                for (int x = 0; x < width; ++x) {
                    const uint8_t red = scale(ParseNumber());
                    const uint8_t green = scale(ParseNumber());
                    row[3 * x] = scale(ParseNumber());
                    row[3 * x + 1] = green;
                    row[3 * x + 2] = red;
                }
                break;
            case pkRawBitmap:
                NextBytes(row.data(), row.size());
                break;
            case pkRawGreymap:
                readRawSamples(row);
                break;
            case pkPamGreyAlpha:
            case pkPamColourAlpha: {
                // grey (or red, green, blue) and alpha samples into blue, green, red, alpha pixels
                const bool grey = Kind == pkPamGreyAlpha;
                rgbRow.resize(static_cast<size_t>(width) * (grey ? 2 : 4));
                readRawSamples(rgbRow);
                for (int x = 0; x < width; ++x) {
                    const uint8_t* from = &rgbRow[size_t(x) * (grey ? 2 : 4)];
                    uint8_t* to = &row[4 * size_t(x)];
                    to[0] = from[grey ? 0 : 2];
                    to[1] = from[grey ? 0 : 1];
                    to[2] = from[0];
                    to[3] = from[grey ? 1 : 3];
                }
                break;
            }
            default:  // raw pixmap: red, green, blue samples into blue, green, red pixels
                rgbRow.resize(row.size());
                readRawSamples(rgbRow);
                SwapRedAndBlue24(rgbRow.data(), row.data(), static_cast<size_t>(width));
                break;
        }
    }
}

bool TPPMGraphic::PlaceLentRows(int Kind, int FirstRow) {
    const size_t rowBytes = Row(FirstRow).size();
    const auto rows = static_cast<size_t>(Height() - FirstRow);
    const uint8_t* lent = LentBytes(rowBytes * rows);
    if (!lent) return false;
    ForPartsInParallel(rows, rowBytes, [&](size_t first, size_t end) {
        for (size_t r = first; r < end; ++r) {
            const uint8_t* source = lent + r * rowBytes;
            uint8_t* row = Row(FirstRow + static_cast<int>(r)).data();
            if (Kind == pkRawPixmap)
                SwapRedAndBlue24(source, row, static_cast<size_t>(Width()));
            else
                std::memcpy(row, source, rowBytes);
        }
    });
    return true;
}
