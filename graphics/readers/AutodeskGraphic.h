#pragma once

#include <string_view>

#include "Graphics.h"

// Autodesk cel and pic files of the old style: an uncompressed 8-bit picture with a
// palette of 256 six-bit colours.
class TAutodeskGraphic : public TBitmap {
public:
    using Inherited = TBitmap;
    static constexpr std::string_view ClassName{"TAutodeskGraphic"};
    const TGraphicClass& ClassType() const override { return GraphicClassOf<TAutodeskGraphic>(); }

    void LoadFromStream(TStream& Stream) override;
};
