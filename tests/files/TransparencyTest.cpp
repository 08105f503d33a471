// A GIF's transparent index as opening gives it: alpha in the picture, kept by every
// output with alpha, laid over white in the others, moved with its pixel by a run.
// The fixtures were written by Pillow and GraphicsMagick; their references are
// Pillow's RGBA decoding (tests/fixtures/gif/make-fixtures.py).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Film.h"
#include "FilmDecoding.h"
#include "PictureFiles.h"
#include "PictureGrid.h"
#include "ProgramFormats.h"
#include "ScratchFolder.h"
#include "Writers.h"
#include "graphics/CorpusReference.h"
#include "ProgramFormatsFixture.h"

namespace {

std::string Fixture(const std::string& name) { return std::string(KELVORIN_FIXTURES) + "/gif/" + name; }

const char* const Gifs[] = {"pillow-transparent.gif", "gm-transparent.gif"};

// Pillow's decoding of a fixture, RGBA.
std::vector<uint8_t> ReferenceRgba(const std::string& gif) {
    const TReferenceImage colours = LoadReferenceImage(Fixture(gif + ".ref.ppm"));
    const TReferenceImage alpha = LoadReferenceImage(Fixture(gif + ".alpha.pgm"));
    std::vector<uint8_t> rgba;
    for (size_t i = 0; i < alpha.Samples.size(); ++i) {
        rgba.insert(rgba.end(), colours.Samples.begin() + static_cast<ptrdiff_t>(3 * i),
                    colours.Samples.begin() + static_cast<ptrdiff_t>(3 * i + 3));
        rgba.push_back(alpha.Samples[i]);
    }
    return rgba;
}

// Colours under alpha 0 are the writer's to keep or not (lossless WebP drops them):
// they are compared as black.
std::vector<uint8_t> SeenRgba(std::vector<uint8_t> rgba) {
    for (size_t i = 0; i + 3 < rgba.size(); i += 4)
        if (rgba[i + 3] == 0) std::fill_n(rgba.begin() + static_cast<ptrdiff_t>(i), 3, uint8_t{0});
    return rgba;
}

// The reference laid over white, as outputs without alpha show it.
std::vector<uint8_t> OverWhiteRgb(const std::vector<uint8_t>& rgba) {
    std::vector<uint8_t> rgb;
    for (size_t i = 0; i + 3 < rgba.size(); i += 4)
        for (size_t c = 0; c < 3; ++c) rgb.push_back(rgba[i + 3] == 0 ? 255 : rgba[i + c]);
    return rgb;
}

std::vector<uint32_t> SortedPixels(const std::vector<uint8_t>& rgba) {
    std::vector<uint32_t> pixels(rgba.size() / 4);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = uint32_t{rgba[4 * i]} | uint32_t{rgba[4 * i + 1]} << 8 | uint32_t{rgba[4 * i + 2]} << 16 |
                    uint32_t{rgba[4 * i + 3]} << 24;
    std::ranges::sort(pixels);
    return pixels;
}

class TransparencyTest : public TProgramFormatsFixture {};

TEST_F(TransparencyTest, AGifsTransparentIndexOpensAsAlpha) {
    for (const char* gif : Gifs) {
        TPicture picture;
        OpenPictureFile(picture, Fixture(gif));
        const TBitmap& opened = *picture.DisplayBitmap();
        ASSERT_EQ(opened.PixelFormat(), TPixelFormat::pf32bit) << gif;
        EXPECT_TRUE(opened.Metadata().HasAlpha) << gif;
        EXPECT_EQ(opened.Metadata().TransparentIndex, -1) << gif;
        EXPECT_EQ(FilmRgba(opened, true), ReferenceRgba(gif)) << gif;
    }
}

TEST_F(TransparencyTest, EveryOutputKeepsItsAlphaOrLaysItOverWhite) {
    const std::vector<uint8_t> reference = ReferenceRgba(Gifs[0]);
    TPicture gif;
    OpenPictureFile(gif, Fixture(Gifs[0]));
    for (const char* type : {"png", "webp", "tif", "avif", "jxl", "bmp", "tga", "jpg"}) {
        const std::string file = scratch_ / (std::string("out.") + type);
        SavePicture(*FindWriter(type), gif, file, {.Lossless = true});
        TPicture back;
        OpenPictureFile(back, file);
        const TBitmap& read = *back.DisplayBitmap();
        if (std::string(type) == "jpg") {
            // Lossy: the clear pixels white on the whole, not their hidden colour (near black).
            const std::vector<uint8_t> rgb = BitmapToRGB(read);
            double clear = 0, clearCount = 0;
            for (size_t i = 0; i < rgb.size(); ++i)
                if (reference[i / 3 * 4 + 3] == 0) clear += rgb[i], ++clearCount;
            EXPECT_GT(clear / clearCount, 220) << type;
            continue;
        }
        if (read.PixelFormat() == TPixelFormat::pf32bit)
            EXPECT_EQ(SeenRgba(FilmRgba(read, true)), SeenRgba(reference)) << type;
        else
            EXPECT_EQ(BitmapToRGB(read), OverWhiteRgb(reference)) << type;
    }
}

TEST_F(TransparencyTest, ARunMovesTheTransparencyWithItsPixelsAndGivesItBack) {
    TPicture gif;
    OpenPictureFile(gif, Fixture(Gifs[1]));
    const TBitmap& picture = *gif.DisplayBitmap();
    const std::vector<uint8_t> before = FilmRgba(picture, true);

    TBitmap scattered;
    scattered.Assign(picture);
    TPixelGrid grid;
    CaptureGrid(grid, scattered);
    TScatterRandom random(5);
    ScatterSwaps(grid, random, 5000);
    WriteBackGrid(grid, scattered);
    const std::vector<uint8_t> moved = FilmRgba(scattered, true);
    EXPECT_NE(moved, before);
    EXPECT_EQ(SortedPixels(moved), SortedPixels(before));

    UnscatterSwaps(grid, random, 5000);
    WriteBackGrid(grid, scattered);
    EXPECT_EQ(FilmRgba(scattered, true), before);

    // A film of the run shows the clear pixels clear in every frame.
    for (const char* type : {"webp", "gif"}) {
        const std::string file = scratch_ / (std::string("run.") + type);
        ASSERT_TRUE(WriteFilm(picture, file, {.Swaps = 5000, .Seed = 5, .Frames = 3, .Lossless = true})) << type;
        const TDecodedFilm film = std::string(type) == "webp" ? DecodeWebPFilm(file) : DecodeGifFilm(file);
        ASSERT_TRUE(film.Valid) << type;
        ASSERT_EQ(film.Frames.size(), 3u) << type;
        EXPECT_EQ(SeenRgba(film.Frames.front().Rgba), SeenRgba(before)) << type;
        EXPECT_EQ(SeenRgba(film.Frames.back().Rgba), SeenRgba(moved)) << type;
    }
}

}  // namespace
