#pragma once

#include <cstdint>

#include "Picture.h"

// Appends the format library's rows to the registry, in table order. Runs once
// at start-up, before the window exists.
void RegisterPictureFormats(TPictureFormats& formats = PictureFormats());
// Removes the format library's reader classes again, at shutdown.
void UnregisterPictureFormats(TPictureFormats& formats = PictureFormats());

// Byte order for big-endian formats; in place, Count of 0 does nothing.
void ByteSwapWords(void* p, int count);
void ByteSwapLongs(void* p, int count);
uint32_t ByteSwapLong(uint32_t value);

// Row conversions into the Bitmap's pixel layout. Count is the number of samples in
// the row (of all planes together for the planar ones); pixels are Count divided by
// the routine's samples per pixel, the remainder dropped. 16-bit samples are
// little-endian words of which the most significant byte is kept. Bits per sample
// other than 8 and 16 make the RGB, RGBA and CMYK routines write nothing.
// The caller guarantees that Source holds the samples and Dest the pixels.
using ConversionRoutine = void (*)(const uint8_t* Source, uint8_t* Dest, uint8_t BitsPerSample, uint32_t Count);

void Samples16To8(const uint8_t* Source, uint8_t* Dest, uint8_t BitsPerSample, uint32_t Count);
void RGBToBGR(const uint8_t* Source, uint8_t* Dest, uint8_t BitsPerSample, uint32_t Count);
void RGBAToBGRA(const uint8_t* Source, uint8_t* Dest, uint8_t BitsPerSample, uint32_t Count);
void CMYKToBGR(const uint8_t* Source, uint8_t* Dest, uint8_t BitsPerSample, uint32_t Count);
// CIE L*a*b* relative to the D50 white, whatever BitsPerSample says: 8-bit L (0 to 255
// for 0 to 100) and signed a and b, written as sRGB.
void LabToBGR(const uint8_t* Source, uint8_t* Dest, uint8_t BitsPerSample, uint32_t Count);
// Grey and alpha pairs into blue, green, red, alpha; the WhiteIsZero one inverts the grey.
void GreyAlphaToBGRA(const uint8_t* Source, uint8_t* Dest, uint8_t BitsPerSample, uint32_t Count);
void WhiteIsZeroAlphaToBGRA(const uint8_t* Source, uint8_t* Dest, uint8_t BitsPerSample, uint32_t Count);
// Cyan, magenta, yellow, black and alpha into blue, green, red, alpha.
void CMYKAToBGRA(const uint8_t* Source, uint8_t* Dest, uint8_t BitsPerSample, uint32_t Count);
// 2-bit samples, four to a byte, into 4-bit pixels, two to a byte; leftmost highest.
void Samples2To4(const uint8_t* Source, uint8_t* Dest, uint8_t BitsPerSample, uint32_t Count);

// Colours stored multiplied by their alpha (associated alpha) back to plain colours,
// in place over Count blue, green, red, alpha pixels: rounded, at most 255, and 0
// where the alpha is 0.
void UnassociateAlpha(uint8_t* Pixels, uint32_t Count);

void PlanarRGBToBGR(const uint8_t* Red, const uint8_t* Green, const uint8_t* Blue, uint8_t* Dest, uint8_t BitsPerSample,
                    uint32_t Count);
void PlanarCMYKToBGR(const uint8_t* Cyan, const uint8_t* Magenta, const uint8_t* Yellow, const uint8_t* Black,
                     uint8_t* Dest, uint8_t BitsPerSample, uint32_t Count);
void PlanarLabToBGR(const uint8_t* L, const uint8_t* A, const uint8_t* B, uint8_t* Dest, uint8_t BitsPerSample,
                    uint32_t Count);

// Undo the horizontal-differencing predictor in place, byte by byte whatever the
// sample width: Count is the number of pixels after the first, so the row holds
// (Count + 1) pixels of 1, 3 or 4 bytes.
using PredictorRoutine = void (*)(uint8_t* Row, uint32_t Count);

void UndoPredictor8(uint8_t* Row, uint32_t Count);
void UndoPredictor24(uint8_t* Row, uint32_t Count);
void UndoPredictor32(uint8_t* Row, uint32_t Count);
// The same for pixels of any number of 8-bit samples, and of 16-bit samples stored as
// little-endian words, each sample summed with its own kind in the pixel before.
void UndoPredictorSamples8(uint8_t* Row, uint32_t Count, uint32_t SamplesPerPixel);
void UndoPredictorSamples16(uint8_t* Row, uint32_t Count, uint32_t SamplesPerPixel);
