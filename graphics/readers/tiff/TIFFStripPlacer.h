#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "Graphics.h"
#include "TIFFStripPlan.h"

// Placing a plan's strips into the Bitmap's rows: on several cores when the stream lends
// their bytes, else read piece by piece on this thread.

// Where the strips' bytes come from.
struct TStripBytes {
    std::vector<std::span<const uint8_t>> Lent;  // every strip's pieces, in order; empty when not lent
    bool Shared = false;                         // lent strips are placed on several cores
};

// Lends the strips' pieces where the stream can, and takes from the budget what placing
// them holds; sets the plan's room for a decoder from its largest strip.
TStripBytes PrepareStripBytes(TStream& stream, int64_t basePosition, TStripPlan& plan, std::span<const TStrip> strips,
                              TMemoryBudget& budget);

// Fills the Bitmap's rows from the strips, the rows after the last strip with zeros.
void PlaceStrips(TBitmap& bitmap, TStream& stream, int64_t basePosition, const TStripPlan& plan,
                 std::span<const TStrip> strips, const TStripBytes& bytes);
