#pragma once

#include <cstdint>
#include <span>

// One row of separately stored 8-bit channels into Bitmap pixels: blue, green, red,
// and alpha as a fourth byte when an alpha channel is given (empty span: 24-bit
// pixels). Dest holds the row's pixels; every channel holds one byte per pixel.
void InterleaveChannels(std::span<const uint8_t> Red, std::span<const uint8_t> Green, std::span<const uint8_t> Blue,
                        std::span<const uint8_t> Alpha, std::span<uint8_t> Dest);
