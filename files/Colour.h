#pragma once

#include <memory>
#include <optional>
#include <span>

#include "Graphics.h"

// Colours described by an embedded ICC profile turned into sRGB through LittleCMS,
// relative colorimetric intent, so that the picture shows and is written as its maker
// saw it. A profile that cannot be read, does not fit the pixels or gives no transform
// is ignored: the picture is kept as it is.

// Rows of 24- or 32-bit pixels (blue, green, red first; a fourth byte kept) into sRGB
// through a transform prepared once from an RGB profile: rows may then be converted on
// any number of threads at once, each by its own call.
class TSrgbRows {
public:
    // Nothing for another pixel format, a profile that is not RGB or one LittleCMS cannot
    // join to sRGB.
    static std::optional<TSrgbRows> For(std::span<const uint8_t> profile, TPixelFormat format);
    void operator()(uint8_t* row, int width) const;

private:
    struct TDeleter {
        void operator()(void* transform) const;
    };
    std::unique_ptr<void, TDeleter> transform_;
};

// Converts the Bitmap's pixels (24 and 32 bits, fourth byte kept; 15 and 16 bits become
// 24) or its palette from an RGB profile; a grey palette from a grey profile stays grey,
// in sRGB's tone curve. Returns whether it converted. Rows are converted on every core.
bool ConvertToSrgb(TBitmap& bitmap, std::span<const uint8_t> profile);

// Whether the profile describes CMYK ink.
bool IsCmykProfile(std::span<const uint8_t> profile);

// Ink as TJPEGImage::AssignInkTo keeps it (32 bits of C, M, Y, K; `inverted`: 255 for
// no ink) converted through a CMYK profile into a 24-bit sRGB picture, or nothing when
// the profile gives no transform.
std::optional<TBitmap> InkToSrgb(const TBitmap& ink, std::span<const uint8_t> profile, bool inverted);
