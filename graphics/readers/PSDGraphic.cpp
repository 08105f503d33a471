#include "PSDGraphic.h"

#include <algorithm>
#include <numeric>
#include <vector>

#include "ByteOrder.h"
#include "Exception.h"
#include "PictureFormats.h"
#include "PixelCodecs.h"

namespace {

constexpr const char* NotPSD = "Not a valid psd file.";
constexpr const char* EmptyImage = "Photoshop: image has no rows, columns or channels.";
constexpr const char* TooFewChannels = "Photoshop: too few channels for the colour mode.";
constexpr const char* ColourTableTooLarge = "Photoshop: colour table larger than 768 bytes.";
constexpr const char* UnsupportedDepth = "Photoshop: unsupported bits per sample for the colour mode.";
constexpr const char* ReadError = "Stream read error";

constexpr uint8_t Signature[] = {'8', 'B', 'P', 'S'};
constexpr int PaletteEntriesPerComponent = 256;
constexpr uint8_t LabNeutral = 128;

struct TPSDHeader {
    uint16_t Channels = 0;
    uint32_t Height = 0;
    uint32_t Width = 0;
    uint16_t Depth = 0;
    uint16_t Mode = 0;
};

bool IsSinglePlane(uint16_t mode) {
    return mode == psdBitmap || mode == psdGreyscale || mode == psdIndexed || mode == psdDuotone;
}
bool IsColour(uint16_t mode) { return mode == psdRGB || mode == psdCMYK || mode == psdLab; }

// The planes a colour mode is built from; the single-plane modes use the first.
int PlanesUsed(uint16_t mode) {
    if (mode == psdCMYK) return 4;
    return IsColour(mode) ? 3 : 1;
}

bool DepthFitsMode(uint16_t mode, uint16_t depth) {
    if (mode == psdBitmap) return depth == 1;
    if (IsSinglePlane(mode)) return depth == 8;
    return depth == 8 || depth == 16;
}

TPixelFormat PixelFormatFor(uint16_t mode) {
    if (mode == psdBitmap) return TPixelFormat::pf1bit;
    return IsSinglePlane(mode) ? TPixelFormat::pf8bit : TPixelFormat::pf24bit;
}

TPSDHeader ReadHeader(TStream& stream) {
    std::array<uint8_t, PSDHeaderSize> bytes{};
    stream.ReadBuffer(bytes.data(), PSDHeaderSize);
    if (!std::equal(std::begin(Signature), std::end(Signature), bytes.begin())) throw Exception(NotPSD);
    SpanReader reader(bytes);
    reader.Skip(sizeof Signature + 2 + 6);  // version, reserved
    TPSDHeader header;
    header.Channels = reader.BE16();
    header.Height = reader.BE32();
    header.Width = reader.BE32();
    header.Depth = reader.BE16();
    header.Mode = reader.BE16();
    return header;
}

// Refuses what no buffer of this reader could hold or convert.
void CheckHeader(const TPSDHeader& header) {
    if (header.Width == 0 || header.Height == 0 || header.Channels == 0) throw Exception(EmptyImage);
    if (header.Width > MaxBitmapDimension || header.Height > MaxBitmapDimension)
        throw EOutOfResources(Format("Picture too large: %u x %u pixels", header.Width, header.Height));
    if (!IsSinglePlane(header.Mode) && !IsColour(header.Mode)) return;
    if (header.Channels < PlanesUsed(header.Mode)) throw Exception(TooFewChannels);
    if (!DepthFitsMode(header.Mode, header.Depth)) throw Exception(UnsupportedDepth);
}

uint32_t ReadLength(TStream& stream) {
    uint8_t bytes[4];
    stream.ReadBuffer(bytes, sizeof bytes);
    return LoadBE32(bytes);
}

// Fails as the read itself would, but before anything is sized from a count the
// stream cannot back.
void RequireBytes(TStream& stream, uint64_t count) {
    if (count > static_cast<uint64_t>(stream.Remaining())) throw EReadError(ReadError);
}

std::vector<uint8_t> ReadBytes(TStream& stream, uint64_t count) {
    RequireBytes(stream, count);
    if (count > static_cast<uint64_t>(MaxBitmapBytes)) throw EOutOfResources("Photoshop: image data too large.");
    std::vector<uint8_t> bytes(static_cast<size_t>(count));
    stream.ReadBuffer(bytes.data(), static_cast<int64_t>(count));
    return bytes;
}

uint64_t SumOfCounts(const std::vector<uint16_t>& counts, size_t rows) {
    return std::accumulate(counts.begin(), counts.begin() + static_cast<ptrdiff_t>(rows), uint64_t{0});
}

}  // namespace

