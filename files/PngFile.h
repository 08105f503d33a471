#pragma once

#include "Classes.h"
#include "Graphics.h"

// Writes the Bitmap as a PNG file, losslessly: a palette image for 8 bits or
// less (grey levels when every palette entry is grey), RGBA for a 32-bit
// picture whose fourth byte is alpha (UsesAlpha), 8-bit RGB otherwise.
void WritePng(TStream& stream, const TBitmap& bitmap);
