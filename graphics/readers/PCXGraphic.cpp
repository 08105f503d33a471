#include "PCXGraphic.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <span>
#include <vector>

#include "ByteOrder.h"
#include "Exception.h"
#include "PixelCodecs.h"
#include "RGBPalette.h"

namespace {

constexpr const char* NotPCX = "Not a PCX or SCR file.";
constexpr const char* WrongPixelFormat = "PCX: wrong pixel format";
constexpr const char* InvalidSize = "PCX: invalid picture size";
constexpr const char* EndsEarly = "PCX: the file ends early.";

// A run pair of two packed bytes writes at most 63 bytes, so packed data never
// decodes to more than 32 times its size: the decoded buffer need not be larger.
constexpr int64_t MaxRunLengthExpansion = 32;

// Sixteen levels from black to white: 0, 17, ..., 255.
constexpr int FourBitGreyStep = 17;

struct TPCXHeader {
    uint8_t Manufacturer = 0;
    uint8_t Version = 0;
    uint8_t Encoding = 0;
    uint8_t BitsPerPixel = 0;
    uint16_t XMin = 0;
    uint16_t YMin = 0;
    uint16_t XMax = 0;
    uint16_t YMax = 0;
    std::span<const uint8_t> Palette;  // 16 red, green, blue triples inside the header bytes
    uint8_t Planes = 0;
    uint16_t BytesPerLine = 0;
    uint16_t PaletteType = 0;
};

TPCXHeader ParseHeader(std::span<const uint8_t, PCXHeaderSize> bytes) {
    SpanReader reader(bytes);
    TPCXHeader header;
    header.Manufacturer = reader.U8();
    header.Version = reader.U8();
    header.Encoding = reader.U8();
    header.BitsPerPixel = reader.U8();
    header.XMin = reader.LE16();
    header.YMin = reader.LE16();
    header.XMax = reader.LE16();
    header.YMax = reader.LE16();
    header.Palette = bytes.subspan(16, 48);
    header.Planes = bytes[65];
    header.BytesPerLine = LoadLE16(&bytes[66]);
    header.PaletteType = LoadLE16(&bytes[68]);
    return header;
}

TPixelFormat PixelFormatFor(int bitsPerPixel, int planes) {
    if (bitsPerPixel == 1 && planes == 1) return TPixelFormat::pf1bit;
    if (bitsPerPixel == 1 && planes == 4) return TPixelFormat::pf4bit;
    if (bitsPerPixel == 8 && planes == 1) return TPixelFormat::pf8bit;
    if (bitsPerPixel == 8 && planes == 3) return TPixelFormat::pf24bit;
    return TPixelFormat::pfNotSet;
}

std::unique_ptr<TPalette> CreateGreyStepPalette(int count, int step) {
    TLogPalette logPalette;
    logPalette.palNumEntries = static_cast<uint16_t>(count);
    for (int i = 0; i < count; ++i) {
        const auto grey = static_cast<uint8_t>(i * step);
        logPalette.palPalEntry[i] = {grey, grey, grey, 0};
    }
    return CreatePalette(logPalette);
}

// One decoded row (its planes one after the other, each bytesPerLine long) into a
// Bitmap row. A plane shorter than the width leaves the pixels it lacks as they are.
void ConvertRow(TPixelFormat format, std::span<const uint8_t> planes, int bytesPerLine, int width,
                std::span<uint8_t> dest) {
    switch (format) {
        case TPixelFormat::pf1bit: {
            const int bytes = std::min((width + 7) / 8, bytesPerLine);
            std::memcpy(dest.data(), planes.data(), static_cast<size_t>(bytes));
            break;
        }
        case TPixelFormat::pf4bit: {
            // Plane k holds bit k of each pixel's colour index.
            const int pixels = std::min(width, 8 * bytesPerLine);
            for (int x = 0; x < pixels; ++x) {
                const int byte = x / 8;
                const int shift = 7 - x % 8;
                uint8_t index = 0;
                for (int k = 0; k < 4; ++k) index |= ((planes[k * bytesPerLine + byte] >> shift) & 1) << k;
                if (x % 2 == 0)
                    dest[x / 2] = static_cast<uint8_t>(index << 4);
                else
                    dest[x / 2] |= index;
            }
            break;
        }
        case TPixelFormat::pf8bit:
            std::memcpy(dest.data(), planes.data(), static_cast<size_t>(std::min(width, bytesPerLine)));
            break;
        default: {  // 24 bits: red, green and blue planes into blue, green, red pixels
            const uint8_t* red = planes.data();
            const uint8_t* green = red + bytesPerLine;
            const uint8_t* blue = green + bytesPerLine;
            const int pixels = std::min(width, bytesPerLine);
            for (int x = 0; x < pixels; ++x) {
                dest[3 * x] = blue[x];
                dest[3 * x + 1] = green[x];
                dest[3 * x + 2] = red[x];
            }
            break;
        }
    }
}

}  // namespace

