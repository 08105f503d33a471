#include "TIFFGraphic.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <span>

#include "ByteOrder.h"
#include "Exception.h"
#include "InParallel.h"
#include "PictureFormats.h"
#include "PixelCodecs.h"

namespace {

constexpr const char* InvalidFile = "Invalid TIFF file.";
constexpr const char* UnknownCompression = "TIFF: Unknown compression scheme";
constexpr const char* DeepPalette = "TIFF: palette images of more than 8 bits per pixel are not supported";

constexpr int HeaderSize = 8;
constexpr int EntrySize = 12;
constexpr uint16_t TIFFMagic = 42;
constexpr uint16_t BigEndianMark = 0x4D4D;  // "MM"

enum TTIFFTag : uint16_t {
    ttImageWidth = 256,
    ttImageLength = 257,
    ttBitsPerSample = 258,
    ttCompression = 259,
    ttPhotometricInterpretation = 262,
    ttStripOffsets = 273,
    ttSamplesPerPixel = 277,
    ttRowsPerStrip = 278,
    ttStripByteCounts = 279,
    ttPredictor = 317,
    ttColorMap = 320,
    ttExtraSamples = 338,
};

enum TFieldType : uint16_t { ftByte = 1, ftShort = 3, ftLong = 4, ftSShort = 8, ftSLong = 9 };

enum TPhotometric : uint8_t {
    phWhiteIsZero = 0,
    phBlackIsZero = 1,
    phRGB = 2,
    phPalette = 3,
    phSeparated = 5,
    phYCbCr = 6,
    phCIELab = 8,
};

constexpr uint16_t NoCompression = 1;
constexpr uint16_t LZWCompression = 5;
constexpr uint16_t PackBitsCompression = 32773;
constexpr uint32_t HorizontalDifferencing = 2;

// An LZW code takes at least 9 bits and yields at most a table's length of bytes; a
// PackBits packet takes at least 2 bytes and yields at most 128.
constexpr int64_t MaxLZWBytesPerPackedByte = TLZWTable::TableSize;
constexpr int64_t MaxPackBitsBytesPerPackedByte = 128;

bool IsShort(uint16_t type) { return type == ftShort || type == ftSShort; }
bool IsLong(uint16_t type) { return type == ftLong || type == ftSLong; }

// Bytes per value of the integer field types; 0 for the others.
int TypeSize(uint16_t type) {
    if (type == ftByte) return 1;
    if (IsShort(type)) return 2;
    if (IsLong(type)) return 4;
    return 0;
}

// A conversion routine with what it takes and gives per pixel, so that each call can be
// cut to the strip's row and the Bitmap's row whatever the file's layout.
struct TRowConversion {
    ConversionRoutine Routine = nullptr;
    uint32_t SamplesPerPixel = 1;    // samples the routine takes per pixel
    uint32_t SourceSampleBytes = 0;  // 0: at this sample width the routine writes nothing
    uint32_t DestPixelBytes = 1;
};

struct TPixelLayout {
    TPixelFormat Format = TPixelFormat::pfNotSet;
    TRowConversion Conversion;
    bool HasPalette = false;
};

uint32_t SampleBytesFor(uint32_t bitsPerSample) {
    if (bitsPerSample == 8) return 1;
    if (bitsPerSample == 16) return 2;
    return 0;
}

TPixelLayout ChooseLayout(int64_t colourSamples, uint8_t photometric, uint32_t firstBits, uint32_t extraCount) {
    const uint32_t sampleBytes = SampleBytesFor(firstBits);
    switch (colourSamples) {
        case 1:
            switch (firstBits) {
                case 1:
                    return {TPixelFormat::pf1bit, {}, true};
                case 4:
                    return {TPixelFormat::pf4bit, {}, true};
                case 8:
                    return {TPixelFormat::pf8bit, {}, true};
                case 16:
                    return {TPixelFormat::pf8bit, {Samples16To8, 1, 2, 1}, true};
                default:
                    return {TPixelFormat::pfNotSet, {}, true};
            }
        case 3:
            if (photometric == phRGB) {
                if (extraCount >= 1) return {TPixelFormat::pf32bit, {RGBAToBGRA, 4, sampleBytes, 4}};
                return {TPixelFormat::pf24bit, {RGBToBGR, 3, sampleBytes, 3}};
            }
            if (photometric == phYCbCr) return {TPixelFormat::pf24bit, {}};
            if (photometric == phCIELab) return {TPixelFormat::pf24bit, {LabToBGR, 3, 1, 3}};
            return {};
        case 4:
            if (photometric == phRGB) return {TPixelFormat::pf32bit, {RGBAToBGRA, 4, sampleBytes, 4}};
            if (photometric == phSeparated) return {TPixelFormat::pf24bit, {CMYKToBGR, 4, sampleBytes, 3}};
            return {};
        default:
            return {TPixelFormat::pfDevice, {}};
    }
}

using TDecoderMaker = std::unique_ptr<TDecoder> (*)();
// Decodes a strip's packed bytes into `out` with a decoder the plan made, and tells how
// many bytes it wrote: the decoders leave the rest of `out` as it was.
using TStripDecoding = size_t (*)(TDecoder& decoder, std::span<const uint8_t> packed, std::span<uint8_t> out);

size_t DecodeLZWStrip(TDecoder& decoder, std::span<const uint8_t> packed, std::span<uint8_t> out) {
    auto& lzw = static_cast<TTIFFLZW&>(decoder);
    const uint8_t* source = packed.data();
    lzw.Decode(source, out.data(), static_cast<int32_t>(packed.size()), static_cast<int32_t>(out.size()));
    return static_cast<size_t>(lzw.OutputPosition - out.data());
}

size_t DecodePackBitsStrip(TDecoder&, std::span<const uint8_t> packed, std::span<uint8_t> out) {
    return TPackbitsRLE::DecodeCounted(packed.data(), out.data(), static_cast<int32_t>(packed.size()),
                                       static_cast<int32_t>(out.size()));
}

// Everything the strip loop needs to turn strip bytes into Bitmap rows.
struct TStripPlan {
    std::vector<uint32_t> Offsets;
    std::vector<uint32_t> ByteCounts;
    std::vector<uint32_t> RowsPerStrip;  // never empty
    uint64_t BytesPerRow = 0;
    uint32_t Width = 0;
    uint32_t SamplesPerPixel = 0;
    uint8_t BitsPerSample = 0;
    PredictorRoutine Predictor = nullptr;
    uint32_t PredictorPixelBytes = 1;
    bool SwapSampleWords = false;  // 16-bit samples of a big-endian file
    TRowConversion Conversion;
    TDecoderMaker MakeDecoder = nullptr;  // none for plain strips
    TStripDecoding DecodeStrip = nullptr;
    int64_t MaxDecodedPerPackedByte = 0;
};

// A strip with rows to fill: where its bytes are, and which rows they make.
struct TStrip {
    size_t Index = 0;
    uint32_t FirstRow = 0;
    uint32_t Rows = 0;
};

// The strips that fill the picture's rows, in order: rows go on from strip to strip,
// and rows beyond the picture's end are never placed.
std::vector<TStrip> StripsToPlace(const TStripPlan& plan, uint32_t height) {
    std::vector<TStrip> strips;
    uint32_t row = 0;
    for (size_t i = 0; i < plan.Offsets.size() && row < height; ++i) {
        const uint32_t listed = i < plan.RowsPerStrip.size() ? plan.RowsPerStrip[i] : plan.RowsPerStrip.back();
        const uint32_t rows = std::min(listed, height - row);
        if (uint64_t{rows} * plan.BytesPerRow == 0) continue;
        strips.push_back({i, row, rows});
        row += rows;
    }
    return strips;
}

uint64_t StripSize(const TStripPlan& plan, const TStrip& strip) { return uint64_t{strip.Rows} * plan.BytesPerRow; }

// The most strip bytes the file can supply: what lies in it for plain strips, the
// packed bytes at the decoder's largest expansion for compressed ones.
bool StripsCanFill(TStream& stream, int64_t basePosition, const TStripPlan& plan, std::span<const TStrip> strips) {
    const int64_t size = stream.Size();
    for (const TStrip& strip : strips) {
        const auto available =
            static_cast<uint64_t>(std::max<int64_t>(0, size - basePosition - plan.Offsets[strip.Index]));
        const uint64_t supplied = plan.MakeDecoder ? std::min<uint64_t>(plan.ByteCounts[strip.Index], available) *
                                                         plan.MaxDecodedPerPackedByte
                                                   : available;
        if (supplied < StripSize(plan, strip)) return false;
    }
    return true;
}

// How many of the strip's bytes to read, from its start: the packed bytes, or the
// plain ones up to the strip's size, cut at the stream's end.
int64_t StripBytesToRead(TStream& stream, const TStripPlan& plan, const TStrip& strip) {
    const auto available = static_cast<uint64_t>(stream.Remaining());
    const uint64_t wanted =
        plan.MakeDecoder ? std::min<uint64_t>(plan.ByteCounts[strip.Index], INT32_MAX) : StripSize(plan, strip);
    return static_cast<int64_t>(std::min(wanted, available));
}

// Undoes in place what the file did to a row's bytes: the predictor, big-endian words.
void RestoreRow(std::span<uint8_t> row, const TStripPlan& plan) {
    if (plan.Predictor) {
        const uint64_t pixels = std::min<uint64_t>(plan.Width, row.size() / plan.PredictorPixelBytes);
        if (pixels > 0) plan.Predictor(row.data(), static_cast<uint32_t>(pixels - 1));
    }
    const TRowConversion& conversion = plan.Conversion;
    if (plan.SwapSampleWords && conversion.Routine && conversion.SourceSampleBytes != 0)
        ByteSwapWords(row.data(), static_cast<int>(row.size() / 2));
}

// One row of strip bytes into one Bitmap row, every call cut to both rows. What the
// strip's row does not reach of the Bitmap's row is zeroed: it may hold anything.
void PlaceRow(std::span<const uint8_t> source, std::span<uint8_t> dest, const TStripPlan& plan) {
    const TRowConversion& conversion = plan.Conversion;
    size_t written = 0;
    if (!conversion.Routine) {
        written = std::min(source.size(), dest.size());
        std::copy_n(source.begin(), written, dest.begin());
    } else if (conversion.SourceSampleBytes != 0) {
        const uint64_t pixels = std::min({uint64_t{plan.Width} * plan.SamplesPerPixel / conversion.SamplesPerPixel,
                                          source.size() / (conversion.SamplesPerPixel * conversion.SourceSampleBytes),
                                          dest.size() / conversion.DestPixelBytes});
        conversion.Routine(source.data(), dest.data(), plan.BitsPerSample,
                           static_cast<uint32_t>(pixels * conversion.SamplesPerPixel));
        written = static_cast<size_t>(pixels * conversion.DestPixelBytes);
    }
    std::fill(dest.begin() + static_cast<ptrdiff_t>(written), dest.end(), uint8_t{0});
}

void RequireStripFits(uint64_t bytes) {
    if (bytes > static_cast<uint64_t>(MaxBitmapBytes)) throw EOutOfResources("TIFF: strip too large");
}

void ZeroRows(TBitmap& bitmap, uint32_t first, uint32_t end) {
    for (uint32_t row = first; row < end; ++row) std::ranges::fill(bitmap.Row(static_cast<int>(row)), uint8_t{0});
}

// Places strips into their rows, with a decoder and buffers of its own, so that each
// thread that places strips has one.
class TStripPlacer {
public:
    explicit TStripPlacer(const TStripPlan& plan)
        : plan_(plan), decoder_(plan.MakeDecoder ? plan.MakeDecoder() : nullptr) {}

