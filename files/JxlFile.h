#pragma once

#include "Writers.h"

// Writes the Bitmap as a JPEG XL file through libjxl: lossy at the settings'
// quality (as cjxl maps it to a distance), or lossless; alpha kept.
void WriteJxl(TStream& stream, const TBitmap& bitmap, const TWriterSettings& settings);
