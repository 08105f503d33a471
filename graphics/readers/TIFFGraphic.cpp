#include "TIFFGraphic.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <span>

#include "ByteOrder.h"
#include "CCITTFax.h"
#include "Exception.h"
#include "InParallel.h"
#include "PictureFormats.h"
#include "PixelCodecs.h"
#include "TIFFDeflate.h"
#include "TIFFJPEG.h"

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
    ttFillOrder = 266,
    ttStripOffsets = 273,
    ttSamplesPerPixel = 277,
    ttRowsPerStrip = 278,
    ttStripByteCounts = 279,
    ttPlanarConfiguration = 284,
    ttT4Options = 292,
    ttT6Options = 293,
    ttPredictor = 317,
    ttColorMap = 320,
    ttTileWidth = 322,
    ttTileLength = 323,
    ttTileOffsets = 324,
    ttTileByteCounts = 325,
    ttExtraSamples = 338,
    ttJPEGTables = 347,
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
constexpr uint16_t ModifiedHuffmanCompression = 2;
constexpr uint16_t Group3FaxCompression = 3;
constexpr uint16_t Group4FaxCompression = 4;
constexpr uint16_t LZWCompression = 5;
constexpr uint16_t JPEGCompression = 7;
constexpr uint16_t DeflateCompression = 8;
constexpr uint16_t PackBitsCompression = 32773;
constexpr uint16_t OldDeflateCompression = 32946;
constexpr uint32_t HorizontalDifferencing = 2;
constexpr uint32_t SeparatePlanes = 2;   // PlanarConfiguration
constexpr uint32_t AssociatedAlpha = 1;  // ExtraSamples: colours multiplied by the alpha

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
    ConversionRoutine Routine = nullptr;  // none: the bytes are copied
    uint32_t SamplesPerPixel = 0;         // samples it takes per pixel; 0: all there are
    uint32_t DestPixelBits = 8;
    bool WritesNothing = false;  // the routine writes nothing at this sample width
};

struct TPixelLayout {
    TPixelFormat Format = TPixelFormat::pfNotSet;
    TRowConversion Conversion;
    bool HasPalette = false;
};

TPixelLayout ChooseLayout(int64_t colourSamples, uint8_t photometric, uint32_t bits, uint32_t extraCount) {
    // The colour routines take 8- and 16-bit samples only.
    const bool other = bits != 8 && bits != 16;
    const bool alpha = extraCount >= 1;
    switch (colourSamples) {
        case 1:
            if (alpha && (photometric == phWhiteIsZero || photometric == phBlackIsZero))
                return {TPixelFormat::pf32bit,
                        {photometric == phWhiteIsZero ? WhiteIsZeroAlphaToBGRA : GreyAlphaToBGRA, 2, 32, other}};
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
                    return {TPixelFormat::pfNotSet, {nullptr, 1}, true};
            }
        case 3:
            if (photometric == phRGB) {
                if (alpha) return {TPixelFormat::pf32bit, {RGBAToBGRA, 4, 32, other}};
                return {TPixelFormat::pf24bit, {RGBToBGR, 3, 24, other}};
            }
            if (photometric == phYCbCr) return {TPixelFormat::pf24bit, {nullptr, 3}};
            if (photometric == phCIELab) return {TPixelFormat::pf24bit, {LabToBGR, 3, 24, bits != 8}};
            return {TPixelFormat::pfNotSet, {nullptr, 3}};
        case 4:
            if (photometric == phRGB) return {TPixelFormat::pf32bit, {RGBAToBGRA, 4, 32, other}};
            if (photometric == phSeparated) {
                if (alpha) return {TPixelFormat::pf32bit, {CMYKAToBGRA, 5, 32, other}};
                return {TPixelFormat::pf24bit, {CMYKToBGR, 4, 24, other}};
            }
            return {TPixelFormat::pfNotSet, {nullptr, 4}};
        default:
            return {TPixelFormat::pfDevice, {}};
    }
}

struct TStripPlan;
using TDecoderMaker = std::unique_ptr<TDecoder> (*)(const TStripPlan& plan);
// Decodes a strip's packed bytes into `out` with a decoder the plan made, and tells how
// many bytes it wrote: the decoders leave the rest of `out` as it was.
using TStripDecoding = size_t (*)(TDecoder& decoder, std::span<const uint8_t> packed, std::span<uint8_t> out);

