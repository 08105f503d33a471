/*
 * Converts rows of file samples into the Bitmap's blue, green, red order, and divides colours by
 * their alpha in place. Most public routines turn their sample count into pixels and go through
 * BySampleWidth, which picks a row loop compiled for 8- or 16-bit samples. The ink loops share
 * WriteCMYKPixel, so interleaved, planar and alpha-carrying CMYK give the same colours. Nothing
 * here checks buffer sizes or keeps state between calls.
 */
#include "RowConversions.h"

#include <algorithm>
#include <cstddef>

#include "ByteOrder.h"
#include "Graphics.h"

namespace {

// Sample i of a row of 1- or 2-byte samples, as 8 bits.
template <int SampleBytes>
uint8_t Sample8(const uint8_t* samples, size_t i) {
    if constexpr (SampleBytes == 1)
        return samples[i];
    else
        return samples[2 * i + 1];  // the high byte of a little-endian word
}

// Keeps all 16 bits, unlike Sample8, so that the ink arithmetic is reduced to a byte only at its
// end.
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
    // Black covers part of what the colour ink leaves free: x + k - x * k / Full. With 8-bit x =
    // 100 and k = 50 the product term rounds to 20, covered is 130 and the channel 125. Full ink
    // of either kind gives Full, hence 0.
    const int64_t covered = int64_t{x} - MulDiv(x, k, Full) + k;
    // The 16-bit coverage drops its low byte here, so 65535 becomes 255 and the channel 0.
    return Clamp255(255 - (SampleBytes == 1 ? covered : covered >> 8));
}

// Index i counts samples, not bytes, from each of the four pointers. Yellow makes blue, magenta
// green and cyan red, which gives the Bitmap's order.
template <int SampleBytes>
void WriteCMYKPixel(uint8_t* dest, const uint8_t* c, const uint8_t* m, const uint8_t* y, const uint8_t* k, size_t i) {
    const uint32_t black = SampleFull<SampleBytes>(k, i);
    dest[0] = InkToChannel<SampleBytes>(SampleFull<SampleBytes>(y, i), black);
    dest[1] = InkToChannel<SampleBytes>(SampleFull<SampleBytes>(m, i), black);
    dest[2] = InkToChannel<SampleBytes>(SampleFull<SampleBytes>(c, i), black);
}

// Runs Body<1> for 8-bit samples and Body<2> for 16-bit ones; nothing otherwise.
template <template <int> class Body, class... Args>
void BySampleWidth(uint8_t bitsPerSample, Args... args) {
    // The width is chosen once per row, so the loops inside carry no test for it.
    if (bitsPerSample == 8)
        Body<1>::Run(args...);
    else if (bitsPerSample == 16)
        Body<2>::Run(args...);
}

// Red, green, blue and, with alpha, the alpha into blue, green, red (and alpha).
template <int SampleBytes, bool Alpha>
struct ColourRow {
    // Source and dest must not overlap: dest[0] is written before the red at the start of the same
    // pixel is read.
    static void Run(const uint8_t* source, uint8_t* dest, size_t pixels) {
        constexpr size_t Samples = Alpha ? 4 : 3;
        for (size_t i = 0; i < pixels; ++i, dest += Samples) {
            dest[0] = Sample8<SampleBytes>(source, Samples * i + 2);
            dest[1] = Sample8<SampleBytes>(source, Samples * i + 1);
            dest[2] = Sample8<SampleBytes>(source, Samples * i);
            if constexpr (Alpha) dest[3] = Sample8<SampleBytes>(source, Samples * i + 3);
        }
    }
};
// The aliases fix the second parameter, because BySampleWidth takes templates of the sample width
// alone.
template <int SampleBytes>
using RGBRow = ColourRow<SampleBytes, false>;
template <int SampleBytes>
using RGBARow = ColourRow<SampleBytes, true>;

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
            // Inverting the high byte alone is exact for 16 bits too: 0x12FF inverted is 0xED00,
            // and 255 - 0x12 is 0xED.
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
        // Here the step is in bytes, as the pointers themselves move from pixel to pixel and the
        // sample index stays 0.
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
    // Byte i is written after bytes 2i and 2i + 1 are within reach and never beyond them, so a row
    // may be narrowed in place.
    for (size_t i = 0; i < Count; ++i) Dest[i] = Sample8<2>(Source, i);
}

