#pragma once

#include "Graphics.h"

// Whether a Bitmap's fourth byte is alpha: a 32-bit picture whose reader knew it has
// alpha (even where it is 0 throughout), or one whose fourth byte is not 0 throughout.
// Many 32-bit bitmaps leave that byte 0 and mean opaque.
bool UsesAlpha(const TBitmap& bitmap);

// The picture laid over white as 24 bits, for outputs without alpha.
TBitmap OverWhite(const TBitmap& bitmap);