    // `bytes` are the strip's bytes from its start, maybe fewer than it needs. Rows they
    // do not reach are zeroed, and the missing end of a row they do reach counts as
    // zero bytes.
    void Place(TBitmap& bitmap, const TStrip& strip, std::span<const uint8_t> bytes) {
        const uint64_t bytesPerRow = plan_.BytesPerRow, stripSize = StripSize(plan_, strip);
        std::span<const uint8_t> plain = bytes.first(static_cast<size_t>(std::min<uint64_t>(bytes.size(), stripSize)));
        // Plain rows are placed as they stand, unless they must be restored or completed first.
        const bool ownCopy = decoder_ || plan_.Predictor || plan_.SwapSampleWords || plain.size() < stripSize;
        if (ownCopy) {
            const uint64_t dataBytes =
                decoder_ ? std::min(stripSize, bytes.size() * static_cast<uint64_t>(plan_.MaxDecodedPerPackedByte))
                         : plain.size();
            RequireStripFits(dataBytes);
            if (decoder_) {
                // Cleared after decoding, and only where the strip did not reach: clearing
                // the whole buffer first took a fifth of a PackBits load.
                buffer_.resize(dataBytes);
                const size_t decoded = plan_.DecodeStrip(*decoder_, bytes, buffer_);
                std::fill(buffer_.begin() + static_cast<ptrdiff_t>(decoded), buffer_.end(), 0);
            } else {
                buffer_.assign(plain.begin(), plain.end());
            }
            buffer_.resize((dataBytes + bytesPerRow - 1) / bytesPerRow * bytesPerRow, 0);
            plain = buffer_;
        }
        const auto rowsWithData = static_cast<uint32_t>(plain.size() / bytesPerRow);
        for (uint32_t r = 0; r < rowsWithData; ++r) {
            // An own copy is `plain` itself, restored row by row just before placing.
            if (ownCopy) RestoreRow(std::span(buffer_).subspan(r * bytesPerRow, bytesPerRow), plan_);
            PlaceRow(plain.subspan(r * bytesPerRow, bytesPerRow), bitmap.Row(static_cast<int>(strip.FirstRow + r)),
                     plan_);
        }
        ZeroRows(bitmap, strip.FirstRow + rowsWithData, strip.FirstRow + strip.Rows);
    }

private:
    const TStripPlan& plan_;
    std::unique_ptr<TDecoder> decoder_;
    std::vector<uint8_t> buffer_;
};

// A stream that holds every strip in memory lends them, and they are placed on several
// cores, each with a strip's worth of buffer: so strips of more than a sixteenth of the
// picture stay on one. Other streams are read strip by strip.
void ReadStrips(TBitmap& bitmap, TStream& stream, int64_t basePosition, const TStripPlan& plan,
                std::span<const TStrip> strips) {
    std::vector<std::span<const uint8_t>> lent;
    for (const TStrip& strip : strips) {
        stream.SetPosition(basePosition + plan.Offsets[strip.Index]);
        const int64_t count = StripBytesToRead(stream, plan, strip);
        const uint8_t* bytes = stream.ReadInPlace(count);
        if (!bytes) break;
        lent.emplace_back(bytes, static_cast<size_t>(count));
    }
    if (lent.size() == strips.size()) {
        uint64_t largest = 0, total = 0;
        for (const TStrip& strip : strips) {
            largest = std::max(largest, StripSize(plan, strip));
            total += StripSize(plan, strip);
        }
        const auto placeStrips = [&](size_t first, size_t end) {
            TStripPlacer placer(plan);
            for (size_t s = first; s < end; ++s) placer.Place(bitmap, strips[s], lent[s]);
        };
        if (largest * 16 > total)
            placeStrips(0, strips.size());
        else
            ForPartsInParallel(strips.size(), largest, placeStrips);
        return;
    }
    TStripPlacer placer(plan);
    std::vector<uint8_t> bytes;
    for (const TStrip& strip : strips) {
        stream.SetPosition(basePosition + plan.Offsets[strip.Index]);
        const int64_t count = StripBytesToRead(stream, plan, strip);
        if (!plan.MakeDecoder) RequireStripFits(static_cast<uint64_t>(count));
        bytes.resize(static_cast<size_t>(count));
        const int64_t read = stream.Read(bytes.data(), static_cast<int64_t>(bytes.size()));
        placer.Place(bitmap, strip, std::span(bytes).first(static_cast<size_t>(read)));
    }
}

}  // namespace

