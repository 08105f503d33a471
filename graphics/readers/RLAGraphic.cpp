#include "RLAGraphic.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "ByteOrder.h"
#include "Exception.h"
#include "PixelCodecs.h"
#include "PlanesToPixels.h"

namespace {

constexpr const char* NotRGB = "RLA: image must be RGB(A).";
constexpr const char* InvalidWindow = "RLA: invalid active window.";

constexpr int WindowFields = 4;
constexpr int WindowOffset = 0;
constexpr int ActiveWindowOffset = 8;
// Offsets 20 and 22 must stay listed: the loader takes the colour and matte channel counts from
// them.
constexpr int SingleWordFields[] = {16, 18, 20, 22, 24, 26, 612, 658, 660, 662, 664, 666};
constexpr int LongFields[] = {140, 736};

constexpr int ColourChannelsRead = 3;
constexpr int OffsetBytes = 4;
constexpr int RecordLengthBytes = 2;

// Expects a header already passed through SwapHeader. The result is signed, so window edges may be
// negative.
int16_t HostInt16(const std::array<uint8_t, RLAHeaderSize>& header, int offset) {
    int16_t value;
    std::memcpy(&value, &header[offset], sizeof value);
    return value;
}

}  // namespace

// The swap is unconditional, so a second call on the same header would undo the first.
void TRLAGraphic::SwapHeader(std::array<uint8_t, RLAHeaderSize>& Header) {
    ByteSwapWords(&Header[WindowOffset], WindowFields);
    ByteSwapWords(&Header[ActiveWindowOffset], WindowFields);
    for (int offset : SingleWordFields) std::swap(Header[offset], Header[offset + 1]);
    for (int offset : LongFields) {
        uint32_t value;
        std::memcpy(&value, &Header[offset], sizeof value);
        value = ByteSwapLong(value);
        std::memcpy(&Header[offset], &value, sizeof value);
    }
}

void TRLAGraphic::LoadFromStream(TStream& Stream) {
    Clear();
    Metadata() = {};
    const int64_t start = Stream.Position();
    std::array<uint8_t, RLAHeaderSize> header{};
    Stream.ReadBuffer(header.data(), RLAHeaderSize);
    SwapHeader(header);

    const int colourChannels = HostInt16(header, rlaColorChannels);
    if (colourChannels != 3 && colourChannels != 4) throw Exception(NotRGB);
    const bool withMatte = HostInt16(header, rlaMatteChannels) != 0;
    SetPixelFormat(withMatte ? TPixelFormat::pf32bit : TPixelFormat::pf24bit);

    const int left = HostInt16(header, rlaActiveLeft), right = HostInt16(header, rlaActiveRight);
    const int bottom = HostInt16(header, rlaActiveBottom), top = HostInt16(header, rlaActiveTop);
    const int width = right - left + 1;
    const int height = std::abs(bottom - top) + 1;
    if (width < 1) throw Exception(InvalidWindow);
    const bool upwards = bottom < top;

    // The table comes before the picture is allocated, and every scanline it names must
    // start inside the stream, so a header alone cannot claim a huge picture.
    std::vector<uint32_t> offsets(static_cast<size_t>(height));
    Stream.ReadBuffer(offsets.data(), int64_t{height} * OffsetBytes);
    ByteSwapLongs(offsets.data(), height);
    const int64_t streamBytes = Stream.Size() - start;
    for (uint32_t offset : offsets)
        if (offset >= streamBytes) throw StreamReadError();

    SetSize(width, height);
    Metadata().HasAlpha = withMatte;

    TRLADecoder decoder;
    std::vector<uint8_t> packed(size_t{2} * width);
    std::vector<uint8_t> channelBuffers(size_t{4} * width);
    const auto channel = [&](int c) { return std::span<uint8_t>(channelBuffers).subspan(size_t(c) * width, width); };
    const std::span<uint8_t> red = channel(0), green = channel(1), blue = channel(2), alpha = channel(3);
    // A scanline holds every colour channel's record, then the mattes': red, green and blue
    // are the first three, alpha the first matte; a fourth colour channel is passed over.
    const int recordsRead = withMatte ? colourChannels + 1 : ColourChannelsRead;
    const auto bufferFor = [&](int record) -> std::span<uint8_t> {
        if (record < ColourChannelsRead) return channel(record);
        return record == colourChannels ? alpha : std::span<uint8_t>{};
    };
    // Blue, green, red and the matte where there is one make a pixel.
    const std::array<const uint8_t*, 4> pixelPlanes{blue.data(), green.data(), red.data(), alpha.data()};
    const auto planes = std::span(pixelPlanes).first(withMatte ? 4 : 3);

    for (int i = 0; i < height; ++i) {
        Stream.SetPosition(start + offsets[i]);
        for (int c = 0; c < recordsRead; ++c) {
            uint8_t lengthBytes[RecordLengthBytes];
            Stream.ReadBuffer(lengthBytes, RecordLengthBytes);
            const uint16_t length = LoadBE16(lengthBytes);
            const std::span<uint8_t> buffer = bufferFor(c);
            if (buffer.empty()) {
                Stream.Seek(length, TSeekOrigin::soCurrent);
                continue;
            }
            // A record longer than any valid one is cut to the buffer; its excess is passed over.
            const auto kept = static_cast<int32_t>(std::min<size_t>(length, packed.size()));
            Stream.ReadBuffer(packed.data(), kept);
            Stream.Seek(length - kept, TSeekOrigin::soCurrent);
            // Pixels the record does not cover stay black.
            std::fill(buffer.begin(), buffer.end(), 0);
            const uint8_t* source = packed.data();
            decoder.Decode(source, buffer.data(), kept, width);
        }

        PlanesToPixels(planes, 1, Row(upwards ? height - 1 - i : i), TPixelsInto::Picture);
    }
}
