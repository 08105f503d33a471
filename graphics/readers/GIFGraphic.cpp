#include "GIFGraphic.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "ByteOrder.h"
#include "Exception.h"
#include "PixelCodecs.h"
#include "RGBPalette.h"

namespace {

constexpr const char* NotGIF = "Not a valid GIF file.";
constexpr const char* EndsEarly = "GIF: the file ends early.";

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

// An extension's data is stepped over, whatever bytes its sub-blocks hold.
void SkipSubBlocks(TStream& stream) {
    for (uint8_t length = ReadByte(stream); length != 0; length = ReadByte(stream))
        stream.Seek(length, TSeekOrigin::soCurrent);
}

struct TSubBlockSpan {
    int64_t Bytes;    // stream bytes, length bytes and the terminating 0 included
    bool Terminated;  // false when the stream ends first
};

// First pass over the image data: how many stream bytes the sub-blocks take. A stream
// that ends first ends the walk there.
TSubBlockSpan MeasureSubBlocks(TStream& stream) {
    std::vector<uint8_t> chunk(WalkChunkSize);
    int64_t chunkStart = 0;    // offset of chunk[0] from where the walk began
    int64_t nextLengthAt = 0;  // offset of the next length byte
    for (;;) {
        const int64_t read = stream.Read(chunk.data(), static_cast<int64_t>(chunk.size()));
        if (read <= 0) return {chunkStart, false};
        while (nextLengthAt < chunkStart + read) {
            const uint8_t length = chunk[static_cast<size_t>(nextLengthAt - chunkStart)];
            if (length == 0) return {nextLengthAt + 1, true};
            nextLengthAt += 1 + length;
        }
        chunkStart += read;
    }
}

struct TImageData {
    std::vector<uint8_t> Bytes;
    bool Terminated;  // the sub-blocks end with their terminating 0, not with the stream
};

// The contents of the image data's sub-blocks without their length bytes, in one buffer,
// holding only bytes that were read. The stream is left after the terminating 0.
TImageData GatherSubBlocks(TStream& stream, int width, int height) {
    const int64_t start = stream.Position();
    const TSubBlockSpan spanned = MeasureSubBlocks(stream);
    if (spanned.Bytes > MaxBitmapBytes) throw PictureTooLarge(width, height);
    stream.SetPosition(start);
    std::vector<uint8_t> bytes(static_cast<size_t>(spanned.Bytes));
    bytes.resize(static_cast<size_t>(stream.Read(bytes.data(), spanned.Bytes)));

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
    return {std::move(bytes), spanned.Terminated};
}

// The decoder fills the Bitmap's pixel block with rows `width` bytes long one after the
// other, in the file's order; this moves each to its place: rows lie bottom-up, `stride`
// bytes apart, and an interlaced file stores every eighth row first, then the rows
// between them in three more passes. In place, so that no second picture is needed.
// Only the first `filledRows` file rows hold data; the block is zero past them, and
// rows that only ever hold zeros are not touched, so that a file ending early by its
// own end code costs what its data does, not what its header declares.
void ArrangeRows(uint8_t* block, int width, int height, int stride, bool interlaced, int filledRows) {
    // For each stored row, top of the block last, the file's row that belongs there.
    std::vector<int> fileRowAt(static_cast<size_t>(height));
    int fileRow = 0;
    const auto assign = [&](int y) { fileRowAt[static_cast<size_t>(height - 1 - y)] = fileRow++; };
    if (interlaced) {
        static constexpr struct {
            int FirstRow;
            int Step;
        } Passes[] = {{0, 8}, {4, 8}, {2, 4}, {1, 2}};
        for (const auto& pass : Passes)
            for (int y = pass.FirstRow; y < height; y += pass.Step) assign(y);
    } else {
        for (int y = 0; y < height; ++y) assign(y);
    }
    const auto holdsData = [&](int i) { return fileRowAt[static_cast<size_t>(i)] < filledRows; };

    // Each cycle of the arrangement moves along with one row held aside. Row i of the
    // block holds data before the moves while i < filledRows, after them while
    // holdsData(i); a row of zeros moved onto a row of zeros is left alone.
    const auto w = static_cast<size_t>(width);
    const auto packedRow = [&](int i) { return block + static_cast<size_t>(i) * w; };
    const auto move = [&](int to, const uint8_t* from, bool fromHoldsData) {
        if (fromHoldsData)
            std::memcpy(packedRow(to), from, w);
        else if (to < filledRows)
            std::memset(packedRow(to), 0, w);
    };
    std::vector<uint8_t> held(w);
    std::vector<bool> placed(static_cast<size_t>(height));
    for (int start = 0; start < height; ++start) {
        if (placed[static_cast<size_t>(start)] || fileRowAt[static_cast<size_t>(start)] == start) continue;
        const bool heldHoldsData = start < filledRows;
        if (heldHoldsData) std::memcpy(held.data(), packedRow(start), w);
        for (int at = start;;) {
            placed[static_cast<size_t>(at)] = true;
            const int from = fileRowAt[static_cast<size_t>(at)];
            if (from == start) {
                move(at, held.data(), heldHoldsData);
                break;
            }
            move(at, packedRow(from), from < filledRows);
            at = from;
        }
    }

    // Then apart to the stride, the top row first, so that none is overwritten before it
    // moved. A row of zeros still clears its place where rows of data lay before.
    if (stride == width) return;
    const auto padding = static_cast<size_t>(stride - width);
    const auto lastRow = static_cast<size_t>(height - 1);
    for (int i = height - 1; i >= 0; --i) {
        uint8_t* const row = block + static_cast<size_t>(i) * static_cast<size_t>(stride);
        if (holdsData(i)) {
            std::memmove(row, packedRow(i), w);
            std::memset(row + w, 0, padding);
            continue;
        }
        const size_t firstBelow = static_cast<size_t>(row - block) / w;
        const size_t lastBelow = std::min(lastRow, (static_cast<size_t>(row - block) + stride - 1) / w);
        for (size_t k = firstBelow; k <= lastBelow; ++k) {
            if (holdsData(static_cast<int>(k))) {
                std::memset(row, 0, static_cast<size_t>(stride));
                break;
            }
        }
    }
}

}  // namespace

