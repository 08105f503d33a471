#include "CUTGraphic.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <vector>

#include "ByteOrder.h"
#include "Exception.h"
#include "PixelCodecs.h"
#include "SampleScale.h"

namespace {

constexpr const char* EndsEarly = "CUT: the file ends early.";

constexpr int CUTHeaderSize = 6;
constexpr int CUTCountBytes = 2;
constexpr int CUTRowOverhead = CUTCountBytes + 1;  // the count word and the end code
constexpr int CUTRunBytes = 2;
constexpr int CUTMaxRun = 127;
constexpr uint8_t CUTRunBit = 0x80;
constexpr uint8_t CUTCountMask = 0x7F;
constexpr uint8_t CUTRowEnd = 0;

// The palette file is read in blocks; an entry never spans two of them.
constexpr int PaletteBlockSize = 512;
constexpr int HighestIndexOffset = 12;
constexpr int MaximaOffset = 14;  // the largest red, green and blue values the palette uses
constexpr int FirstEntryOffset = 40;
constexpr int PaletteEntryBytes = 6;  // red, green, blue as 16-bit values
constexpr int LastEntryStart = PaletteBlockSize - PaletteEntryBytes;
constexpr const char* PaletteExtension = ".pal";

bool IsPaletteExtension(const std::filesystem::path& extension) {
    const std::string text = extension.string();
    return text.size() == 4 && text[0] == '.' &&
           std::equal(text.begin() + 1, text.end(), PaletteExtension + 1,
                      [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

// The palette beside the picture: its name with the extension ".pal" in any case, the
// exact ".pal" first (DOS-era files come as NAME.CUT with NAME.PAL). Only the picture's
// own folder is looked in. With none there, the exact name, which ApplyPalette finds missing.
std::string PalettePathFor(const std::string& fileName) {
    const std::string exact = fileName.substr(0, fileName.size() - ExtractFileExt(fileName).size()) + PaletteExtension;
    std::error_code error;
    if (std::filesystem::is_regular_file(exact, error)) return exact;
    const std::filesystem::path picture(fileName);
    const std::filesystem::path stem = picture.stem();
    const std::filesystem::path folder = picture.has_parent_path() ? picture.parent_path() : ".";
    std::filesystem::path found;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const std::filesystem::path name = entry.path().filename();
        // Of several, the first in name order, so that the choice does not depend on the folder's order.
        if (name.stem() == stem && IsPaletteExtension(name.extension()) && entry.is_regular_file(error) &&
            (found.empty() || name < found.filename()))
            found = entry.path();
    }
    return found.empty() ? exact : found.string();
}

// Whether a row whose codes run to the end of the data gave all its pixels or met its
// end code there; the decoder stops at the data's end either way.
bool RowComplete(std::span<const uint8_t> row, size_t width) {
    size_t at = CUTCountBytes, pixels = 0;
    while (pixels < width) {
        if (at >= row.size()) return false;
        const uint8_t code = row[at++];
        if (code == CUTRowEnd) return true;
        const size_t count = code & CUTCountMask;
        if (code & CUTRunBit) {
            if (at++ >= row.size()) return false;
            pixels += count;
        } else {
            const size_t taken = std::min(count, row.size() - at);
            at += taken;
            pixels += taken;
        }
    }
    return true;
}

}  // namespace

TLogPalette ReadCUTPalette(TStream& Stream) {
    std::array<uint8_t, PaletteBlockSize> block{};
    Stream.ReadBuffer(block.data(), block.size());
    // A highest index of 255 or more asks for at least every entry a palette can hold.
    const int entryCount = std::min(LoadLE16(&block[HighestIndexOffset]) + 1, MaxPaletteEntries);
    // Values run from 0 to the stated maximum of their component, as portable-map samples
    // do; a palette that states none (0) holds bytes.
    std::array<uint32_t, 3> maxima{};
    for (size_t c = 0; c < maxima.size(); ++c) {
        const uint32_t stated = LoadLE16(&block[MaximaOffset + 2 * c]);
        maxima[c] = stated == 0 ? MaxByteSample : stated;
    }
    const auto component = [&](int at, size_t c) { return ScaleSample(LoadLE16(&block[at + 2 * c]), maxima[c]); };

    TLogPalette palette;
    palette.palNumEntries = static_cast<uint16_t>(entryCount);
    int offset = FirstEntryOffset;
    for (int i = 0; i < entryCount; ++i, offset += PaletteEntryBytes) {
        if (offset > LastEntryStart) {
            Stream.ReadBuffer(block.data(), block.size());
            offset = 0;
        }
        palette.palPalEntry[i] = {component(offset, 0), component(offset, 1), component(offset, 2), 0};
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
        throw Exception(EndsEarly);
    if (dataSize > MaxBitmapBytes)
        throw EOutOfResources(Format("CUT picture data too large: %lld bytes", static_cast<long long>(dataSize)));

    SetWidth(width);
    SetHeight(height);
    ApplyPalette();
    if (Empty()) return;
    std::vector<uint8_t> data(static_cast<size_t>(dataSize));
    Stream.ReadBuffer(data.data(), dataSize);

    // Each call moves the cursor past the row it decoded. Data that runs out before the
    // last row has its pixels (and before its end code) leaves the picture unfinished.
    TCUTRLE decoder;
    const uint8_t* cursor = data.data();
    const uint8_t* const end = data.data() + data.size();
    for (int y = 0; y < height; ++y) {
        if (cursor == end) throw Exception(EndsEarly);
        const uint8_t* const rowStart = cursor;
        const std::span<uint8_t> row = Row(y);
        decoder.Decode(cursor, row.data(), static_cast<int32_t>(end - cursor), width);
        if (cursor == end && !RowComplete({rowStart, end}, static_cast<size_t>(width))) throw Exception(EndsEarly);
    }
}
