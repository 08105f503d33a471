#include "CUTGraphic.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <vector>

#include "ByteOrder.h"
#include "Exception.h"
#include "PixelCodecs.h"

namespace {

constexpr int CUTHeaderSize = 6;
constexpr int CUTRowOverhead = 3;  // the count word and the end code
constexpr int CUTRunBytes = 2;
constexpr int CUTMaxRun = 127;

// The palette file is read in blocks; an entry never spans two of them.
constexpr int PaletteBlockSize = 512;
constexpr int HighestIndexOffset = 12;
constexpr int FirstEntryOffset = 40;
constexpr int PaletteEntryBytes = 6;  // red, green, blue as 16-bit values; the low byte counts
constexpr int LastEntryStart = PaletteBlockSize - PaletteEntryBytes;

std::string PalettePathFor(const std::string& fileName) {
    return fileName.substr(0, fileName.size() - ExtractFileExt(fileName).size()) + ".pal";
}

}  // namespace

TLogPalette ReadCUTPalette(TStream& Stream) {
    std::array<uint8_t, PaletteBlockSize> block{};
    Stream.ReadBuffer(block.data(), block.size());
    // A highest index of 255 or more asks for at least every entry a palette can hold.
    const int entryCount = std::min(LoadLE16(&block[HighestIndexOffset]) + 1, MaxPaletteEntries);

    TLogPalette palette;
    palette.palNumEntries = static_cast<uint16_t>(entryCount);
    int offset = FirstEntryOffset;
    for (int i = 0; i < entryCount; ++i, offset += PaletteEntryBytes) {
        if (offset > LastEntryStart) {
            Stream.ReadBuffer(block.data(), block.size());
            offset = 0;
        }
        palette.palPalEntry[i] = {block[offset], block[offset + 2], block[offset + 4], 0};
    }
    return palette;
}

void TCUTGraphic::LoadFromFile(const std::string& FileName) {
    PalettePath = PalettePathFor(FileName);
    Inherited::LoadFromFile(FileName);
}

void TCUTGraphic::ApplyPalette() {
    // A folder of that name is no palette file.
    std::error_code error;
    if (PalettePath.empty() || !std::filesystem::is_regular_file(PalettePath, error)) {
        SetPalette(CreateGreyPalette());
        return;
    }
    TFileStream file(PalettePath, fmOpenRead);
    SetPalette(CreatePalette(ReadCUTPalette(file)));
}

void TCUTGraphic::LoadFromStream(TStream& Stream) {
    Clear();
    SetPixelFormat(TPixelFormat::pf8bit);
    std::array<uint8_t, CUTHeaderSize> header{};
    Stream.ReadBuffer(header.data(), header.size());
    const int width = LoadLE16(&header[0]);
    const int height = LoadLE16(&header[2]);

    // The rows run to the end of the stream. Every row takes its count word, its end
    // code and a two-byte run at least per 127 pixels: data shorter than that cannot
    // describe the picture, and a huge header over a few bytes fails before it is sized.
    const int64_t dataSize = Stream.Remaining();
    if (dataSize < (CUTRowOverhead + CUTRunBytes * ((int64_t{width} + CUTMaxRun - 1) / CUTMaxRun)) * height)
        throw EReadError("Stream read error");
    if (dataSize > MaxBitmapBytes)
        throw EOutOfResources(Format("CUT picture data too large: %lld bytes", static_cast<long long>(dataSize)));

    SetWidth(width);
    SetHeight(height);
    ApplyPalette();
    std::vector<uint8_t> data(static_cast<size_t>(dataSize));
    Stream.ReadBuffer(data.data(), dataSize);

    // Each call moves the cursor past the row it decoded. Rows past the end of the
    // data keep their zeros.
    TCUTRLE decoder;
    const uint8_t* cursor = data.data();
    const uint8_t* const end = data.data() + data.size();
    for (int y = 0; y < height && cursor != end; ++y) {
        const std::span<uint8_t> row = Row(y);
        decoder.Decode(cursor, row.data(), static_cast<int32_t>(end - cursor), static_cast<int32_t>(row.size()));
    }
}