// A compression scheme: how to make its decoder and decode a strip with it.
struct TCodec {
    TDecoderMaker Make = nullptr;  // none for plain strips
    TStripDecoding Decode = nullptr;
    int64_t MaxDecodedPerPackedByte = 0;
    uint64_t WorkBytes = 0;              // what one decoder holds
    uint64_t WorkBytesPerFrameByte = 0;  // and for each byte of the largest strip it decodes
};

// Everything the strip loop needs to turn strip bytes into Bitmap rows. A strip of a
// picture stored in separate planes comes once per plane, each piece holding one
// sample of every pixel of the strip's rows; the pieces are put together row by row.
// Tiles are strips of their own width, each placed in its columns.
struct TStripPlan {
    std::vector<uint32_t> Offsets;       // plane p's piece of strip s at p * StripsPerPlane + s
    std::vector<uint32_t> ByteCounts;    // the same
    std::vector<uint32_t> RowsPerStrip;  // never empty
    size_t StripsPerPlane = 0;
    uint32_t TileWidth = 0;   // 0 for strips
    uint32_t TileLength = 0;  // the same
    uint32_t Planes = 1;
    uint64_t BytesPerRow = 0;    // every sample of a row, as the conversion takes it
    uint64_t PieceRowBytes = 0;  // a row of one piece: BytesPerRow unless in planes
    uint32_t Width = 0;          // pixels of a row as stored: the picture's, or the tile's
    uint32_t DestPixelBits = 0;  // the Bitmap's
    uint32_t SamplesPerPixel = 0;
    uint8_t BitsPerSample = 0;
    uint32_t SampleBytes = 0;  // 1 or 2 for 8- and 16-bit samples, else 0
    bool Predictor = false;
    bool SwapSampleWords = false;     // 16-bit samples of a big-endian file
    bool KeepLeadingSamples = false;  // more samples per pixel than the conversion takes
    bool AssociatedAlpha = false;
    TRowConversion Conversion;
    TCodec Codec;
    uint64_t DecoderBytes = 0;  // what one decoder may hold
    std::vector<uint8_t> JPEGTables;
    bool JPEGFromYCbCr = false;
    TCCITTFax::TCoding FaxCoding = TCCITTFax::TCoding::Group4;
    bool FaxLeastSignificantBitFirst = false;

    // Rows are changed in place before they are placed.
    bool RestoresRows() const { return Predictor || SwapSampleWords || KeepLeadingSamples; }
    // Strips are placed from a buffer of their own rather than from the stream's bytes.
    bool NeedsOwnCopy() const { return Codec.Make || RestoresRows() || Planes > 1; }
};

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

// A strip or tile with pixels to fill: where its bytes are, and which rows and columns
// they make.
struct TStrip {
    size_t Index = 0;
    uint32_t FirstRow = 0;
    uint32_t Rows = 0;
    uint32_t FirstColumn = 0;
    uint32_t Columns = 0;
};

// The strips that fill the picture's rows, in order: rows go on from strip to strip,
// and rows beyond the picture's end are never placed. Tiles go row of tiles by row of
// tiles, the last of each row and those of the last row cut to the picture.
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

// The bytes of one plane's piece of a strip.
uint64_t PieceSize(const TStripPlan& plan, const TStrip& strip) { return uint64_t{strip.Rows} * plan.PieceRowBytes; }

size_t PieceIndex(const TStripPlan& plan, const TStrip& strip, uint32_t plane) {
    return plane * plan.StripsPerPlane + strip.Index;
}

// Row r of a strip's place in the Bitmap: the tile's columns of it, or all of it from
// the first column on for strips and the last tile of a row, padding bits included.
std::span<uint8_t> PlaceOfRow(TBitmap& bitmap, const TStripPlan& plan, const TStrip& strip, uint32_t r) {
    const std::span<uint8_t> row = bitmap.Row(static_cast<int>(strip.FirstRow + r));
    const std::span<uint8_t> from = row.subspan(size_t{strip.FirstColumn} * plan.DestPixelBits / 8);
    if (uint64_t{strip.FirstColumn} + strip.Columns >= static_cast<uint64_t>(bitmap.Width())) return from;
    return from.first(size_t{strip.Columns} * plan.DestPixelBits / 8);
}

// Rows from `first` on of a strip's place.
void ZeroStripRows(TBitmap& bitmap, const TStripPlan& plan, const TStrip& strip, uint32_t first) {
    for (uint32_t r = first; r < strip.Rows; ++r) std::ranges::fill(PlaceOfRow(bitmap, plan, strip, r), uint8_t{0});
}

