#include "PictureFormats.h"

#include <algorithm>
#include <cmath>
#include <cstring>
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

double Cube(double value) { return value * value * value; }

// Nearest integer, a half going to the even neighbour (the default rounding mode).
uint8_t RoundToByte(double value) { return static_cast<uint8_t>(std::nearbyint(std::clamp(value, 0.0, 255.0))); }

// CIE L*a*b* with 8-bit samples to blue, green, red: no white point, no gamma.
void WriteLabPixel(uint8_t* dest, uint8_t l8, int8_t a8, int8_t b8) {
    const double l = l8 / 2.55;
    const double a = a8;
    const double b = b8;
    double x, y, z;
    if (l < 7.9996) {
        y = l / 903.3;
        x = a / 3893.5 + y;
        z = y - b / 1557.4;
    } else {
        const double fy = (l + 16) / 116;
        x = Cube(fy + a / 500);
        y = Cube(fy);
        z = Cube(fy - b / 200);
    }
    dest[0] = RoundToByte(255 * (0.099 * x - 0.198 * y + 1.099 * z));
    dest[1] = RoundToByte(255 * (-0.952 * x + 1.893 * y + 0.059 * z));
    dest[2] = RoundToByte(255 * (2.998 * x - 1.458 * y - 0.541 * z));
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
    for (size_t i = 0; i < Count / 3; ++i, Source += 3, Dest += 3)
        WriteLabPixel(Dest, Source[0], static_cast<int8_t>(Source[1]), static_cast<int8_t>(Source[2]));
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
            Pixels[c] = alpha == 0 ? 0 : static_cast<uint8_t>(std::min<uint32_t>(255, (Pixels[c] * 255 + alpha / 2) / alpha));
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
    for (size_t i = 0; i < Count / 3; ++i, Dest += 3)
        WriteLabPixel(Dest, L[i], static_cast<int8_t>(A[i]), static_cast<int8_t>(B[i]));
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
