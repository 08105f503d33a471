/*
 * Builds LittleCMS transforms from an embedded profile into sRGB and runs them over palettes, rows
 * of pixels or CMYK ink. Each conversion goes through TransformFrom, which opens the profile,
 * checks its colour space and picks the target; an empty result travels up as false or nullopt.
 * Whole pictures are converted by rows in parallel, with one transform shared by the threads.
 * ConvertToSrgb sends bitmaps of up to 8 bits to their palette and deeper ones to TSrgbRows.
 */
#include "Colour.h"

#include <lcms2.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "InParallel.h"

namespace {

struct TProfileCloser {
    void operator()(void* profile) const { cmsCloseProfile(profile); }
};
using TProfile = std::unique_ptr<void, TProfileCloser>;

struct TTransformDeleter {
    void operator()(void* transform) const { cmsDeleteTransform(transform); }
};
using TTransform = std::unique_ptr<void, TTransformDeleter>;

// An empty span gives the same null as bytes LittleCMS cannot read, so callers need one check for
// both.
TProfile OpenProfile(std::span<const uint8_t> bytes) {
    if (bytes.empty()) return nullptr;
    return TProfile(cmsOpenProfileFromMem(bytes.data(), static_cast<cmsUInt32Number>(bytes.size())));
}

// Grey in sRGB's tone curve, D50 white as ICC's connection space has it.
TProfile SrgbGreyProfile() {
    // In LittleCMS's order for type 4: g, a, b, c, d, meaning (a * x + b)^g from d upwards and c *
    // x below it. A level of 0.5 becomes (0.474 + 0.052)^2.4, about 0.214.
    const cmsFloat64Number parameters[] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
    cmsToneCurve* curve = cmsBuildParametricToneCurve(nullptr, 4, parameters);
    if (!curve) return nullptr;
    TProfile grey(cmsCreateGrayProfile(cmsD50_xyY(), curve));
    // The profile holds its own copy of the curve, so this one is freed whether or not the profile
    // was made.
    cmsFreeToneCurve(curve);
    return grey;
}

// A transform into sRGB (or sRGB's grey for a grey profile) of the given pixel layouts,
// or nothing when the profile is not of `space` or LittleCMS cannot join them.
TTransform TransformFrom(std::span<const uint8_t> bytes, cmsColorSpaceSignature space, cmsUInt32Number in,
                         cmsUInt32Number out, cmsUInt32Number flags = 0) {
    const TProfile source = OpenProfile(bytes);
    // The pixel layouts passed in fit only `space`, so a profile of another kind stops here.
    if (!source || cmsGetColorSpace(source.get()) != space) return nullptr;
    const TProfile target(space == cmsSigGrayData ? SrgbGreyProfile().release() : cmsCreate_sRGBProfile());
    if (!target) return nullptr;
    // Both profiles close on return; a finished transform no longer needs them.
    return TTransform(cmsCreateTransform(source.get(), in, target.get(), out, INTENT_RELATIVE_COLORIMETRIC, flags));
}

bool ConvertPalette(TBitmap& bitmap, std::span<const uint8_t> profile) {
    // Works on a copy, so the bitmap's palette is untouched when neither kind of profile fits.
    std::vector<TPaletteEntry> entries(bitmap.Palette()->Entries().begin(), bitmap.Palette()->Entries().end());
    // One entry with unequal channels rules out the grey route, which would lose its colour.
    const bool grey = std::ranges::all_of(
        entries, [](const TPaletteEntry& e) { return e.peRed == e.peGreen && e.peGreen == e.peBlue; });
    // RGB is tried first, for grey palettes too. Entries are read as four bytes, and the flag
    // carries the fourth across unchanged.
    if (const TTransform rgb = TransformFrom(profile, cmsSigRgbData, TYPE_RGBA_8, TYPE_RGBA_8, cmsFLAGS_COPY_ALPHA)) {
        cmsDoTransform(rgb.get(), entries.data(), entries.data(), static_cast<cmsUInt32Number>(entries.size()));
    } else if (const TTransform levels =
                   grey ? TransformFrom(profile, cmsSigGrayData, TYPE_GRAY_8, TYPE_GRAY_8) : nullptr) {
        // Red stands for the level, as the three channels are equal; it is converted in place and
        // then copied to the other two.
        for (TPaletteEntry& e : entries) {
            cmsDoTransform(levels.get(), &e.peRed, &e.peRed, 1);
            e.peGreen = e.peBlue = e.peRed;
        }
    } else {
        return false;
    }
    bitmap.SetPalette(std::make_unique<TPalette>(entries));
    return true;
}

}  // namespace

