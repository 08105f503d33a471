// Windows bitmap files: reading every common variant, writing the Bitmap's own format.
#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "ByteOrder.h"
#include "Exception.h"
#include "Graphics.h"

namespace {

// LoadLE16 puts the first byte lowest, so the file bytes 0x42 0x4D compare as 0x4D42.
constexpr uint16_t BitmapSignature = 0x4D42;  // "BM"
constexpr int FileHeaderSize = 14;
constexpr uint32_t CoreHeaderSize = 12;  // the old OS/2 header
constexpr uint32_t InfoHeaderSize = 40;
// At most this many header bytes are kept; ReadHeader skips what a longer header adds.
constexpr uint32_t LargestHeaderSize = 124;

enum Compression : uint32_t { BI_RGB = 0, BI_RLE8 = 1, BI_RLE4 = 2, BI_BITFIELDS = 3, BI_ALPHABITFIELDS = 6 };

// Declared noreturn so that a function such as FormatFor may end on this call without returning a
// value.
[[noreturn]] void InvalidBitmap() { throw EInvalidGraphic("Bitmap image is not valid"); }

struct BitmapHeader {
    int32_t Width = 0;
    int32_t Height = 0;  // negative: rows stored top first
    uint16_t BitCount = 0;
    uint32_t Compression = BI_RGB;
    uint32_t ColorsUsed = 0;
    uint32_t Masks[4] = {};  // red, green, blue, alpha
    bool HasMasks = false;
    int PaletteEntryBytes = 4;
    // A version 5 header's embedded colour profile, from the header's start; a linked one is not read.
    uint32_t ProfileOffset = 0;
    uint32_t ProfileSize = 0;
};

constexpr uint32_t ProfileEmbedded = 0x4D424544;  // "MBED", the colour space type of an embedded profile

// A mask's lowest set bit and its width, to scale the field to 8 bits. Fields up to
// 12 bits wide (all of a 16-bit pixel's, and 10-10-10-2) are scaled through a table.
struct MaskField {
    static constexpr int LargestTabled = 12;
    int Shift = 0;
    int Bits = 0;
    uint32_t Mask = 0;  // the field's bits once shifted down
    std::vector<uint8_t> Scaled;
    explicit MaskField(uint32_t mask) {
        if (!mask) return;
        Shift = __builtin_ctz(mask);
        Bits = std::min(8 * 4 - Shift, __builtin_popcount(mask));
        Mask = Bits >= 32 ? 0xFFFFFFFFu : (1u << Bits) - 1;
        if (Bits > LargestTabled) return;
        Scaled.resize(size_t{1} << Bits);
        for (uint32_t v = 0; v < Scaled.size(); ++v) Scaled[v] = ScaleFieldToByte(v, Bits);
    }
    // Every width reaches 255 at full scale.
    uint8_t Extract(uint32_t value) const {
        if (Bits == 0) return 0;
        const uint32_t field = (value >> Shift) & Mask;
        return Bits <= LargestTabled ? Scaled[field] : ScaleFieldToByte(field, Bits);
    }
};

BitmapHeader ReadHeader(TStream& stream, uint32_t& headerSize) {
    uint8_t sizeBytes[4];
    stream.ReadBuffer(sizeBytes, 4);
    headerSize = LoadLE32(sizeBytes);
    if (headerSize < CoreHeaderSize || headerSize > 4096) InvalidBitmap();
    std::array<uint8_t, LargestHeaderSize> raw{};
    const uint32_t kept = std::min(headerSize, LargestHeaderSize);
    std::memcpy(raw.data(), sizeBytes, 4);
    stream.ReadBuffer(raw.data() + 4, kept - 4);
    if (headerSize > kept) stream.Seek(headerSize - kept, TSeekOrigin::soCurrent);

    BitmapHeader h;
    if (headerSize == CoreHeaderSize) {
        h.Width = LoadLE16(&raw[4]);
        h.Height = LoadLE16(&raw[6]);
        h.BitCount = LoadLE16(&raw[10]);
        h.PaletteEntryBytes = 3;
        return h;
    }
    if (headerSize < 16) InvalidBitmap();
    h.Width = static_cast<int32_t>(LoadLE32(&raw[4]));
    h.Height = static_cast<int32_t>(LoadLE32(&raw[8]));
    h.BitCount = LoadLE16(&raw[14]);
    if (headerSize >= 20) h.Compression = LoadLE32(&raw[16]);
    if (headerSize >= 36) h.ColorsUsed = LoadLE32(&raw[32]);
    if (h.Compression == BI_BITFIELDS || h.Compression == BI_ALPHABITFIELDS) {
        h.HasMasks = true;
        const int maskCount = h.Compression == BI_ALPHABITFIELDS ? 4 : 3;
        if (headerSize >= InfoHeaderSize + 4 * maskCount) {
            for (int i = 0; i < maskCount; ++i) h.Masks[i] = LoadLE32(&raw[InfoHeaderSize + 4 * i]);
        } else {
            // The masks follow a plain 40-byte header.
            uint8_t masks[16];
            stream.ReadBuffer(masks, 4 * maskCount);
            for (int i = 0; i < maskCount; ++i) h.Masks[i] = LoadLE32(&masks[4 * i]);
        }
        if (headerSize >= InfoHeaderSize + 16 && maskCount == 3) h.Masks[3] = LoadLE32(&raw[InfoHeaderSize + 12]);
    } else if (h.BitCount == 16) {
        // Plain 16-bit pixels are 5-5-5, blue lowest.
        h.Masks[0] = 0x7C00;
        h.Masks[1] = 0x03E0;
        h.Masks[2] = 0x001F;
    }
    if (headerSize >= LargestHeaderSize && LoadLE32(&raw[56]) == ProfileEmbedded) {
        h.ProfileOffset = LoadLE32(&raw[112]);
        h.ProfileSize = LoadLE32(&raw[116]);
    }
    return h;
}

// `room`: the bytes between the headers and the pixels. A table shorter than the pixels'
// depth asks for ends there: some writers store only the entries the pixels use.
std::unique_ptr<TPalette> ReadBitmapPalette(TStream& stream, const BitmapHeader& h, int64_t room) {
    const uint32_t maximum = 1u << h.BitCount;
    uint32_t count = h.ColorsUsed && h.ColorsUsed < maximum ? h.ColorsUsed : maximum;
    if (room > 0 && room < int64_t{count} * h.PaletteEntryBytes)
        count = static_cast<uint32_t>(room / h.PaletteEntryBytes);
    std::vector<uint8_t> raw(count * h.PaletteEntryBytes);
    stream.ReadBuffer(raw.data(), static_cast<int64_t>(raw.size()));
    TLogPalette logPalette;
    logPalette.palNumEntries = static_cast<uint16_t>(count);
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* e = &raw[i * h.PaletteEntryBytes];
        logPalette.palPalEntry[i] = {e[2], e[1], e[0], 0};
    }
    return CreatePalette(logPalette);
}

