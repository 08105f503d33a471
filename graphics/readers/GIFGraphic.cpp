#include "GIFGraphic.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "ByteOrder.h"
#include "Exception.h"
#include "PixelCodecs.h"
#include "RGBPalette.h"

namespace {

constexpr const char* NotGIF = "Not a valid GIF file.";

constexpr int SignatureSize = 6;
constexpr std::string_view SignaturePrefix{"GIF"};
constexpr int ScreenDescriptorSize = 7;
constexpr int ImageDescriptorSize = 9;
// The sub-block walk reads the stream in chunks of this size, not a call per sub-block.
constexpr size_t WalkChunkSize = 64 * 1024;

uint8_t ReadByte(TStream& stream) {
    uint8_t byte = 0;
    stream.ReadBuffer(&byte, 1);
    return byte;
}

std::unique_ptr<TPalette> ReadColorTable(TStream& stream, uint8_t flags) {
    const int entries = 2 << (flags & GIFColorTableSizeMask);
    std::array<uint8_t, 3 * MaxPaletteEntries> rgb{};
    stream.ReadBuffer(rgb.data(), 3 * entries);
    return CreatePaletteFromTriples(std::span<const uint8_t>(rgb.data(), static_cast<size_t>(3 * entries)));
}

// An extension's data is never interpreted: its sub-blocks are stepped over, whatever bytes they hold.
void SkipSubBlocks(TStream& stream) {
    for (uint8_t length = ReadByte(stream); length != 0; length = ReadByte(stream))
        stream.Seek(length, TSeekOrigin::soCurrent);
}

// First pass over the image data: how many stream bytes the sub-blocks take, their length
// bytes and the terminating 0 included. A stream that ends first ends the walk there.
int64_t MeasureSubBlocks(TStream& stream) {
    std::vector<uint8_t> chunk(WalkChunkSize);
    int64_t chunkStart = 0;    // offset of chunk[0] from where the walk began
    int64_t nextLengthAt = 0;  // offset of the next length byte
    for (;;) {
        const int64_t read = stream.Read(chunk.data(), static_cast<int64_t>(chunk.size()));
        if (read <= 0) return chunkStart;
        while (nextLengthAt < chunkStart + read) {
            const uint8_t length = chunk[static_cast<size_t>(nextLengthAt - chunkStart)];
            if (length == 0) return nextLengthAt + 1;
            nextLengthAt += 1 + length;
        }
        chunkStart += read;
    }
}

// The contents of the image data's sub-blocks without their length bytes, in one buffer,
// holding only bytes that were read. The stream is left after the terminating 0.
std::vector<uint8_t> GatherSubBlocks(TStream& stream, int width, int height) {
    const int64_t start = stream.Position();
    const int64_t spanned = MeasureSubBlocks(stream);
    if (spanned > MaxBitmapBytes) throw EOutOfResources(Format("Picture too large: %d x %d pixels", width, height));
    stream.SetPosition(start);
    std::vector<uint8_t> bytes(static_cast<size_t>(spanned));
    bytes.resize(static_cast<size_t>(stream.Read(bytes.data(), spanned)));

    // Second pass, in place: each sub-block's contents move down over the length bytes before it.
    size_t in = 0;
    size_t out = 0;
    while (in < bytes.size()) {
        const size_t length = bytes[in++];
        if (length == 0) break;
        const size_t taken = std::min(length, bytes.size() - in);
        std::memmove(bytes.data() + out, bytes.data() + in, taken);
        out += taken;
        in += taken;
    }
    bytes.resize(out);
    return bytes;
}

}  // namespace

void TGIFGraphic::LoadFromStream(TStream& Stream) {
    Clear();
    SetPixelFormat(TPixelFormat::pf8bit);

    std::array<uint8_t, SignatureSize> signature{};
    Stream.ReadBuffer(signature.data(), SignatureSize);
    const std::string_view prefix(reinterpret_cast<const char*>(signature.data()), SignaturePrefix.size());
    if (AsciiUpperCase(prefix) != SignaturePrefix) throw Exception(NotGIF);

    std::array<uint8_t, ScreenDescriptorSize> screen{};
    Stream.ReadBuffer(screen.data(), ScreenDescriptorSize);
    const uint16_t screenWidth = LoadLE16(&screen[0]);
    const uint16_t screenHeight = LoadLE16(&screen[2]);
    if (screen[4] & GIFColorTablePresent) SetPalette(ReadColorTable(Stream, screen[4]));

    for (;;) {
        const uint8_t introducer = ReadByte(Stream);
        if (introducer == GIFImageSeparator) break;
        // A file without images is an empty picture, not an error.
        if (introducer == GIFTrailer) return;
        if (introducer == GIFExtensionIntroducer) {
            ReadByte(Stream);  // the label: no extension is used
            SkipSubBlocks(Stream);
        }
    }

    std::array<uint8_t, ImageDescriptorSize> image{};
    Stream.ReadBuffer(image.data(), ImageDescriptorSize);
    const int width = LoadLE16(&image[4]) != 0 ? LoadLE16(&image[4]) : screenWidth;
    const int height = LoadLE16(&image[6]) != 0 ? LoadLE16(&image[6]) : screenHeight;
    const uint8_t imageFlags = image[8];
    SetSize(width, height);
    if (imageFlags & GIFColorTablePresent) SetPalette(ReadColorTable(Stream, imageFlags));

    TGIFLZW decoder;
    decoder.MinimumCodeSize = ReadByte(Stream);
    const std::vector<uint8_t> data = GatherSubBlocks(Stream, width, height);

    // Within the size cap, as the Bitmap of the same size is. Left uninitialised: only
    // the bytes the decoder produced are read.
    const size_t pixelCount = static_cast<size_t>(width) * static_cast<size_t>(height);
    const auto pixels = std::make_unique_for_overwrite<uint8_t[]>(pixelCount);
    const uint8_t* source = data.data();
    decoder.Decode(source, pixels.get(), static_cast<int32_t>(data.size()), static_cast<int32_t>(pixelCount));
    CopyRows(pixels.get(), static_cast<size_t>(decoder.OutputPosition - pixels.get()),
             (imageFlags & GIFInterlaced) != 0);
}

void TGIFGraphic::CopyRows(const uint8_t* Pixels, size_t Produced, bool Interlaced) {
    const auto width = static_cast<size_t>(Width());
    size_t offset = 0;
    // Pixels the decoder did not produce keep palette index 0.
    const auto copyRow = [&](int y) {
        if (offset >= Produced) return false;
        std::memcpy(Row(y).data(), Pixels + offset, std::min(width, Produced - offset));
        offset += width;
        return true;
    };

    if (!Interlaced) {
        for (int y = 0; y < Height(); ++y)
            if (!copyRow(y)) return;
        return;
    }
    static constexpr struct {
        int FirstRow;
        int Step;
    } Passes[] = {{0, 8}, {4, 8}, {2, 4}, {1, 2}};
    for (const auto& pass : Passes)
        for (int y = pass.FirstRow; y < Height(); y += pass.Step)
            if (!copyRow(y)) return;
}
