#include "WideSamples.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "ByteOrder.h"

namespace {

uint32_t Load32(const uint8_t* p, bool bigEndian) { return bigEndian ? LoadBE32(p) : LoadLE32(p); }
uint16_t Load16(const uint8_t* p, bool bigEndian) { return bigEndian ? LoadBE16(p) : LoadLE16(p); }

uint8_t UnitToByte(float value) {
    // NaN compares false both ways and shows as 0.
    if (!(value > 0.0F)) return 0;
    if (value >= 1.0F) return 255;
    return static_cast<uint8_t>(std::lround(value * 255.0F));
}

// IEEE half precision: sign, 5 exponent bits, 10 fraction bits.
float HalfToFloat(uint16_t half) {
    const int exponent = (half >> 10) & 0x1F;
    const int fraction = half & 0x3FF;
    const float magnitude = exponent == 0    ? std::ldexp(static_cast<float>(fraction), -24)
                            : exponent == 31 ? (fraction ? NAN : INFINITY)
                                             : std::ldexp(static_cast<float>(fraction | 0x400), exponent - 25);
    return half & 0x8000 ? -magnitude : magnitude;
}

}  // namespace

uint32_t WideSampleBits(TWideSamples kind) {
    switch (kind) {
        case TWideSamples::Float32:
        case TWideSamples::Unsigned32:
            return 32;
        case TWideSamples::Float16:
            return 16;
        case TWideSamples::Packed12:
            return 12;
        case TWideSamples::None:
            break;
    }
    return 8;
}

void NarrowSamples(TWideSamples kind, std::span<uint8_t> row, uint64_t count, bool bigEndian) {
    uint8_t* const bytes = row.data();
    count = std::min<uint64_t>(count, row.size() * 8 / WideSampleBits(kind));
    // Each byte written lies at or before the first byte of the sample it comes from.
    for (uint64_t i = 0; i < count; ++i) {
        switch (kind) {
            case TWideSamples::Float32:
                bytes[i] = UnitToByte(std::bit_cast<float>(Load32(bytes + 4 * i, bigEndian)));
                break;
            case TWideSamples::Float16:
                bytes[i] = UnitToByte(HalfToFloat(Load16(bytes + 2 * i, bigEndian)));
                break;
            case TWideSamples::Unsigned32:
                bytes[i] = static_cast<uint8_t>((uint64_t{Load32(bytes + 4 * i, bigEndian)} * 255 + UINT32_MAX / 2) /
                                                UINT32_MAX);
                break;
            case TWideSamples::Packed12: {
                // Sample i starts at bit 12 i: on a byte for even i, half into one for odd.
                const uint8_t* p = bytes + i * 3 / 2;
                bytes[i] = i % 2 == 0 ? p[0] : static_cast<uint8_t>((p[0] << 4) | (p[1] >> 4));
                break;
            }
            case TWideSamples::None:
                return;
        }
    }
}