// Run-length encoded rows (4 or 8 bits per pixel) into a Bitmap of that depth.
// Pixels the codes skip stay index 0; nothing outside the picture is written. Codes
// that stop before the end-of-bitmap code and the picture's last pixel were cut short.
void DecodeBitmapRLE(std::span<const uint8_t> packed, TBitmap& bitmap, int bitsPerPixel, bool topDown) {
    const int width = bitmap.Width(), height = bitmap.Height();
    SpanReader in(packed);
    int x = 0, line = 0;  // line counts stored rows
    // Stores one pixel and steps right. At the row's end or below the picture it does nothing, not
    // even move x, so an overlong run cannot spill into the next row.
    const auto put = [&](int index) {
        if (x < width && line < height) {
            std::span<uint8_t> row = bitmap.Row(topDown ? line : height - 1 - line);
            if (bitsPerPixel == 8) {
                row[static_cast<size_t>(x)] = static_cast<uint8_t>(index);
            } else {
                // Two pixels share a byte, the left one in the high half: x = 4 and x = 5 both
                // change byte 2, each keeping the other's half.
                uint8_t& b = row[static_cast<size_t>(x / 2)];
                b = x % 2 ? static_cast<uint8_t>((b & 0xF0) | (index & 0x0F))
                          : static_cast<uint8_t>((b & 0x0F) | index << 4);
            }
            ++x;
        }
    };
    while (line < height) {
        const int count = in.U8();
        const int value = in.U8();
        if (in.Overrun()) {
            // A file may leave out the end-of-bitmap code if its last row was filled to the end.
            if (line == height - 1 && x == width) return;
            throw EInvalidGraphic("Bitmap: the file ends early.");
        }
        if (count > 0) {
            // A run repeats one value. With 4 bits the value holds two colours in turn: count 5
            // and value 0x3A give 3, A, 3, A, 3. The loop may stop at the row's edge because a run
            // has no further bytes to read.
            for (int i = 0; i < count && x < width; ++i)
                put(bitsPerPixel == 8 ? value : (i % 2 ? value & 0x0F : value >> 4));
            continue;
        }
        // A count of 0 makes the second byte a command, or from 3 upwards the length of a run of
        // literal pixels.
        switch (value) {
            case 0:
                x = 0;
                ++line;
                break;
            case 1:
                return;
            case 2:
                // A jump right and then down, by two further bytes. x is held at the width, and a
                // line past the last one ends the outer loop.
                x = std::min(x + in.U8(), width);
                line += in.U8();
                break;
            default: {
                uint8_t pair = 0;
                // Goes through all the pixels even past the row's edge, where put drops them:
                // their bytes must still be consumed, or the next code would be read from the
                // wrong place.
                for (int i = 0; i < value; ++i) {
                    if (bitsPerPixel == 8) {
                        put(in.U8());
                    } else {
                        if (i % 2 == 0) pair = in.U8();
                        put(i % 2 ? pair & 0x0F : pair >> 4);
                    }
                }
                // Five 4-bit pixels take 3 bytes, so one byte of padding follows; seven take 4 and
                // need none.
                const int bytes = bitsPerPixel == 8 ? value : (value + 1) / 2;
                if (bytes % 2) in.Skip(1);  // absolute runs are padded to 16 bits
                break;
            }
        }
    }
}

