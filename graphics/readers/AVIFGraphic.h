#pragma once

#include <string_view>

#include "HEIFGraphic.h"

// AVIF is HEIF with AV1 inside: libheif reads both, so the AVIF class is the HEIF
// reader under its own name (for `info` and the registry's rows).
class TAVIFGraphic : public THEIFGraphic {
public:
    using Inherited = THEIFGraphic;
    static constexpr std::string_view ClassName{"TAVIFGraphic"};
    const TGraphicClass& ClassType() const override { return GraphicClassOf<TAVIFGraphic>(); }
};
