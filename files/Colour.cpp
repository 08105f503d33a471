#include "Colour.h"

#include <lcms2.h>

#include <algorithm>
#include <cmath>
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

TProfile OpenProfile(std::span<const uint8_t> bytes) {
    if (bytes.empty()) return nullptr;
    return TProfile(cmsOpenProfileFromMem(bytes.data(), static_cast<cmsUInt32Number>(bytes.size())));
}

// Grey in sRGB's tone curve, D50 white as ICC's connection space has it.
TProfile SrgbGreyProfile() {
    const cmsFloat64Number parameters[] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
    cmsToneCurve* curve = cmsBuildParametricToneCurve(nullptr, 4, parameters);
    if (!curve) return nullptr;
    TProfile grey(cmsCreateGrayProfile(cmsD50_xyY(), curve));
    cmsFreeToneCurve(curve);
    return grey;
}

// A transform into sRGB (or sRGB's grey for a grey profile) of the given pixel layouts,
// or nothing when the profile is not of `space` or LittleCMS cannot join them.
TTransform TransformFrom(std::span<const uint8_t> bytes, cmsColorSpaceSignature space, cmsUInt32Number in,
                         cmsUInt32Number out, cmsUInt32Number flags = 0) {
    const TProfile source = OpenProfile(bytes);
    if (!source || cmsGetColorSpace(source.get()) != space) return nullptr;
    const TProfile target(space == cmsSigGrayData ? SrgbGreyProfile().release() : cmsCreate_sRGBProfile());
    if (!target) return nullptr;
    return TTransform(cmsCreateTransform(source.get(), in, target.get(), out, INTENT_RELATIVE_COLORIMETRIC, flags));
}

// A matrix-shaper profile (three tone curves and three colorants: how cameras and
// editors describe RGB) meets sRGB, another, in linear light: its curves, the matrix
// from its colorants into sRGB's and sRGB's inverse curve, all read and evaluated by
// LittleCMS, become tables of whole numbers, so that an output sample is three shares
// added and one look-up. Relative colorimetric needs no more: both colorant sets are
// adapted to the connection space's white.
class TMatrixShaper {
public:
    static std::optional<TMatrixShaper> Of(void* profile) {
        if (!cmsIsMatrixShaper(profile) || cmsIsCLUT(profile, INTENT_RELATIVE_COLORIMETRIC, LCMS_USED_AS_INPUT))
            return std::nullopt;
        const TProfile srgb(cmsCreate_sRGBProfile());
        double from[3][3], to[3][3];
        if (!Colorants(profile, from) || !Colorants(srgb.get(), to)) return std::nullopt;
        double inverse[3][3];
        if (!Invert(to, inverse)) return std::nullopt;
        double matrix[3][3];
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) {
                matrix[r][c] = 0;
                for (int k = 0; k < 3; ++k) matrix[r][c] += inverse[r][k] * from[k][c];
            }
        TMatrixShaper shaper;
        const cmsTagSignature curves[3] = {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag};
        for (int k = 0; k < 3; ++k) {
            const auto* curve = static_cast<const cmsToneCurve*>(cmsReadTag(profile, curves[k]));
            if (!curve) return std::nullopt;
            for (int i = 0; i < 256; ++i) {
                const double linear = cmsEvalToneCurveFloat(curve, static_cast<cmsFloat32Number>(i / 255.0));
                for (int c = 0; c < 3; ++c) {
                    // Red's share carries the half step that rounds the sum.
                    const double share = matrix[c][k] * linear * (EncodeSteps - 1) + (k == 0 ? 0.5 : 0.0);
                    shaper.shares_[k][i][c] = static_cast<int32_t>(std::floor(std::clamp(share, -1e6, 1e6)));
                }
            }
        }
        const auto* srgbCurve = static_cast<const cmsToneCurve*>(cmsReadTag(srgb.get(), cmsSigRedTRCTag));
        cmsToneCurve* encode = srgbCurve ? cmsReverseToneCurve(srgbCurve) : nullptr;
        if (!encode) return std::nullopt;
        for (int i = 0; i < EncodeSteps; ++i) {
            const float value = cmsEvalToneCurveFloat(encode, static_cast<cmsFloat32Number>(i) / (EncodeSteps - 1));
            shaper.encode_[i] = static_cast<uint8_t>(std::clamp(value, 0.0f, 1.0f) * 255.0f + 0.5f);
        }
        cmsFreeToneCurve(encode);
        return shaper;
    }

    // Pixels of `bytes` bytes, blue, green, red first; a fourth byte stays as it is.
    void Convert(uint8_t* pixels, int count, int bytes) const {
        for (int i = 0; i < count; ++i, pixels += bytes) {
            const int32_t *red = shares_[0][pixels[2]], *green = shares_[1][pixels[1]], *blue = shares_[2][pixels[0]];
            for (int c = 0; c < 3; ++c)
                pixels[2 - c] = encode_[std::clamp(red[c] + green[c] + blue[c], 0, EncodeSteps - 1)];
        }
    }