// Whether the pixels carry alpha in a bit field of their own.
bool HasAlphaField(const BitmapHeader& h) { return h.HasMasks && h.Masks[3] != 0; }

TPixelFormat FormatFor(const BitmapHeader& h) {
    switch (h.BitCount) {
        case 1:
            return TPixelFormat::pf1bit;
        case 4:
            return TPixelFormat::pf4bit;
        case 8:
            return TPixelFormat::pf8bit;
        case 16:
            // Fields narrower than a byte are widened to full bytes, so that their full scale is 255.
            return HasAlphaField(h) ? TPixelFormat::pf32bit : TPixelFormat::pf24bit;
        case 24:
            return TPixelFormat::pf24bit;
        case 32:
            return TPixelFormat::pf32bit;
        default:
            InvalidBitmap();
    }
}

// Whether stored rows can be copied as they are, or need their bit fields unpacked.
bool NeedsMaskConversion(const BitmapHeader& h) {
    if (h.BitCount == 16) return true;
    if (!h.HasMasks) return false;
    return !(h.Masks[0] == 0xFF0000 && h.Masks[1] == 0xFF00 && h.Masks[2] == 0xFF &&
             (h.Masks[3] == 0 || h.Masks[3] == 0xFF000000));
}

// The four fields of a header's masks, red, green, blue, alpha.
struct MaskFields {
    MaskField Red, Green, Blue, Alpha;
    explicit MaskFields(const BitmapHeader& h) : Red(h.Masks[0]), Green(h.Masks[1]), Blue(h.Masks[2]), Alpha(h.Masks[3]) {}
};