// The most strip bytes the file can supply: what lies in it for plain strips, the
// packed bytes at the decoder's largest expansion for compressed ones.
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

// How many of a piece's bytes to read, from its start: the packed bytes, or the plain
// ones up to the piece's size, cut at the stream's end.
int64_t PieceBytesToRead(TStream& stream, const TStripPlan& plan, const TStrip& strip, size_t piece) {
    const auto available = static_cast<uint64_t>(stream.Remaining());
    const uint64_t wanted =
        plan.Codec.Make ? std::min<uint64_t>(plan.ByteCounts[piece], INT32_MAX) : PieceSize(plan, strip);
    return static_cast<int64_t>(std::min(wanted, available));
}

void UndoRowPredictor(uint8_t* row, uint32_t count, const TStripPlan& plan) {
    if (plan.SampleBytes == 2) return UndoPredictorSamples16(row, count, plan.SamplesPerPixel);
    switch (plan.SamplesPerPixel) {
        case 1:
            return UndoPredictor8(row, count);
        case 3:
            return UndoPredictor24(row, count);
        case 4:
            return UndoPredictor32(row, count);
        default:
            return UndoPredictorSamples8(row, count, plan.SamplesPerPixel);
    }
}

// Undoes in place what the file did to a row's bytes (big-endian words, then the
// predictor, which works on whole samples) and keeps of each pixel the samples the
// conversion takes; gives the row as it then stands.
std::span<const uint8_t> RestoreRow(std::span<uint8_t> row, const TStripPlan& plan) {
    if (plan.SwapSampleWords) ByteSwapWords(row.data(), static_cast<int>(row.size() / 2));
    const uint64_t pixelBytes = uint64_t{plan.SamplesPerPixel} * plan.SampleBytes;
    const uint64_t pixels = pixelBytes == 0 ? 0 : std::min<uint64_t>(plan.Width, row.size() / pixelBytes);
    if (plan.Predictor && pixels > 0) UndoRowPredictor(row.data(), static_cast<uint32_t>(pixels - 1), plan);
    if (!plan.KeepLeadingSamples) return row;
    const size_t keptBytes = size_t{plan.Conversion.SamplesPerPixel} * plan.SampleBytes;
    for (size_t x = 0; x < pixels; ++x)
        std::memmove(row.data() + x * keptBytes, row.data() + x * pixelBytes, keptBytes);
    return row.first(pixels * keptBytes);
}

// One row of strip bytes into its place in a Bitmap row, `columns` pixels, every call
// cut to both rows. What the strip's row does not reach of the place is zeroed: it may
// hold anything.
void PlaceRow(std::span<const uint8_t> source, std::span<uint8_t> dest, const TStripPlan& plan, uint32_t columns) {
    const TRowConversion& conversion = plan.Conversion;
    size_t written = 0;
    if (!conversion.Routine) {
        written = std::min(source.size(), dest.size());
        std::copy_n(source.begin(), written, dest.begin());
    } else if (!conversion.WritesNothing) {
        const uint64_t pixels =
            std::min({uint64_t{columns}, source.size() * 8 / (conversion.SamplesPerPixel * plan.BitsPerSample),
                      dest.size() * 8 / conversion.DestPixelBits});
        conversion.Routine(source.data(), dest.data(), plan.BitsPerSample,
                           static_cast<uint32_t>(pixels * conversion.SamplesPerPixel));
        if (plan.AssociatedAlpha) UnassociateAlpha(dest.data(), static_cast<uint32_t>(pixels));
        written = static_cast<size_t>((pixels * conversion.DestPixelBits + 7) / 8);
    }
    std::fill(dest.begin() + static_cast<ptrdiff_t>(written), dest.end(), uint8_t{0});
}

void ZeroRows(TBitmap& bitmap, uint32_t first, uint32_t end) {
    for (uint32_t row = first; row < end; ++row) std::ranges::fill(bitmap.Row(static_cast<int>(row)), uint8_t{0});
}

// Row r of each plane's piece, sample by sample into one row of whole pixels.
void InterleavePlanes(std::span<const std::vector<uint8_t>> pieces, uint64_t pieceRowBytes, uint32_t r,
                      uint32_t sampleBytes, std::span<uint8_t> row) {
    const size_t planes = pieces.size(), pixelBytes = planes * sampleBytes;
    for (size_t p = 0; p < planes; ++p) {
        const uint8_t* source = pieces[p].data() + r * pieceRowBytes;
        for (size_t at = p * sampleBytes, x = 0; at < row.size(); at += pixelBytes, ++x)
            std::copy_n(source + x * sampleBytes, sampleBytes, row.data() + at);
    }
}

