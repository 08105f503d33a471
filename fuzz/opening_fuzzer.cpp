// Arbitrary bytes as what opening applies after a load: the first byte an EXIF
// orientation, the rest an ICC profile, on small pictures of each kind a profile can
// meet (24 and 32 bits, a palette, grey, CMYK ink), converted after the turn, during it
// and band by band as a decoding JPEG's rows are. A profile that LittleCMS cannot take
// leaves the picture as it was; nothing may crash.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "Colour.h"
#include "Upright.h"

namespace {

TBitmap Picture(TPixelFormat format) {
    TBitmap bitmap;
    bitmap.SetPixelFormat(format);
    if (format == TPixelFormat::pf8bit) bitmap.SetPalette(CreateGreyPalette());
    bitmap.SetSize(7, 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 7; ++x) bitmap.SetPixel(x, y, RGB(uint8_t(x * 40), uint8_t(y * 120), uint8_t(x * y * 9)));
    return bitmap;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const int orientation = data[0] % 9;
    const std::span<const uint8_t> profile(data + 1, size - 1);
    for (const TPixelFormat format :
         {TPixelFormat::pf24bit, TPixelFormat::pf32bit, TPixelFormat::pf8bit, TPixelFormat::pf4bit}) {
        TBitmap bitmap = Picture(format);
        ConvertToSrgb(bitmap, profile);
        TurnUpright(bitmap, orientation);
        if (bitmap.Width() * bitmap.Height() != 21) __builtin_trap();
        const std::optional<TSrgbRows> toSrgb = TSrgbRows::For(profile, format);
        if (!toSrgb) continue;
        const TRowFinish finish = [&](uint8_t* row, int width) { (*toSrgb)(row, width); };
        TBitmap turned = Picture(format), stored = Picture(format);
        TurnUpright(turned, orientation, finish);
        TUprightBands bands(stored, orientation, finish);
        bands.Place(1, 3);
        bands.Place(0, 1);
        if (bands.Take().Width() != turned.Width()) __builtin_trap();
    }
    if (IsCmykProfile(profile)) (void)InkToSrgb(Picture(TPixelFormat::pf32bit), profile, data[0] & 1);
    return 0;
}
