/*
 * Turns an icon file into one 32-bit picture and keeps the file's bytes for saving. Loading picks
 * one entry from the directory, then either hands its PNG bytes to the registered reader or wraps
 * its bitmap data in a file header so that TBitmap can read it, taking alpha from the pixels or
 * the mask. The new picture and bytes are stored only after decoding succeeds, so a load that
 * throws leaves the previous ones in place, though the metadata is already reset. Metafiles are
 * refused on loading.
 */
#include "Icon.h"

#include <cstring>

#include "ByteOrder.h"
#include "Exception.h"

namespace {

constexpr uint16_t IconType = 1;
constexpr uint8_t PngSignature[4] = {0x89, 'P', 'N', 'G'};

[[noreturn]] void InvalidIcon() { throw EInvalidGraphic("Icon image is not valid"); }

struct IconEntry {
    int Width, Height, BitCount;
    uint32_t Size, Offset;
};

TIconPngReader PngReader = nullptr;

}  // namespace

void SetIconPngReader(TIconPngReader reader) { PngReader = reader; }

void TIcon::LoadFromStream(TStream& stream) {
    Metadata() = {};
    // Entry offsets count from the start of the icon, so the stream must stand at its first byte.
    std::vector<uint8_t> bytes(static_cast<size_t>(stream.Remaining()));
    stream.ReadBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    SpanReader dir(bytes);
    const uint16_t reserved = dir.LE16(), type = dir.LE16(), count = dir.LE16();
    if (dir.Overrun() || reserved != 0 || type != IconType || count == 0) InvalidIcon();

    // The largest image, the deepest among equals.
    IconEntry best{};
    for (int i = 0; i < count; ++i) {
        IconEntry e{};
        e.Width = dir.U8();
        e.Height = dir.U8();
        dir.Skip(4);
        e.BitCount = dir.LE16();
        e.Size = dir.LE32();
        e.Offset = dir.LE32();
        if (dir.Overrun()) InvalidIcon();
        // The directory stores each side in one byte, where 0 stands for 256; this must be settled
        // before areas are compared.
        if (e.Width == 0) e.Width = 256;
        if (e.Height == 0) e.Height = 256;
        const int64_t area = int64_t{e.Width} * e.Height, bestArea = int64_t{best.Width} * best.Height;
        // The zeroed `best` loses to the first entry, whose area is at least 1; on a full tie the
        // earlier entry stays.
        if (area > bestArea || (area == bestArea && e.BitCount > best.BitCount)) best = e;
    }
    // Testing the offset first keeps the subtraction from wrapping. The 40-byte minimum covers the
    // signature test and the fixed header reads below, which end at byte 36.
    if (best.Offset > bytes.size() || best.Size > bytes.size() - best.Offset || best.Size < 40) InvalidIcon();
    const std::span<const uint8_t> image(bytes.data() + best.Offset, best.Size);
    if (std::memcmp(image.data(), PngSignature, sizeof PngSignature) == 0) {
        if (!PngReader) throw EInvalidGraphic("Icons stored as PNG images cannot be shown");
        TBitmap shown;
        PngReader(image, shown);
        image_ = std::move(shown);
        fileBytes_ = std::move(bytes);
        Metadata().HasAlpha = true;
        return;
    }

    // The image is a bitmap without file header, twice as high (colours, then the
    // transparency mask). Give it a file header of half the height and read it.
    const uint32_t headerSize = LoadLE32(image.data());
    const uint16_t bitCount = LoadLE16(&image[14]);
    if (headerSize < 40 || headerSize >= image.size()) InvalidIcon();
    const int32_t width = static_cast<int32_t>(LoadLE32(&image[4]));
    const int32_t height = static_cast<int32_t>(LoadLE32(&image[8])) / 2;
    if (width <= 0 || height <= 0 || width > 1024 || height > 1024) InvalidIcon();
    uint32_t colors = bitCount <= 8 ? LoadLE32(&image[32]) : 0;
    // A count of 0, or one beyond the depth, means a full table: 16 colours at 4 bits.
    if (bitCount <= 8 && (colors == 0 || colors > (1u << bitCount))) colors = 1u << bitCount;
    const uint32_t pixelOffset = 14 + headerSize + colors * 4;

    std::vector<uint8_t> file(14 + image.size());
    StoreLE16(&file[0], 0x4D42);
    StoreLE32(&file[2], static_cast<uint32_t>(file.size()));
    StoreLE32(&file[10], pixelOffset);
    std::memcpy(&file[14], image.data(), image.size());
    // Only the copy gets the halved height; the bytes kept for saving stay as read.
    StoreLE32(&file[14 + 8], static_cast<uint32_t>(height));
    TMemoryStream bitmapStream(file);
    TBitmap colorsImage;
    colorsImage.LoadFromStream(bitmapStream);

    // The mask follows the colour rows: 1 bit per pixel, rows bottom-up, padded to 4 bytes.
    const size_t maskStride = (static_cast<size_t>(width) + 31) / 32 * 4;
    const size_t colorStride = (static_cast<size_t>(width) * bitCount + 31) / 32 * 4;
    // Relative to `image`, hence without the 14-byte file header. For 32 x 32 at 4 bits with a
    // 40-byte header: 118 - 14 + 16 * 32 = 616.
    const size_t maskStart = pixelOffset - 14 + colorStride * static_cast<size_t>(height);
    const bool hasAlpha = bitCount == 32;

    TBitmap shown;
    shown.SetPixelFormat(TPixelFormat::pf32bit);
    shown.SetSize(width, height);
    std::vector<TColor> row(static_cast<size_t>(width));
    for (int y = 0; y < height; ++y) {
        colorsImage.GetRowColors(y, row);
        const std::span<const uint8_t> alphaRow = colorsImage.Row(y);
        // y counts from the top but the mask starts with the bottom row: at height 32, y = 0 reads
        // mask row 31.
        const size_t maskRow = maskStart + static_cast<size_t>(height - 1 - y) * maskStride;
        uint8_t* out = shown.Row(y).data();
        for (int x = 0; x < width; ++x) {
            uint8_t alpha = 255;
            if (hasAlpha) {
                alpha = alphaRow[static_cast<size_t>(x) * 4 + 3];
            } else {
                const size_t at = maskRow + static_cast<size_t>(x) / 8;
                // The leftmost pixel is the high bit: x = 10 tests bit 5 of byte 1. A set bit
                // means transparent; pixels whose mask lies past the image's end stay opaque.
                if (at < image.size() && (image[at] >> (7 - x % 8) & 1)) alpha = 0;
            }
            // The stored colour with its alpha: blending it too would count the alpha twice.
            out[4 * x] = GetBValue(row[x]);
            out[4 * x + 1] = GetGValue(row[x]);
            out[4 * x + 2] = GetRValue(row[x]);
            out[4 * x + 3] = alpha;
        }
    }
    image_ = std::move(shown);
    fileBytes_ = std::move(bytes);
    Metadata().HasAlpha = true;
}

void TIcon::SaveToStream(TStream& stream) {
    // Nothing is encoded again, so the entries that were not shown are saved too.
    stream.WriteBuffer(fileBytes_.data(), static_cast<int64_t>(fileBytes_.size()));
}

void TMetafile::LoadFromStream(TStream&) {
    throw EInvalidGraphic("Metafiles (.wmf, .emf) cannot be shown: this platform has no metafile renderer");
}

void TMetafile::SaveToStream(TStream&) {}
