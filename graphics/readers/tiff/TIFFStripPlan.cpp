#include "TIFFStripPlan.h"

#include <algorithm>

#include "Exception.h"
#include "JpegLibrary.h"
#include "LabConversions.h"
#include "TIFFDeflate.h"
#include "TIFFJPEG.h"

namespace {

constexpr const char* UnknownCompression = "TIFF: Unknown compression scheme";

constexpr uint16_t NoCompression = 1;
constexpr uint16_t ModifiedHuffmanCompression = 2;
constexpr uint16_t Group3FaxCompression = 3;
constexpr uint16_t Group4FaxCompression = 4;
constexpr uint16_t LZWCompression = 5;
constexpr uint16_t JPEGCompression = 7;
constexpr uint16_t DeflateCompression = 8;
constexpr uint16_t PackBitsCompression = 32773;
constexpr uint16_t OldDeflateCompression = 32946;
constexpr uint32_t HorizontalDifferencing = 2;
constexpr uint32_t SeparatePlanesConfiguration = 2;  // PlanarConfiguration
constexpr uint32_t AssociatedAlpha = 1;              // ExtraSamples: colours multiplied by the alpha
constexpr uint32_t SignedIntegerSamples = 2;         // SampleFormat
constexpr uint32_t FloatingPointSamples = 3;         // the same

constexpr uint32_t LeastSignificantBitFirst = 2;  // FillOrder
constexpr uint32_t TwoDimensionalFax = 1;         // T4Options
constexpr uint32_t UncompressedFax = 2;           // T4Options and T6Options

// An LZW code takes at least 9 bits and yields at most a table's length of bytes; a
// PackBits packet takes at least 2 bytes and yields at most 128; a Deflate match takes
// 2 bits and yields 258 bytes; JPEG codes a block of 64 pixels of the fullest of at most
// 4 samples in a bit at least.
constexpr int64_t MaxLZWBytesPerPackedByte = TLZWTable::TableSize;
constexpr int64_t MaxPackBitsBytesPerPackedByte = 128;
constexpr int64_t MaxDeflateBytesPerPackedByte = 4 * 258;
constexpr int64_t MaxJPEGBytesPerPackedByte = 8 * 64 * 4;
// A fax code of one bit can end a row (all white, or as the row above), so a packed byte
// yields up to eight rows.
constexpr int64_t MaxFaxRowsPerPackedByte = 8;

// Offsets, byte counts and rows per strip, and the strips' places later.
constexpr uint64_t BytesPerStrip = 64;

// The samples each byte of a Bitmap pixel takes, for the conversions that only reorder.
constexpr uint8_t BlueGreenRed[] = {2, 1, 0};
constexpr uint8_t BlueGreenRedAlpha[] = {2, 1, 0, 3};
constexpr uint8_t InStoredOrder[] = {0, 1, 2, 3};

bool SeparatePlanes(const TTIFFFields& fields) {
    return fields.PlanarConfiguration == SeparatePlanesConfiguration && fields.SamplesPerPixel > 1;
}

// JPEG turns YCbCr into RGB when the three samples come together.
bool JPEGFromYCbCr(const TTIFFFields& fields) {
    return fields.Compression == JPEGCompression && fields.Photometric == phYCbCr && fields.SamplesPerPixel == 3 &&
           !SeparatePlanes(fields);
}

// The Bitmap's pixels for samples the conversions take, pfNotSet for others.
TPixelLayout ChooseLayout(int64_t colourSamples, uint8_t photometric, uint32_t bits, uint32_t extraCount) {
    constexpr TPixelLayout NotPlaced{};
    // The colour routines take 8- and 16-bit samples only.
    const bool wholeBytes = bits == 8 || bits == 16;
    const bool alpha = extraCount >= 1;
    switch (colourSamples) {
        case 1:
            if (alpha && (photometric == phWhiteIsZero || photometric == phBlackIsZero)) {
                if (!wholeBytes) return NotPlaced;
                return {TPixelFormat::pf32bit,
                        {photometric == phWhiteIsZero ? WhiteIsZeroAlphaToBGRA : GreyAlphaToBGRA, 2, 32}};
            }
            switch (bits) {
                case 1:
                    return {TPixelFormat::pf1bit, {nullptr, 1}, true};
                case 2:
                    return {TPixelFormat::pf4bit, {Samples2To4, 1, 4}, true};
                case 4:
                    return {TPixelFormat::pf4bit, {nullptr, 1}, true};
                case 8:
                    return {TPixelFormat::pf8bit, {nullptr, 1}, true};
                case 16:
                    return {TPixelFormat::pf8bit, {Samples16To8, 1, 8}, true};
                default:
                    return NotPlaced;
            }
        case 3:
            if (photometric == phRGB && wholeBytes) {
                if (alpha) return {TPixelFormat::pf32bit, {RGBAToBGRA, 4, 32, BlueGreenRedAlpha}};
                return {TPixelFormat::pf24bit, {RGBToBGR, 3, 24, BlueGreenRed}};
            }
            if (photometric == phYCbCr && bits == 8) return {TPixelFormat::pf24bit, {nullptr, 3}};
            if (photometric == phCIELab && bits == 8) return {TPixelFormat::pf24bit, {LabToBGR, 3, 24}};
            return NotPlaced;
        case 4:
            if (!wholeBytes) return NotPlaced;
            if (photometric == phRGB) return {TPixelFormat::pf32bit, {RGBAToBGRA, 4, 32, BlueGreenRedAlpha}};
            if (photometric == phSeparated) {
                if (alpha) return {TPixelFormat::pf32bit, {CMYKAToBGRA, 5, 32}};
                return {TPixelFormat::pf24bit, {CMYKToBGR, 4, 24}};
            }
            return NotPlaced;
        default:
            return NotPlaced;
    }
}

template <class TPlainDecoder>
std::unique_ptr<TDecoder> MakeDecoder(const TStripPlan&) {
    return std::make_unique<TPlainDecoder>();
}

std::unique_ptr<TDecoder> MakeJPEGDecoder(const TStripPlan& plan) {
    auto jpeg = std::make_unique<TTIFFJPEG>();
    jpeg->Tables = plan.JPEGTables;
    jpeg->Width = plan.Width;
    jpeg->Components = plan.Planes > 1 ? 1 : plan.SamplesPerPixel;
    jpeg->FromYCbCr = plan.JPEGFromYCbCr;
    jpeg->MemoryLimit = static_cast<int64_t>(plan.DecoderBytes);
    jpeg->ScanWork = plan.JPEGScanWork.get();
    return jpeg;
}

size_t DecodeLZWStrip(TDecoder& decoder, std::span<const uint8_t> packed, std::span<uint8_t> out) {
    auto& lzw = static_cast<TTIFFLZW&>(decoder);
    const uint8_t* source = packed.data();
    lzw.Decode(source, out.data(), static_cast<int32_t>(packed.size()), static_cast<int32_t>(out.size()));
    return static_cast<size_t>(lzw.OutputPosition - out.data());
}

// For decoders that tell how many bytes they wrote.
template <class TCountingDecoder>
size_t DecodeCountedStrip(TDecoder& decoder, std::span<const uint8_t> packed, std::span<uint8_t> out) {
    return static_cast<TCountingDecoder&>(decoder).DecodeCounted(
        packed.data(), out.data(), static_cast<int32_t>(packed.size()), static_cast<int32_t>(out.size()));
}

constexpr TCodec LZWCodec{MakeDecoder<TTIFFLZW>, DecodeLZWStrip, MaxLZWBytesPerPackedByte, sizeof(TTIFFLZW)};
constexpr TCodec PackBitsCodec{MakeDecoder<TPackbitsRLE>, DecodeCountedStrip<TPackbitsRLE>,
                               MaxPackBitsBytesPerPackedByte};
constexpr TCodec DeflateCodec{MakeDecoder<TTIFFDeflate>, DecodeCountedStrip<TTIFFDeflate>, MaxDeflateBytesPerPackedByte,
                              sizeof(TTIFFDeflate) + TTIFFDeflate::WorkBytes};
std::unique_ptr<TDecoder> MakeFaxDecoder(const TStripPlan& plan) {
    auto fax = std::make_unique<TCCITTFax>();
    fax->Coding = plan.FaxCoding;
    fax->Width = plan.Width;
    fax->LeastSignificantBitFirst = plan.FaxLeastSignificantBitFirst;
    return fax;
}

// Its yield per packed byte is rows, so the plan sets it from the row's bytes.
constexpr TCodec FaxCodec{MakeFaxDecoder, DecodeCountedStrip<TCCITTFax>, 0, sizeof(TCCITTFax)};
// libjpeg's buffers for a row of blocks, and the coefficients of every block of a
// strip stored in several scans: two bytes a sample, with room to spare.
constexpr TCodec JPEGCodec{MakeJPEGDecoder, DecodeCountedStrip<TTIFFJPEG>, MaxJPEGBytesPerPackedByte,
                           sizeof(TTIFFJPEG) + (1 << 20), 3};

// The first `used` values of each plane's part of a table of `total`, `perPlane` a plane.
std::vector<uint32_t> PlaneTables(const TTIFFDirectory& directory, const TStripPlan& plan, uint16_t tag, uint32_t total,
                                  uint64_t perPlane, uint32_t used) {
    std::vector<uint32_t> values;
    for (uint32_t plane = 0; plane < plan.Planes; ++plane) {
        const std::vector<uint32_t> part =
            directory.TableValues(tag, total, static_cast<uint32_t>(plane * perPlane), used);
        values.insert(values.end(), part.begin(), part.end());
    }
    return values;
}

// The compression's decoder for the plan.
void PlanCodec(TStripPlan& plan, const TTIFFDirectory& directory, uint64_t bitsPerPixel, TMemoryBudget& budget) {
    const TTIFFFields& fields = directory.Fields();
    switch (fields.Compression) {
        case NoCompression:
            break;
        case ModifiedHuffmanCompression:
        case Group3FaxCompression:
        case Group4FaxCompression: {
            const uint32_t compression = fields.Compression;
            const uint32_t options = compression == Group4FaxCompression ? fields.T6Options : fields.T4Options;
            if (bitsPerPixel != 1 || (compression != ModifiedHuffmanCompression && (options & UncompressedFax)))
                throw Exception(UnknownCompression);
            plan.FaxCoding = compression == ModifiedHuffmanCompression ? TCCITTFax::TCoding::ModifiedHuffman
                             : compression == Group4FaxCompression     ? TCCITTFax::TCoding::Group4
                             : options & TwoDimensionalFax             ? TCCITTFax::TCoding::Group3TwoD
                                                                       : TCCITTFax::TCoding::Group3OneD;
            plan.FaxLeastSignificantBitFirst = fields.FillOrder == LeastSignificantBitFirst;
            plan.Codec = FaxCodec;
            plan.Codec.MaxDecodedPerPackedByte = MaxFaxRowsPerPackedByte * static_cast<int64_t>(plan.PieceRowBytes);
            // The decoder's two lists of a row's colour changes.
            plan.Codec.WorkBytes += 2 * (uint64_t{plan.Width} + 3) * sizeof(uint32_t);
            break;
        }
        case LZWCompression:
            plan.Codec = LZWCodec;
            break;
        case PackBitsCompression:
            plan.Codec = PackBitsCodec;
            break;
        case DeflateCompression:
        case OldDeflateCompression:
            plan.Codec = DeflateCodec;
            break;
        case JPEGCompression:
            // libjpeg decodes 8-bit samples only.
            if (fields.BitsPerSample != 8) throw Exception(InvalidTIFFFile);
            plan.Codec = JPEGCodec;
            plan.JPEGTables = directory.FieldBytes(ttJPEGTables);
            budget.Take(plan.JPEGTables.size());
            plan.JPEGFromYCbCr = JPEGFromYCbCr(fields);
            break;
        default:
            throw Exception(UnknownCompression);
    }
}

// The samples the strips' JPEG scans may go over together: their passes over every
// sample the strips cover, whole tiles, and strips to the end of their last block row.
void PlanJPEGScanWork(TStripPlan& plan, uint32_t width, uint32_t height) {
    const uint64_t covered = plan.TileWidth > 0 ? plan.StripsPerPlane * plan.TileWidth * plan.TileLength
                                                : uint64_t{width} * (height + 16 * plan.StripsPerPlane);
    plan.JPEGScanWork = std::make_shared<TJPEGScanWork>();
    plan.JPEGScanWork->Limit = MaxJpegScanPassesPerSample * covered * plan.SamplesPerPixel;
}

// YCbCr samples without JPEG, interleaved 8-bit ones only: their coding, and the rows
// of data units that subsampled ones are stored in.
void PlanYCbCr(TStripPlan& plan, const TTIFFDirectory& directory) {
    const TTIFFFields& fields = directory.Fields();
    if (plan.Planes > 1) throw Exception(InvalidTIFFFile);
    TYCbCrCoding& coding = plan.YCbCr;
    const std::vector<uint32_t> subsampling = directory.Values(ttYCbCrSubSampling, 2);
    coding.Horizontal = subsampling.empty() ? 2 : subsampling[0];
    coding.Vertical = subsampling.size() < 2 ? 2 : subsampling[1];
    const auto allowed = [](uint32_t n) { return n == 1 || n == 2 || n == 4; };
    if (!allowed(coding.Horizontal) || !allowed(coding.Vertical) || coding.Vertical > coding.Horizontal)
        throw Exception(InvalidTIFFFile);
    const std::vector<float> luma = directory.Rationals(ttYCbCrCoefficients, 3);
    if (!luma.empty()) std::copy(luma.begin(), luma.end(), coding.Luma.begin());
    const std::vector<float> reference = directory.Rationals(ttReferenceBlackWhite, 6);
    if (!reference.empty()) std::copy(reference.begin(), reference.end(), coding.ReferenceBlackWhite.begin());
    plan.FromYCbCr = true;
    if (coding.Horizontal * coding.Vertical == 1) return;
    // Units hold no extra samples, and no predictor works across them.
    if (fields.SamplesPerPixel != 3 || plan.Predictor) throw Exception(InvalidTIFFFile);
    plan.RowsPerGroup = coding.Vertical;
    plan.BytesPerRow = plan.PieceRowBytes =
        (uint64_t{plan.Width} + coding.Horizontal - 1) / coding.Horizontal * coding.UnitBytes();
}

// Separate planes become the Bitmap's pixels by the order of their bytes alone where the
// conversion only reorders samples (the high byte of a 16-bit one comes first in a
// big-endian file) and no predictor or 16-bit alpha has to be undone across a pixel's
// samples.
void PlanPlaneBytes(TStripPlan& plan, bool bigEndian) {
    const std::span<const uint8_t> order = plan.Conversion.SampleOfByte;
    plan.PlanesArePixels = !order.empty() && !plan.Predictor && !plan.AssociatedAlpha16;
    plan.PlaneBytes.clear();
    if (plan.PlanesArePixels) {
        const uint32_t highByte = plan.SampleBytes == 2 && !bigEndian ? 1 : 0;
        for (const uint8_t sample : order) plan.PlaneBytes.push_back({sample, highByte});
        return;
    }
    for (uint32_t plane = 0; plane < plan.Planes; ++plane)
        for (uint32_t byte = 0; byte < plan.SampleBytes; ++byte) plan.PlaneBytes.push_back({plane, byte});
}

}  // namespace

