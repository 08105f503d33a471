#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// Where the pixels go: into the picture, whose rows are streamed past the cache (a
// picture is far larger than the cache, and an ordinary store first reads every line it
// overwrites), or into a row buffer that is read again at once.
enum class TPixelsInto { Picture, RowBuffer };

// Samples stored plane by plane into pixels, the way every reader turns planes into
// pixels: byte k of pixel x is byte x * Step of Planes[k]. A plane may be named at any
// byte of its samples (the high byte of 16-bit ones), in any order (red, green and
// blue planes named backwards give the Bitmap's blue, green, red) and more than once.
// Dest holds whole pixels of Planes.size() bytes, and every plane a sample for each;
// the planes may be bytes a stream lends, read where they lie.
void PlanesToPixels(std::span<const uint8_t* const> Planes, size_t Step, std::span<uint8_t> Dest, TPixelsInto Into);
