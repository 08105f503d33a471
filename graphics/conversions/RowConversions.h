#pragma once

#include <cstdint>

// Row conversions into the Bitmap's pixel layout. Count is the number of samples in
// the row (of all planes together for the planar one); pixels are Count divided by
// the routine's samples per pixel, the remainder dropped. 16-bit samples are
// little-endian words of which the most significant byte is kept. Bits per sample
// other than 8 and 16 make the RGB, RGBA and CMYK routines write nothing.
// The caller guarantees that Source holds the samples and Dest the pixels.
using ConversionRoutine = void (*)(const uint8_t* Source, uint8_t* Dest, uint8_t BitsPerSample, uint32_t Count);

void Samples16To8(const uint8_t* Source, uint8_t* Dest, uint8_t BitsPerSample, uint32_t Count);
void RGBToBGR(const uint8_t* Source, uint8_t* Dest, uint8_t BitsPerSample, uint32_t Count);
void RGBAToBGRA(const uint8_t* Source, uint8_t* Dest, uint8_t BitsPerSample, uint32_t Count);
void CMYKToBGR(const uint8_t* Source, uint8_t* Dest, uint8_t BitsPerSample, uint32_t Count);
// Grey and alpha pairs into blue, green, red, alpha; the WhiteIsZero one inverts the grey.
void GreyAlphaToBGRA(const uint8_t* Source, uint8_t* Dest, uint8_t BitsPerSample, uint32_t Count);
void WhiteIsZeroAlphaToBGRA(const uint8_t* Source, uint8_t* Dest, uint8_t BitsPerSample, uint32_t Count);
// Cyan, magenta, yellow, black and alpha into blue, green, red, alpha.
void CMYKAToBGRA(const uint8_t* Source, uint8_t* Dest, uint8_t BitsPerSample, uint32_t Count);
// 2-bit samples, four to a byte, into 4-bit pixels, two to a byte; leftmost highest.
void Samples2To4(const uint8_t* Source, uint8_t* Dest, uint8_t BitsPerSample, uint32_t Count);

// CMYK stored in four planes, each at the row's first sample of its plane.
void PlanarCMYKToBGR(const uint8_t* Cyan, const uint8_t* Magenta, const uint8_t* Yellow, const uint8_t* Black,
                     uint8_t* Dest, uint8_t BitsPerSample, uint32_t Count);

// Colours stored multiplied by their alpha (associated alpha) back to plain colours,
// in place over Count blue, green, red, alpha pixels: rounded, at most 255, and 0
// where the alpha is 0.
void UnassociateAlpha(uint8_t* Pixels, uint32_t Count);
// The same over Count pixels of SamplesPerPixel little-endian 16-bit samples, the alpha
// last: each colour divided by it while it keeps its 16 bits.
void UnassociateAlpha16(uint8_t* Pixels, uint32_t Count, uint32_t SamplesPerPixel);
