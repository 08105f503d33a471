/*
 * Loads old style Autodesk pictures through TAutodeskGraphic from files built in memory, so no
 * sample on disk is needed. A test fills an AutodeskFile by hand or through RandomPicture, turns
 * it into bytes with Build, wraps them in a TMemoryStream and compares the loaded bitmap, palette
 * or stream position with the source fields. The failing cases cut or alter those bytes, or state
 * a size the data cannot fill, and check the error together with the state the graphic is left in.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "AutodeskGraphic.h"
#include "ByteOrder.h"
#include "Classes.h"
#include "Exception.h"
#include "PictureFormats.h"
#include "ReaderTestSupport.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr size_t HeaderBytes = 32;
constexpr size_t PaletteBytes = 768;

// Width and Height are stored low byte first at offsets 2 and 4, and the palette and pixels follow
// the header without padding. Pixels is not tied to Width * Height, so a test can state a size
// that the data does not match.
struct AutodeskFile {
    uint16_t Width = 0;
    uint16_t Height = 0;
    // Sized up front, so a test can set single components by index before Build.
    Bytes Palette = Bytes(PaletteBytes);
    Bytes Pixels;

    Bytes Build() const {
        Bytes file(HeaderBytes, 0);
        file[0] = 25;  // 0x9119, low byte first
        file[1] = 145;
        StoreLE16(&file[2], Width);
        StoreLE16(&file[4], Height);
        file.insert(file.end(), Palette.begin(), Palette.end());
        file.insert(file.end(), Pixels.begin(), Pixels.end());
        return file;
    }
};

// The fixed seed gives the same picture on every run. Palette bytes span 0 to 255 instead of
// stopping at 63, so the loader's handling of the two top bits is exercised too.
AutodeskFile RandomPicture(uint16_t width, uint16_t height, unsigned seed) {
    std::mt19937 rng(seed);
    AutodeskFile file;
    file.Width = width;
    file.Height = height;
    for (uint8_t& b : file.Palette) b = static_cast<uint8_t>(rng() % 256);
    file.Pixels.resize(static_cast<size_t>(width) * height);
    for (uint8_t& b : file.Pixels) b = static_cast<uint8_t>(rng());
    return file;
}

// A load that succeeds yields the text "no error", which makes the comparison fail with a readable
// message. Exceptions not derived from Exception pass through to the test framework.
std::string ErrorOf(const std::function<void()>& load) {
    try {
        load();
    } catch (const Exception& e) {
        return e.Message();
    }
    return "no error";
}

// A picture that a failed load must leave as it was.
void MakeEarlierPicture(TAutodeskGraphic& graphic) {
    graphic.SetPixelFormat(TPixelFormat::pf24bit);
    graphic.SetSize(2, 2);
    graphic.SetPixel(1, 1, RGB(10, 20, 30));
}

TEST(AutodeskGraphic, ReadsWidthBytesPerRowAndSixBitPalette) {
    // Width 3: each Bitmap row is padded to 4 bytes, the file's rows are not.
    const AutodeskFile file = RandomPicture(3, 4, 1);
    TMemoryStream stream(file.Build());
    TAutodeskGraphic graphic;
    graphic.LoadFromStream(stream);
    ASSERT_EQ(graphic.PixelFormat(), TPixelFormat::pf8bit);
    ASSERT_EQ(graphic.Width(), 3);
    ASSERT_EQ(graphic.Height(), 4);
    for (int y = 0; y < 4; ++y) {
        const auto row = graphic.Row(y);
        // Row y starts at 3 * y in the file, so row 1 is bytes 3 to 5; an offset based on the
        // padded row size of 4 would pick the wrong bytes.
        EXPECT_EQ(Bytes(row.begin(), row.end()), Bytes(file.Pixels.begin() + 3 * y, file.Pixels.begin() + 3 * y + 3));
    }
    ASSERT_EQ(graphic.PaletteEntries(), 256);
    for (int i = 0; i < 256; ++i) {
        // Four times the stored value, kept to one byte: 63 gives 252 and 64 wraps to 0.
        const auto scaled = [&](int c) { return static_cast<uint8_t>(file.Palette[3 * i + c] * 4 % 256); };
        ASSERT_EQ(graphic.Palette()->Entries()[i], (TPaletteEntry{scaled(0), scaled(1), scaled(2), 0})) << i;
    }
    EXPECT_EQ(stream.Position(), stream.Size());
}

// The expected colour is 252, 128 and 4, since 65 * 4 = 260 leaves 4 in the low byte. Stretching
// 63 to the full range would give 255 instead.
TEST(AutodeskGraphic, ComponentsAreShiftedNotScaled) {
    AutodeskFile file;
    file.Width = file.Height = 1;
    file.Pixels = {0};
    file.Palette[0] = 63;
    file.Palette[1] = 32;
    file.Palette[2] = 65;  // the top bits fall off
    TMemoryStream stream(file.Build());
    TAutodeskGraphic graphic;
    graphic.LoadFromStream(stream);
    EXPECT_EQ(graphic.GetPixel(0, 0), RGB(63 * 4, 32 * 4, (65 * 4) & 0xFF));
}

TEST(AutodeskGraphic, LoadsFromTheStreamPositionAndStopsAfterThePixels) {
    const AutodeskFile file = RandomPicture(5, 2, 2);
    // 17 bytes of filler before the picture and 3 after it: a loader that rewinds would find no
    // magic, and one that reads to the end would leave the position too far on.
    Bytes bytes(17, 0xCC);
    const Bytes picture = file.Build();
    bytes.insert(bytes.end(), picture.begin(), picture.end());
    bytes.insert(bytes.end(), {1, 2, 3});
    TMemoryStream stream(bytes);
    stream.SetPosition(17);
    TAutodeskGraphic graphic;
    graphic.LoadFromStream(stream);
    EXPECT_EQ(graphic.Width(), 5);
    // Row 1, column 4 of a picture 5 wide is pixel 5 + 4 = 9, the last one.
    EXPECT_EQ(graphic.Row(1)[4], file.Pixels[9]);
    EXPECT_EQ(stream.Position(), static_cast<int64_t>(17 + picture.size()));
}

// The lengths cut the file in each of its parts. With fewer than two bytes the magic cannot match,
// so the format message is expected; once the magic is whole, a shortage is a stream read error.
// In both cases the graphic must keep its old format, width and pixel, so a load may not touch it
// before the data has been read.
TEST(AutodeskGraphic, BadMagicAndShortFilesFailAndKeepTheEarlierPicture) {
    const Bytes good = RandomPicture(4, 3, 3).Build();
    Bytes swapped = good;
    std::swap(swapped[0], swapped[1]);
    struct Case {
        const char* Name;
        Bytes File;
        std::string Message;
    };
    const std::string notOldStyle = "Cannot load image. Only old style Autodesk images are supported.";
    const auto prefix = [&](size_t n) { return Bytes(good.begin(), good.begin() + static_cast<ptrdiff_t>(n)); };
    const Case cases[] = {
        {"magic bytes swapped", swapped, notOldStyle},
        {"empty", {}, notOldStyle},
        {"one byte", prefix(1), notOldStyle},
        {"inside the header", prefix(20), "Stream read error"},
        {"inside the palette", prefix(HeaderBytes + 100), "Stream read error"},
        {"one pixel short", prefix(good.size() - 1), "Stream read error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TMemoryStream stream(c.File);
        TAutodeskGraphic graphic;
        MakeEarlierPicture(graphic);
        EXPECT_EQ(ErrorOf([&] { graphic.LoadFromStream(stream); }), c.Message);
        EXPECT_EQ(graphic.PixelFormat(), TPixelFormat::pf24bit);
        EXPECT_EQ(graphic.Width(), 2);
        EXPECT_EQ(graphic.GetPixel(1, 1), RGB(10, 20, 30));
    }
}

// 65535 x 65535 asks for over four billion pixels while 100 are present. The load has to compare
// the size with the remaining data before it allocates, and the graphic stays empty.
TEST(AutodeskGraphic, HugeHeaderWithLittleDataFailsBeforeSizing) {
    AutodeskFile file;
    file.Width = file.Height = 0xFFFF;
    file.Pixels.resize(100);
    TMemoryStream stream(file.Build());
    TAutodeskGraphic graphic;
    EXPECT_THROW(graphic.LoadFromStream(stream), EReadError);
    EXPECT_TRUE(graphic.Empty());
}

}  // namespace
