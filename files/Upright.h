#pragma once

#include "Graphics.h"

// Turns and mirrors a Bitmap as an EXIF orientation says the camera meant it to be
// seen (2-8: mirrored, turned half round, mirrored top to bottom, then the four that
// swap width and height); 1 and anything else leave it. The format, the palette and
// what the reader learnt (Metadata) are kept; the rows are made on every core.
void TurnUpright(TBitmap& bitmap, int orientation);