TWideSamples WideSamplesOf(const TTIFFFields& fields) {
    const uint32_t bits = fields.BitsPerSample;
    if (fields.SampleFormat == FloatingPointSamples) {
        if (bits == 32) return TWideSamples::Float32;
        if (bits == 16) return TWideSamples::Float16;
        throw Exception(InvalidTIFFFile);
    }
    if (bits == 32) {
        if (fields.SampleFormat == SignedIntegerSamples) throw Exception(InvalidTIFFFile);
        return TWideSamples::Unsigned32;
    }
    if (bits == 12) return TWideSamples::Packed12;
    return TWideSamples::None;
}

TPixelLayout ChooseLayout(const TTIFFFields& fields) {
    const uint32_t bits = WideSamplesOf(fields) == TWideSamples::None ? fields.BitsPerSample : 8;
    const TPixelLayout layout =
        ChooseLayout(int64_t{fields.SamplesPerPixel} - fields.ExtraSampleCount,
                     JPEGFromYCbCr(fields) ? uint8_t{phRGB} : static_cast<uint8_t>(fields.Photometric), bits,
                     fields.ExtraSampleCount);
    if (layout.Format == TPixelFormat::pfNotSet) throw Exception(InvalidTIFFFile);
    return layout;
}

TPixelLayout InkLayout(const TTIFFFields& fields) {
    if (ChooseLayout(fields).Conversion.Routine != CMYKToBGR) return {};
    const bool sixteen = WideSamplesOf(fields) == TWideSamples::None && fields.BitsPerSample == 16;
    return {TPixelFormat::pf32bit, {sixteen ? Samples16To8 : nullptr, 4, 32, InStoredOrder}};
}

