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
        return {static_cast<uint8_t>((value & 0x7C00) >> 7), static_cast<uint8_t>((value & 0x03E0) >> 2),
                static_cast<uint8_t>((value & 0x1F) << 3), 0};
    }
    return {p[2], p[1], p[0], 0};
}

TPixelFormat PixelFormatForDepth(int pixelDepth) {
    switch (pixelDepth) {
        case 8:
            return TPixelFormat::pf8bit;
        case 15:
        case 16:
            return TPixelFormat::pf15bit;
        case 24:
            return TPixelFormat::pf24bit;
        default:
            return TPixelFormat::pf32bit;
    }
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
    const TTargaHeader header = ReadHeader(Stream);
    // Type 0 carries no image, so its depth does not matter: it loads as the empty picture.
    const bool noImage = header.ImageType == ttNoImage;
    // Other depths have no defined pixel size, so no row could be read safely.
    const int pixelBytes = TargaBytesPerPixel(header.PixelDepth);
    if (pixelBytes == 0 && !noImage) throw Exception(InvalidImage);

    ImageID.assign(header.IDLength, '\0');
    ImageID.resize(static_cast<size_t>(Stream.Read(ImageID.data(), header.IDLength)));

    if (pixelBytes != 0) SetPixelFormat(PixelFormatForDepth(header.PixelDepth));
    const int entryBytes = ColorMapEntryBytes(header.ColorMapEntryBits);
    if (IsGrey(header.ImageType)) {
        SetPalette(CreateGreyPalette());
        if (header.ColorMapType == TargaColorMapPresent)
            Stream.Seek(int64_t{header.ColorMapLength} * entryBytes, TSeekOrigin::soCurrent);
    } else if (header.ColorMapType == TargaColorMapPresent) {
        ReadColorMap(Stream, header.ColorMapLength, entryBytes);
    }

    // A file too short for its uncompressed rows fails before the picture is allocated.
    if (IsUncompressed(header.ImageType) && Stream.Remaining() < int64_t{header.Width} * header.Height * pixelBytes)
        throw Exception(InvalidImage);

    if (noImage) {
        SetSize(0, 0);
        return;
    }
    // Fresh rows are zero, so rows the data never reaches need not be written.
    SetSize(0, 0);
    SetSize(header.Width, header.Height);
    if (Empty()) return;
    if (IsUncompressed(header.ImageType) || IsCompressed(header.ImageType))
        ReadRows(Stream, IsCompressed(header.ImageType), (header.Descriptor & TargaTopFirst) != 0, header.PixelDepth);
}

void TTargaGraphic::ReadColorMap(TStream& Stream, int Length, int EntryBytes) {
    // The palette keeps the first 256 entries; the rows follow the whole map.
    const int kept = std::min(Length, MaxPaletteEntries);
    std::vector<uint8_t> bytes(static_cast<size_t>(kept) * EntryBytes);
    Stream.Read(bytes.data(), static_cast<int64_t>(bytes.size()));
    Stream.Seek(int64_t{Length - kept} * EntryBytes, TSeekOrigin::soCurrent);

    TLogPalette logPalette;
    logPalette.palNumEntries = static_cast<uint16_t>(kept);
    for (int i = 0; i < kept; ++i) logPalette.palPalEntry[i] = ReadColorMapEntry(&bytes[i * EntryBytes], EntryBytes);
    SetPalette(CreatePalette(logPalette));
}

void TTargaGraphic::ReadRows(TStream& Stream, bool Compressed, bool TopFirst, int PixelBits) {
    const int height = Height();
    const auto storedRow = [&](int i) { return Row(TopFirst ? i : height - 1 - i); };

    if (!Compressed) {
        for (int i = 0; i < height; ++i) {
            const std::span<uint8_t> row = storedRow(i);
            if (Stream.Read(row.data(), static_cast<int64_t>(row.size())) != static_cast<int64_t>(row.size()))
                throw Exception(InvalidImage);
        }
        return;
    }

    // Every pixel costs at most 1 + bytes per pixel of packed data, so twice the row's
    // bytes always hold one row's packets; one read per row, then step back by what the
    // row did not use. A packet that runs past a row's end goes on in the next row.
    std::vector<uint8_t> packed(2 * Row(0).size());
    TTargaRLECarry carry;
    for (int i = 0; i < height; ++i) {
        const int64_t read = Stream.Read(packed.data(), static_cast<int64_t>(packed.size()));
        const size_t consumed = DecodeTargaRLE(std::span<const uint8_t>(packed.data(), static_cast<size_t>(read)),
                                               storedRow(i), PixelBits, &carry);
        // Packets have no end marker: data that stops before the last row was cut short.
        if (carry.SourceEnded) throw Exception(EndsEarly);
        Stream.Seek(static_cast<int64_t>(consumed) - read, TSeekOrigin::soCurrent);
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