void ConvertMaskedRow(const uint8_t* in, std::span<uint8_t> out, const BitmapHeader& h, const MaskFields& fields,
                      int width) {
    const int inBytes = h.BitCount / 8;
    const int outBytes = FormatFor(h) == TPixelFormat::pf24bit ? 3 : 4;
    for (int x = 0; x < width; ++x) {
        const uint32_t v = inBytes == 2 ? LoadLE16(in + 2 * x) : LoadLE32(in + 4 * x);
        uint8_t* p = &out[static_cast<size_t>(x) * outBytes];
        p[0] = fields.Blue.Extract(v);
        p[1] = fields.Green.Extract(v);
        p[2] = fields.Red.Extract(v);
        if (outBytes == 4) p[3] = fields.Alpha.Extract(v);
    }
}

// The embedded profile's bytes, or none where they do not lie inside the stream.
std::vector<uint8_t> ReadEmbeddedProfile(TStream& stream, int64_t headerStart, const BitmapHeader& h) {
    const int64_t at = headerStart + h.ProfileOffset, back = stream.Position();
    if (h.ProfileSize == 0 || at + int64_t{h.ProfileSize} > stream.Size()) return {};
    std::vector<uint8_t> profile(h.ProfileSize);
    stream.SetPosition(at);
    stream.ReadBuffer(profile.data(), int64_t{h.ProfileSize});
    stream.SetPosition(back);
    return profile;
}

}  // namespace

void TBitmap::LoadFromStream(TStream& stream) {
    Metadata() = {};
    const int64_t start = stream.Position();
    uint8_t fileHeader[FileHeaderSize];
    stream.ReadBuffer(fileHeader, FileHeaderSize);
    if (LoadLE16(fileHeader) != BitmapSignature) InvalidBitmap();
    const uint32_t pixelOffset = LoadLE32(&fileHeader[10]);

    uint32_t headerSize = 0;
    const BitmapHeader h = ReadHeader(stream, headerSize);
    Metadata().IccProfile = ReadEmbeddedProfile(stream, start + FileHeaderSize, h);
    const bool rle = h.Compression == BI_RLE8 || h.Compression == BI_RLE4;
    if (h.Width <= 0 || h.Height == 0 || h.Height == INT32_MIN) InvalidBitmap();
    if (h.Compression == BI_RLE8 && h.BitCount != 8) InvalidBitmap();
    if (h.Compression == BI_RLE4 && h.BitCount != 4) InvalidBitmap();
    if (h.HasMasks && h.BitCount != 16 && h.BitCount != 32) InvalidBitmap();
    if (!rle && !h.HasMasks && h.Compression != BI_RGB) InvalidBitmap();
    const TPixelFormat format = FormatFor(h);
    const bool topDown = h.Height < 0;
    const int width = h.Width;
    const int height = topDown ? -h.Height : h.Height;

    std::unique_ptr<TPalette> palette =
        h.BitCount <= 8 ? ReadBitmapPalette(stream, h, start + pixelOffset - stream.Position()) : nullptr;
    const int64_t afterPalette = stream.Position();
    stream.SetPosition(pixelOffset >= afterPalette - start ? start + pixelOffset : afterPalette);

    const int64_t storedRowBytes = (static_cast<int64_t>(width) * h.BitCount + 31) / 32 * 4;
    // An uncompressed file too short for its rows fails before any pixels are allocated.
    int64_t storedBytes = 0;
    if (!rle &&
        (__builtin_mul_overflow(storedRowBytes, int64_t{height}, &storedBytes) || storedBytes > stream.Remaining()))
        throw StreamReadError();

    Clear();
    SetPixelFormat(format);
    if (palette) SetPalette(std::move(palette));
    SetSize(width, height);
    Metadata().HasAlpha = HasAlphaField(h);

    if (rle) {
        std::vector<uint8_t> packed(static_cast<size_t>(stream.Remaining()));
        stream.ReadBuffer(packed.data(), static_cast<int64_t>(packed.size()));
        DecodeBitmapRLE(packed, *this, h.BitCount, topDown);
        return;
    }
    std::vector<uint8_t> stored(static_cast<size_t>(storedRowBytes));
    const bool convert = NeedsMaskConversion(h);
    const MaskFields fields(h);
    for (int i = 0; i < height; ++i) {
        std::span<uint8_t> row = Row(topDown ? i : height - 1 - i);
        stream.ReadBuffer(stored.data(), storedRowBytes);
        if (convert)
            ConvertMaskedRow(stored.data(), row, h, fields, width);
        else
            std::memcpy(row.data(), stored.data(), row.size());
    }
}

