#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "Graphics.h"

constexpr int RLAHeaderSize = 740;

// Offsets of the header fields the reader uses, after SwapHeader has put them in host order.
enum TRLAHeaderField : int {
    rlaActiveLeft = 8,
    rlaActiveRight = 10,
    rlaActiveBottom = 12,
    rlaActiveTop = 14,
    rlaColorChannels = 20,
    rlaMatteChannels = 22,
};

// Wavefront RLA pictures: run-length encoded 8-bit red, green and blue channels reached
// through a scanline offset table, with the matte channel as alpha when there is one.
class TRLAGraphic : public TBitmap {
public:
    using Inherited = TBitmap;
    static constexpr std::string_view ClassName{"TRLAGraphic"};
    const TGraphicClass& ClassType() const override { return GraphicClassOf<TRLAGraphic>(); }

    void LoadFromStream(TStream& Stream) override;

    // The header's numeric fields from big-endian to host order, in place.
    static void SwapHeader(std::array<uint8_t, RLAHeaderSize>& Header);
};
