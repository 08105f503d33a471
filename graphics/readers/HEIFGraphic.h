#pragma once

#include <string_view>

#include "Graphics.h"

// HEIF pictures through libheif: HEVC-coded HEIC (AV1 too, though AVIF files have a
// reader of their own). The
// primary image, upright (the file's rotation, mirroring and crop applied, so the
// metadata's orientation stays 1), into a 24-bit picture, or a 32-bit one with alpha in
// the fourth byte when it has an alpha plane. Deeper samples keep their high byte; an
// embedded ICC profile goes into the metadata.
class THEIFGraphic : public TBitmap {
public:
    using Inherited = TBitmap;
    static constexpr std::string_view ClassName{"THEIFGraphic"};
    const TGraphicClass& ClassType() const override { return GraphicClassOf<THEIFGraphic>(); }

    void LoadFromStream(TStream& Stream) override;
};
