#include "SGIGraphic.h"

#include <algorithm>
#include <array>

#include "ByteOrder.h"
#include "Exception.h"
#include "PlanesToPixels.h"

namespace {

constexpr const char* InvalidImage = "Not a valid sgi, bw or rgb(a) image.";

constexpr int RGBChannels = 3;
constexpr int RGBAChannels = 4;
constexpr int TableEntryBytes = 4;
// The row tables kept hold the rows of at most four channels, far below the size cap
// whatever the header claims.
static_assert(2 * int64_t{UINT16_MAX} * RGBAChannels * TableEntryBytes <= MaxBitmapBytes);

struct TSGIHeader {
    uint16_t Magic = 0;
    uint8_t Storage = 0;
    uint8_t BytesPerChannel = 0;
    uint16_t XSize = 0;
    uint16_t YSize = 0;
    uint16_t ZSize = 0;
};

TSGIHeader ReadHeader(TStream& stream) {
    std::array<uint8_t, SGIHeaderSize> bytes{};
    // A file too short for its header holds no picture.
    if (stream.Read(bytes.data(), bytes.size()) != SGIHeaderSize) throw Exception(InvalidImage);
    SpanReader reader(bytes);
    TSGIHeader header;
    header.Magic = reader.BE16();
    header.Storage = reader.U8();
    header.BytesPerChannel = reader.U8();
    reader.Skip(2);  // dimension
    header.XSize = reader.BE16();
    header.YSize = reader.BE16();
    header.ZSize = reader.BE16();
    return header;
}

// How many channels the picture is built from: grey for every count but 3 and 4.
int ChannelsRead(int zSize) { return zSize == RGBChannels || zSize == RGBAChannels ? zSize : 1; }

TPixelFormat PixelFormatFor(int zSize) {
    switch (zSize) {
        case RGBChannels:
            return TPixelFormat::pf24bit;
        case RGBAChannels:
            return TPixelFormat::pf32bit;
        default:
            return TPixelFormat::pf8bit;
    }
}

void ReadFully(TStream& stream, void* buffer, size_t count) {
    if (stream.Read(buffer, static_cast<int64_t>(count)) != static_cast<int64_t>(count)) throw Exception(InvalidImage);
}

}  // namespace

void TSGIGraphic::LoadFromStream(TStream& Stream) {
    Clear();
    SourceStream = &Stream;
    BasePosition = Stream.Position();
    // The row buffer and the decoder belong to this load only, whichever way it ends.
    struct TReleaseLoadBuffers {
        TSGIGraphic& graphic;
        ~TReleaseLoadBuffers() {
            graphic.PackedRow = {};
            graphic.Decoder.reset();
            graphic.SourceStream = nullptr;
        }
    } release{*this};

    const TSGIHeader header = ReadHeader(Stream);
    if (header.Magic != SGIMagic) throw Exception(InvalidImage);
    // Only one- and two-byte samples are defined; any other size has no row layout.
    if (header.BytesPerChannel != 1 && header.BytesPerChannel != 2) throw Exception(InvalidImage);
    BytesPerChannel = header.BytesPerChannel;
    const int channels = ChannelsRead(header.ZSize);
    PackedRow.assign(size_t{RGBChannels} * BytesPerChannel * header.XSize, 0);

    if (header.Storage == SGIStorageRLE) {
        // With no channels there is no table entry for any row.
        if (header.ZSize == 0) throw Exception(InvalidImage);
        ReadTables(header.YSize, header.ZSize, channels);
        Decoder = std::make_unique<TSGIRLE>();
        Decoder->SampleBytes = BytesPerChannel;
    } else {
        // Checked before the picture is allocated, so a header alone cannot claim a huge one.
        const int64_t dataBytes = int64_t{channels} * header.YSize * header.XSize * BytesPerChannel;
        if (Stream.Size() - BasePosition - SGIHeaderSize < dataBytes) throw Exception(InvalidImage);
    }

    SetPixelFormat(PixelFormatFor(header.ZSize));
    SetSize(header.XSize, header.YSize);
    if (Empty()) return;

    const int width = Width(), height = Height();
    std::vector<uint8_t> channelBuffers(size_t{RGBAChannels} * width);
    const auto channelBuffer = [&](int c) {
        return std::span<uint8_t>(channelBuffers).subspan(size_t(c) * width, width);
    };
    const std::span<uint8_t> red = channelBuffer(0), green = channelBuffer(1), blue = channelBuffer(2),
                             alpha = channelBuffer(3);

    const std::span<uint8_t> pictureAlpha = channels == RGBAChannels ? alpha : std::span<uint8_t>{};
    // Blue, green, red and the alpha where there is one make a pixel.
    const std::array<const uint8_t*, RGBAChannels> pixelPlanes{blue.data(), green.data(), red.data(), alpha.data()};
    const auto planes = std::span(pixelPlanes).first(static_cast<size_t>(channels));
    if (channels == 1) SetPalette(CreateGreyPalette());
    for (int y = 0; y < height; ++y) {
        const std::span<uint8_t> row = Row(height - 1 - y);
        if (channels == 1) {
            ReadRowChannels(row, {}, {}, {}, y, BytesPerChannel);
            continue;
        }
        ReadRowChannels(red, green, blue, pictureAlpha, y, BytesPerChannel);
        PlanesToPixels(planes, 1, row, TPixelsInto::Picture);
    }
}

