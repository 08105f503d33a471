#pragma once

#include "Graphics.h"

// Whether a Bitmap's fourth byte is alpha: a 32-bit picture whose reader knew it has
// alpha (even where it is 0 throughout), or one whose fourth byte is not 0 throughout.
// Many 32-bit bitmaps leave that byte 0 and mean opaque.
bool UsesAlpha(const TBitmap& bitmap);

// The picture laid over white as 24 bits, for outputs without alpha.
TBitmap OverWhite(const TBitmap& bitmap);

// An 8-bit palette picture whose metadata names a transparent index (GIF's) becomes
// 32 bits: each pixel its palette colour, alpha 0 where it holds that index and 255
// elsewhere, so that every output with alpha keeps the transparency and the window
// shows it. The metadata then says alpha and no index. Other pictures, and one whose
// 32 bits would pass the size cap (kept opaque rather than refused), are left as they
// are. Returns whether it changed the picture.
bool TransparentIndexToAlpha(TBitmap& bitmap);
