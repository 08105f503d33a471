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

// How a row's bytes hold its pixels.
enum class TPCXLayout {
    None,        // no layout the format defines
    BitPlanes,   // 1 bit in 1 to 4 planes: plane k holds bit k of each colour index
    Packed2,     // 2 bits in 1 plane: four indices a byte, the first on top
    Packed4,     // 4 bits in 1 plane: two indices a byte, as the Bitmap holds them
    Indexed8,    // 8 bits in 1 plane
    RGB,         // 8 bits in 3 planes: red, green, blue
    RGBA,        // 8 bits in 4 planes: red, green, blue, alpha
};

TPCXLayout LayoutFor(int bitsPerPixel, int planes) {
    if (bitsPerPixel == 1 && planes >= 1 && planes <= 4) return TPCXLayout::BitPlanes;
    if (bitsPerPixel == 2 && planes == 1) return TPCXLayout::Packed2;
    if (bitsPerPixel == 4 && planes == 1) return TPCXLayout::Packed4;
    if (bitsPerPixel == 8 && planes == 1) return TPCXLayout::Indexed8;
    if (bitsPerPixel == 8 && planes == 3) return TPCXLayout::RGB;
    if (bitsPerPixel == 8 && planes == 4) return TPCXLayout::RGBA;
    return TPCXLayout::None;
}

TPixelFormat PixelFormatFor(TPCXLayout layout, int planes) {
    switch (layout) {
        case TPCXLayout::BitPlanes:
            return planes == 1 ? TPixelFormat::pf1bit : TPixelFormat::pf4bit;
        case TPCXLayout::Packed2:
        case TPCXLayout::Packed4:
            return TPixelFormat::pf4bit;
        case TPCXLayout::Indexed8:
            return TPixelFormat::pf8bit;
        case TPCXLayout::RGB:
            return TPixelFormat::pf24bit;
        case TPCXLayout::RGBA:
            return TPixelFormat::pf32bit;
        case TPCXLayout::None:
            break;
    }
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
void ConvertRow(TPCXLayout layout, int planeCount, std::span<const uint8_t> planes, int bytesPerLine, int width,
                std::span<uint8_t> dest) {
    const auto putNibble = [&](int x, uint8_t index) {
        if (x % 2 == 0)
            dest[x / 2] = static_cast<uint8_t>(index << 4);
        else
            dest[x / 2] |= index;
    };
    switch (layout) {
        case TPCXLayout::BitPlanes: {
            if (planeCount == 1) {
                const int bytes = std::min((width + 7) / 8, bytesPerLine);
                std::memcpy(dest.data(), planes.data(), static_cast<size_t>(bytes));
                break;
            }
            const int pixels = std::min(width, 8 * bytesPerLine);
            for (int x = 0; x < pixels; ++x) {
                const int byte = x / 8;
                const int shift = 7 - x % 8;
                uint8_t index = 0;
                for (int k = 0; k < planeCount; ++k) index |= ((planes[k * bytesPerLine + byte] >> shift) & 1) << k;
                putNibble(x, index);
            }
            break;
        }
        case TPCXLayout::Packed2: {
            const int pixels = std::min(width, 4 * bytesPerLine);
            for (int x = 0; x < pixels; ++x) putNibble(x, (planes[x / 4] >> (6 - 2 * (x % 4))) & 3);
            break;
        }
        case TPCXLayout::Packed4: {
            const int pixels = std::min(width, 2 * bytesPerLine);
            std::memcpy(dest.data(), planes.data(), static_cast<size_t>(pixels / 2));
            if (pixels % 2) dest[pixels / 2] = planes[pixels / 2] & 0xF0;
            break;
        }
        case TPCXLayout::Indexed8:
            std::memcpy(dest.data(), planes.data(), static_cast<size_t>(std::min(width, bytesPerLine)));
            break;
        case TPCXLayout::RGB:
        case TPCXLayout::RGBA: {
            // Red, green, blue (and alpha) planes into blue, green, red (alpha) pixels.
            const uint8_t* red = planes.data();
            const uint8_t* green = red + bytesPerLine;
            const uint8_t* blue = green + bytesPerLine;
            const uint8_t* alpha = blue + bytesPerLine;
            const int pixels = std::min(width, bytesPerLine);
            const size_t pixelBytes = layout == TPCXLayout::RGBA ? 4 : 3;
            for (int x = 0; x < pixels; ++x) {
                uint8_t* out = &dest[x * pixelBytes];
                out[0] = blue[x];
                out[1] = green[x];
                out[2] = red[x];
                if (pixelBytes == 4) out[3] = alpha[x];
            }
            break;
        }
        case TPCXLayout::None:
            break;
    }
}

}  // namespace

void TPCXGraphic::LoadFromStream(TStream& Stream) {
    Clear();
    Metadata() = {};
    std::array<uint8_t, PCXHeaderSize> headerBytes{};
    // A stream too short for the header is not taken as PCX: its missing bytes are no data.
    const bool headerComplete = Stream.Read(headerBytes.data(), PCXHeaderSize) == PCXHeaderSize;
    int64_t remaining = Stream.Size() - Stream.Position();
    const TPCXHeader header = ParseHeader(headerBytes);
    if (!headerComplete ||
        (header.Manufacturer != PCXManufacturer && header.Manufacturer != WordScreenCaptureManufacturer))
        throw Exception(NotPCX);

    const TPCXLayout layout = LayoutFor(header.BitsPerPixel, header.Planes);
    if (layout == TPCXLayout::None) throw Exception(WrongPixelFormat);
    const TPixelFormat format = PixelFormatFor(layout, header.Planes);
    SetPixelFormat(format);
    Metadata().HasAlpha = layout == TPCXLayout::RGBA;
    // The palette block is never pixel data, whether it is there or not.
    if (format == TPixelFormat::pf8bit) remaining -= PCXPaletteBlockSize;

    if (header.Version == PCXDefaultPaletteVersion && format != TPixelFormat::pf1bit &&
        format != TPixelFormat::pf24bit && format != TPixelFormat::pf32bit) {
        SetPalette(CreateDefault16Palette());
    } else if (format == TPixelFormat::pf1bit) {
        static constexpr uint8_t BlackWhite[] = {0, 0, 0, 255, 255, 255};
        SetPalette(CreatePaletteFromTriples(BlackWhite));
    } else if (format == TPixelFormat::pf4bit) {
        // 4 to 16 colours come from the header's palette; greys run from black to white.
        const int headerColours = 1 << (header.BitsPerPixel * header.Planes);
        SetPalette(header.PaletteType == PCXGreyPaletteType
                       ? CreateGreyStepPalette(headerColours, 255 / (headerColours - 1))
                       : CreatePaletteFromTriples(header.Palette.first(static_cast<size_t>(3 * headerColours))));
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
        ConvertRow(layout, header.Planes, planes, header.BytesPerLine, width, Row(y));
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