void TSGIGraphic::ReadTables(uint32_t Rows, uint32_t ChannelsStored, uint32_t ChannelsUsed) {
    // Both tables must be there in full, but only the entries of the channels read are
    // kept: a header that claims thousands of channels sizes nothing by that claim.
    const int64_t storedBytes = int64_t{Rows} * ChannelsStored * TableEntryBytes;
    if (SourceStream->Remaining() < 2 * storedBytes) throw Exception(InvalidImage);
    const uint32_t entries = Rows * ChannelsUsed;
    const int64_t usedBytes = int64_t{entries} * TableEntryBytes;
    const int64_t offsetsAt = SourceStream->Position();
    RowOffsets.assign(entries, 0);
    RowLengths.assign(entries, 0);
    ReadFully(*SourceStream, RowOffsets.data(), static_cast<size_t>(usedBytes));
    SourceStream->SetPosition(offsetsAt + storedBytes);
    ReadFully(*SourceStream, RowLengths.data(), static_cast<size_t>(usedBytes));
    ByteSwapLongs(RowOffsets.data(), static_cast<int>(entries));
    ByteSwapLongs(RowLengths.data(), static_cast<int>(entries));
}

void TSGIGraphic::ReadRowChannels(std::span<uint8_t> Red, std::span<uint8_t> Green, std::span<uint8_t> Blue,
                                  std::span<uint8_t> Alpha, int Row, int SampleSize) {
    const std::span<uint8_t> buffers[] = {Red, Green, Blue, Alpha};
    for (int c = 0; c < RGBAChannels; ++c)
        if (!buffers[c].empty()) ReadChannelRow(c, Row, SampleSize, buffers[c]);
}

void TSGIGraphic::ReadChannelRow(int Channel, int Row, int SampleSize, std::span<uint8_t> Dest) {
    const int64_t index = int64_t{Channel} * Height() + Row;
    if (Decoder) {
        SourceStream->SetPosition(BasePosition + RowOffsets[index]);
        // The stored length counts bytes, whatever the sample size. A row longer than the
        // buffer can only be malformed: its excess is not read.
        const size_t packedBytes = std::min<size_t>(RowLengths[index], PackedRow.size());
        ReadFully(*SourceStream, PackedRow.data(), packedBytes);
        // Samples the packets do not cover stay black.
        std::fill(Dest.begin(), Dest.end(), 0);
        const uint8_t* source = PackedRow.data();
        Decoder->Decode(source, Dest.data(), static_cast<int32_t>(packedBytes), static_cast<int32_t>(Dest.size()));
        return;
    }
    SourceStream->SetPosition(BasePosition + SGIHeaderSize + index * Width() * SampleSize);
    if (SampleSize == 1) {
        ReadFully(*SourceStream, Dest.data(), Dest.size());
        return;
    }
    const size_t rowBytes = size_t{2} * Dest.size();
    ReadFully(*SourceStream, PackedRow.data(), rowBytes);
    for (size_t x = 0; x < Dest.size(); ++x) Dest[x] = PackedRow[2 * x];  // the high-order byte of each sample
}