// Places strips into their rows, with a decoder and buffers of its own, so that each
// thread that places strips has one.
class TStripPlacer {
public:
    explicit TStripPlacer(const TStripPlan& plan)
        : plan_(plan), decoder_(plan.Codec.Make ? plan.Codec.Make(plan) : nullptr), pieces_(plan.Planes) {}

    // What one placer holds at most, with `largest` the largest strip's piece.
    static uint64_t BytesHeld(const TStripPlan& plan, uint64_t largest) {
        if (!plan.NeedsOwnCopy()) return 0;
        return largest * plan.Planes + (plan.Planes > 1 ? plan.BytesPerRow : 0) + plan.DecoderBytes;
    }

    // `bytes` holds each plane's piece of the strip from its start, maybe fewer bytes
    // than it needs. Rows they do not reach are zeroed, and the missing end of a row they
    // do reach counts as zero bytes (for plain rows copied or converted as they stand,
    // the pixels it cuts are zeroed).
    void Place(TBitmap& bitmap, const TStrip& strip, std::span<const std::span<const uint8_t>> bytes) {
        const uint64_t pieceSize = PieceSize(plan_, strip), rowBytes = plan_.PieceRowBytes;
        if (!plan_.NeedsOwnCopy()) {
            // Plain rows that need nothing done are placed as they stand.
            const std::span<const uint8_t> plain = bytes[0].first(std::min<size_t>(bytes[0].size(), pieceSize));
            const auto rowsWithData = static_cast<uint32_t>((plain.size() + rowBytes - 1) / rowBytes);
            for (uint32_t r = 0; r < rowsWithData; ++r)
                PlaceRow(plain.subspan(r * rowBytes).first(std::min<size_t>(rowBytes, plain.size() - r * rowBytes)),
                         PlaceOfRow(bitmap, plan_, strip, r), plan_, strip.Columns);
            ZeroStripRows(bitmap, plan_, strip, rowsWithData);
            return;
        }
        uint64_t reached = pieceSize;
        for (uint32_t p = 0; p < plan_.Planes; ++p) reached = std::min(reached, Fill(pieces_[p], bytes[p], pieceSize));
        if (plan_.Planes > 1) row_.resize(plan_.BytesPerRow);
        const auto rowsWithData = static_cast<uint32_t>((reached + rowBytes - 1) / rowBytes);
        for (uint32_t r = 0; r < rowsWithData; ++r) {
            std::span<uint8_t> row = row_;
            if (plan_.Planes > 1)
                InterleavePlanes(pieces_, rowBytes, r, plan_.SampleBytes, row);
            else
                row = std::span(pieces_[0]).subspan(r * rowBytes, rowBytes);
            const std::span<const uint8_t> restored = plan_.RestoresRows() ? RestoreRow(row, plan_) : row;
            PlaceRow(restored, PlaceOfRow(bitmap, plan_, strip, r), plan_, strip.Columns);
        }
        ZeroStripRows(bitmap, plan_, strip, rowsWithData);
    }

private:
    // A piece decoded or copied into `buffer`, zeros after what it reached; tells how
    // far that is.
    size_t Fill(std::vector<uint8_t>& buffer, std::span<const uint8_t> bytes, uint64_t size) {
        // Cleared after decoding, and only where the strip did not reach: clearing the
        // whole buffer first took a fifth of a PackBits load.
        buffer.resize(size);
        size_t reached = 0;
        if (decoder_) {
            reached = plan_.Codec.Decode(*decoder_, bytes, buffer);
        } else {
            reached = std::min(bytes.size(), buffer.size());
            std::copy_n(bytes.begin(), reached, buffer.begin());
        }
        std::fill(buffer.begin() + static_cast<ptrdiff_t>(reached), buffer.end(), 0);
        return reached;
    }

    const TStripPlan& plan_;
    std::unique_ptr<TDecoder> decoder_;
    std::vector<std::vector<uint8_t>> pieces_;
    std::vector<uint8_t> row_;
};

