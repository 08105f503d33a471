/*
 * Turns one row of subsampled YCbCr units into several rows of blue, green, red pixels. Each
 * unit's two differences are scaled once, then combined with each of its luma samples, and the
 * results are rounded and clamped to bytes.
 */
#include "YCbCrToRGB.h"

#include <algorithm>
#include <cmath>

namespace {

uint8_t ToByte(float value) { return static_cast<uint8_t>(std::clamp(std::lround(value), 0L, 255L)); }

// A sample with its reference black at 0 and its white at `range`.
float FromReference(uint8_t sample, float black, float white, float range) {
    // Equal black and white would divide by zero, so such a channel reads as 0. With 16 and 235
    // and a range of 255, sample 126 gives about 128.
    const float span = white - black;
    return span == 0 ? 0 : (static_cast<float>(sample) - black) * range / span;
}

}  // namespace

void YCbCrUnitsToBGR(const TYCbCrCoding& coding, std::span<const uint8_t> units, uint32_t width,
                     std::span<const std::span<uint8_t>> rows) {
    const uint32_t h = coding.Horizontal, v = coding.Vertical, unitBytes = coding.UnitBytes();
    const auto& [lumaRed, lumaGreen, lumaBlue] = coding.Luma;
    const auto& ref = coding.ReferenceBlackWhite;
    // Rounded up to cover the width, but limited to whole units present; pixels beyond short data
    // stay untouched.
    const size_t unitCount = std::min<size_t>((width + h - 1) / h, units.size() / unitBytes);
    for (size_t u = 0; u < unitCount; ++u) {
        const uint8_t* unit = units.data() + u * unitBytes;
        // Differences count from their reference black: 128, the middle, by default.
        const float cb = FromReference(unit[h * v], ref[2], ref[3], 127);
        const float cr = FromReference(unit[h * v + 1], ref[4], ref[5], 127);
        for (uint32_t dy = 0; dy < v && dy < rows.size(); ++dy) {
            for (uint32_t dx = 0; dx < h; ++dx) {
                const size_t x = u * h + dx;
                // Width 5 with h = 2 takes three units, the last one's second column being dropped
                // here.
                if (x >= width) break;
                const float y = FromReference(unit[dy * h + dx], ref[0], ref[1], 255);
                const float red = cr * (2 - 2 * lumaRed) + y;
                const float blue = cb * (2 - 2 * lumaBlue) + y;
                // Green is what remains of the luma sum once red and blue are known, so both must
                // be computed first.
                const float green = lumaGreen == 0 ? y : (y - lumaBlue * blue - lumaRed * red) / lumaGreen;
                uint8_t* pixel = rows[dy].data() + 3 * x;
                pixel[0] = ToByte(blue);
                pixel[1] = ToByte(green);
                pixel[2] = ToByte(red);
            }
        }
    }
}
