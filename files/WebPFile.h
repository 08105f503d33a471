#pragma once

#include "Writers.h"

// Writes the Bitmap as a WebP file: lossy at the settings' quality, or lossless,
// alpha kept either way. libwebp takes at most 16383 pixels a side.
void WriteWebP(TStream& stream, const TBitmap& bitmap, const TWriterSettings& settings);
