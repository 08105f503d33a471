#include "PictureFormats.h"

#include <emmintrin.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <utility>

#include "ByteOrder.h"

#include "AutodeskGraphic.h"
#include "CUTGraphic.h"
#include "GIFGraphic.h"
#include "PCDGraphic.h"
#include "PCXGraphic.h"
#include "PPMGraphic.h"
#include "PSDGraphic.h"
#include "RLAGraphic.h"
#include "SGIGraphic.h"
#include "TIFFGraphic.h"
#include "TargaGraphic.h"

namespace {

struct FormatRow {
    const char* Extension;
    const char* Description;
    const TGraphicClass& (*Class)();
};

// The library's rows, in registration order.
const FormatRow LibraryRows[] = {
    {"win", "Truevision images", GraphicClassOf<TTargaGraphic>},
    {"vst", "Truevision images", GraphicClassOf<TTargaGraphic>},
    {"vda", "Truevision images", GraphicClassOf<TTargaGraphic>},
    {"tiff", "TIFF images", GraphicClassOf<TTIFFGraphic>},
    {"tif", "TIFF images", GraphicClassOf<TTIFFGraphic>},
    {"tga", "Truevision images", GraphicClassOf<TTargaGraphic>},
    {"sgi", "SGI true color images", GraphicClassOf<TSGIGraphic>},
    {"scr", "Word 5.x screen capture images", GraphicClassOf<TPCXGraphic>},
    {"rpf", "SGI Wavefront images", GraphicClassOf<TRLAGraphic>},
    {"rle", "Windows bitmap", GraphicClassOf<TBitmap>},
    {"rla", "SGI Wavefront images", GraphicClassOf<TRLAGraphic>},
    {"rgba", "SGI true color images", GraphicClassOf<TSGIGraphic>},
    {"rgb", "SGI true color images", GraphicClassOf<TSGIGraphic>},
    {"psd", "Photoshop images", GraphicClassOf<TPSDGraphic>},
    {"ppm", "Portable pixel map images", GraphicClassOf<TPPMGraphic>},
    {"pgm", "Portable grayscale images", GraphicClassOf<TPPMGraphic>},
    {"pbm", "Portable b&w images", GraphicClassOf<TPPMGraphic>},
    {"pic", "Autodesk images", GraphicClassOf<TAutodeskGraphic>},
    {"pcx", "ZSoft PCX images", GraphicClassOf<TPCXGraphic>},
    {"pdd", "Photoshop images", GraphicClassOf<TPSDGraphic>},
    {"pcd", "Kodak Photo-CD images", GraphicClassOf<TPCDGraphic>},
    {"pcc", "ZSoft PCC images", GraphicClassOf<TPCXGraphic>},
    {"icb", "Truevision images", GraphicClassOf<TTargaGraphic>},
    {"gif", "CompuServe images", GraphicClassOf<TGIFGraphic>},
    {"dib", "Windows bitmap", GraphicClassOf<TBitmap>},
    {"cut", "Dr. Halo images", GraphicClassOf<TCUTGraphic>},
    {"cel", "Autodesk images", GraphicClassOf<TAutodeskGraphic>},
    {"bw", "SGI black/white images", GraphicClassOf<TSGIGraphic>},
};

// The reader classes, in unregistration order.
const TGraphicClass& (*const ReaderClasses[])() = {
    GraphicClassOf<TTargaGraphic>, GraphicClassOf<TTIFFGraphic>,     GraphicClassOf<TSGIGraphic>,
    GraphicClassOf<TPCXGraphic>,   GraphicClassOf<TAutodeskGraphic>, GraphicClassOf<TPCDGraphic>,
    GraphicClassOf<TPPMGraphic>,   GraphicClassOf<TCUTGraphic>,      GraphicClassOf<TGIFGraphic>,
    GraphicClassOf<TRLAGraphic>,   GraphicClassOf<TPSDGraphic>,
};

}  // namespace

void RegisterPictureFormats(TPictureFormats& formats) {
    for (const FormatRow& row : LibraryRows) formats.Register(row.Extension, row.Description, row.Class());
}

void UnregisterPictureFormats(TPictureFormats& formats) {
    for (auto readerClass : ReaderClasses)
        if (readerClass) formats.Unregister(readerClass());
}

void ByteSwapWords(void* p, int count) {
    auto* bytes = static_cast<uint8_t*>(p);
    for (int i = 0; i < count; ++i, bytes += 2) std::swap(bytes[0], bytes[1]);
}