void RGBToBGR(const uint8_t* Source, uint8_t* Dest, uint8_t BitsPerSample, uint32_t Count) {
    // Only the other widths reach the template below; 8-bit rows take the shared swap routine,
    // which counts pixels rather than samples.
    if (BitsPerSample == 8) {
        SwapRedAndBlue24(Source, Dest, Count / 3);
        return;
    }
    BySampleWidth<RGBRow>(BitsPerSample, Source, Dest, size_t{Count / 3});
}

void RGBAToBGRA(const uint8_t* Source, uint8_t* Dest, uint8_t BitsPerSample, uint32_t Count) {
    BySampleWidth<RGBARow>(BitsPerSample, Source, Dest, size_t{Count / 4});
}

void CMYKToBGR(const uint8_t* Source, uint8_t* Dest, uint8_t BitsPerSample, uint32_t Count) {
    const size_t sampleBytes = BitsPerSample / 8;
    // Interleaved ink is read as four planes that start one sample apart and advance by four
    // samples per pixel.
    BySampleWidth<CMYKRow>(BitsPerSample, Source, Source + sampleBytes, Source + 2 * sampleBytes,
                           Source + 3 * sampleBytes, size_t{4}, Dest, size_t{Count / 4});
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
    // Since i is even, both samples of a pair lie in one source byte. For Count = 3 and the byte
    // 0xB4 (samples 2, 3, 1, 0) this writes 0x23, then 0x10: the sample past the count becomes 0.
    for (uint32_t i = 0; i < Count; i += 2) {
        const uint8_t pair = static_cast<uint8_t>(Source[i / 4] << (2 * (i % 4)));  // the two samples on top
        const uint8_t first = pair >> 6;
        const uint8_t second = i + 1 < Count ? (pair >> 4) & 3 : 0;
        Dest[i / 2] = static_cast<uint8_t>(first << 4 | second);
    }
}

void PlanarCMYKToBGR(const uint8_t* Cyan, const uint8_t* Magenta, const uint8_t* Yellow, const uint8_t* Black,
                     uint8_t* Dest, uint8_t BitsPerSample, uint32_t Count) {
    // Count covers all four planes, so each holds a quarter of it, and the step of 1 walks each
    // plane on its own.
    BySampleWidth<CMYKRow>(BitsPerSample, Cyan, Magenta, Yellow, Black, size_t{1}, Dest, size_t{Count / 4});
}

void UnassociateAlpha16(uint8_t* Pixels, uint32_t Count, uint32_t SamplesPerPixel) {
    const size_t pixelBytes = size_t{SamplesPerPixel} * 2;
    for (uint32_t i = 0; i < Count; ++i, Pixels += pixelBytes) {
        const uint32_t alpha = LoadLE16(Pixels + pixelBytes - 2);
        // Stops before the last sample, the alpha, which stays as it is; a pixel of one sample is
        // therefore left unchanged.
        for (uint32_t c = 0; c + 1 < SamplesPerPixel; ++c) {
            const uint32_t colour = LoadLE16(Pixels + 2 * c);
            // Adding alpha / 2 rounds the quotient: colour 16384 under alpha 32768 becomes 32768.
            // A colour above its alpha would exceed the range and is held at 65535.
            StoreLE16(Pixels + 2 * c, alpha == 0 ? 0
                                                 : static_cast<uint16_t>(std::min<uint32_t>(
                                                       65535, (uint64_t{colour} * 65535 + alpha / 2) / alpha)));
        }
    }
}

void UnassociateAlpha(uint8_t* Pixels, uint32_t Count) {
    for (uint32_t i = 0; i < Count; ++i, Pixels += 4) {
        // Read before the colours change and never written back. Colour 64 under alpha 128 gives
        // (16320 + 64) / 128 = 128, while 200 under 100 would give 510 and is held at 255.
        const uint32_t alpha = Pixels[3];
        for (int c = 0; c < 3; ++c)
            Pixels[c] =
                alpha == 0 ? 0 : static_cast<uint8_t>(std::min<uint32_t>(255, (Pixels[c] * 255 + alpha / 2) / alpha));
    }
}
