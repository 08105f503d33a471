#pragma once

#include <string_view>

#include "Graphics.h"

// JPEG XL through libjxl, bare codestream or container: the first frame as shown,
// upright (the file's orientation applied, so the metadata's orientation stays 1),
// into a 24-bit picture, or a 32-bit one with alpha in the fourth byte when it has an
// alpha channel; grey pictures as 24-bit grey. Deeper samples keep their high byte. The
// colour profile goes into the metadata unless the pixels are sRGB already.
class TJXLGraphic : public TBitmap {
public:
    using Inherited = TBitmap;
    static constexpr std::string_view ClassName{"TJXLGraphic"};
    const TGraphicClass& ClassType() const override { return GraphicClassOf<TJXLGraphic>(); }

    void LoadFromStream(TStream& Stream) override;
};
