#pragma once

#include <string_view>

#include "Graphics.h"

// WebP through libwebp: lossy and lossless, into a 24-bit picture, or a 32-bit one
// with alpha in the fourth byte when the file has an alpha channel. Of an animation,
// its first frame as shown on the animation's canvas.
class TWebPGraphic : public TBitmap {
public:
    using Inherited = TBitmap;
    static constexpr std::string_view ClassName{"TWebPGraphic"};
    const TGraphicClass& ClassType() const override { return GraphicClassOf<TWebPGraphic>(); }

    void LoadFromStream(TStream& Stream) override;
};
