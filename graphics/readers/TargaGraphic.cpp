#include "TargaGraphic.h"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "ByteOrder.h"
#include "Exception.h"
#include "TargaCodec.h"

namespace {

constexpr const char* InvalidImage = "Targa: invalid image";
constexpr const char* WriteFailed = "Targa: could not write image data";
constexpr const char* EndsEarly = "Targa: the file ends early.";

constexpr int MaxImageIDLength = 255;
constexpr int MaxTargaDimension = 0xFFFF;
constexpr int SavedColorMapEntryBits = 24;

// The 18-byte file header, field by field.
struct TTargaHeader {
    uint8_t IDLength = 0;
    uint8_t ColorMapType = 0;
    uint8_t ImageType = ttNoImage;
    uint16_t ColorMapStart = 0;
    uint16_t ColorMapLength = 0;
    uint8_t ColorMapEntryBits = 0;
    uint16_t XOrigin = 0;
    uint16_t YOrigin = 0;
    uint16_t Width = 0;
    uint16_t Height = 0;
    uint8_t PixelDepth = 0;
    uint8_t Descriptor = 0;
};

TTargaHeader ReadHeader(TStream& stream) {
    std::array<uint8_t, TargaHeaderSize> bytes{};
    if (stream.Read(bytes.data(), bytes.size()) != TargaHeaderSize) throw Exception(InvalidImage);
    SpanReader reader(bytes);
    TTargaHeader header;
    header.IDLength = reader.U8();
    header.ColorMapType = reader.U8();
    header.ImageType = reader.U8();
    header.ColorMapStart = reader.LE16();
    header.ColorMapLength = reader.LE16();
    header.ColorMapEntryBits = reader.U8();
    header.XOrigin = reader.LE16();
    header.YOrigin = reader.LE16();
    header.Width = reader.LE16();
    header.Height = reader.LE16();
    header.PixelDepth = reader.U8();
    header.Descriptor = reader.U8();
    return header;
}

void WriteHeader(TStream& stream, const TTargaHeader& header) {
    std::array<uint8_t, TargaHeaderSize> bytes{};
    bytes[0] = header.IDLength;
    bytes[1] = header.ColorMapType;
    bytes[2] = header.ImageType;
    StoreLE16(&bytes[3], header.ColorMapStart);
    StoreLE16(&bytes[5], header.ColorMapLength);
    bytes[7] = header.ColorMapEntryBits;
    StoreLE16(&bytes[8], header.XOrigin);
    StoreLE16(&bytes[10], header.YOrigin);
    StoreLE16(&bytes[12], header.Width);
    StoreLE16(&bytes[14], header.Height);
    bytes[16] = header.PixelDepth;
    bytes[17] = header.Descriptor;
    stream.Write(bytes.data(), bytes.size());
}

// 24-bit entries are blue, green, red; 32-bit ones add a byte that is not used; any
// other entry size is a 16-bit value with 5 bits per colour, blue lowest.
int ColorMapEntryBytes(int entryBits) {
    switch (entryBits) {
        case 24:
            return 3;
        case 32:
            return 4;
        default:
            return 2;
    }
}

TPaletteEntry ReadColorMapEntry(const uint8_t* p, int entryBytes) {
    if (entryBytes == 2) {
        const uint16_t value = LoadLE16(p);
        return {ScaleFieldToByte(value >> 10 & 0x1F, 5), ScaleFieldToByte(value >> 5 & 0x1F, 5),
                ScaleFieldToByte(value & 0x1F, 5), 0};
    }
    return {p[2], p[1], p[0], 0};
}

// 16-bit pixels carry an attribute bit above their colours; the descriptor's count of
// attribute bits says whether it means alpha.
bool HasAttributeAlpha(const TTargaHeader& header) {
    return header.PixelDepth == 16 && (header.Descriptor & TargaAttributeBitsMask) != 0;
}

TPixelFormat PixelFormatFor(const TTargaHeader& header) {
    switch (header.PixelDepth) {
        case 8:
            return TPixelFormat::pf8bit;
        case 15:
        case 16:
            // Five-bit colours are widened to full bytes, so that their full scale is 255.
            return HasAttributeAlpha(header) ? TPixelFormat::pf32bit : TPixelFormat::pf24bit;
        case 24:
            return TPixelFormat::pf24bit;
        default:
            return TPixelFormat::pf32bit;
    }
}

// One stored row of 5-5-5 pixels (blue lowest, the attribute bit on top) as 24-bit
// pixels, or as 32-bit ones whose alpha is the attribute bit.
void WidenFiveBitRow(std::span<const uint8_t> stored, std::span<uint8_t> row, bool withAlpha) {
    static constexpr auto Scaled = [] {
        std::array<uint8_t, 32> table{};
        for (uint32_t v = 0; v < table.size(); ++v) table[v] = ScaleFieldToByte(v, 5);
        return table;
    }();
    const size_t outBytes = withAlpha ? 4 : 3;
    for (size_t x = 0; 2 * x + 1 < stored.size(); ++x) {
        const uint16_t value = LoadLE16(&stored[2 * x]);
        uint8_t* out = &row[x * outBytes];
        out[0] = Scaled[value & 0x1F];
        out[1] = Scaled[value >> 5 & 0x1F];
        out[2] = Scaled[value >> 10 & 0x1F];
        if (withAlpha) out[3] = value & 0x8000 ? 255 : 0;
    }
}

// A row stored right to left, turned round in place.
void MirrorRow(std::span<uint8_t> row, size_t pixelBytes) {
    const size_t pixels = row.size() / pixelBytes;
    if (pixels < 2) return;
    for (size_t left = 0, right = pixels - 1; left < right; ++left, --right)
        std::swap_ranges(&row[left * pixelBytes], &row[(left + 1) * pixelBytes], &row[right * pixelBytes]);
}

bool IsGrey(uint8_t imageType) { return imageType == ttGrey || imageType == ttGreyRLE; }
bool IsUncompressed(uint8_t imageType) {
    return imageType == ttColorMapped || imageType == ttTrueColor || imageType == ttGrey;
}
bool IsCompressed(uint8_t imageType) {
    return imageType == ttColorMappedRLE || imageType == ttTrueColorRLE || imageType == ttGreyRLE;
}

void WriteColorMap(TStream& stream, const TPalette* palette) {
    const std::span<const TPaletteEntry> entries = palette ? palette->Entries() : std::span<const TPaletteEntry>{};
    std::array<uint8_t, 3 * MaxPaletteEntries> bytes{};  // entries the palette lacks stay black
    for (size_t i = 0; i < std::min<size_t>(entries.size(), MaxPaletteEntries); ++i) {
        bytes[3 * i] = entries[i].peBlue;
        bytes[3 * i + 1] = entries[i].peGreen;
        bytes[3 * i + 2] = entries[i].peRed;
    }
    stream.Write(bytes.data(), bytes.size());
}

void WriteRow(TStream& stream, std::span<const uint8_t> bytes) {
    if (stream.Write(bytes.data(), static_cast<int64_t>(bytes.size())) != static_cast<int64_t>(bytes.size()))
        throw Exception(WriteFailed);
}

}  // namespace