TTIFFGraphic::TTIFFGraphic() { SetPixelFormat(TPixelFormat::pf24bit); }

bool TTIFFGraphic::BigEndian() const { return ByteOrder == BigEndianMark; }

uint16_t TTIFFGraphic::FileOrder16(const uint8_t* p) const {
    const uint16_t value = LoadLE16(p);
    return BigEndian() ? __builtin_bswap16(value) : value;
}

uint32_t TTIFFGraphic::FileOrder32(const uint8_t* p) const {
    const uint32_t value = LoadLE32(p);
    return BigEndian() ? ByteSwapLong(value) : value;
}

void TTIFFGraphic::LoadFromStream(TStream& Stream) {
    Clear();
    BasePosition = Stream.Position();

    std::array<uint8_t, HeaderSize> header{};
    Stream.ReadBuffer(header.data(), HeaderSize);
    ByteOrder = LoadLE16(&header[0]);
    Magic = FileOrder16(&header[2]);
    FirstIFDOffset = FileOrder32(&header[4]);
    if (Magic != TIFFMagic) throw Exception(InvalidFile);

    Stream.SetPosition(BasePosition + FirstIFDOffset);
    std::array<uint8_t, 2> countBytes{};
    Stream.ReadBuffer(countBytes.data(), 2);
    const uint16_t entryCount = FileOrder16(countBytes.data());
    std::vector<uint8_t> entryBytes(size_t{entryCount} * EntrySize);
    Stream.ReadBuffer(entryBytes.data(), static_cast<int64_t>(entryBytes.size()));
    Entries.assign(entryCount, {});
    for (size_t i = 0; i < Entries.size(); ++i) {
        const uint8_t* p = &entryBytes[i * EntrySize];
        TIFDEntry& entry = Entries[i];
        entry.Tag = LoadLE16(p);
        entry.DataType = LoadLE16(p + 2);
        entry.Count = LoadLE32(p + 4);
        entry.Value = LoadLE32(p + 8);
        std::memcpy(entry.Stored.data(), p + 8, 4);
    }
    if (BigEndian()) SwapEntries();

    const auto photometric = static_cast<uint8_t>(GetTagValue(ttPhotometricInterpretation, 0));
    const uint32_t stripCount = GetTagCount(ttStripOffsets, 1);
    std::vector<uint32_t> rowsPerStrip = GetTagValues(Stream, ttRowsPerStrip);
    const uint32_t stripOffset = GetTagValue(ttStripOffsets, 0);
    const uint32_t stripByteCount = GetTagValue(ttStripByteCounts, 0);
    const auto samplesPerPixel = static_cast<uint8_t>(GetTagValue(ttSamplesPerPixel, 1));
    std::vector<uint32_t> bitsPerSample = GetTagValues(Stream, ttBitsPerSample);
    if (bitsPerSample.empty()) bitsPerSample = {1};
    const uint32_t extraCount = GetTagCount(ttExtraSamples, 0);
    const auto bitsPerPixel = static_cast<uint8_t>(bitsPerSample[0] * samplesPerPixel);

    // Without any strip offset there is no picture data to place.
    if (stripCount == 0) throw Exception(InvalidFile);
    TStripPlan plan;
    plan.Offsets = {stripOffset};
    plan.ByteCounts = {stripByteCount};
    if (stripCount > 1) {
        const auto table = [&](uint16_t tag) {
            size_t index = 0;
            TIFDEntry entry{tag, ftLong, 0, 0, {}};
            if (FindTag(tag, index)) entry = Entries[index];
            if (TypeSize(entry.DataType) == 0) entry.DataType = ftLong;
            return ReadEntryValues(Stream, entry, stripCount, true);
        };
        plan.Offsets = table(ttStripOffsets);
        plan.ByteCounts = table(ttStripByteCounts);
    }

    const TPixelLayout layout =
        ChooseLayout(int64_t{samplesPerPixel} - extraCount, photometric, bitsPerSample[0], extraCount);
    if (layout.Format != TPixelFormat::pfNotSet) SetPixelFormat(layout.Format);
    if (layout.HasPalette) {
        if (photometric == phPalette) ReadColorMap(Stream, bitsPerPixel);
        BuildPalette(bitsPerPixel, photometric);
    }

    const uint32_t width = GetTagValue(ttImageWidth, 0);
    const uint32_t height = GetTagValue(ttImageLength, 0);
    if (width == 0 || height == 0) throw Exception(InvalidFile);
    if (width > MaxBitmapDimension || height > MaxBitmapDimension)
        throw EOutOfResources(Format("Picture too large: %u x %u pixels", width, height));

    plan.BytesPerRow = (uint64_t{width} * bitsPerPixel + 7) / 8;
    if (stripCount == 1)
        plan.RowsPerStrip = {height};
    else if (rowsPerStrip.empty())
        // Without the field, the strips are taken to share the rows evenly.
        plan.RowsPerStrip = {static_cast<uint32_t>((uint64_t{height} + stripCount - 1) / stripCount)};
    else
        plan.RowsPerStrip = std::move(rowsPerStrip);
    plan.Width = width;
    plan.SamplesPerPixel = samplesPerPixel;
    plan.BitsPerSample = static_cast<uint8_t>(bitsPerSample[0]);
    plan.Conversion = layout.Conversion;
    plan.SwapSampleWords = BigEndian() && layout.Conversion.SourceSampleBytes == 2;

    if (GetTagValue(ttPredictor, 0) == HorizontalDifferencing) {
        if (samplesPerPixel == 3) {
            plan.Predictor = UndoPredictor24;
            plan.PredictorPixelBytes = 3;
        } else if (samplesPerPixel == 4) {
            plan.Predictor = UndoPredictor32;
            plan.PredictorPixelBytes = 4;
        } else {
            plan.Predictor = UndoPredictor8;
        }
    }

    switch (static_cast<uint16_t>(GetTagValue(ttCompression, 0))) {
        case NoCompression:
            break;
        case LZWCompression:
            plan.MakeDecoder = []() -> std::unique_ptr<TDecoder> { return std::make_unique<TTIFFLZW>(); };
            plan.DecodeStrip = DecodeLZWStrip;
            plan.MaxDecodedPerPackedByte = MaxLZWBytesPerPackedByte;
            break;
        case PackBitsCompression:
            plan.MakeDecoder = []() -> std::unique_ptr<TDecoder> { return std::make_unique<TPackbitsRLE>(); };
            plan.DecodeStrip = DecodePackBitsStrip;
            plan.MaxDecodedPerPackedByte = MaxPackBitsBytesPerPackedByte;
            break;
        default:
            throw Exception(UnknownCompression);
    }

    // A header that claims more picture than the file's strips could ever fill fails
    // before the picture's memory is taken.
    const std::vector<TStrip> strips = StripsToPlace(plan, height);
    if (!StripsCanFill(Stream, BasePosition, plan, strips)) throw Exception(InvalidFile);
    SetSizeForOverwrite(static_cast<int>(width), static_cast<int>(height));
    try {
        ReadStrips(*this, Stream, BasePosition, plan, strips);
        ZeroRows(*this, strips.empty() ? 0 : strips.back().FirstRow + strips.back().Rows, height);
    } catch (...) {
        Clear();  // no half-read picture of stale memory
        throw;
    }
}