void TPCXGraphic::LoadFromStream(TStream& Stream) {
    Clear();
    std::array<uint8_t, PCXHeaderSize> headerBytes{};
    // A stream too short for the header is not taken as PCX: its missing bytes are no data.
    const bool headerComplete = Stream.Read(headerBytes.data(), PCXHeaderSize) == PCXHeaderSize;
    int64_t remaining = Stream.Size() - Stream.Position();
    const TPCXHeader header = ParseHeader(headerBytes);
    if (!headerComplete ||
        (header.Manufacturer != PCXManufacturer && header.Manufacturer != WordScreenCaptureManufacturer))
        throw Exception(NotPCX);

    const TPixelFormat format = PixelFormatFor(header.BitsPerPixel, header.Planes);
    if (format == TPixelFormat::pfNotSet) throw Exception(WrongPixelFormat);
    SetPixelFormat(format);
    // The palette block is never pixel data, whether it is there or not.
    if (format == TPixelFormat::pf8bit) remaining -= PCXPaletteBlockSize;

    if (header.Version == PCXDefaultPaletteVersion && format != TPixelFormat::pf1bit &&
        format != TPixelFormat::pf24bit) {
        SetPalette(CreateDefault16Palette());
    } else if (format == TPixelFormat::pf1bit) {
        static constexpr uint8_t BlackWhite[] = {0, 0, 0, 255, 255, 255};
        SetPalette(CreatePaletteFromTriples(BlackWhite));
    } else if (format == TPixelFormat::pf4bit) {
        SetPalette(header.PaletteType == PCXGreyPaletteType ? CreateGreyStepPalette(16, FourBitGreyStep)
                                                            : CreatePaletteFromTriples(header.Palette));
    } else if (format == TPixelFormat::pf8bit) {
        ReadEndPalette(Stream, header.PaletteType == PCXGreyPaletteType);
    }

    // An 8-bit file shorter than its palette block cannot hold the bytes it promises.
    if (remaining < 0) throw StreamReadError();
    const int width = header.XMax - header.XMin + 1;
    const int height = header.YMax - header.YMin + 1;
    if (width < 0 || height < 0) throw Exception(InvalidSize);
    SetSize(width, height);
    if (Empty()) return;

    const int64_t rowBytes = int64_t{header.Planes} * header.BytesPerLine;
    const int64_t pictureBytes = rowBytes * height;
    const bool encoded = header.Encoding == PCXRunLengthEncoding;
    // Plain data past the last row is never used; packed data may hold runs of nothing, so it is read whole.
    const int64_t readBytes = encoded ? remaining : std::min(remaining, pictureBytes);
    const int64_t dataBytes = encoded ? std::min(pictureBytes, remaining * MaxRunLengthExpansion) : readBytes;
    // The packed file bytes are the file's own; unpacked, they are a buffer beside the picture.
    if (readBytes > MaxBitmapBytes) throw PictureTooLarge(width, height);
    TMemoryBudget budget(width, height);
    budget.TakePicture(format);
    if (encoded) budget.Take(static_cast<uint64_t>(dataBytes));

    std::vector<uint8_t> data(static_cast<size_t>(readBytes));
    Stream.ReadBuffer(data.data(), readBytes);
    if (encoded) {
        std::vector<uint8_t> decoded(static_cast<size_t>(dataBytes));
        const size_t produced = TPCXRLE::DecodeCounted(data.data(), decoded.data(), static_cast<int32_t>(readBytes),
                                                       static_cast<int32_t>(dataBytes));
        // Packed data has no end marker: data that stops before the last row was cut short.
        if (produced < static_cast<size_t>(pictureBytes)) throw Exception(EndsEarly);
        data = std::move(decoded);
    }

    // Rows the data does not reach keep palette index 0 (black for true colour).
    std::vector<uint8_t> shortRow;
    for (int y = 0; y < height; ++y) {
        const auto start = static_cast<size_t>(y * rowBytes);
        if (start >= data.size()) break;
        std::span<const uint8_t> planes(data.data() + start, std::min<size_t>(rowBytes, data.size() - start));
        if (planes.size() < static_cast<size_t>(rowBytes)) {
            shortRow.assign(static_cast<size_t>(rowBytes), 0);
            std::copy(planes.begin(), planes.end(), shortRow.begin());
            planes = shortRow;
        }
        ConvertRow(format, planes, header.BytesPerLine, width, Row(y));
    }
}

void TPCXGraphic::ReadEndPalette(TStream& Stream, bool Grey) {
    // The block is looked for at the end of the whole stream, wherever the picture began.
    const int64_t resume = Stream.Position();
    const int64_t blockStart = Stream.Size() - PCXPaletteBlockSize;
    std::array<uint8_t, PCXPaletteBlockSize> block{};
    bool found = false;
    if (blockStart >= 0) {
        Stream.SetPosition(blockStart);
        found = Stream.Read(block.data(), PCXPaletteBlockSize) == PCXPaletteBlockSize && block[0] == PCXPaletteMarker;
    }
    Stream.SetPosition(resume);

    if (found) {
        SetPalette(CreatePaletteFromTriples(std::span<const uint8_t>(block).subspan(1)));
        return;
    }
    // Without a palette the picture is shown in greys, which keeps its shapes readable.
    if (!Grey && WarningBeep) WarningBeep();
    SetPalette(CreateGreyPalette());
}
