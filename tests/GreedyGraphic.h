#pragma once

#include <new>
#include <string_view>

#include "Graphics.h"

// A reader that finds the system out of memory, as a reader of a huge picture may.
class TGreedyGraphic : public TBitmap {
public:
    using Inherited = TBitmap;
    static constexpr std::string_view ClassName{"TGreedyGraphic"};
    const TGraphicClass& ClassType() const override { return GraphicClassOf<TGreedyGraphic>(); }
    void LoadFromStream(TStream&) override { throw std::bad_alloc(); }
};