void ByteSwapLongs(void* p, int count) {
    auto* bytes = static_cast<uint8_t*>(p);
    for (int i = 0; i < count; ++i, bytes += 4) {
        std::swap(bytes[0], bytes[3]);
        std::swap(bytes[1], bytes[2]);
    }
}

uint32_t ByteSwapLong(uint32_t value) { return __builtin_bswap32(value); }

// ---- Row conversions --------------------------------------------------------

namespace {

// Sample i of a row of 1- or 2-byte samples, as 8 bits.
template <int SampleBytes>
uint8_t Sample8(const uint8_t* samples, size_t i) {
    if constexpr (SampleBytes == 1)
        return samples[i];
    else
        return samples[2 * i + 1];  // the high byte of a little-endian word
}

template <int SampleBytes>
uint32_t SampleFull(const uint8_t* samples, size_t i) {
    if constexpr (SampleBytes == 1)
        return samples[i];
    else
        return LoadLE16(&samples[2 * i]);
}

uint8_t Clamp255(int64_t value) { return static_cast<uint8_t>(std::clamp<int64_t>(value, 0, 255)); }

// The platform's multiply-divide for non-negative operands: a 64-bit product,
// rounded to the nearest integer.
int64_t MulDiv(int64_t a, int64_t b, int64_t c) { return (a * b + c / 2) / c; }

// One colour channel from its ink x and the black ink k.
template <int SampleBytes>
uint8_t InkToChannel(uint32_t x, uint32_t k) {
    constexpr int64_t Full = SampleBytes == 1 ? 255 : 65535;
    const int64_t covered = int64_t{x} - MulDiv(x, k, Full) + k;
    return Clamp255(255 - (SampleBytes == 1 ? covered : covered >> 8));
}

template <int SampleBytes>
void WriteCMYKPixel(uint8_t* dest, const uint8_t* c, const uint8_t* m, const uint8_t* y, const uint8_t* k, size_t i) {
    const uint32_t black = SampleFull<SampleBytes>(k, i);
    dest[0] = InkToChannel<SampleBytes>(SampleFull<SampleBytes>(y, i), black);
    dest[1] = InkToChannel<SampleBytes>(SampleFull<SampleBytes>(m, i), black);
    dest[2] = InkToChannel<SampleBytes>(SampleFull<SampleBytes>(c, i), black);
}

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

// Runs Body<1> for 8-bit samples and Body<2> for 16-bit ones; nothing otherwise.
template <template <int> class Body, class... Args>
void BySampleWidth(uint8_t bitsPerSample, Args... args) {
    if (bitsPerSample == 8)
        Body<1>::Run(args...);
    else if (bitsPerSample == 16)
        Body<2>::Run(args...);
}

template <int SampleBytes>
struct RGBRow {
    static void Run(const uint8_t* r, const uint8_t* g, const uint8_t* b, size_t step, uint8_t* dest, size_t pixels) {
        for (size_t i = 0; i < pixels; ++i, dest += 3) {
            dest[0] = Sample8<SampleBytes>(b, i * step);
            dest[1] = Sample8<SampleBytes>(g, i * step);
            dest[2] = Sample8<SampleBytes>(r, i * step);
        }
    }
};

template <int SampleBytes>
struct RGBARow {
    static void Run(const uint8_t* source, uint8_t* dest, size_t pixels) {
        for (size_t i = 0; i < pixels; ++i, dest += 4) {
            dest[0] = Sample8<SampleBytes>(source, 4 * i + 2);
            dest[1] = Sample8<SampleBytes>(source, 4 * i + 1);
            dest[2] = Sample8<SampleBytes>(source, 4 * i);
            dest[3] = Sample8<SampleBytes>(source, 4 * i + 3);
        }
    }
};

// Planes are read with a step: 4 samples for interleaved input, 1 for planes.
template <int SampleBytes>
struct CMYKRow {
    static void Run(const uint8_t* c, const uint8_t* m, const uint8_t* y, const uint8_t* k, size_t step, uint8_t* dest,
                    size_t pixels) {
        for (size_t i = 0; i < pixels; ++i, dest += 3) WriteCMYKPixel<SampleBytes>(dest, c, m, y, k, i * step);
    }
};

template <int SampleBytes, bool WhiteIsZero>
struct GreyAlphaRow {
    static void Run(const uint8_t* source, uint8_t* dest, size_t pixels) {
        for (size_t i = 0; i < pixels; ++i, dest += 4) {
            const uint8_t grey = Sample8<SampleBytes>(source, 2 * i);
            dest[0] = dest[1] = dest[2] = WhiteIsZero ? static_cast<uint8_t>(255 - grey) : grey;
            dest[3] = Sample8<SampleBytes>(source, 2 * i + 1);
        }
    }
};
template <int SampleBytes>
using BlackIsZeroAlphaRow = GreyAlphaRow<SampleBytes, false>;
template <int SampleBytes>
using WhiteIsZeroAlphaRow = GreyAlphaRow<SampleBytes, true>;

template <int SampleBytes>
struct CMYKARow {
    static void Run(const uint8_t* source, uint8_t* dest, size_t pixels) {
        constexpr size_t Step = 5 * SampleBytes;
        for (size_t i = 0; i < pixels; ++i, dest += 4) {
            const uint8_t* c = source + i * Step;
            WriteCMYKPixel<SampleBytes>(dest, c, c + SampleBytes, c + 2 * SampleBytes, c + 3 * SampleBytes, 0);
            dest[3] = Sample8<SampleBytes>(c + 4 * SampleBytes, 0);
        }
    }
};

}  // namespace

