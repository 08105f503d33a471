#pragma once

#include "Classes.h"
#include "Graphics.h"

// Writes the Bitmap as a TIFF file through libtiff, losslessly, in the layout of
// TPixelRows (1, 4 or 8-bit palette, grey, RGB or RGBA with unassociated alpha):
// Deflate with the horizontal predictor, in strips of about 64 KiB.
void WriteTiff(TStream& stream, const TBitmap& bitmap);