bool TTIFFGraphic::FindTag(uint16_t Tag, size_t& Index) const {
    int64_t low = 0;
    int64_t high = static_cast<int64_t>(Entries.size()) - 1;
    bool found = false;
    while (low <= high) {
        const int64_t middle = (low + high) / 2;
        if (Entries[middle].Tag < Tag) {
            low = middle + 1;
        } else {
            high = middle - 1;
            if (Entries[middle].Tag == Tag) {
                found = true;
                low = middle;
            }
        }
    }
    Index = static_cast<size_t>(low);
    return found;
}

uint32_t TTIFFGraphic::GetTagValue(uint16_t Tag, uint32_t Default) const {
    size_t index = 0;
    if (!FindTag(Tag, index)) return Default;
    const TIFDEntry& entry = Entries[index];
    if (entry.Count != 1) return entry.Value;
    if (entry.DataType == ftByte) return entry.Value & 0xFF;
    if (IsShort(entry.DataType)) return entry.Value & 0xFFFF;
    if (IsLong(entry.DataType)) return entry.Value;
    return Default;
}

uint32_t TTIFFGraphic::GetTagCount(uint16_t Tag, uint32_t Default) const {
    size_t index = 0;
    if (!FindTag(Tag, index) || TypeSize(Entries[index].DataType) == 0) return Default;
    return Entries[index].Count;
}

