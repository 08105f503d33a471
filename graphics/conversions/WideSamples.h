#pragma once

#include <cstdint>
#include <span>

// Samples the row conversions do not take, made 8-bit samples in place: the row's
// first Count samples, as stored in a file of the given byte order, become its first
// Count bytes. Floats are clamped to 0..1 and scaled to 0..255, rounded; 32-bit
// integers are scaled from their full range, rounded; 12-bit samples (packed, first
// sample in the high bits) keep their high 8 bits.
enum class TWideSamples : uint8_t { None, Float32, Float16, Unsigned32, Packed12 };

// Bits a stored sample takes.
uint32_t WideSampleBits(TWideSamples kind);

void NarrowSamples(TWideSamples kind, std::span<uint8_t> row, uint64_t count, bool bigEndian);