TStripPlan PlanStrips(const TTIFFDirectory& directory, TMemoryBudget& budget) {
    const TTIFFFields& fields = directory.Fields();
    const bool separatePlanes = SeparatePlanes(fields), tiled = fields.Tiled;
    // Pixels wider than a byte can count, and planes of samples smaller than a byte,
    // cannot be placed.
    const uint64_t bitsPerPixel = uint64_t{fields.BitsPerSample} * fields.SamplesPerPixel;
    if (bitsPerPixel == 0 || bitsPerPixel > UINT8_MAX) throw Exception(InvalidTIFFFile);
    if (separatePlanes && (WideSamplesOf(fields) != TWideSamples::None ||
                           (fields.BitsPerSample != 8 && fields.BitsPerSample != 16)))
        throw Exception(InvalidTIFFFile);
    // Without any strip offset there is no picture data to place.
    if (!tiled && fields.StripCount == 0) throw Exception(InvalidTIFFFile);

    TStripPlan plan;
    plan.Planes = separatePlanes ? fields.SamplesPerPixel : 1;
    plan.StripsPerPlane = fields.StripCount / plan.Planes;
    if (!tiled && plan.StripsPerPlane == 0) throw Exception(InvalidTIFFFile);
    if (tiled) return plan;
    if (fields.StripCount == 1) {
        plan.Offsets = {fields.StripOffset};
        plan.ByteCounts = {fields.StripByteCount};
        return plan;
    }
    // Every strip places a row at least: strips past the picture's height are not read.
    const auto used = static_cast<uint32_t>(std::min<uint64_t>(plan.StripsPerPlane, fields.ImageLength));
    budget.Take(uint64_t{used} * plan.Planes * BytesPerStrip);
    plan.Offsets = PlaneTables(directory, plan, ttStripOffsets, fields.StripCount, plan.StripsPerPlane, used);
    plan.ByteCounts = PlaneTables(directory, plan, ttStripByteCounts, fields.StripCount, plan.StripsPerPlane, used);
    plan.StripsPerPlane = used;
    plan.RowsPerStrip = directory.Values(ttRowsPerStrip, used);
    return plan;
}

