#pragma once

#include "Classes.h"
#include "Graphics.h"

// The effort of a PNG's deflating, 1 (fastest) to 9 (smallest); 0: the default.
constexpr int DefaultPngCompression = 0;

// Writes the Bitmap as a PNG file, losslessly, in the layout of TPixelRows.
void WritePng(TStream& stream, const TBitmap& bitmap, int compression = DefaultPngCompression);