// The pieces of every strip, in order, when the stream holds them in memory and lends
// them; none otherwise.
std::vector<std::span<const uint8_t>> LendPieces(TStream& stream, int64_t basePosition, const TStripPlan& plan,
                                                 std::span<const TStrip> strips) {
    std::vector<std::span<const uint8_t>> lent;
    for (const TStrip& strip : strips) {
        for (uint32_t plane = 0; plane < plan.Planes; ++plane) {
            const size_t piece = PieceIndex(plan, strip, plane);
            stream.SetPosition(basePosition + plan.Offsets[piece]);
            const int64_t count = PieceBytesToRead(stream, plan, strip, piece);
            const uint8_t* bytes = stream.ReadInPlace(count);
            if (!bytes) return {};
            lent.emplace_back(bytes, static_cast<size_t>(count));
        }
    }
    return lent;
}

uint64_t LargestPiece(const TStripPlan& plan, std::span<const TStrip> strips) {
    uint64_t largest = 0;
    for (const TStrip& strip : strips) largest = std::max(largest, PieceSize(plan, strip));
    return largest;
}

// Lent strips are placed on several cores, each with a strip's worth of buffers: so
// strips of more than a sixteenth of the picture stay on one, as do strips whose
// buffers for every core would not fit the budget. Tells whether they are shared, and
// takes what they hold from the budget.
bool ShareLentStrips(const TStripPlan& plan, std::span<const TStrip> strips, TMemoryBudget& budget) {
    uint64_t total = 0;
    for (const TStrip& strip : strips) total += PieceSize(plan, strip);
    const uint64_t largest = LargestPiece(plan, strips), held = TStripPlacer::BytesHeld(plan, largest);
    const uint64_t cores = ParallelThreads();
    const bool shared = largest * 16 <= total && budget.Fits(held * cores);
    budget.Take(shared ? held * cores : held);
    return shared;
}

void PlaceLentStrips(TBitmap& bitmap, const TStripPlan& plan, std::span<const TStrip> strips,
                     std::span<const std::span<const uint8_t>> lent, bool shared) {
    const auto placeStrips = [&](size_t first, size_t end) {
        TStripPlacer placer(plan);
        for (size_t s = first; s < end; ++s)
            placer.Place(bitmap, strips[s], lent.subspan(s * plan.Planes, plan.Planes));
    };
    if (shared)
        ForPartsInParallel(strips.size(), LargestPiece(plan, strips) * plan.Planes, placeStrips);
    else
        placeStrips(0, strips.size());
}

// The bytes read for one piece at most, when they are not lent.
uint64_t LargestRead(TStream& stream, const TStripPlan& plan, std::span<const TStrip> strips) {
    if (!plan.Codec.Make) return LargestPiece(plan, strips);
    uint32_t largest = 0;
    for (const TStrip& strip : strips)
        for (uint32_t plane = 0; plane < plan.Planes; ++plane)
            largest = std::max(largest, plan.ByteCounts[PieceIndex(plan, strip, plane)]);
    return std::min<uint64_t>({largest, INT32_MAX, static_cast<uint64_t>(stream.Size())});
}