private:
    // Linear steps of the encoding table: fine enough that sRGB's steep start near black
    // lands within a level.
    static constexpr int EncodeSteps = 1 << 14;

    static bool Colorants(void* profile, double (&matrix)[3][3]) {
        const cmsTagSignature tags[3] = {cmsSigRedColorantTag, cmsSigGreenColorantTag, cmsSigBlueColorantTag};
        for (int c = 0; c < 3; ++c) {
            const auto* xyz = static_cast<const cmsCIEXYZ*>(cmsReadTag(profile, tags[c]));
            if (!xyz) return false;
            matrix[0][c] = xyz->X;
            matrix[1][c] = xyz->Y;
            matrix[2][c] = xyz->Z;
        }
        return true;
    }

    static bool Invert(const double (&m)[3][3], double (&out)[3][3]) {
        const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                           m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                           m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
        if (std::abs(det) < 1e-12) return false;
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) {
                const int r1 = (c + 1) % 3, r2 = (c + 2) % 3, c1 = (r + 1) % 3, c2 = (r + 2) % 3;
                out[r][c] = (m[r1][c1] * m[r2][c2] - m[r1][c2] * m[r2][c1]) / det;
            }
        return true;
    }

    // [input channel][its value][output channel]: the value's linear light times the
    // matrix entry, in steps of the encoding table; the fourth entry pads to 16 bytes.
    int32_t shares_[3][256][4] = {};
    uint8_t encode_[EncodeSteps] = {};
};

// Every row through the transform, in place, on every core.
void TransformRows(TBitmap& bitmap, void* transform) {
    ForPartsInParallel(static_cast<size_t>(bitmap.Height()), static_cast<uint64_t>(bitmap.RowBytes()),
                       [&](size_t first, size_t end) {
                           for (int y = static_cast<int>(first); y < static_cast<int>(end); ++y) {
                               uint8_t* row = bitmap.ScanLine(y);
                               cmsDoTransform(transform, row, row, static_cast<cmsUInt32Number>(bitmap.Width()));
                           }
                       });
}

bool ConvertPalette(TBitmap& bitmap, std::span<const uint8_t> profile) {
    std::vector<TPaletteEntry> entries(bitmap.Palette()->Entries().begin(), bitmap.Palette()->Entries().end());
    const bool grey = std::ranges::all_of(
        entries, [](const TPaletteEntry& e) { return e.peRed == e.peGreen && e.peGreen == e.peBlue; });
    if (const TTransform rgb = TransformFrom(profile, cmsSigRgbData, TYPE_RGBA_8, TYPE_RGBA_8, cmsFLAGS_COPY_ALPHA)) {
        cmsDoTransform(rgb.get(), entries.data(), entries.data(), static_cast<cmsUInt32Number>(entries.size()));
    } else if (const TTransform levels =
                   grey ? TransformFrom(profile, cmsSigGrayData, TYPE_GRAY_8, TYPE_GRAY_8) : nullptr) {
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

bool ConvertToSrgb(TBitmap& bitmap, std::span<const uint8_t> profile) {
    if (bitmap.Empty() || profile.empty()) return false;
    if (bitmap.BitsPerPixel() <= 8) return bitmap.Palette() && ConvertPalette(bitmap, profile);
    const bool four = bitmap.BitsPerPixel() == 32;
    const TProfile opened = OpenProfile(profile);
    if (!opened || cmsGetColorSpace(opened.get()) != cmsSigRgbData) return false;
    if (!four && bitmap.PixelFormat() != TPixelFormat::pf24bit) bitmap.SetPixelFormat(TPixelFormat::pf24bit);
    if (const std::optional<TMatrixShaper> shaper = TMatrixShaper::Of(opened.get())) {
        ForPartsInParallel(static_cast<size_t>(bitmap.Height()), static_cast<uint64_t>(bitmap.RowBytes()),
                           [&](size_t first, size_t end) {
                               for (int y = static_cast<int>(first); y < static_cast<int>(end); ++y)
                                   shaper->Convert(bitmap.ScanLine(y), bitmap.Width(), four ? 4 : 3);
                           });
        return true;
    }
    const cmsUInt32Number layout = four ? TYPE_BGRA_8 : TYPE_BGR_8;
    const TTransform transform = TransformFrom(profile, cmsSigRgbData, layout, layout, four ? cmsFLAGS_COPY_ALPHA : 0);
    if (!transform) return false;
    TransformRows(bitmap, transform.get());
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
    if (!transform || ink.BitsPerPixel() != 32) return std::nullopt;
    TBitmap rgb;
    rgb.SetPixelFormat(TPixelFormat::pf24bit);
    rgb.SetSizeForOverwrite(ink.Width(), ink.Height());
    ForPartsInParallel(static_cast<size_t>(ink.Height()), static_cast<uint64_t>(ink.RowBytes()),
                       [&](size_t first, size_t end) {
                           for (int y = static_cast<int>(first); y < static_cast<int>(end); ++y)
                               cmsDoTransform(transform.get(), ink.ScanLine(y), rgb.ScanLine(y),
                                              static_cast<cmsUInt32Number>(ink.Width()));
                       });
    return rgb;
}
