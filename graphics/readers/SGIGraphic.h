#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "Graphics.h"
#include "PixelCodecs.h"

constexpr int SGIHeaderSize = 512;
constexpr uint16_t SGIMagic = 474;
constexpr uint8_t SGIStorageRLE = 1;

// SGI image files: one to four channels of 8- or 16-bit samples, verbatim or
// run-length encoded, as an 8-bit grey, 24-bit or 32-bit picture.
class TSGIGraphic : public TBitmap {
public:
    using Inherited = TBitmap;
    static constexpr std::string_view ClassName{"TSGIGraphic"};
    const TGraphicClass& ClassType() const override { return GraphicClassOf<TSGIGraphic>(); }

    void LoadFromStream(TStream& Stream) override;

private:
    // Row `Row` (counted from the bottom) of each channel whose buffer is not empty,
    // one byte per pixel.
    void ReadRowChannels(std::span<uint8_t> Red, std::span<uint8_t> Green, std::span<uint8_t> Blue,
                         std::span<uint8_t> Alpha, int Row, int SampleSize);
    void ReadChannelRow(int Channel, int Row, int SampleSize, std::span<uint8_t> Dest);
    // The row start and length tables of the channels read, from the stream's position.
    void ReadTables(uint32_t Rows, uint32_t ChannelsStored, uint32_t ChannelsUsed);

    int64_t BasePosition = 0;
    // Run-length files: where each packed row starts and how long it is, channel by channel.
    std::vector<uint32_t> RowOffsets;
    std::vector<uint32_t> RowLengths;
    std::vector<uint8_t> PackedRow;
    TStream* SourceStream = nullptr;
    std::unique_ptr<TSGIRLE> Decoder;
    uint8_t BytesPerChannel = 0;
};
