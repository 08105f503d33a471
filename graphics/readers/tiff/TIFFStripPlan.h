#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "CCITTFax.h"
#include "Graphics.h"
#include "PixelCodecs.h"
#include "RowConversions.h"
#include "TIFFJPEG.h"
#include "TIFFDirectory.h"
#include "WideSamples.h"
#include "YCbCrToRGB.h"

// The strip and tile plan of a TIFF image: where each strip's bytes are, how they
// decode, and how their rows become the Bitmap's rows.

// A conversion routine with what it takes and gives per pixel, so that each call can be
// cut to the strip's row and the Bitmap's row whatever the file's layout.
struct TRowConversion {
    ConversionRoutine Routine = nullptr;  // none: the bytes are copied
    uint32_t SamplesPerPixel = 0;         // samples it takes per pixel; 0: all there are
    uint32_t DestPixelBits = 8;
    // For a routine that only puts samples in another order, keeping the high byte of
    // 16-bit ones: the sample each byte of a Bitmap pixel takes.
    std::span<const uint8_t> SampleOfByte{};
};

struct TPixelLayout {
    TPixelFormat Format = TPixelFormat::pfNotSet;
    TRowConversion Conversion;
    bool HasPalette = false;
};

// How the image's samples are stored where the row conversions do not take them as
// they stand; "Invalid TIFF file." for samples the reader cannot place.
TWideSamples WideSamplesOf(const TTIFFFields& fields);
// The Bitmap's pixels for the image's samples, or "Invalid TIFF file.".
TPixelLayout ChooseLayout(const TTIFFFields& fields);
// For CMYK that ChooseLayout turns into light: the ink kept as it is stored, 32 bits of
// cyan, magenta, yellow and black (ProfiledInk.h); for other samples, no layout (pfNotSet).
TPixelLayout InkLayout(const TTIFFFields& fields);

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

// One byte of each sample of a plane.
struct TPlaneByte {
    uint32_t Plane = 0;
    uint32_t Byte = 0;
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
    uint32_t RowsPerGroup = 1;   // rows stored together, PieceRowBytes for them all
    uint32_t Width = 0;          // pixels of a row as stored: the picture's, or the tile's
    uint32_t DestPixelBits = 0;  // the Bitmap's
    uint32_t SamplesPerPixel = 0;
    uint8_t BitsPerSample = 0;  // of the samples as the conversion takes them
    uint32_t SampleBytes = 0;   // 1 or 2 for 8- and 16-bit samples, else 0
    TWideSamples WideSamples = TWideSamples::None;  // stored wider, made bytes first
    bool BigEndian = false;
    bool Predictor = false;
    bool SwapSampleWords = false;     // 16-bit samples of a big-endian file
    bool KeepLeadingSamples = false;  // more samples per pixel than the conversion takes
    bool AssociatedAlpha = false;   // divided out of the Bitmap's 8-bit colours
    bool AssociatedAlpha16 = false;  // divided out of 16-bit samples, before they are reduced
    TRowConversion Conversion;
    // In separate planes: the bytes a row's pixels are made of, plane by plane. They are
    // the Bitmap's pixels themselves where the conversion only reorders samples and no
    // predictor is to be undone; else every byte of every sample, in the file's order,
    // which the row's restoring and conversion then take as an interleaved row.
    std::vector<TPlaneByte> PlaneBytes;
    bool PlanesArePixels = false;
    TCodec Codec;
    uint64_t DecoderBytes = 0;  // what one decoder may hold
    std::vector<uint8_t> JPEGTables;
    std::shared_ptr<TJPEGScanWork> JPEGScanWork;  // what the strips' scans may go over together
    bool JPEGFromYCbCr = false;
    TCCITTFax::TCoding FaxCoding = TCCITTFax::TCoding::Group4;
    bool FaxLeastSignificantBitFirst = false;
    // Pixels smaller than a byte start in its low bits (FillOrder 2): every packed byte
    // is reversed before it is decoded, as the file's writer reversed it after coding.
    bool ReverseBits = false;
    // YCbCr without JPEG: rows of data units made RGB with the file's coding.
    bool FromYCbCr = false;
    TYCbCrCoding YCbCr;

    // Rows are changed in place before they are placed.
    bool RestoresRows() const {
        return FromYCbCr || WideSamples != TWideSamples::None || Predictor || SwapSampleWords || KeepLeadingSamples ||
               AssociatedAlpha16;
    }
};

// The planes, and where the strips' pieces are: the checks of the sample layout and the
// strip tables, which take their memory from the budget. Raises "Invalid TIFF file." for
// a layout that cannot be placed, and the stream read error for tables the file cuts short.
TStripPlan PlanStrips(const TTIFFDirectory& directory, TMemoryBudget& budget);

// The rest of the plan, for the layout and the Bitmap's pixel format: the rows' geometry and their
// conversion, the compression, and the tiles' tables. Raises "Invalid TIFF file." and
// "TIFF: Unknown compression scheme" for what the reader cannot decode.
void PlanRows(TStripPlan& plan, const TTIFFDirectory& directory, const TPixelLayout& layout, TPixelFormat format,
              TMemoryBudget& budget);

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
std::vector<TStrip> StripsToPlace(const TStripPlan& plan, uint32_t width, uint32_t height);

// Whether the file can supply every strip's bytes: what lies in it for plain strips,
// the packed bytes at the decoder's largest expansion for compressed ones.
bool StripsCanFill(TStream& stream, int64_t basePosition, const TStripPlan& plan, std::span<const TStrip> strips);

// The bytes of one plane's piece of a strip, and where the piece stands in the tables.
inline uint64_t PieceSize(const TStripPlan& plan, const TStrip& strip) {
    return (uint64_t{strip.Rows} + plan.RowsPerGroup - 1) / plan.RowsPerGroup * plan.PieceRowBytes;
}
inline size_t PieceIndex(const TStripPlan& plan, const TStrip& strip, uint32_t plane) {
    return plane * plan.StripsPerPlane + strip.Index;
}
uint64_t LargestPiece(const TStripPlan& plan, std::span<const TStrip> strips);