void TTargaGraphic::LoadFromStream(TStream& Stream) {
    Metadata() = {};
    const TTargaHeader header = ReadHeader(Stream);
    // Type 0 carries no image, so its depth does not matter: it keeps its size, blank.
    const bool noImage = header.ImageType == ttNoImage;
    // Other depths have no defined pixel size, so no row could be read safely.
    const int pixelBytes = TargaBytesPerPixel(header.PixelDepth);
    if (pixelBytes == 0 && !noImage) throw Exception(InvalidImage);

    ImageID.assign(header.IDLength, '\0');
    ImageID.resize(static_cast<size_t>(Stream.Read(ImageID.data(), header.IDLength)));

    SetPixelFormat(pixelBytes != 0 ? PixelFormatFor(header) : TPixelFormat::pf24bit);
    const int entryBytes = ColorMapEntryBytes(header.ColorMapEntryBits);
    if (IsGrey(header.ImageType)) {
        SetPalette(CreateGreyPalette());
        if (header.ColorMapType == TargaColorMapPresent)
            Stream.Seek(int64_t{header.ColorMapLength} * entryBytes, TSeekOrigin::soCurrent);
    } else if (header.ColorMapType == TargaColorMapPresent) {
        ReadColorMap(Stream, header.ColorMapStart, header.ColorMapLength, entryBytes);
    }

    // A file too short for its uncompressed rows fails before the picture is allocated.
    if (IsUncompressed(header.ImageType) && Stream.Remaining() < int64_t{header.Width} * header.Height * pixelBytes)
        throw Exception(InvalidImage);

    // Fresh rows are zero, so rows the data never reaches need not be written.
    SetSize(0, 0);
    SetSize(header.Width, header.Height);
    // 32-bit pixels hold alpha where the descriptor counts attribute bits, as 16-bit ones do.
    Metadata().HasAlpha = PixelFormat() == TPixelFormat::pf32bit && pixelBytes != 0 &&
                          (header.Descriptor & TargaAttributeBitsMask) != 0;
    if (Empty() || noImage) return;
    if (IsUncompressed(header.ImageType) || IsCompressed(header.ImageType))
        ReadRows(Stream, IsCompressed(header.ImageType), header.PixelDepth, header.Descriptor);
}