void PlanRows(TStripPlan& plan, const TTIFFDirectory& directory, const TPixelLayout& layout, TPixelFormat format,
              TMemoryBudget& budget) {
    const TRowConversion& conversion = layout.Conversion;
    const TTIFFFields& fields = directory.Fields();
    const uint32_t width = fields.ImageWidth, height = fields.ImageLength, bits = fields.BitsPerSample;
    const uint64_t bitsPerPixel = uint64_t{bits} * fields.SamplesPerPixel;
    plan.DestPixelBits = static_cast<uint32_t>(::BitsPerPixel(format));
    if (fields.Tiled) {
        plan.TileWidth = fields.TileWidth;
        plan.TileLength = fields.TileLength;
        if (plan.TileWidth == 0 || plan.TileLength == 0) throw Exception(InvalidTIFFFile);
        if (!FitsBitmapDimensions(plan.TileWidth, plan.TileLength)) throw Exception(InvalidTIFFFile);
        // Each tile's columns start on a byte of the Bitmap's row.
        if (uint64_t{plan.TileWidth} * plan.DestPixelBits % 8 != 0) throw Exception(InvalidTIFFFile);
    }

    plan.Width = fields.Tiled ? plan.TileWidth : width;
    plan.BytesPerRow = (uint64_t{plan.Width} * bitsPerPixel + 7) / 8;
    plan.PieceRowBytes = plan.BytesPerRow / plan.Planes;
    if (fields.Tiled)
        plan.RowsPerStrip = {plan.TileLength};
    else if (plan.StripsPerPlane == 1)
        plan.RowsPerStrip = {height};
    else if (plan.RowsPerStrip.empty())
        // Without the field, the strips are taken to share the rows evenly.
        plan.RowsPerStrip = {static_cast<uint32_t>((uint64_t{height} + plan.StripsPerPlane - 1) / plan.StripsPerPlane)};
    plan.SamplesPerPixel = fields.SamplesPerPixel;
    plan.WideSamples = WideSamplesOf(fields);
    plan.BigEndian = directory.BigEndian();
    // Wide samples are narrowed to bytes before anything else is done to the row; their
    // predictors are not undone.
    const bool wide = plan.WideSamples != TWideSamples::None;
    if (wide && fields.Predictor >= HorizontalDifferencing) throw Exception(InvalidTIFFFile);
    const uint32_t placedBits = wide ? 8 : bits;
    plan.BitsPerSample = static_cast<uint8_t>(placedBits);
    plan.SampleBytes = placedBits == 8 ? 1 : placedBits == 16 ? 2 : 0;
    plan.Conversion = conversion;
    plan.SwapSampleWords = directory.BigEndian() && plan.SampleBytes == 2;
    plan.KeepLeadingSamples =
        plan.SampleBytes != 0 && conversion.SamplesPerPixel != 0 && fields.SamplesPerPixel > conversion.SamplesPerPixel;
    // Colours stored multiplied by the alpha are divided by it again; inks are left as they are.
    const bool associated = layout.Format == TPixelFormat::pf32bit && fields.Photometric != phSeparated &&
                            fields.FirstExtraSample == AssociatedAlpha;
    // 16-bit colours are divided while they keep their precision.
    plan.AssociatedAlpha16 = associated && plan.SampleBytes == 2;
    plan.AssociatedAlpha = associated && !plan.AssociatedAlpha16;
    // The predictor works on whole 8- and 16-bit samples, and JPEG has none.
    plan.Predictor =
        fields.Predictor == HorizontalDifferencing && plan.SampleBytes != 0 && fields.Compression != JPEGCompression;
    if (plan.Planes > 1) PlanPlaneBytes(plan, directory.BigEndian());
    if (fields.Photometric == phYCbCr && !JPEGFromYCbCr(fields)) PlanYCbCr(plan, directory);

    PlanCodec(plan, directory, bitsPerPixel, budget);
    plan.ReverseBits = fields.FillOrder == LeastSignificantBitFirst && bits < 8 && plan.Codec.Make != FaxCodec.Make;

    if (fields.Tiled) {
        const uint64_t tiles = uint64_t{(width - 1) / plan.TileWidth + 1} * ((height - 1) / plan.TileLength + 1);
        budget.Take(tiles * plan.Planes * BytesPerStrip);
        // Every tile of every plane has its place in both tables.
        const uint32_t offsetCount = fields.TileOffsetCount, byteCountCount = fields.TileByteCountCount;
        if (std::min(offsetCount, byteCountCount) < tiles * plan.Planes) throw Exception(InvalidTIFFFile);
        plan.Offsets = PlaneTables(directory, plan, ttTileOffsets, offsetCount, tiles, static_cast<uint32_t>(tiles));
        plan.ByteCounts =
            PlaneTables(directory, plan, ttTileByteCounts, byteCountCount, tiles, static_cast<uint32_t>(tiles));
        plan.StripsPerPlane = tiles;
    }
    if (plan.Codec.Make == JPEGCodec.Make) PlanJPEGScanWork(plan, width, height);
}

