#pragma once

#include <cstdint>
#include <span>

#include "Graphics.h"

// Reads a PNG image that an icon holds (Windows Vista's large entries) into a 32-bit
// Bitmap with alpha in the fourth byte, raising an Exception for a bad one. The PNG
// reader lives above the platform: the program's registration sets it.
using TIconPngReader = void (*)(std::span<const uint8_t> png, TBitmap& into);
// Without a reader set, icons whose largest image is a PNG are refused.
void SetIconPngReader(TIconPngReader reader);

// An icon file: shows its largest image, a Windows bitmap or a PNG, as 32 bits with
// its alpha (or mask) in the fourth byte and the stored colours as they are.
class TIcon : public TGraphic {
public:
    using Inherited = TGraphic;
    static constexpr std::string_view ClassName{"TIcon"};
    const TGraphicClass& ClassType() const override { return GraphicClassOf<TIcon>(); }

    bool Empty() const override { return image_.Empty(); }
    int Width() const override { return image_.Width(); }
    int Height() const override { return image_.Height(); }

    void LoadFromStream(TStream& stream) override;
    // Writes the icon file as it was read.
    void SaveToStream(TStream& stream) override;
    const TBitmap* DisplayBitmap() const override { return image_.DisplayBitmap(); }

private:
    TBitmap image_;  // 32 bits, transparent pixels with alpha 0
    std::vector<uint8_t> fileBytes_;
};

// Windows metafiles are registered so that the dialogs list them, but this
// platform has no renderer for them: loading fails with a clear message.
class TMetafile : public TGraphic {
public:
    using Inherited = TGraphic;
    static constexpr std::string_view ClassName{"TMetafile"};
    const TGraphicClass& ClassType() const override { return GraphicClassOf<TMetafile>(); }

    bool Empty() const override { return true; }
    int Width() const override { return 0; }
    int Height() const override { return 0; }
    void LoadFromStream(TStream& stream) override;
    void SaveToStream(TStream& stream) override;
    const TBitmap* DisplayBitmap() const override { return nullptr; }
};
