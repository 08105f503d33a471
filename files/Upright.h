#pragma once

#include <cstdint>
#include <functional>
#include <vector>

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

// A picture made upright band by band while its rows are still coming (from a decoder on
// another thread): each band of stored rows is finished in place, then copied to where it
// belongs upright. Bands may be placed in any order, on several threads at once. Pixels
// of whole bytes only (8 to 32 bits), so that no two bands share a byte of the result.
class TUprightBands {
public:
    // `stored` is sized and keeps its rows until Take; the upright Bitmap is made here.
    TUprightBands(TBitmap& stored, int orientation, TRowFinish finish);
    // Stored rows [first, end), every one of them written.
    void Place(int first, int end);
    // The upright picture, once every band is placed: the stored Bitmap itself where
    // nothing turns or rows are only mirrored.
    TBitmap Take();

private:
    bool InPlace() const { return orientation_ <= 2; }

    TBitmap& stored_;
    int orientation_;
    TRowFinish finish_;
    TBitmap upright_;
    std::vector<uint8_t*> uprightRows_;
};