void Samples16To8(const uint8_t* Source, uint8_t* Dest, uint8_t, uint32_t Count) {
    for (size_t i = 0; i < Count; ++i) Dest[i] = Sample8<2>(Source, i);
}

void RGBToBGR(const uint8_t* Source, uint8_t* Dest, uint8_t BitsPerSample, uint32_t Count) {
    if (BitsPerSample == 8) {
        SwapRedAndBlue24(Source, Dest, Count / 3);
        return;
    }
    const size_t sampleBytes = BitsPerSample / 8;
    BySampleWidth<RGBRow>(BitsPerSample, Source, Source + sampleBytes, Source + 2 * sampleBytes, size_t{3}, Dest,
                          size_t{Count / 3});
}

void RGBAToBGRA(const uint8_t* Source, uint8_t* Dest, uint8_t BitsPerSample, uint32_t Count) {
    BySampleWidth<RGBARow>(BitsPerSample, Source, Dest, size_t{Count / 4});
}

void CMYKToBGR(const uint8_t* Source, uint8_t* Dest, uint8_t BitsPerSample, uint32_t Count) {
    const size_t sampleBytes = BitsPerSample / 8;
    BySampleWidth<CMYKRow>(BitsPerSample, Source, Source + sampleBytes, Source + 2 * sampleBytes,
                           Source + 3 * sampleBytes, size_t{4}, Dest, size_t{Count / 4});
}

void LabToBGR(const uint8_t* Source, uint8_t* Dest, uint8_t, uint32_t Count) {
    WriteLabPixels(Dest, Count / 3, [&](size_t i) {
        const uint8_t* lab = Source + 3 * i;
        return std::array{lab[0], lab[1], lab[2]};
    });
}

void GreyAlphaToBGRA(const uint8_t* Source, uint8_t* Dest, uint8_t BitsPerSample, uint32_t Count) {
    BySampleWidth<BlackIsZeroAlphaRow>(BitsPerSample, Source, Dest, size_t{Count / 2});
}

void WhiteIsZeroAlphaToBGRA(const uint8_t* Source, uint8_t* Dest, uint8_t BitsPerSample, uint32_t Count) {
    BySampleWidth<WhiteIsZeroAlphaRow>(BitsPerSample, Source, Dest, size_t{Count / 2});
}

void CMYKAToBGRA(const uint8_t* Source, uint8_t* Dest, uint8_t BitsPerSample, uint32_t Count) {
    BySampleWidth<CMYKARow>(BitsPerSample, Source, Dest, size_t{Count / 5});
}

void Samples2To4(const uint8_t* Source, uint8_t* Dest, uint8_t, uint32_t Count) {
    for (uint32_t i = 0; i < Count; i += 2) {
        const uint8_t pair = static_cast<uint8_t>(Source[i / 4] << (2 * (i % 4)));  // the two samples on top
        const uint8_t first = pair >> 6;
        const uint8_t second = i + 1 < Count ? (pair >> 4) & 3 : 0;
        Dest[i / 2] = static_cast<uint8_t>(first << 4 | second);
    }
}

void UnassociateAlpha(uint8_t* Pixels, uint32_t Count) {
    for (uint32_t i = 0; i < Count; ++i, Pixels += 4) {
        const uint32_t alpha = Pixels[3];
        for (int c = 0; c < 3; ++c)
            Pixels[c] =
                alpha == 0 ? 0 : static_cast<uint8_t>(std::min<uint32_t>(255, (Pixels[c] * 255 + alpha / 2) / alpha));
    }
}

void PlanarRGBToBGR(const uint8_t* Red, const uint8_t* Green, const uint8_t* Blue, uint8_t* Dest, uint8_t BitsPerSample,
                    uint32_t Count) {
    BySampleWidth<RGBRow>(BitsPerSample, Red, Green, Blue, size_t{1}, Dest, size_t{Count / 3});
}

