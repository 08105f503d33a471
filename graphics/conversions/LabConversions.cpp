#include "LabConversions.h"

#include <emmintrin.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <memory>

namespace {

// CIE L*a*b* relative to the D50 white, as TIFF and Photoshop store it, shown as sRGB.
// Every input is an 8-bit L, a or b, so the costly parts (cubes, the white point, the
// sRGB curve) live in tables made once: linear red, green and blue are the sum of
// what X and Y give for the pixel's L and a and what Z gives for its L and b, in fixed
// point, and a table of the sRGB curve turns each sum into a level.

// Linear light in fixed point, 1.0 being LinearOne: fine enough that the curve's table
// stays within a fraction of a level even near black, where the curve is steepest.
constexpr int LinearFractionBits = 14;
constexpr int32_t LinearOne = 1 << LinearFractionBits;

struct TLinearRGB {
    int32_t Blue, Green, Red;
};

struct TLabTables {
    TLinearRGB FromXAndY[256 * 256];  // by L << 8 | a
    TLinearRGB FromZ[256 * 256];      // by L << 8 | b
    uint8_t SRGB[LinearOne + 1];      // by linear light
};

// The D50 white and the matrix from D50-relative XYZ to linear sRGB, the Bradford
// adaptation to sRGB's D65 white included.
constexpr double WhiteX = 0.96422, WhiteZ = 0.82521;
constexpr double XYZToRGB[3][3] = {
    {3.1338561, -1.6168667, -0.4906146},
    {-0.9787684, 1.9161415, 0.0334540},
    {0.0719453, -0.2289914, 1.4052427},
};

// The inverse of the L*a*b* companding function.
double LabToLinear(double f) {
    constexpr double Knee = 6.0 / 29;
    return f > Knee ? f * f * f : 3 * Knee * Knee * (f - 4.0 / 29);
}

double SRGBCurve(double linear) {
    return linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
}

int32_t ToFixed(double linear) { return static_cast<int32_t>(std::lround(linear * LinearOne)); }

// The red, green and blue that one of X, Y, Z (column) gives, in fixed point.
TLinearRGB FromColumn(int column, double value) {
    return {ToFixed(XYZToRGB[2][column] * value), ToFixed(XYZToRGB[1][column] * value),
            ToFixed(XYZToRGB[0][column] * value)};
}

std::unique_ptr<const TLabTables> MakeLabTables() {
    auto tables = std::make_unique<TLabTables>();
    for (int l8 = 0; l8 < 256; ++l8) {
        const double fy = (l8 * 100.0 / 255 + 16) / 116;
        const TLinearRGB fromY = FromColumn(1, LabToLinear(fy));
        for (int i = 0; i < 256; ++i) {
            const int signedValue = static_cast<int8_t>(i);
            const TLinearRGB fromX = FromColumn(0, WhiteX * LabToLinear(fy + signedValue / 500.0));
            tables->FromXAndY[l8 << 8 | i] = {fromX.Blue + fromY.Blue, fromX.Green + fromY.Green,
                                              fromX.Red + fromY.Red};
            tables->FromZ[l8 << 8 | i] = FromColumn(2, WhiteZ * LabToLinear(fy - signedValue / 200.0));
        }
    }
    for (int32_t i = 0; i <= LinearOne; ++i)
        tables->SRGB[i] = static_cast<uint8_t>(std::lround(255 * SRGBCurve(static_cast<double>(i) / LinearOne)));
    return tables;
}

const TLabTables& LabTables() {
    static const std::unique_ptr<const TLabTables> tables = MakeLabTables();
    return *tables;
}

// Linear red, green and blue of a pixel (a and b are signed bytes, taken here by their
// bit patterns) in lanes 0-2. Both entries are loaded as 16 bytes, the fourth lane taking
// the next entry's first value, which is never used (the tables lie side by side in one
// object, so the last entry's lane is still in it).
inline __m128i LabLinear(const TLabTables& tables, uint8_t l, uint8_t a, uint8_t b) {
    const __m128i xy = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&tables.FromXAndY[l << 8 | a]));
    const __m128i z = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&tables.FromZ[l << 8 | b]));
    return _mm_add_epi32(xy, z);
}

// Two pixels' linear light (lanes 0-2 and 4-6 of `first` and `second`) as levels,
// clamped as 16-bit lanes, to which the pack saturates.
inline void WriteLabLevels(const TLabTables& tables, uint8_t* dest, __m128i first, __m128i second, bool both) {
    const __m128i linear =
        _mm_min_epi16(_mm_max_epi16(_mm_packs_epi32(first, second), _mm_setzero_si128()), _mm_set1_epi16(LinearOne));
    dest[0] = tables.SRGB[_mm_extract_epi16(linear, 0)];
    dest[1] = tables.SRGB[_mm_extract_epi16(linear, 1)];
    dest[2] = tables.SRGB[_mm_extract_epi16(linear, 2)];
    if (!both) return;
    dest[3] = tables.SRGB[_mm_extract_epi16(linear, 4)];
    dest[4] = tables.SRGB[_mm_extract_epi16(linear, 5)];
    dest[5] = tables.SRGB[_mm_extract_epi16(linear, 6)];
}

// Blue, green, red for `pixels` pixels, whose L, a and b come from lab(i), two at a time.
template <class LabOf>
void WriteLabPixels(uint8_t* dest, size_t pixels, LabOf lab) {
    const TLabTables& tables = LabTables();
    const auto linear = [&](size_t i) {
        const auto [l, a, b] = lab(i);
        return LabLinear(tables, l, a, b);
    };
    size_t i = 0;
    for (; i + 2 <= pixels; i += 2) WriteLabLevels(tables, dest + 3 * i, linear(i), linear(i + 1), true);
    if (i < pixels) WriteLabLevels(tables, dest + 3 * i, linear(i), linear(i), false);
}

}  // namespace

void LabToBGR(const uint8_t* Source, uint8_t* Dest, uint8_t, uint32_t Count) {
    WriteLabPixels(Dest, Count / 3, [&](size_t i) {
        const uint8_t* lab = Source + 3 * i;
        return std::array{lab[0], lab[1], lab[2]};
    });
}

void PlanarLabToBGR(const uint8_t* L, const uint8_t* A, const uint8_t* B, uint8_t* Dest, uint8_t, uint32_t Count) {
    WriteLabPixels(Dest, Count / 3, [&](size_t i) { return std::array{L[i], A[i], B[i]}; });
}
