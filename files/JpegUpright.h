#pragma once

#include <span>

#include "Jpeg.h"

// A colour or grey JPEG decoded with its rows made upright and, for colour, converted
// from the embedded RGB profile into sRGB, on the other cores while the decoder goes on
// with the rows below: what opening does after the load then costs little beside the
// decoding itself. The result is AssignTo's followed by ConvertToSrgb and TurnUpright;
// errors are AssignTo's, and a failure leaves the Bitmap as it was. Returns whether the
// colours were converted (not for grey pixels, nor a profile that is not RGB).
bool DecodeUprightInSrgb(const TJPEGImage& jpeg, TBitmap& bitmap, int orientation, std::span<const uint8_t> profile);
