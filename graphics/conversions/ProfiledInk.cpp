/*
 * Turns stored CMYK ink into 24-bit light, through a conversion the program registers or, failing
 * that, by plain arithmetic. The registered pointer is the only shared state, atomic because it
 * may be set while pictures load. A reader asks KeepsInkFor before deciding to keep the ink, then
 * hands the picture to InkIntoLight.
 */
#include "ProfiledInk.h"

#include <atomic>
#include <cstring>
#include <utility>

#include "InParallel.h"
#include "RowConversions.h"

namespace {

std::atomic<TProfiledInkConversion> Conversion{nullptr};

// An ICC header: the data colour space's signature at byte 16 of 128.
constexpr size_t IccHeaderBytes = 128;
constexpr size_t IccColourSpaceAt = 16;

TBitmap PlainLight(const TBitmap& ink) {
    TBitmap light;
    light.SetPixelFormat(TPixelFormat::pf24bit);
    light.SetSizeForOverwrite(ink.Width(), ink.Height());
    ForPartsInParallel(static_cast<size_t>(ink.Height()), static_cast<uint64_t>(ink.RowBytes()),
                       [&](size_t first, size_t end) {
                           for (int y = static_cast<int>(first); y < static_cast<int>(end); ++y)
                               CMYKToBGR(ink.ScanLine(y), light.ScanLine(y), 8,
                                         4 * static_cast<uint32_t>(ink.Width()));
                       });
    return light;
}

}  // namespace

void SetProfiledInkConversion(TProfiledInkConversion conversion) { Conversion = conversion; }

bool KeepsInkFor(std::span<const uint8_t> profile) {
    return Conversion.load() && profile.size() >= IccHeaderBytes &&
           std::memcmp(profile.data() + IccColourSpaceAt, "CMYK", 4) == 0;
}

void InkIntoLight(TBitmap& picture) {
    // Taken out before the picture is replaced: the conversion still needs the profile, and the
    // rest goes back onto the new bitmap.
    TPictureMetadata metadata = std::move(picture.Metadata());
    // Loaded once, so the null test and the call see the same pointer even if another is set in
    // between.
    const TProfiledInkConversion conversion = Conversion.load();
    std::optional<TBitmap> light;
    // False because kept ink counts 0 as no ink.
    if (conversion && !picture.Empty()) light = conversion(picture, metadata.IccProfile, false);
    picture = light ? std::move(*light) : PlainLight(picture);
    metadata.IccProfile.clear();
    metadata.HasAlpha = false;
    picture.Metadata() = std::move(metadata);
}
