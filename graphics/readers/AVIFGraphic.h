#pragma once

#include <string_view>

#include "Graphics.h"

// AVIF through libavif (AV1 decoded by dav1d or libaom, whichever libavif chooses): the
// primary image, upright (its rotation and mirroring applied, so the metadata's
// orientation stays 1), into a 24-bit picture, or a 32-bit one with alpha in the fourth
// byte when it has an alpha plane. Deeper samples keep their high byte; an embedded ICC
// profile goes into the metadata.
class TAVIFGraphic : public TBitmap {
public:
    using Inherited = TBitmap;
    static constexpr std::string_view ClassName{"TAVIFGraphic"};
    const TGraphicClass& ClassType() const override { return GraphicClassOf<TAVIFGraphic>(); }

    void LoadFromStream(TStream& Stream) override;
};