// Strips read from the stream one piece after the other, on this thread.
void ReadAndPlaceStrips(TBitmap& bitmap, TStream& stream, int64_t basePosition, const TStripPlan& plan,
                        std::span<const TStrip> strips) {
    TStripPlacer placer(plan);
    std::vector<std::vector<uint8_t>> bytes(plan.Planes);
    std::vector<std::span<const uint8_t>> read(plan.Planes);
    for (const TStrip& strip : strips) {
        for (uint32_t plane = 0; plane < plan.Planes; ++plane) {
            const size_t piece = PieceIndex(plan, strip, plane);
            stream.SetPosition(basePosition + plan.Offsets[piece]);
            bytes[plane].resize(static_cast<size_t>(PieceBytesToRead(stream, plan, strip, piece)));
            const int64_t count = stream.Read(bytes[plane].data(), static_cast<int64_t>(bytes[plane].size()));
            read[plane] = std::span(bytes[plane]).first(static_cast<size_t>(count));
        }
        placer.Place(bitmap, strip, read);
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
    const auto compression = static_cast<uint16_t>(GetTagValue(ttCompression, 0));
    const uint32_t stripCount = GetTagCount(ttStripOffsets, 1);
    const uint32_t stripOffset = GetTagValue(ttStripOffsets, 0);
    const uint32_t stripByteCount = GetTagValue(ttStripByteCounts, 0);
    const auto samplesPerPixel = static_cast<uint8_t>(GetTagValue(ttSamplesPerPixel, 1));
    std::vector<uint32_t> bitsPerSample = GetTagValues(Stream, ttBitsPerSample, 1);
    if (bitsPerSample.empty()) bitsPerSample = {1};
    const uint32_t bits = bitsPerSample[0];
    const uint32_t extraCount = GetTagCount(ttExtraSamples, 0);
    const std::vector<uint32_t> extraKinds = GetTagValues(Stream, ttExtraSamples, 1);
    const uint32_t width = GetTagValue(ttImageWidth, 0);
    const uint32_t height = GetTagValue(ttImageLength, 0);
    const bool separatePlanes = GetTagValue(ttPlanarConfiguration, 1) == SeparatePlanes && samplesPerPixel > 1;
    size_t found = 0;
    const bool tiled = FindTag(ttTileWidth, found) || FindTag(ttTileLength, found) || FindTag(ttTileOffsets, found);

    // Pixels wider than a byte can count, and planes of samples smaller than a byte,
    // cannot be placed.
    const uint64_t bitsPerPixel = uint64_t{bits} * samplesPerPixel;
    if (bitsPerPixel == 0 || bitsPerPixel > UINT8_MAX) throw Exception(InvalidFile);
    if (separatePlanes && bits != 8 && bits != 16) throw Exception(InvalidFile);
    // Without any strip offset there is no picture data to place.
    if (!tiled && stripCount == 0) throw Exception(InvalidFile);

    TStripPlan plan;
    plan.Planes = separatePlanes ? samplesPerPixel : 1;
    plan.StripsPerPlane = stripCount / plan.Planes;
    if (!tiled && plan.StripsPerPlane == 0) throw Exception(InvalidFile);
    TMemoryBudget budget(width, height);
    // Offsets, byte counts and rows per strip, and the strips' places later.
    constexpr uint64_t BytesPerStrip = 64;
    // The first `used` values of each plane's part of a table of `total`, `perPlane` a plane.
    const auto table = [&](uint16_t tag, uint32_t total, uint64_t perPlane, uint32_t used) {
        size_t index = 0;
        TIFDEntry entry{tag, ftLong, 0, 0, {}};
        if (FindTag(tag, index)) entry = Entries[index];
        if (TypeSize(entry.DataType) == 0) entry.DataType = ftLong;
        std::vector<uint32_t> values;
        for (uint32_t plane = 0; plane < plan.Planes; ++plane) {
            const std::vector<uint32_t> part =
                ReadEntryValues(Stream, entry, total, static_cast<uint32_t>(plane * perPlane), used, true);
            values.insert(values.end(), part.begin(), part.end());
        }
        return values;
    };
    if (!tiled && stripCount == 1) {
        plan.Offsets = {stripOffset};
        plan.ByteCounts = {stripByteCount};
    } else if (!tiled) {
        // Every strip places a row at least: strips past the picture's height are not read.
        const auto used = static_cast<uint32_t>(std::min<uint64_t>(plan.StripsPerPlane, height));
        budget.Take(uint64_t{used} * plan.Planes * BytesPerStrip);
        plan.Offsets = table(ttStripOffsets, stripCount, plan.StripsPerPlane, used);
        plan.ByteCounts = table(ttStripByteCounts, stripCount, plan.StripsPerPlane, used);
        plan.StripsPerPlane = used;
        plan.RowsPerStrip = GetTagValues(Stream, ttRowsPerStrip, used);
    }

    // JPEG turns YCbCr into RGB when the three samples come together.
    const bool jpegFromYCbCr =
        compression == JPEGCompression && photometric == phYCbCr && samplesPerPixel == 3 && !separatePlanes;
    const TPixelLayout layout = ChooseLayout(int64_t{samplesPerPixel} - extraCount,
                                             jpegFromYCbCr ? uint8_t{phRGB} : photometric, bits, extraCount);
    if (layout.Format != TPixelFormat::pfNotSet) SetPixelFormat(layout.Format);
    // A palette index is one sample, whatever extra samples stand beside it.
    if (layout.HasPalette) {
        if (photometric == phPalette) ReadColorMap(Stream, static_cast<int>(bits));
        BuildPalette(static_cast<int>(bits), photometric);
    }

    if (width == 0 || height == 0) throw Exception(InvalidFile);
    if (width > MaxBitmapDimension || height > MaxBitmapDimension)
        throw EOutOfResources(Format("Picture too large: %u x %u pixels", width, height));
    const TPixelFormat format = PixelFormat() == TPixelFormat::pfNotSet ? TPixelFormat::pfDevice : PixelFormat();
    plan.DestPixelBits = static_cast<uint32_t>(::BitsPerPixel(format));
    if (tiled) {
        plan.TileWidth = GetTagValue(ttTileWidth, 0);
        plan.TileLength = GetTagValue(ttTileLength, 0);
        if (plan.TileWidth == 0 || plan.TileLength == 0) throw Exception(InvalidFile);
        if (plan.TileWidth > MaxBitmapDimension || plan.TileLength > MaxBitmapDimension) throw Exception(InvalidFile);
        // Each tile's columns start on a byte of the Bitmap's row.
        if (uint64_t{plan.TileWidth} * plan.DestPixelBits % 8 != 0) throw Exception(InvalidFile);
    }

    plan.Width = tiled ? plan.TileWidth : width;
    plan.BytesPerRow = (uint64_t{plan.Width} * bitsPerPixel + 7) / 8;
    plan.PieceRowBytes = plan.BytesPerRow / plan.Planes;
    if (tiled)
        plan.RowsPerStrip = {plan.TileLength};
    else if (plan.StripsPerPlane == 1)
        plan.RowsPerStrip = {height};
    else if (plan.RowsPerStrip.empty())
        // Without the field, the strips are taken to share the rows evenly.
        plan.RowsPerStrip = {static_cast<uint32_t>((uint64_t{height} + plan.StripsPerPlane - 1) / plan.StripsPerPlane)};
    plan.SamplesPerPixel = samplesPerPixel;
    plan.BitsPerSample = static_cast<uint8_t>(bits);
    plan.SampleBytes = bits == 8 ? 1 : bits == 16 ? 2 : 0;
    plan.Conversion = layout.Conversion;
    plan.SwapSampleWords = BigEndian() && plan.SampleBytes == 2;
    plan.KeepLeadingSamples = plan.SampleBytes != 0 && layout.Conversion.SamplesPerPixel != 0 &&
                              samplesPerPixel > layout.Conversion.SamplesPerPixel;
    // Colours stored multiplied by the alpha are divided by it again; inks are left as they are.
    plan.AssociatedAlpha = layout.Format == TPixelFormat::pf32bit && photometric != phSeparated &&
                           !extraKinds.empty() && extraKinds[0] == AssociatedAlpha;
    // The predictor works on whole 8- and 16-bit samples, and JPEG has none.
    plan.Predictor = GetTagValue(ttPredictor, 0) == HorizontalDifferencing && plan.SampleBytes != 0 &&
                     compression != JPEGCompression;

    switch (compression) {
        case NoCompression:
            break;
        case ModifiedHuffmanCompression:
        case Group3FaxCompression:
        case Group4FaxCompression: {
            const uint32_t options = GetTagValue(compression == Group4FaxCompression ? ttT6Options : ttT4Options, 0);
            if (bitsPerPixel != 1 || (compression != ModifiedHuffmanCompression && (options & UncompressedFax)))
                throw Exception(UnknownCompression);
            plan.FaxCoding = compression == ModifiedHuffmanCompression ? TCCITTFax::TCoding::ModifiedHuffman
                             : compression == Group4FaxCompression     ? TCCITTFax::TCoding::Group4
                             : options & TwoDimensionalFax             ? TCCITTFax::TCoding::Group3TwoD
                                                                       : TCCITTFax::TCoding::Group3OneD;
            plan.FaxLeastSignificantBitFirst = GetTagValue(ttFillOrder, 1) == LeastSignificantBitFirst;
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
            if (bits != 8) throw Exception(InvalidFile);
            plan.Codec = JPEGCodec;
            plan.JPEGTables = ReadFieldBytes(Stream, ttJPEGTables);
            budget.Take(plan.JPEGTables.size());
            plan.JPEGFromYCbCr = jpegFromYCbCr;
            break;
        default:
            throw Exception(UnknownCompression);
    }

    if (tiled) {
        const uint64_t tiles = uint64_t{(width - 1) / plan.TileWidth + 1} * ((height - 1) / plan.TileLength + 1);
        budget.Take(tiles * plan.Planes * BytesPerStrip);
        // Every tile of every plane has its place in both tables.
        const uint32_t offsetCount = GetTagCount(ttTileOffsets, 0), byteCountCount = GetTagCount(ttTileByteCounts, 0);
        if (std::min(offsetCount, byteCountCount) < tiles * plan.Planes) throw Exception(InvalidFile);
        plan.Offsets = table(ttTileOffsets, offsetCount, tiles, static_cast<uint32_t>(tiles));
        plan.ByteCounts = table(ttTileByteCounts, byteCountCount, tiles, static_cast<uint32_t>(tiles));
        plan.StripsPerPlane = tiles;
    }

    // A header that claims more picture than the file's strips could ever fill fails
    // before the picture's memory is taken, and so does a picture whose strip buffers
    // would not fit beside it.
    const std::vector<TStrip> strips = StripsToPlace(plan, width, height);
    if (!StripsCanFill(Stream, BasePosition, plan, strips)) throw Exception(InvalidFile);
    budget.TakePicture(format);
    // A JPEG frame may run on to the end of its last row of blocks, 16 rows at most.
    const uint64_t frameBytes =
        std::max(LargestPiece(plan, strips), uint64_t{plan.TileLength} * plan.PieceRowBytes) + 16 * plan.PieceRowBytes;
    plan.DecoderBytes = plan.Codec.WorkBytes + plan.Codec.WorkBytesPerFrameByte * frameBytes;
    const std::vector<std::span<const uint8_t>> lent = LendPieces(Stream, BasePosition, plan, strips);
    const bool shared = !lent.empty() && ShareLentStrips(plan, strips, budget);
    if (lent.empty())
        budget.Take(TStripPlacer::BytesHeld(plan, LargestPiece(plan, strips)) +
                    plan.Planes * LargestRead(Stream, plan, strips));
    SetSizeForOverwrite(static_cast<int>(width), static_cast<int>(height));
    try {
        if (lent.empty())
            ReadAndPlaceStrips(*this, Stream, BasePosition, plan, strips);
        else
            PlaceLentStrips(*this, plan, strips, lent, shared);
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

std::vector<uint32_t> TTIFFGraphic::GetTagValues(TStream& Stream, uint16_t Tag, uint32_t MaxCount) {
    size_t index = 0;
    if (!FindTag(Tag, index)) return {};
    const TIFDEntry& entry = Entries[index];
    if (entry.Count == 1) return {entry.Value};
    // Values of other types are no integers to hand out.
    if (TypeSize(entry.DataType) == 0) return {};
    return ReadEntryValues(Stream, entry, entry.Count, 0, std::min(entry.Count, MaxCount), false);
}

std::vector<uint8_t> TTIFFGraphic::ReadFieldBytes(TStream& Stream, uint16_t Tag) {
    size_t index = 0;
    if (!FindTag(Tag, index)) return {};
    const TIFDEntry& entry = Entries[index];
    // Bytes that fit in the entry's 4 bytes stand there instead of at an offset.
    if (entry.Count <= entry.Stored.size()) return {entry.Stored.begin(), entry.Stored.begin() + entry.Count};
    Stream.SetPosition(BasePosition + FileOrder32(entry.Stored.data()));
    std::vector<uint8_t> bytes(static_cast<size_t>(std::clamp<int64_t>(Stream.Remaining(), 0, entry.Count)));
    bytes.resize(static_cast<size_t>(Stream.Read(bytes.data(), static_cast<int64_t>(bytes.size()))));
    return bytes;
}

std::vector<uint32_t> TTIFFGraphic::ReadEntryValues(TStream& Stream, const TIFDEntry& Entry, uint32_t Total,
                                                    uint32_t First, uint32_t Count, bool Exact) {
    const int size = TypeSize(Entry.DataType);
    uint64_t length = uint64_t{Count} * size;
    std::vector<uint8_t> bytes;
    // Values that fit in the entry's 4 bytes stand there instead of at an offset.
    if (uint64_t{Total} * size <= Entry.Stored.size()) {
        const auto from = Entry.Stored.begin() + static_cast<ptrdiff_t>(First) * size;
        bytes.assign(from, from + static_cast<ptrdiff_t>(length));
    } else {
        Stream.SetPosition(BasePosition + Entry.Value + int64_t{First} * size);
        const auto remaining = static_cast<uint64_t>(std::max<int64_t>(0, Stream.Remaining()));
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
    const int entries =
        BitsPerPixel == 1 || BitsPerPixel == 2 || BitsPerPixel == 4 ? 1 << BitsPerPixel : MaxPaletteEntries;
    // Grey levels spread evenly from black to white.
    const int greyStep = UINT8_MAX / (entries - 1);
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