std::vector<TStrip> StripsToPlace(const TStripPlan& plan, uint32_t width, uint32_t height) {
    std::vector<TStrip> strips;
    if (plan.TileWidth > 0) {
        const uint32_t across = (width - 1) / plan.TileWidth + 1;
        for (size_t i = 0; i < plan.StripsPerPlane; ++i) {
            const auto row = static_cast<uint32_t>(i / across * plan.TileLength);
            const auto column = static_cast<uint32_t>(i % across * plan.TileWidth);
            strips.push_back(
                {i, row, std::min(plan.TileLength, height - row), column, std::min(plan.TileWidth, width - column)});
        }
        return strips;
    }
    uint32_t row = 0;
    for (size_t i = 0; i < plan.StripsPerPlane && row < height; ++i) {
        const uint32_t listed = i < plan.RowsPerStrip.size() ? plan.RowsPerStrip[i] : plan.RowsPerStrip.back();
        const uint32_t rows = std::min(listed, height - row);
        if (uint64_t{rows} * plan.BytesPerRow == 0) continue;
        strips.push_back({i, row, rows, 0, width});
        row += rows;
    }
    return strips;
}

bool StripsCanFill(TStream& stream, int64_t basePosition, const TStripPlan& plan, std::span<const TStrip> strips) {
    const int64_t size = stream.Size();
    for (const TStrip& strip : strips) {
        for (uint32_t plane = 0; plane < plan.Planes; ++plane) {
            const size_t piece = PieceIndex(plan, strip, plane);
            const auto available =
                static_cast<uint64_t>(std::max<int64_t>(0, size - basePosition - plan.Offsets[piece]));
            const uint64_t supplied = plan.Codec.Make ? std::min<uint64_t>(plan.ByteCounts[piece], available) *
                                                            plan.Codec.MaxDecodedPerPackedByte
                                                      : available;
            if (supplied < PieceSize(plan, strip)) return false;
        }
    }
    return true;
}

uint64_t LargestPiece(const TStripPlan& plan, std::span<const TStrip> strips) {
    uint64_t largest = 0;
    for (const TStrip& strip : strips) largest = std::max(largest, PieceSize(plan, strip));
    return largest;
}
