#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "Classes.h"

// The header and first directory of a TIFF file, and the fields of it the reader uses.

constexpr const char* InvalidTIFFFile = "Invalid TIFF file.";

enum TTIFFTag : uint16_t {
    ttImageWidth = 256,
    ttImageLength = 257,
    ttBitsPerSample = 258,
    ttCompression = 259,
    ttPhotometricInterpretation = 262,
    ttFillOrder = 266,
    ttStripOffsets = 273,
    ttOrientation = 274,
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
    ttSampleFormat = 339,
    ttJPEGTables = 347,
    ttYCbCrCoefficients = 529,
    ttYCbCrSubSampling = 530,
    ttReferenceBlackWhite = 532,
    ttICCProfile = 34675,
};

enum TFieldType : uint16_t {
    ftByte = 1,
    ftShort = 3,
    ftLong = 4,
    ftRational = 5,
    ftSShort = 8,
    ftSLong = 9,
    ftLong8 = 16,  // BigTIFF's
    ftSLong8 = 17,
    ftIFD8 = 18,
};

enum TPhotometric : uint8_t {
    phWhiteIsZero = 0,
    phBlackIsZero = 1,
    phRGB = 2,
    phPalette = 3,
    phSeparated = 5,
    phYCbCr = 6,
    phCIELab = 8,
};

// One directory entry, in machine order. BigTIFF's 64-bit counts, values and offsets are
// kept to 32 bits: past 4 GiB no stream of a picture the reader takes can reach.
struct TIFDEntry {
    uint16_t Tag = 0;
    uint16_t DataType = 0;
    uint32_t Count = 0;
    uint32_t Value = 0;
    uint32_t Offset = 0;  // where values that do not stand in the entry are
    // The value field as stored, for arrays short enough to stand in it: 4 bytes, 8 in BigTIFF.
    std::array<uint8_t, 8> Stored{};
    uint8_t StoredBytes = 4;
};

// The fields the reader takes from the directory, read up front, each with the value
// a file that leaves it out stands for (the table in TIFFDirectory.cpp). A single value
// is the entry's value field; the tables of many values are read when the strips are
// planned.
struct TTIFFFields {
    uint32_t ImageWidth = 0;
    uint32_t ImageLength = 0;
    uint32_t BitsPerSample = 1;    // of the first sample
    uint32_t Compression = 1;      // 16 bits of it
    uint32_t Photometric = 0;      // its low byte
    uint32_t SamplesPerPixel = 1;  // its low byte
    uint32_t PlanarConfiguration = 1;
    uint32_t ExtraSampleCount = 0;
    uint32_t FirstExtraSample = 0;  // the kind of the first, 0 (unspecified) without one
    uint32_t StripCount = 1;        // values of StripOffsets
    uint32_t StripOffset = 0;       // of a single strip
    uint32_t StripByteCount = 0;    // the same
    bool Tiled = false;             // any of TileWidth, TileLength and TileOffsets is there
    uint32_t TileWidth = 0;
    uint32_t TileLength = 0;
    uint32_t TileOffsetCount = 0;
    uint32_t TileByteCountCount = 0;
    uint32_t Predictor = 0;
    uint32_t FillOrder = 1;
    uint32_t T4Options = 0;
    uint32_t T6Options = 0;
    uint32_t ColorMapOffset = 0;
    uint32_t SampleFormat = 1;  // of the first sample
    uint32_t Orientation = 1;
};

// Reads where the stream stands, which every offset of the file counts from, and from
// there on as the reader asks. Values of the file's byte order come in machine order.
class TTIFFDirectory {
public:
    // Raises "Invalid TIFF file." for a header of another kind, and the stream read error
    // for a header or directory cut short.
    explicit TTIFFDirectory(TStream& stream);

    const TTIFFFields& Fields() const { return fields_; }
    bool BigEndian() const;
    int64_t BasePosition() const { return basePosition_; }

    // Values [first, first + count) of a table of `total`, inline or at its offset, or the
    // stream read error. A table the directory lacks stands at offset 0, and entries of a
    // type that holds no integers are read as LONG.
    std::vector<uint32_t> TableValues(uint16_t tag, uint32_t total, uint32_t first, uint32_t count) const;
    // At most MaxCount values of a field, as many as the stream holds: no more than the
    // caller can use are read.
    std::vector<uint32_t> Values(uint16_t tag, uint32_t maxCount) const;
    // The bytes of a field of byte-sized values (BYTE, UNDEFINED) as the file holds them,
    // as many as the stream has.
    std::vector<uint8_t> FieldBytes(uint16_t tag) const;
    // The values of a RATIONAL field, `count` of them, or none when the field is not
    // there, holds fewer, or the stream ends first.
    std::vector<float> Rationals(uint16_t tag, uint32_t count) const;
    // The colour map's three tables of 2^BitsPerPixel values (BitsPerPixel at most 8),
    // one after the other, zeros after them; the stream read error when the file ends first.
    std::array<uint16_t, 768> ReadColorMap(int bitsPerPixel) const;

private:
    uint16_t FileOrder16(const uint8_t* p) const;
    uint32_t FileOrder32(const uint8_t* p) const;
    // A 64-bit value, kept to 32 bits (UINT32_MAX for larger ones).
    uint32_t FileOrder64(const uint8_t* p) const;
    void ReadBigEntries(int64_t directoryOffset);
    void SwapEntries();
    bool FindTag(uint16_t tag, size_t& index) const;
    uint32_t TagValue(uint16_t tag, uint32_t defaultValue) const;
    uint32_t TagCount(uint16_t tag, uint32_t defaultValue) const;
    // Count values from value First on of an entry's table of Total values, inline or at
    // its offset; exactly Count values or a stream read error when Exact, else as many
    // as the stream holds.
    std::vector<uint32_t> ReadEntryValues(const TIFDEntry& entry, uint32_t total, uint32_t first, uint32_t count,
                                          bool exact) const;
    TTIFFFields ReadFields() const;

    TStream& stream_;
    int64_t basePosition_ = 0;
    uint16_t byteOrder_ = 0;
    std::vector<TIFDEntry> entries_;
    TTIFFFields fields_;
};