void PlanarCMYKToBGR(const uint8_t* Cyan, const uint8_t* Magenta, const uint8_t* Yellow, const uint8_t* Black,
                     uint8_t* Dest, uint8_t BitsPerSample, uint32_t Count) {
    BySampleWidth<CMYKRow>(BitsPerSample, Cyan, Magenta, Yellow, Black, size_t{1}, Dest, size_t{Count / 4});
}

void PlanarLabToBGR(const uint8_t* L, const uint8_t* A, const uint8_t* B, uint8_t* Dest, uint8_t, uint32_t Count) {
    WriteLabPixels(Dest, Count / 3, [&](size_t i) { return std::array{L[i], A[i], B[i]}; });
}

namespace {

using TBytes16 = uint8_t __attribute__((vector_size(16)));
constexpr auto Lanes = std::make_index_sequence<16>();

// Byte moves by whole lanes, zeros coming in; they compile to single shifts.
template <size_t Shift, size_t... Lane>
TBytes16 ShiftUp(TBytes16 bytes, std::index_sequence<Lane...>) {
    return __builtin_shufflevector(TBytes16{}, bytes, (Lane < Shift ? 0 : 16 + Lane - Shift)...);
}
template <size_t Shift, size_t... Lane>
TBytes16 ShiftDown(TBytes16 bytes, std::index_sequence<Lane...>) {
    return __builtin_shufflevector(bytes, TBytes16{}, (Lane + Shift < 16 ? Lane + Shift : 16)...);
}

// Each lane plus the lanes PixelBytes, 2 PixelBytes, ... below it, by doubling shifts.
template <size_t PixelBytes>
TBytes16 RunningSum(TBytes16 bytes) {
    bytes += ShiftUp<PixelBytes>(bytes, Lanes);
    bytes += ShiftUp<2 * PixelBytes>(bytes, Lanes);
    if constexpr (4 * PixelBytes < 16) bytes += ShiftUp<4 * PixelBytes>(bytes, Lanes);
    if constexpr (8 * PixelBytes < 16) bytes += ShiftUp<8 * PixelBytes>(bytes, Lanes);
    return bytes;
}

// Each byte becomes the sum of itself and the bytes PixelBytes, 2 PixelBytes, ...
// before it: a running sum per sample. Sixteen bytes at a time: the running sums
// within them, plus the last pixel of the sixteen before spread over the lanes, lane j
// taking byte j % PixelBytes of it, which is of the same sample since the two lie a
// whole number of pixels apart.
template <size_t PixelBytes>
void UndoPredictor(uint8_t* row, uint32_t count) {
    const size_t end = PixelBytes * (size_t{count} + 1);
    TBytes16 before{};
    size_t i = 0;
    for (; i + 16 <= end; i += 16) {
        TBytes16 bytes;
        std::memcpy(&bytes, row + i, 16);
        bytes = RunningSum<PixelBytes>(bytes) + before;
        std::memcpy(row + i, &bytes, 16);
        before = RunningSum<PixelBytes>(ShiftDown<16 - PixelBytes>(bytes, Lanes));
    }
    for (i = std::max(i, PixelBytes); i < end; ++i) row[i] = static_cast<uint8_t>(row[i] + row[i - PixelBytes]);
}

}  // namespace

void UndoPredictor8(uint8_t* Row, uint32_t Count) { UndoPredictor<1>(Row, Count); }
void UndoPredictor24(uint8_t* Row, uint32_t Count) { UndoPredictor<3>(Row, Count); }
void UndoPredictor32(uint8_t* Row, uint32_t Count) { UndoPredictor<4>(Row, Count); }

void UndoPredictorSamples8(uint8_t* Row, uint32_t Count, uint32_t SamplesPerPixel) {
    const size_t end = size_t{SamplesPerPixel} * (size_t{Count} + 1);
    for (size_t i = SamplesPerPixel; i < end; ++i) Row[i] = static_cast<uint8_t>(Row[i] + Row[i - SamplesPerPixel]);
}

void UndoPredictorSamples16(uint8_t* Row, uint32_t Count, uint32_t SamplesPerPixel) {
    const size_t end = 2 * size_t{SamplesPerPixel} * (size_t{Count} + 1), step = 2 * size_t{SamplesPerPixel};
    for (size_t i = step; i < end; i += 2)
        StoreLE16(Row + i, static_cast<uint16_t>(LoadLE16(Row + i) + LoadLE16(Row + i - step)));
}