void TPSDGraphic::LoadFromStream(TStream& Stream) {
    const TPSDHeader header = ReadHeader(Stream);
    CheckHeader(header);
    const uint16_t mode = header.Mode;
    const bool singlePlane = IsSinglePlane(mode), colour = IsColour(mode);
    if (singlePlane || colour) SetPixelFormat(PixelFormatFor(mode));

    const uint32_t colourDataLength = ReadLength(Stream);
    if (mode == psdIndexed) {
        if (colourDataLength > PSDColourTableSize) throw Exception(ColourTableTooLarge);
        Stream.ReadBuffer(PaletteData.data(), colourDataLength);
    } else {
        Stream.Seek(colourDataLength, TSeekOrigin::soCurrent);
    }
    if (singlePlane) MakePalette(static_cast<uint8_t>(header.Depth), mode);

    for (int section = 0; section < 2; ++section)  // image resources, then layers and masks
        Stream.Seek(ReadLength(Stream), TSeekOrigin::soCurrent);

    uint8_t compressionBytes[2];
    Stream.ReadBuffer(compressionBytes, sizeof compressionBytes);
    const bool runLength = LoadBE16(compressionBytes) == psdRunLength;
    std::vector<uint16_t> counts;
    if (runLength) {
        const uint64_t rows = uint64_t{header.Channels} * header.Height;
        RequireBytes(Stream, 2 * rows);
        counts.resize(static_cast<size_t>(rows));
        Stream.ReadBuffer(counts.data(), static_cast<int64_t>(2 * rows));
        ByteSwapWords(counts.data(), static_cast<int>(rows));
    }

    const int width = static_cast<int>(header.Width), height = static_cast<int>(header.Height);
    if (!singlePlane && !colour) {
        // Modes without a reading here keep their pixel format and get the
        // picture's size only.
        SetSize(width, height);
        return;
    }

    TPackbitsRLE decoder;
    if (singlePlane) {
        const size_t rowBytes = mode == psdBitmap ? (size_t{header.Width} + 7) / 8 : header.Width;
        if (runLength) {
            const std::vector<uint8_t> packed = ReadBytes(Stream, SumOfCounts(counts, header.Height));
            SetSize(width, height);
            const uint8_t* place = packed.data();
            for (int y = 0; y < height; ++y) {
                const uint8_t* source = place;
                decoder.Decode(source, Row(y).data(), counts[y], static_cast<int32_t>(rowBytes));
                place += counts[y];
            }
        } else {
            RequireBytes(Stream, uint64_t{rowBytes} * header.Height);
            SetSize(width, height);
            for (int y = 0; y < height; ++y) Stream.ReadBuffer(Row(y).data(), static_cast<int64_t>(rowBytes));
        }
        return;
    }

    // Every stored plane is read, alpha and spot planes too, though only the first
    // three or four make the picture.
    const int planes = header.Channels;
    const size_t sampleBytes = header.Depth / 8;
    const size_t rowBytes = size_t{header.Width} * sampleBytes;
    const size_t planeBytes = rowBytes * header.Height;
    const uint64_t planarBytes = uint64_t{planeBytes} * planes;
    if (planarBytes > static_cast<uint64_t>(MaxBitmapBytes))
        throw EOutOfResources(Format("Picture too large: %u x %u pixels", header.Width, header.Height));

    std::vector<uint8_t> planar;
    if (runLength) {
        // At 16 bits each packed row unpacks to the row's big-endian samples, byte
        // by byte.
        const std::vector<uint8_t> packed = ReadBytes(Stream, SumOfCounts(counts, size_t(planes) * header.Height));
        planar.assign(static_cast<size_t>(planarBytes), 0);
        const uint8_t* source = packed.data();
        decoder.Decode(source, planar.data(), static_cast<int32_t>(packed.size()), static_cast<int32_t>(planarBytes));
    } else {
        planar = ReadBytes(Stream, planarBytes);
    }
    if (sampleBytes == 2) ByteSwapWords(planar.data(), static_cast<int>(planarBytes / 2));

    SetSize(width, height);
    const auto plane = [&](int c, int y) { return planar.data() + c * planeBytes + y * rowBytes; };
    const auto depth = static_cast<uint8_t>(header.Depth);
    const uint32_t samples3 = header.Width * 3, samples4 = header.Width * 4;
    if (mode == psdRGB) {
        for (int y = 0; y < height; ++y)
            PlanarRGBToBGR(plane(0, y), plane(1, y), plane(2, y), Row(y).data(), depth, samples3);
    } else if (mode == psdCMYK) {
        // The file stores 0 for full ink.
        for (size_t i = 0; i < 4 * planeBytes; ++i) planar[i] = static_cast<uint8_t>(255 - planar[i]);
        for (int y = 0; y < height; ++y)
            PlanarCMYKToBGR(plane(0, y), plane(1, y), plane(2, y), plane(3, y), Row(y).data(), depth, samples4);
    } else {
        // a and b are stored with 128 for neutral; the conversion takes them
        // signed.
        for (size_t i = planeBytes; i < 3 * planeBytes; ++i) planar[i] = static_cast<uint8_t>(planar[i] - LabNeutral);
        // The Lab conversion reads 8-bit samples: 16-bit rows go through their high
        // bytes.
        std::vector<uint8_t> highBytes(sampleBytes == 2 ? 3 * size_t{header.Width} : 0);
        for (int y = 0; y < height; ++y) {
            const uint8_t* lab[3] = {plane(0, y), plane(1, y), plane(2, y)};
            if (sampleBytes == 2)
                for (int c = 0; c < 3; ++c) {
                    uint8_t* reduced = highBytes.data() + c * size_t{header.Width};
                    Samples16To8(lab[c], reduced, 16, header.Width);
                    lab[c] = reduced;
                }
            PlanarLabToBGR(lab[0], lab[1], lab[2], Row(y).data(), 8, samples3);
        }
    }
}

void TPSDGraphic::MakePalette(uint8_t Depth, uint16_t Mode) {
    const int entries = Depth == 1 ? 2 : Depth == 4 ? 16 : 256;
    TLogPalette logPalette;
    logPalette.palNumEntries = static_cast<uint16_t>(entries);
    for (int i = 0; i < entries; ++i) {
        TPaletteEntry& entry = logPalette.palPalEntry[i];
        if (Depth == 1) {
            const uint8_t level = i == 0 ? 255 : 0;  // a set bit is ink
            entry = {level, level, level, 0};
        } else if (Mode == psdGreyscale || Mode == psdDuotone) {
            entry = {static_cast<uint8_t>(i), static_cast<uint8_t>(i), static_cast<uint8_t>(i), 0};
        } else {
            entry = {PaletteData[i], PaletteData[PaletteEntriesPerComponent + i],
                     PaletteData[2 * PaletteEntriesPerComponent + i], 0};
        }
    }
    if (std::unique_ptr<TPalette> palette = CreatePalette(logPalette)) SetPalette(std::move(palette));
}
