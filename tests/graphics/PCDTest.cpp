/*
 * Builds Photo CD packs in memory from random or chosen samples, loads them with TPCDGraphic and
 * compares pixels with a separate, slow calculation of the same colours. PCDSamples holds the
 * stored bytes, PCDFile places them in a pack with signature and orientation, and ExpectedRGB
 * gives the colour of any stored pixel. The tests cover orientation, the three stored sizes, loads
 * that begin inside a stream, failures and cut files. The last two use a sample pack from the
 * corpus.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "Classes.h"
#include "CorpusReference.h"
#include "Exception.h"
#include "PCDGraphic.h"
#include "PictureFormats.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr size_t SignatureAt = 2048;
// This byte lies beyond the end of both smaller images, which stop at 45056 and 194560, so even a
// pack of the smallest size must reach this far.
constexpr size_t OrientationAt = 194635;

struct StoredSize {
    int Width;
    int Height;
    size_t ImageStart;
};
// The index into this table is the value a test gives to TPCDGraphic::Resolution.
constexpr StoredSize Sizes[] = {{192, 128, 8192}, {384, 256, 47104}, {768, 512, 196608}};

// Samples of one stored size in their file order: per row pair, two luma rows, then
// the pair's first and second chroma rows of half width.
struct PCDSamples {
    StoredSize Size;
    Bytes Data;

    // Two luma rows of Width and two chroma rows of half that make 3 * Width, 576 bytes at width
    // 192.
    int PairBytes() const { return 3 * Size.Width; }
    // At width 192, pixel (5, 3) is in pair 1 on its second row: 576 + 192 + 5 = 773.
    uint8_t Luma(int x, int y) const { return Data[(y / 2) * PairBytes() + (y % 2) * Size.Width + x]; }
    // Kind 0 is the pair's first chroma row and 1 its second; i counts column pairs. At width 192,
    // kind 1, i 4, pair 2 is at 1152 + 384 + 96 + 4 = 1636.
    uint8_t Chroma(int kind, int i, int pair) const {
        return Data[pair * PairBytes() + 2 * Size.Width + kind * (Size.Width / 2) + i];
    }
};

PCDSamples RandomSamples(int resolution, unsigned seed) {
    PCDSamples samples{Sizes[resolution], {}};
    samples.Data.resize(static_cast<size_t>(samples.PairBytes()) * samples.Size.Height / 2);
    std::mt19937 rng(seed);
    for (uint8_t& b : samples.Data) b = static_cast<uint8_t>(rng());
    return samples;
}

Bytes PCDFile(const PCDSamples& samples, uint8_t orientation) {
    // Sized to the later of the image's end and the orientation byte. For the smallest size the
    // orientation byte wins, and it is then the last byte of the file.
    Bytes file(std::max(samples.Size.ImageStart + samples.Data.size(), OrientationAt + 1), 0);
    std::memcpy(&file[SignatureAt], "PCD_IPI", 7);
    file[OrientationAt] = orientation;
    std::copy(samples.Data.begin(), samples.Data.end(), file.begin() + static_cast<ptrdiff_t>(samples.Size.ImageStart));
    return file;
}

// The colour of stored pixel (x, y), worked out on its own: the chroma sample of its
// column pair, averaged with its right-hand neighbour (the last one repeated) for odd
// columns, and with the next pair's (the last pair's own) for odd rows.
std::array<uint8_t, 3> ExpectedRGB(const PCDSamples& s, int x, int y) {
    const int half = s.Size.Width / 2;
    const int pair = y / 2;
    // Without the two clamps, the last row and the last column would read chroma beyond their pair
    // or row.
    const int nextPair = std::min(pair + 1, s.Size.Height / 2 - 1);
    const int i = x / 2;
    const int right = std::min(i + 1, half - 1);
    int chroma[2];
    for (int kind = 0; kind < 2; ++kind) {
        // The four samples are summed before one truncating division. Averaging two averages would
        // differ: 0, 1, 1, 2 give 4 / 4 = 1, but 0 and 1 averaged again give 0.
        const int a = s.Chroma(kind, i, pair), b = s.Chroma(kind, right, pair);
        const int c = s.Chroma(kind, i, nextPair), d = s.Chroma(kind, right, nextPair);
        if (y % 2 == 0)
            chroma[kind] = x % 2 == 0 ? a : (a + b) / 2;
        else
            chroma[kind] = x % 2 == 0 ? (a + c) / 2 : (a + b + c + d) / 4;
    }
    const long double luma = s.Luma(x, y), c1 = chroma[0], c2 = chroma[1];
    // Rounds to the nearest level before clamping; luma 255 with neutral chroma gives 346.392 and
    // ends as 255.
    const auto toByte = [](long double v) {
        return static_cast<uint8_t>(std::clamp<long double>(std::nearbyint(v), 0, 255));
    };
    // The second chroma row drives red, the first blue, and both lower green as they rise. Luma
    // 100 with chroma 156 and 147 gives 154.055, 126.569 and 135.84, so 154, 127, 136.
    return {toByte(1.3584L * luma + 1.8215L * (c2 - 137)),
            toByte(1.3584L * luma - 0.9271435L * (c2 - 137) - 0.4302726L * (c1 - 156)),
            toByte(1.3584L * luma + 2.2179L * (c1 - 156))};
}

std::array<uint8_t, 3> PixelRGB(const TBitmap& bitmap, int column, int row) {
    const TColor c = bitmap.GetPixel(column, row);
    return {GetRValue(c), GetGValue(c), GetBValue(c)};
}

// Returns the message of an Exception, or "no error" when the load succeeds, so that a missing
// failure shows up in the comparison. Exceptions of other types pass through.
std::string ErrorOf(const std::function<void()>& load) {
    try {
        load();
    } catch (const Exception& e) {
        return e.Message();
    }
    return "no error";
}

TEST(PCDGraphic, EachOrientationPlacesEveryStoredPixel) {
    const PCDSamples samples = RandomSamples(0, 7);
    const int w = samples.Size.Width, h = samples.Size.Height;
    struct Case {
        uint8_t Orientation;
        bool Transposed;
        // Maps a stored pixel to the column and row where it must be shown. For orientation 1 the
        // stored corner (0, 0) lands in column 0 of the bottom row, 191.
        std::function<std::pair<int, int>(int x, int y)> ColumnRow;
    };
    // The values 5 and 0xFE have higher bits set; their low two bits are 1 and 2, so they must act
    // like those orientations.
    const Case cases[] = {
        {0, false,
         [&](int x, int y) {
             return std::pair{x, y};
         }},
        {1, true,
         [&](int x, int y) {
             return std::pair{y, w - 1 - x};
         }},
        {2, false,
         [&](int x, int y) {
             return std::pair{x, h - 1 - y};
         }},
        {3, true,
         [&](int x, int y) {
             return std::pair{y, x};
         }},
        {5, true,
         [&](int x, int y) {
             return std::pair{y, w - 1 - x};
         }},  // only the two low bits count
        {0xFE, false,
         [&](int x, int y) {
             return std::pair{x, h - 1 - y};
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "orientation " << int{c.Orientation});
        TMemoryStream stream(PCDFile(samples, c.Orientation));
        TPCDGraphic graphic;
        graphic.Resolution = 0;
        graphic.LoadFromStream(stream);
        ASSERT_EQ(graphic.PixelFormat(), TPixelFormat::pf24bit);
        ASSERT_EQ(graphic.Width(), c.Transposed ? h : w);
        ASSERT_EQ(graphic.Height(), c.Transposed ? w : h);
        int wrong = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const auto [column, row] = c.ColumnRow(x, y);
                // The count rises only on a mismatch, and just the first three are reported one by
                // one; a wrong orientation would otherwise print thousands of lines.
                if (PixelRGB(graphic, column, row) != ExpectedRGB(samples, x, y) && ++wrong <= 3)
                    ADD_FAILURE() << "stored pixel " << x << "," << y;
            }
        EXPECT_EQ(wrong, 0);
    }
}

TEST(PCDGraphic, EveryResolutionReadsItsSizeFromItsImageStart) {
    for (int resolution : {0, 1, 2}) {
        const PCDSamples samples = RandomSamples(resolution, 11 + resolution);
        TMemoryStream stream(PCDFile(samples, 0));
        TPCDGraphic graphic;
        graphic.Resolution = static_cast<uint8_t>(resolution);
        graphic.LoadFromStream(stream);
        ASSERT_EQ(graphic.Width(), samples.Size.Width);
        ASSERT_EQ(graphic.Height(), samples.Size.Height);
        // The last corner needs the repeated chroma at both edges, and (5, 6) averages two
        // neighbours within a row.
        for (const auto& [x, y] : {std::pair{0, 0}, {samples.Size.Width - 1, samples.Size.Height - 1}, {5, 6}})
            EXPECT_EQ(PixelRGB(graphic, x, y), ExpectedRGB(samples, x, y)) << resolution << ": " << x << "," << y;
    }
    EXPECT_EQ(TPCDGraphic().Resolution, 2);
}

TEST(PCDGraphic, NeutralChromaGivesScaledLumaUpToWhite) {
    PCDSamples samples{Sizes[0], {}};
    samples.Data.resize(static_cast<size_t>(samples.PairBytes()) * samples.Size.Height / 2);
    const int w = samples.Size.Width;
    for (size_t pair = 0; pair < samples.Data.size() / samples.PairBytes(); ++pair) {
        uint8_t* p = &samples.Data[pair * samples.PairBytes()];
        // One pair holds 384 luma samples, so the first two rows alone contain every value from 0
        // to 255, and checking those rows is enough.
        for (int x = 0; x < 2 * w; ++x) p[x] = static_cast<uint8_t>((pair * 2 * w + x) % 256);
        // 156 and 137 are the values at which the chroma terms vanish, leaving 1.3584 * luma in
        // all three channels.
        std::fill(p + 2 * w, p + 5 * w / 2, 156);
        std::fill(p + 5 * w / 2, p + 3 * w, 137);
    }
    TMemoryStream stream(PCDFile(samples, 0));
    TPCDGraphic graphic;
    graphic.Resolution = 0;
    graphic.LoadFromStream(stream);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < w; ++x) {
            const long double luma = samples.Luma(x, y);
            // Luma 187 gives 254; from 188 on, where the product is 255.38, the level stays at
            // 255.
            const auto level = static_cast<uint8_t>(std::min<long double>(std::nearbyint(1.3584L * luma), 255));
            EXPECT_EQ(graphic.GetPixel(x, y), RGB(level, level, level)) << "luma " << luma;
        }
}

TEST(PCDGraphic, OffsetsCountFromWhereTheLoadBegins) {
    const PCDSamples samples = RandomSamples(0, 3);
    // The filler moves the signature, orientation and image by 1000 bytes, so a reader that
    // counted from the stream's start would miss them all.
    Bytes file(1000, 0xAA);
    const Bytes pack = PCDFile(samples, 0);
    file.insert(file.end(), pack.begin(), pack.end());
    TMemoryStream stream(file);
    stream.SetPosition(1000);
    TPCDGraphic graphic;
    graphic.Resolution = 0;
    graphic.LoadFromStream(stream);
    EXPECT_EQ(graphic.BasePosition, 1000);
    EXPECT_EQ(PixelRGB(graphic, 100, 100), ExpectedRGB(samples, 100, 100));
}

TEST(PCDGraphic, FailuresAndWhatTheyLeave) {
    const PCDSamples samples = RandomSamples(0, 5);
    const Bytes good = PCDFile(samples, 0);

    Bytes noSignature = good;
    // Changes the last of the seven signature bytes, so comparing a shorter prefix would not
    // notice.
    noSignature[SignatureAt + 6] = 'X';
    TMemoryStream badSignature(noSignature);
    TPCDGraphic graphic;
    // The graphic holds a 4 by 4 picture beforehand, so finding it empty afterwards shows that the
    // failed load cleared it.
    graphic.SetPixelFormat(TPixelFormat::pf8bit);
    graphic.SetSize(4, 4);
    EXPECT_EQ(ErrorOf([&] { graphic.LoadFromStream(badSignature); }), "PCD: wrong image format.");
    EXPECT_TRUE(graphic.Empty());

    // 3 is the first value past the table of sizes and 255 the largest the field can hold.
    for (uint8_t resolution : {3, 255}) {
        TMemoryStream stream(good);
        TPCDGraphic unsupported;
        unsupported.Resolution = resolution;
        EXPECT_EQ(ErrorOf([&] { unsupported.LoadFromStream(stream); }), "PCD: image size currently not supported");
        EXPECT_EQ(unsupported.PixelFormat(), TPixelFormat::pf24bit);
        EXPECT_TRUE(unsupported.Empty());
    }

    // Nothing at all, a cut inside the signature, and a pack that lacks just the orientation byte.
    for (size_t length : {size_t{0}, SignatureAt + 3, OrientationAt}) {
        TMemoryStream stream(Bytes(good.begin(), good.begin() + static_cast<ptrdiff_t>(length)));
        TPCDGraphic shortPack;
        EXPECT_THROW(shortPack.LoadFromStream(stream), EReadError) << length;
    }
}

TEST(PCDGraphic, CutShortPackKeepsTheRowsShownBeforeTheEnd) {
    // A pair is shown once the next pair has been read whole, since its lower row
    // needs that pair's chroma: cutting inside pair 3 leaves pairs 0 and 1.
    const PCDSamples samples = RandomSamples(2, 9);
    Bytes file = PCDFile(samples, 0);
    // Three whole pairs and one byte of the fourth.
    file.resize(samples.Size.ImageStart + 3 * static_cast<size_t>(samples.PairBytes()) + 1);
    TMemoryStream stream(file);
    TPCDGraphic graphic;
    EXPECT_THROW(graphic.LoadFromStream(stream), EReadError);
    ASSERT_EQ(graphic.Height(), samples.Size.Height);
    const std::array<uint8_t, 3> black{};
    // The picture keeps its full height. Rows 0 to 3 belong to pairs 0 and 1, while rows 4 and 5,
    // of the pair still waiting for its successor, remain black.
    for (int y = 0; y < 6; ++y)
        EXPECT_EQ(PixelRGB(graphic, 17, y), y < 4 ? ExpectedRGB(samples, 17, y) : black) << "row " << y;
}

TEST(PCDGraphic, SaveToStreamWritesNothing) {
    TMemoryStream stream(PCDFile(RandomSamples(0, 1), 0));
    TPCDGraphic graphic;
    graphic.Resolution = 0;
    graphic.LoadFromStream(stream);
    TMemoryStream out;
    graphic.SaveToStream(out);
    EXPECT_EQ(out.Size(), 0);
}

// The samples of a pack as stored at the default size.
PCDSamples SamplesOf(const Bytes& pack) {
    // Copies 589824 bytes from offset 196608, so the pack must be at least 786432 bytes long.
    PCDSamples samples{Sizes[2], {}};
    const auto start = pack.begin() + static_cast<ptrdiff_t>(samples.Size.ImageStart);
    samples.Data.assign(start, start + 3 * samples.Size.Width * samples.Size.Height / 2);
    return samples;
}

TEST(PCDGraphic, SampleDecodesByTheFormulaAndWithinOneOfItsReference) {
    const std::string path = CorpusPath("pcd/hopper.pcd");
    TPCDGraphic graphic;
    graphic.LoadFromFile(path);
    const TReferenceImage reference = LoadReferenceImage(CorpusPath("pcd/hopper.pcd.ref.ppm"));
    // The sizes must agree before the loop below indexes both sample lists with the same i.
    ASSERT_EQ(graphic.Width(), reference.Width);
    ASSERT_EQ(graphic.Height(), reference.Height);

    const PCDSamples samples = SamplesOf(ReadFileBytes(path));
    Bytes expected;
    for (int y = 0; y < reference.Height; ++y)
        for (int x = 0; x < reference.Width; ++x) {
            const auto rgb = ExpectedRGB(samples, x, y);
            expected.insert(expected.end(), rgb.begin(), rgb.end());
        }
    const Bytes decoded = BitmapToRGB(graphic);
    // The rule that must hold exactly is the formula; the reference is allowed to differ by one
    // level.
    EXPECT_TRUE(decoded == expected);
    // The reference rounds sums that are exactly a half in decimals to even; held in
    // extended precision those sums lie a hair above the half and round up.
    for (size_t i = 0; i < decoded.size(); ++i)
        ASSERT_LE(std::abs(decoded[i] - reference.Samples[i]), 1) << "sample " << i;
}

TEST(PCDGraphic, PrefixesOfTheSampleFailWithAStreamErrorUntilThePicturesEnd) {
    const Bytes whole = ReadFileBytes(CorpusPath("pcd/hopper.pcd"));
    // One past the last sample at the default size, 196608 + 589824 = 786432. Bytes after it are
    // not needed for a load.
    const size_t pictureEnd = Sizes[2].ImageStart + 3 * Sizes[2].Width * Sizes[2].Height / 2;
    std::vector<size_t> lengths;
    // Small steps cross the signature, single steps surround the orientation byte, and wide steps
    // sample the long picture data, which keeps the number of loads low.
    for (size_t n = 0; n < 2100; n += 7) lengths.push_back(n);
    for (size_t n = OrientationAt - 2; n < OrientationAt + 3; ++n) lengths.push_back(n);
    for (size_t n = Sizes[2].ImageStart; n < pictureEnd; n += 49999) lengths.push_back(n);
    // The exact boundary: one byte short must throw, and the full length must load.
    lengths.insert(lengths.end(), {pictureEnd - 1, pictureEnd});
    for (size_t n : lengths) {
        TMemoryStream stream(Bytes(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(n)));
        TPCDGraphic graphic;
        if (n < pictureEnd)
            EXPECT_THROW(graphic.LoadFromStream(stream), EReadError) << n;
        else
            EXPECT_NO_THROW(graphic.LoadFromStream(stream)) << n;
    }
}

}  // namespace
