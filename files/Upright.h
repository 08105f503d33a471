#pragma once

#include <cstdint>
#include <functional>

#include "Graphics.h"

// What is done to each row of a picture once it is made upright (its colours converted,
// say), on the thread that made it while the row is still in that core's cache; rows of
// one picture are finished on several threads at once.
using TRowFinish = std::function<void(uint8_t* row, int width)>;

// Turns and mirrors a Bitmap as an EXIF orientation says the camera meant it to be
// seen (2-8: mirrored, turned half round, mirrored top to bottom, then the four that
// swap width and height); 1 and anything else leave the pixels where they are. The
// format, the palette and what the reader learnt (Metadata) are kept; the rows are made
// on every core, and `finish`, when given, is done to every row, turned or not. Only the
// turns that swap the sides take a second Bitmap.
void TurnUpright(TBitmap& bitmap, int orientation, const TRowFinish& finish = {});
