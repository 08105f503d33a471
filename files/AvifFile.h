#pragma once

#include "Writers.h"

// Writes the Bitmap as an AVIF file through libavif (AV1 from Debian's encoders):
// lossy at the settings' quality, or lossless; alpha kept, losslessly.
void WriteAvif(TStream& stream, const TBitmap& bitmap, const TWriterSettings& settings);