void TTargaGraphic::ReadColorMap(TStream& Stream, int Start, int Length, int EntryBytes) {
    // Pixels index the map from its first entry's number: the entries below it are black.
    // The palette keeps the first 256 entries; the rows follow the whole map.
    const int first = std::min(Start, MaxPaletteEntries);
    const int kept = std::min(Length, MaxPaletteEntries - first);
    std::vector<uint8_t> bytes(static_cast<size_t>(kept) * EntryBytes);
    Stream.Read(bytes.data(), static_cast<int64_t>(bytes.size()));
    Stream.Seek(int64_t{Length - kept} * EntryBytes, TSeekOrigin::soCurrent);

    TLogPalette logPalette;
    logPalette.palNumEntries = static_cast<uint16_t>(first + kept);
    for (int i = 0; i < kept; ++i)
        logPalette.palPalEntry[first + i] = ReadColorMapEntry(&bytes[i * EntryBytes], EntryBytes);
    SetPalette(CreatePalette(logPalette));
}

void TTargaGraphic::ReadRows(TStream& Stream, bool Compressed, int PixelBits, uint8_t Descriptor) {
    const int height = Height();
    const bool topFirst = (Descriptor & TargaTopFirst) != 0;
    const bool rightToLeft = (Descriptor & TargaRightToLeft) != 0;
    const size_t pixelBytes = static_cast<size_t>(BitsPerPixel() / 8);
    const size_t storedBytes = static_cast<size_t>(Width()) * TargaBytesPerPixel(PixelBits);
    // Five-bit pixels are read into a row of their own and widened into the Bitmap's;
    // every other depth is read where it belongs.
    const bool widened = TargaBytesPerPixel(PixelBits) == 2;
    std::vector<uint8_t> fiveBitRow(widened ? storedBytes : 0);
    const auto bitmapRow = [&](int i) {
        return Row(topFirst ? i : height - 1 - i).first(static_cast<size_t>(Width()) * pixelBytes);
    };
    const auto storedRow = [&](int i) { return widened ? std::span<uint8_t>(fiveBitRow) : bitmapRow(i); };
    const auto placeRow = [&](int i) {
        if (widened) WidenFiveBitRow(fiveBitRow, bitmapRow(i), pixelBytes == 4);
        if (rightToLeft) MirrorRow(bitmapRow(i), pixelBytes);
    };

    if (!Compressed) {
        for (int i = 0; i < height; ++i) {
            const std::span<uint8_t> row = storedRow(i);
            if (Stream.Read(row.data(), static_cast<int64_t>(row.size())) != static_cast<int64_t>(row.size()))
                throw Exception(InvalidImage);
            placeRow(i);
        }
        return;
    }

    // Every pixel costs at most 1 + bytes per pixel of packed data, so twice the row's
    // bytes always hold one row's packets; one read per row, then step back by what the
    // row did not use. A packet that runs past a row's end goes on in the next row.
    std::vector<uint8_t> packed(2 * storedBytes);
    TTargaRLECarry carry;
    for (int i = 0; i < height; ++i) {
        const int64_t read = Stream.Read(packed.data(), static_cast<int64_t>(packed.size()));
        const size_t consumed = DecodeTargaRLE(std::span<const uint8_t>(packed.data(), static_cast<size_t>(read)),
                                               storedRow(i), PixelBits, &carry);
        // Packets have no end marker: data that stops before the last row was cut short.
        if (carry.SourceEnded) throw Exception(EndsEarly);
        Stream.Seek(static_cast<int64_t>(consumed) - read, TSeekOrigin::soCurrent);
        placeRow(i);
    }
}

