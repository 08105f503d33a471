#pragma once

#include <cstdint>

// CIE L*a*b* relative to the D50 white, whatever BitsPerSample says: 8-bit L (0 to 255
// for 0 to 100) and signed a and b, written as sRGB blue, green, red. Count is the
// number of samples, three a pixel; a ConversionRoutine (RowConversions.h).
void LabToBGR(const uint8_t* Source, uint8_t* Dest, uint8_t BitsPerSample, uint32_t Count);
// The same from three planes, each at the row's first sample of its plane.
void PlanarLabToBGR(const uint8_t* L, const uint8_t* A, const uint8_t* B, uint8_t* Dest, uint8_t BitsPerSample,
                    uint32_t Count);
