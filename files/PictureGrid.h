#pragma once

#include "Graphics.h"
#include "Scatter.h"

// A run's way in and out of the picture: the Bitmap's rows as the scattering grid
// reads and writes them. 24- and 32-bit rows (the device format is 32-bit) are
// moved by the grid in place; other formats through the Bitmap's own row conversions.

// Sizes the grid to the Bitmap and copies every pixel's colour into it, and in
// 32-bit pictures the pixel's fourth byte (alpha) into the cell's top byte, so
// that transparency moves with its pixel. A grid larger than MaxBitmapBytes
// raises EOutOfResources and leaves the grid empty.
void CaptureGrid(TPixelGrid& grid, const TBitmap& bitmap);
// Writes every cell back as the colour of its pixel, with its fourth byte in
// 32-bit pictures. A Bitmap of another size raises EInvalidGraphicOperation and
// is left untouched.
void WriteBackGrid(const TPixelGrid& grid, TBitmap& bitmap);