void TTargaGraphic::SaveTarga(TStream& Stream, bool Compressed) {
    if (PixelFormat() == TPixelFormat::pf1bit || PixelFormat() == TPixelFormat::pf4bit) {
        if (ConfirmConversion && !ConfirmConversion(std::string(ConversionQuestion))) return;
        SetPixelFormat(TPixelFormat::pf8bit);
    }
    WriteTarga(Stream, *this, ImageID, Compressed);
}

void TTargaGraphic::WriteTarga(TStream& Stream, const TBitmap& Picture, std::string_view ImageID, bool Compressed) {
    if (Picture.Empty()) return;
    if (Picture.PixelFormat() == TPixelFormat::pf1bit || Picture.PixelFormat() == TPixelFormat::pf4bit) {
        TBitmap eightBits;
        eightBits.Assign(Picture);
        eightBits.SetPixelFormat(TPixelFormat::pf8bit);
        WriteTarga(Stream, eightBits, ImageID, Compressed);
        return;
    }
    const int width = Picture.Width(), height = Picture.Height();
    // The header's 16-bit fields cannot describe a larger picture.
    if (width > MaxTargaDimension || height > MaxTargaDimension) throw Exception(WriteFailed);
    // 1, 2, 3 or 4 bytes; the device format counts as its 32 bits.
    const int pixelBytes = Picture.BitsPerPixel() / 8;

    const bool indexed = pixelBytes == 1;
    const std::string_view id = ImageID.substr(0, MaxImageIDLength);
    TTargaHeader header;
    header.IDLength = static_cast<uint8_t>(id.size());
    header.ColorMapType = indexed ? TargaColorMapPresent : 0;
    if (Compressed)
        header.ImageType = indexed ? ttColorMappedRLE : ttTrueColorRLE;
    else
        header.ImageType = indexed ? ttColorMapped : ttTrueColor;
    header.ColorMapLength = MaxPaletteEntries;
    header.ColorMapEntryBits = SavedColorMapEntryBits;
    header.Width = static_cast<uint16_t>(width);
    header.Height = static_cast<uint16_t>(height);
    header.PixelDepth = static_cast<uint8_t>(8 * pixelBytes);
    header.Descriptor = TargaTopFirst;
    WriteHeader(Stream, header);
    Stream.Write(id.data(), static_cast<int64_t>(id.size()));
    if (indexed) WriteColorMap(Stream, Picture.Palette());

    // Targa's two-byte pixels are 5-5-5: each row of a 5-6-5 picture goes through a
    // one-row 15-bit Bitmap, so the picture itself is never copied.
    const bool sixteenBits = Picture.PixelFormat() == TPixelFormat::pf16bit;
    TBitmap fifteenBitRow;
    std::vector<TColor> colors;
    if (sixteenBits) {
        fifteenBitRow.SetPixelFormat(TPixelFormat::pf15bit);
        fifteenBitRow.SetSize(width, 1);
        colors.resize(static_cast<size_t>(width));
    }
    const size_t rowBytes = static_cast<size_t>(width) * pixelBytes;
    const auto storedRow = [&](int y) {
        if (!sixteenBits) return Picture.Row(y).first(rowBytes);
        Picture.GetRowColors(y, colors);
        fifteenBitRow.SetRowColors(0, colors);
        return std::as_const(fifteenBitRow).Row(0).first(rowBytes);
    };

    std::vector<uint8_t> packed(Compressed ? 2 * rowBytes : 0);
    for (int y = 0; y < height; ++y) {
        const std::span<const uint8_t> row = storedRow(y);
        if (Compressed)
            WriteRow(Stream, std::span<const uint8_t>(packed.data(),
                                                      EncodeTargaRLE(row.data(), packed.data(), width, pixelBytes)));
        else
            WriteRow(Stream, row);
    }
}