// Writes headers, masks or palette, and pixels, uncompressed. An empty picture writes nothing at
// all, not even a header.
void TBitmap::WriteBitmapFile(TStream& stream) const {
    if (Empty()) return;
    const int bits = BitsPerPixel();
    const bool indexed = bits <= 8;
    // The 5-6-5 format must state its masks, because 16-bit pixels without them are read as 5-5-5.
    const bool bitFields = pixelFormat_ == TPixelFormat::pf16bit;
    // Every entry the pixels can index, those the palette lacks black: readers take a
    // count of 0 for the full palette, so a short one would make the file unreadable.
    const int colors = indexed ? 1 << bits : 0;
    const int known = std::min(colors, PaletteEntries());
    // Three masks or the palette, never both. The pixels thus start at 54 for 24 bits, at 14 + 40
    // + 12 = 66 for 5-6-5 and at 14 + 40 + 1024 = 1078 for 8 bits.
    const uint32_t extra = bitFields ? 12 : static_cast<uint32_t>(colors) * 4;
    const uint32_t offset = FileHeaderSize + InfoHeaderSize + extra;
    const auto imageSize = static_cast<uint32_t>(pixels_.size());

    // The zeros serve as the reserved fields, each palette entry's fourth byte and the colours the
    // palette lacks.
    std::vector<uint8_t> header(offset, 0);
    StoreLE16(&header[0], BitmapSignature);
    StoreLE32(&header[2], offset + imageSize);
    StoreLE32(&header[10], offset);
    uint8_t* info = &header[FileHeaderSize];
    StoreLE32(&info[0], InfoHeaderSize);
    StoreLE32(&info[4], static_cast<uint32_t>(width_));
    // A positive height tells readers that the bottom row comes first.
    StoreLE32(&info[8], static_cast<uint32_t>(height_));
    StoreLE16(&info[12], 1);
    StoreLE16(&info[14], static_cast<uint16_t>(bits));
    StoreLE32(&info[16], bitFields ? BI_BITFIELDS : BI_RGB);
    StoreLE32(&info[20], imageSize);
    // The field counts pixels per metre: 72 / 0.0254 is about 2835.
    StoreLE32(&info[24], 2835);  // 72 dots per inch
    StoreLE32(&info[28], 2835);
    StoreLE32(&info[32], static_cast<uint32_t>(colors));
    uint8_t* tail = info + InfoHeaderSize;
    if (bitFields) {
        StoreLE32(&tail[0], 0xF800);
        StoreLE32(&tail[4], 0x07E0);
        StoreLE32(&tail[8], 0x001F);
    }
    for (int i = 0; i < known; ++i) {
        const TPaletteEntry& e = palette_->Entries()[static_cast<size_t>(i)];
        tail[4 * i] = e.peBlue;
        tail[4 * i + 1] = e.peGreen;
        tail[4 * i + 2] = e.peRed;
    }
    stream.WriteBuffer(header.data(), static_cast<int64_t>(header.size()));
    // Rows are kept bottom-up with zeroed 4-byte padding: exactly the file's layout.
    stream.WriteBuffer(pixels_.data(), static_cast<int64_t>(pixels_.size()));
}
