/*
 * Walks the channels in step and writes each pixel's samples side by side.
 */
#include "ChannelRows.h"

#include <algorithm>

void InterleaveChannels(std::span<const uint8_t> Red, std::span<const uint8_t> Green, std::span<const uint8_t> Blue,
                        std::span<const uint8_t> Alpha, std::span<uint8_t> Dest) {
    const bool withAlpha = !Alpha.empty();
    const size_t pixelBytes = withAlpha ? 4 : 3;
    // The shortest span sets the count: without alpha, 10 bytes of Dest take 3 pixels and the
    // tenth stays untouched.
    size_t pixels = std::min({Red.size(), Green.size(), Blue.size(), Dest.size() / pixelBytes});
    if (withAlpha) pixels = std::min(pixels, Alpha.size());
    uint8_t* out = Dest.data();
    for (size_t x = 0; x < pixels; ++x) {
        *out++ = Blue[x];
        *out++ = Green[x];
        *out++ = Red[x];
        if (withAlpha) *out++ = Alpha[x];
    }
}
