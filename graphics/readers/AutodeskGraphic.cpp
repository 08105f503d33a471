#include "AutodeskGraphic.h"

#include <array>

#include "ByteOrder.h"
#include "Exception.h"

namespace {

constexpr const char* NotOldStyle = "Cannot load image. Only old style Autodesk images are supported.";

constexpr uint16_t AutodeskMagic = 0x9119;
constexpr int AutodeskHeaderSize = 32;
constexpr int AutodeskPaletteSize = 3 * MaxPaletteEntries;
// Components run from 0 to 63.
constexpr int ComponentShift = 2;

}  // namespace

void TAutodeskGraphic::LoadFromStream(TStream& Stream) {
    std::array<uint8_t, AutodeskHeaderSize> header{};
    if (Stream.Read(header.data(), 2) != 2 || LoadLE16(header.data()) != AutodeskMagic) throw Exception(NotOldStyle);
    Stream.ReadBuffer(header.data() + 2, AutodeskHeaderSize - 2);
    const int width = LoadLE16(&header[2]);
    const int height = LoadLE16(&header[4]);
    // A file cut short fails here, before the picture changes or is sized, so no
    // pixel or colour is ever taken from bytes that are not there.
    if (Stream.Remaining() < AutodeskPaletteSize + int64_t{width} * height) throw StreamReadError();

    std::array<uint8_t, AutodeskPaletteSize> colors{};
    Stream.ReadBuffer(colors.data(), colors.size());
    TLogPalette palette;
    palette.palNumEntries = MaxPaletteEntries;
    for (int i = 0; i < MaxPaletteEntries; ++i)
        palette.palPalEntry[i] = {static_cast<uint8_t>(colors[3 * i] << ComponentShift),
                                  static_cast<uint8_t>(colors[3 * i + 1] << ComponentShift),
                                  static_cast<uint8_t>(colors[3 * i + 2] << ComponentShift), 0};

    // Every pixel is read anew, so the earlier picture need not be converted first.
    Clear();
    SetPixelFormat(TPixelFormat::pf8bit);
    SetPalette(CreatePalette(palette));
    SetWidth(width);
    SetHeight(height);
    for (int y = 0; y < height; ++y) {
        const std::span<uint8_t> row = Row(y);
        Stream.ReadBuffer(row.data(), static_cast<int64_t>(row.size()));
    }
}
