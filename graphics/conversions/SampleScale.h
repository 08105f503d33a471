#pragma once

#include <cstdint>

// The largest sample a byte holds.
constexpr uint32_t MaxByteSample = 255;

// A sample of 0..MaxValue (at least 1) as a byte of 0..255, rounded; samples above the
// maximum show as 255.
constexpr uint8_t ScaleSample(uint32_t Sample, uint32_t MaxValue) {
    if (Sample >= MaxValue) return 255;
    return static_cast<uint8_t>((uint64_t{Sample} * 255 + MaxValue / 2) / MaxValue);
}