void TSrgbRows::TDeleter::operator()(void* transform) const { cmsDeleteTransform(transform); }

std::optional<TSrgbRows> TSrgbRows::For(std::span<const uint8_t> profile, TPixelFormat format) {
    if (format != TPixelFormat::pf24bit && format != TPixelFormat::pf32bit) return std::nullopt;
    // LittleCMS's precalculated 8-bit path, in place on the Bitmap's own byte order; a
    // fourth byte is an extra channel it leaves where it is. No cache: rows are
    // converted on several threads at once, and photographs seldom repeat a pixel.
    const cmsUInt32Number layout = format == TPixelFormat::pf32bit ? TYPE_BGRA_8 : TYPE_BGR_8;
    TTransform transform = TransformFrom(profile, cmsSigRgbData, layout, layout, cmsFLAGS_NOCACHE);
    if (!transform) return std::nullopt;
    TSrgbRows rows;
    // The two owners have different deleter types, so the handle is released from one and given to
    // the other.
    rows.transform_.reset(transform.release());
    return rows;
}

// `row` must hold `width` pixels in the format given to For, as the transform has that layout
// built in.
void TSrgbRows::operator()(uint8_t* row, int width) const {
    cmsDoTransform(transform_.get(), row, row, static_cast<cmsUInt32Number>(width));
}

bool ConvertToSrgb(TBitmap& bitmap, std::span<const uint8_t> profile) {
    if (bitmap.Empty() || profile.empty()) return false;
    if (bitmap.BitsPerPixel() <= 8) return bitmap.Palette() && ConvertPalette(bitmap, profile);
    const TProfile opened = OpenProfile(profile);
    // Checked before the format change below, so that a profile of the wrong kind does not turn 15
    // or 16 bits into 24.
    if (!opened || cmsGetColorSpace(opened.get()) != cmsSigRgbData) return false;
    if (bitmap.BitsPerPixel() < 24) bitmap.SetPixelFormat(TPixelFormat::pf24bit);
    const std::optional<TSrgbRows> toSrgb = TSrgbRows::For(profile, bitmap.PixelFormat());
    if (!toSrgb) return false;
    ForPartsInParallel(static_cast<size_t>(bitmap.Height()), static_cast<uint64_t>(bitmap.RowBytes()),
                       [&](size_t first, size_t end) {
                           // Each part converts only its own rows, in place, so the threads share
                           // nothing they write to.
                           for (int y = static_cast<int>(first); y < static_cast<int>(end); ++y)
                               (*toSrgb)(bitmap.ScanLine(y), bitmap.Width());
                       });
    return true;
}

bool IsCmykProfile(std::span<const uint8_t> profile) {
    const TProfile opened = OpenProfile(profile);
    return opened && cmsGetColorSpace(opened.get()) == cmsSigCmykData;
}

std::optional<TBitmap> InkToSrgb(const TBitmap& ink, std::span<const uint8_t> profile, bool inverted) {
    // LittleCMS reads "reversed" ink (0 for full) straight, as Adobe's files store it.
    const TTransform transform =
        TransformFrom(profile, cmsSigCmykData, inverted ? TYPE_CMYK_8_REV : TYPE_CMYK_8, TYPE_BGR_8);
    // The transform reads four bytes a pixel, so ink of another depth is refused.
    if (!transform || ink.BitsPerPixel() != 32) return std::nullopt;
    TBitmap rgb;
    rgb.SetPixelFormat(TPixelFormat::pf24bit);
    // The old contents need no clearing, since the loop below writes each pixel. Ink takes four
    // bytes and the result three, hence a second bitmap.
    rgb.SetSizeForOverwrite(ink.Width(), ink.Height());
    ForPartsInParallel(static_cast<size_t>(ink.Height()), static_cast<uint64_t>(ink.RowBytes()),
                       [&](size_t first, size_t end) {
                           for (int y = static_cast<int>(first); y < static_cast<int>(end); ++y)
                               cmsDoTransform(transform.get(), ink.ScanLine(y), rgb.ScanLine(y),
                                              static_cast<cmsUInt32Number>(ink.Width()));
                       });
    return rgb;
}