std::vector<uint32_t> TTIFFGraphic::GetTagValues(TStream& Stream, uint16_t Tag) {
    size_t index = 0;
    if (!FindTag(Tag, index)) return {};
    const TIFDEntry& entry = Entries[index];
    if (entry.Count == 1) return {entry.Value};
    // Values of other types are no integers to hand out.
    if (TypeSize(entry.DataType) == 0) return {};
    return ReadEntryValues(Stream, entry, entry.Count, false);
}

std::vector<uint32_t> TTIFFGraphic::ReadEntryValues(TStream& Stream, const TIFDEntry& Entry, uint32_t Count,
                                                    bool Exact) {
    const int size = TypeSize(Entry.DataType);
    uint64_t length = uint64_t{Count} * size;
    std::vector<uint8_t> bytes;
    // Values that fit in the entry's 4 bytes stand there instead of at an offset.
    if (length <= Entry.Stored.size()) {
        bytes.assign(Entry.Stored.begin(), Entry.Stored.begin() + static_cast<ptrdiff_t>(length));
    } else {
        Stream.SetPosition(BasePosition + Entry.Value);
        const auto remaining = static_cast<uint64_t>(Stream.Remaining());
        if (Exact && length > remaining) throw EReadError("Stream read error");
        length = std::min(length, remaining / size * size);
        bytes.resize(length);
        bytes.resize(static_cast<size_t>(Stream.Read(bytes.data(), static_cast<int64_t>(length))) / size * size);
    }
    std::vector<uint32_t> values(bytes.size() / size);
    for (size_t i = 0; i < values.size(); ++i) {
        const uint8_t* p = &bytes[i * size];
        values[i] = size == 1 ? *p : size == 2 ? FileOrder16(p) : FileOrder32(p);
    }
    return values;
}

