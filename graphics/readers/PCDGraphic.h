#pragma once

#include <cstdint>
#include <string_view>

#include "Graphics.h"

// Kodak Photo-CD image packs: one of the stored sizes, turned from luma and chroma
// samples into a 24-bit picture in the pack's orientation. Writes nothing.
class TPCDGraphic : public TBitmap {
public:
    using Inherited = TBitmap;
    static constexpr std::string_view ClassName{"TPCDGraphic"};
    const TGraphicClass& ClassType() const override { return GraphicClassOf<TPCDGraphic>(); }

    // The stream position at which the last load began; file offsets count from it.
    int64_t BasePosition = 0;
    // Which stored size is read: 0 is 192 x 128, 1 is 384 x 256, 2 is 768 x 512.
    uint8_t Resolution = 2;

    void LoadFromStream(TStream& Stream) override;
    void SaveToStream(TStream&) override {}

private:
    void StorePair(int Y, int Orientation, const uint8_t* Upper, const uint8_t* Lower, int StoredWidth);
};