// A graphic control extension after its label: a first sub-block of flags, a delay of
// two bytes and the transparent index; any sub-blocks after it are stepped over.
void TGIFGraphic::ReadGraphicControl(TStream& Stream) {
    constexpr uint8_t GraphicControlBytes = 4;
    const uint8_t length = ReadByte(Stream);
    if (length == 0) return;
    if (length >= GraphicControlBytes) {
        std::array<uint8_t, GraphicControlBytes> control{};
        Stream.ReadBuffer(control.data(), GraphicControlBytes);
        const bool transparent = (control[0] & GIFTransparentFlag) != 0;
        Metadata().HasAlpha = transparent;
        Metadata().TransparentIndex = transparent ? control[3] : -1;
    }
    Stream.Seek(length - std::min(length, GraphicControlBytes), TSeekOrigin::soCurrent);
    SkipSubBlocks(Stream);
}

void TGIFGraphic::LoadFromStream(TStream& Stream) {
    Clear();
    Metadata() = {};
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
            // Of the extensions only a graphic control's transparent index is used; the
            // last one before the image holds.
            if (ReadByte(Stream) == GIFGraphicControlLabel)
                ReadGraphicControl(Stream);
            else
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
    const TImageData data = GatherSubBlocks(Stream, width, height);
    if (Empty()) return;

    // Decoded straight into the Bitmap's rows, which lie in one block (bottom-up, each
    // RowStride bytes apart), then moved to their places. Fresh rows are zero, so pixels
    // the decoder does not produce keep palette index 0.
    const size_t pixelCount = static_cast<size_t>(width) * static_cast<size_t>(height);
    uint8_t* const block = Row(height - 1).data();
    const uint8_t* source = data.Bytes.data();
    decoder.Decode(source, block, static_cast<int32_t>(data.Bytes.size()), static_cast<int32_t>(pixelCount));
    // The end code and the sub-blocks' terminating 0 both end the image where the file
    // says so; without either, the file was cut short.
    const auto produced = static_cast<size_t>(decoder.OutputPosition - block);
    if (produced < pixelCount && !decoder.EndCodeReached && !data.Terminated) throw Exception(EndsEarly);
    const auto filledRows = static_cast<int>((produced + static_cast<size_t>(width) - 1) / static_cast<size_t>(width));
    ArrangeRows(block, width, height, RowStride(), (imageFlags & GIFInterlaced) != 0, filledRows);
}