void TTIFFGraphic::SwapEntries() {
    for (TIFDEntry& entry : Entries) {
        entry.Tag = __builtin_bswap16(entry.Tag);
        entry.DataType = __builtin_bswap16(entry.DataType);
        entry.Count = ByteSwapLong(entry.Count);
        if (IsShort(entry.DataType) && entry.Count <= 1)
            entry.Value = ByteSwapLong(entry.Value) >> 16;
        else if (IsShort(entry.DataType) || IsLong(entry.DataType))
            entry.Value = ByteSwapLong(entry.Value);
        else
            entry.Value = 0;
    }
}

void TTIFFGraphic::ReadColorMap(TStream& Stream, int BitsPerPixel) {
    // The colour map holds three tables of 2^BitsPerPixel values, at most 256 each.
    if (BitsPerPixel > 8) throw Exception(DeepPalette);
    const size_t values = size_t{3} << BitsPerPixel;
    ColorMap.fill(0);
    Stream.SetPosition(BasePosition + GetTagValue(ttColorMap, 0));
    std::vector<uint8_t> bytes(2 * values);
    Stream.ReadBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    for (size_t i = 0; i < values; ++i) ColorMap[i] = FileOrder16(&bytes[2 * i]);
}

void TTIFFGraphic::BuildPalette(int BitsPerPixel, int Photometric) {
    const int entries = BitsPerPixel == 1 ? 2 : BitsPerPixel == 4 ? 16 : MaxPaletteEntries;
    // Grey levels spread over 0..255: 255 apart for 1 bit, 16 for 4 bits, 1 for 8 bits.
    const int greyStep = BitsPerPixel == 1 ? 255 : BitsPerPixel == 4 ? 16 : 1;
    TLogPalette logPalette;
    logPalette.palNumEntries = static_cast<uint16_t>(entries);
    for (int j = 0; j < entries; ++j) {
        TPaletteEntry& entry = logPalette.palPalEntry[j];
        if (Photometric == phPalette) {
            entry.peRed = static_cast<uint8_t>(ColorMap[j] >> 8);
            entry.peGreen = static_cast<uint8_t>(ColorMap[entries + j] >> 8);
            entry.peBlue = static_cast<uint8_t>(ColorMap[2 * entries + j] >> 8);
        } else {
            // Other photometric values show as black is zero.
            const int level = Photometric == phWhiteIsZero ? entries - 1 - j : j;
            entry.peRed = entry.peGreen = entry.peBlue = static_cast<uint8_t>(level * greyStep);
        }
    }
    if (auto palette = CreatePalette(logPalette)) SetPalette(std::move(palette));
}
