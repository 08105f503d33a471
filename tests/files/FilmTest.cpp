// Films written by WriteFilm, decoded again and held against the engine's own run.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "Exception.h"
#include "Film.h"
#include "FilmDecoding.h"
#include "FilmPalette.h"
#include "PictureGrid.h"
#include "ScratchFolder.h"

namespace {

namespace fs = std::filesystem;

// A picture in which every pixel has its own colour (far more than a GIF palette holds);
// in 32 bits, alpha across its whole range, with colour under the clear pixels.
TBitmap TrueColourPicture(int width, int height, TPixelFormat format = TPixelFormat::pf24bit) {
    TBitmap bitmap;
    bitmap.SetPixelFormat(format);
    bitmap.SetSize(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Seven and eleven are odd, so x * 7 and y * 11 modulo 256 do not repeat below 256: up
            // to 256 x 256, red names the column and green the row, which makes each colour
            // unique. A larger picture would repeat colours.
            bitmap.SetPixel(x, y, RGB(static_cast<uint8_t>(x * 7), static_cast<uint8_t>(y * 11), static_cast<uint8_t>(x * y)));
            // The fourth byte of a 32-bit pixel is its alpha. It climbs in steps of 17 and wraps:
            // x + 3 * y = 7 gives 119, 15 gives 255, 16 gives 272 - 256 = 16. So values on both
            // sides of 128, where a GIF pixel turns from clear to opaque, lie close together.
            if (format == TPixelFormat::pf32bit) bitmap.Row(y)[4 * static_cast<size_t>(x) + 3] = static_cast<uint8_t>((x + 3 * y) * 17);
        }
    return bitmap;
}

// Twelve colours in stripes and blocks: a GIF keeps them exactly.
TBitmap FewColourPicture(int width, int height) {
    TBitmap bitmap;
    bitmap.SetPixelFormat(TPixelFormat::pf24bit);
    bitmap.SetSize(width, height);
    // Red takes 0, 80, 160, 240 in stripes four columns wide, green 0, 120, 240 in bands three
    // rows high: 4 * 3 = 12 colours. A picture needs at least 13 columns and 7 rows to show them
    // all.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            bitmap.SetPixel(x, y, RGB(static_cast<uint8_t>(x / 4 % 4 * 80), static_cast<uint8_t>(y / 3 % 3 * 120), 7));
    return bitmap;
}

// The picture after `swaps` swaps of the engine from `seed`, as a film shows it.
std::vector<uint8_t> ScatteredRgba(const TBitmap& picture, uint32_t seed, uint64_t swaps, bool alpha) {
    TBitmap copy;
    // The swaps are written back into the copy, so the caller's picture stays as it was and the
    // next call again starts from swap 0, whatever frame was asked for before.
    copy.Assign(picture);
    TPixelGrid grid;
    CaptureGrid(grid, copy);
    TScatterRandom random(seed);
    ScatterSwaps(grid, random, swaps);
    WriteBackGrid(grid, copy);
    return FilmRgba(copy, alpha);
}

// The multiset of a frame's pixels.
std::vector<uint32_t> SortedPixels(const std::vector<uint8_t>& rgba) {
    std::vector<uint32_t> pixels(rgba.size() / 4);
    // Each pixel's four bytes become one word. Their byte order does not matter, as the words are
    // compared only with others made here. The length must be a multiple of four, or the copy
    // would run past the words.
    std::memcpy(pixels.data(), rgba.data(), rgba.size());
    std::ranges::sort(pixels);
    return pixels;
}

// GoogleTest builds a new fixture for each test, so each has its own scratch_. The tests that
// expect an empty folder rely on having written nothing else there.
class FilmTest : public testing::Test {
protected:
    std::string Path(const std::string& name) const { return scratch_ / name; }
    ScratchFolder scratch_;
};

}  // namespace

TEST(FrameSwaps, SpacesTheFramesByTheSquareOfTheirNumber) {
    // Frame k shows swaps * k² / (frames - 1)², rounded down. With 60 frames the divisor is 59² =
    // 3481: frame 30 gives 1000 * 900 / 3481 = 258, and frame 59 gives all 1000.
    const struct {
        uint64_t swaps;
        int frames, k;
        uint64_t expected;
    } cases[] = {
        {1000, 60, 0, 0},         {1000, 60, 59, 1000},       {1000, 60, 1, 0},  // 1000 / 3481
        {1000, 60, 2, 1},         {1000, 60, 30, 258},        {7, 2, 1, 7},
        {0, 60, 59, 0},           {~uint64_t{0}, 60, 59, ~uint64_t{0}},  // no overflow on the way
        {~uint64_t{0}, 100000, 99998, 18446375136983403016u},
    };
    // The largest cases need more than 64 bits for the product before the division. The last
    // expected value is not a multiple of 2048, the spacing of doubles of that size, so floating
    // point could not give it either.
    for (const auto& c : cases)
        EXPECT_EQ(FrameSwaps(c.swaps, c.frames, c.k), c.expected) << c.swaps << " " << c.frames << " " << c.k;
}

TEST(FilmTiming, FramesFollowTheRateAndTheLastHoldsASecondLonger) {
    EXPECT_EQ(FrameStartMs(0, 20), 0);
    EXPECT_EQ(FrameStartMs(3, 20), 150);
    EXPECT_EQ(FrameStartMs(1, 3), 333);
    // 2000 / 3 is 666.67. Adding up rounded frames of 333 ms would give 666 and let a long film
    // drift from its rate.
    EXPECT_EQ(FrameStartMs(2, 3), 667);  // rounded, not accumulated
    // Sixty frames of 50 ms make 3000 ms, and the last frame's extra second makes 4000.
    EXPECT_EQ(FilmEndMs(60, 20), 4000);
}

TEST_F(FilmTest, LosslessWebPFramesAreExactlyTheRunsAndPlayBackwardsWhenReversed) {
    for (const TPixelFormat format : {TPixelFormat::pf24bit, TPixelFormat::pf32bit}) {
        SCOPED_TRACE(static_cast<int>(format));
        const bool alpha = format == TPixelFormat::pf32bit;
        const TBitmap picture = TrueColourPicture(37, 23, format);
        TFilmSettings settings{.Swaps = 20000, .Seed = 77, .Frames = 7, .Rate = 10, .Lossless = true};
        ASSERT_TRUE(WriteFilm(picture, Path("forward.webp"), settings));
        settings.Reverse = true;
        ASSERT_TRUE(WriteFilm(picture, Path("reverse.webp"), settings));
        const TDecodedFilm forward = DecodeWebPFilm(Path("forward.webp")), reverse = DecodeWebPFilm(Path("reverse.webp"));
        ASSERT_TRUE(forward.Valid && reverse.Valid);
        // The loop below indexes both films by frame number, so a wrong count has to end the test
        // here.
        ASSERT_EQ(forward.Frames.size(), 7u);
        ASSERT_EQ(reverse.Frames.size(), 7u);
        EXPECT_EQ(forward.Width, 37);
        // In an animated WebP a loop count of 0 means that it repeats without end.
        EXPECT_EQ(forward.LoopCount, 0);
        for (int k = 0; k < 7; ++k) {
            SCOPED_TRACE(k);
            // The frames stand at 0, 555, 2222, 5000, 8888, 13888 and 20000 swaps. Each is
            // computed afresh from the picture, so an error in one frame cannot hide in the next.
            const std::vector<uint8_t> expected = ScatteredRgba(picture, 77, FrameSwaps(20000, 7, k), alpha);
            EXPECT_TRUE(forward.Frames[k].Rgba == expected);
            EXPECT_TRUE(reverse.Frames[6 - k].Rgba == expected);
            // Both play at the rate, and each ends on a frame held a second longer.
            EXPECT_EQ(forward.Frames[k].EndMs, (k + 1) * 100 + (k == 6 ? 1000 : 0));
            // Times are compared at the same position, not mirrored as the pixels are: the long
            // hold belongs to whichever frame plays last, which in the reversed film is the
            // untouched picture.
            EXPECT_EQ(reverse.Frames[k].EndMs, forward.Frames[k].EndMs);
        }
        // The expected frames come from the same engine, so a run that moved nothing would pass
        // all the comparisons above. This one would catch it.
        EXPECT_FALSE(forward.Frames[0].Rgba == forward.Frames[6].Rgba);
    }
}

TEST_F(FilmTest, LossyWebPFollowsTheRunWithinItsQuality) {
    const TBitmap picture = TrueColourPicture(48, 40);
    TFilmSettings settings{.Swaps = 3000, .Seed = 5, .Frames = 4, .Quality = 95};
    ASSERT_TRUE(WriteFilm(picture, Path("fine.webp"), settings));
    settings.Quality = 5;
    ASSERT_TRUE(WriteFilm(picture, Path("coarse.webp"), settings));
    EXPECT_LT(fs::file_size(Path("coarse.webp")), fs::file_size(Path("fine.webp")));
    const TDecodedFilm film = DecodeWebPFilm(Path("fine.webp"));
    ASSERT_TRUE(film.Valid);
    ASSERT_EQ(film.Frames.size(), 4u);
    // Mean absolute difference per byte. The bytes are promoted to int before the subtraction, so
    // a negative difference does not wrap; b must be at least as long as a.
    const auto meanError = [](const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
        double error = 0;
        for (size_t i = 0; i < a.size(); ++i) error += std::abs(a[i] - b[i]);
        return error / static_cast<double>(a.size());
    };
    // Noise loses more to lossy coding than a picture does, but each frame
    // stays nearer its own point of the run than the others.
    std::vector<std::vector<uint8_t>> expected;
    // The four frames stand at 0, 333, 1333 and 3000 swaps.
    for (int k = 0; k < 4; ++k) expected.push_back(ScatteredRgba(picture, 5, FrameSwaps(3000, 4, k), false));
    for (int k = 0; k < 4; ++k)
        for (int other = 0; other < 4; ++other)
            if (other != k) {
                EXPECT_LT(meanError(film.Frames[k].Rgba, expected[k]), meanError(film.Frames[k].Rgba, expected[other]))
                    << k << " " << other;
            }
}

TEST_F(FilmTest, LossyWebPKeepsAlphaMovingWithItsPixel) {
    const TBitmap picture = TrueColourPicture(40, 30, TPixelFormat::pf32bit);
    const TFilmSettings settings{.Swaps = 8000, .Seed = 9, .Frames = 8, .Quality = 60};
    ASSERT_TRUE(WriteFilm(picture, Path("clear.webp"), settings));
    const TDecodedFilm film = DecodeWebPFilm(Path("clear.webp"));
    ASSERT_TRUE(film.Valid);
    ASSERT_EQ(film.Frames.size(), 8u);
    // Lossy colour, but alpha kept exactly, frame by frame.
    for (int k = 0; k < 8; ++k) {
        const std::vector<uint8_t> expected = ScatteredRgba(picture, 9, FrameSwaps(8000, 8, k), true);
        // Starting at byte 3 in steps of 4 visits the alpha bytes alone. The assertion stops at
        // the first wrong pixel, and i / 4 in its message is that pixel's number.
        for (size_t i = 3; i < expected.size(); i += 4) ASSERT_EQ(film.Frames[k].Rgba[i], expected[i]) << k << " " << i / 4;
    }
}

TEST_F(FilmTest, GifOfFewColoursIsExactAndStoresOnlyTheChangedRectangle) {
    const TBitmap picture = FewColourPicture(40, 30);
    // Few swaps: the early frames change a small part of the picture.
    for (const uint64_t swaps : {uint64_t{3}, uint64_t{40000}}) {
        SCOPED_TRACE(swaps);
        const TFilmSettings settings{.Swaps = swaps, .Seed = 12, .Frames = 5};
        ASSERT_TRUE(WriteFilm(picture, Path("few.gif"), settings));
        const TDecodedFilm film = DecodeGifFilm(Path("few.gif"));
        ASSERT_TRUE(film.Valid);
        ASSERT_EQ(film.Frames.size(), 5u);
        // An area is left, top, width, height. The first frame has nothing before it to build on,
        // so it must cover the whole picture.
        EXPECT_EQ(film.Areas[0], (std::vector<int>{0, 0, 40, 30}));
        for (int k = 0; k < 5; ++k) {
            EXPECT_TRUE(film.Frames[k].Rgba == ScatteredRgba(picture, 12, FrameSwaps(swaps, 5, k), false)) << k;
            // The settings name no rate, so these 50 ms a frame also pin the default of 20 frames
            // a second.
            EXPECT_EQ(film.Frames[k].EndMs, (k + 1) * 50 + (k == 4 ? 1000 : 0));
        }
        // With 3 swaps the frames stand at 0, 0, 0, 1 and 3. A frame without a change is still
        // stored, as a single cell, because it has its own time to fill.
        if (swaps == 3) {
            // Frame 1 makes no swap (3 / 16) and frame 4 at most two: tiny rectangles.
            EXPECT_EQ(film.Areas[1], (std::vector<int>{0, 0, 1, 1}));
            // Two swaps touch at most four cells, but the rectangle also spans what lies between
            // them. The limit of 300 cells therefore depends on where seed 12 puts the swaps;
            // another seed may need another limit.
            EXPECT_LE(film.Areas[4][2] * film.Areas[4][3], 40 * 30 / 4);
        }
    }
}

TEST_F(FilmTest, GifOfTrueColourShowsEveryFrameAsAPermutationOfTheFirst) {
    const TBitmap picture = TrueColourPicture(64, 50);
    const TFilmSettings settings{.Swaps = 50000, .Seed = 3, .Frames = 6};
    ASSERT_TRUE(WriteFilm(picture, Path("true.gif"), settings));
    const TDecodedFilm film = DecodeGifFilm(Path("true.gif"));
    ASSERT_TRUE(film.Valid);
    ASSERT_EQ(film.Frames.size(), 6u);
    const std::vector<uint32_t> first = SortedPixels(film.Frames[0].Rgba);
    // One colour for each of the picture's colours, the same in every frame.
    std::map<std::vector<uint8_t>, std::vector<uint8_t>> shownAs;
    for (int k = 0; k < 6; ++k) {
        SCOPED_TRACE(k);
        // Swaps only move pixels, so the sorted pixels must stay the same. Dithering, or a palette
        // chosen anew for each frame, would break this.
        EXPECT_EQ(SortedPixels(film.Frames[k].Rgba), first);
        const std::vector<uint8_t> expected = ScatteredRgba(picture, 3, FrameSwaps(50000, 6, k), false);
        for (size_t i = 0; i < expected.size(); i += 4) {
            const std::vector<uint8_t> from(expected.begin() + i, expected.begin() + i + 4);
            const std::vector<uint8_t> to(film.Frames[k].Rgba.begin() + i, film.Frames[k].Rgba.begin() + i + 4);
            // emplace leaves an existing entry alone, so `at` holds the colour first shown for
            // this source colour, and each later sighting is held against that.
            const auto [at, fresh] = shownAs.emplace(from, to);
            ASSERT_EQ(at->second, to);
        }
    }
    // The map counts source colours, not shown ones. More than 256 proves that the palette really
    // had to merge some, here from 64 * 50 = 3200.
    EXPECT_GT(shownAs.size(), 256u);
}

TEST_F(FilmTest, GifKeepsTransparencyMovingWithItsPixel) {
    const TBitmap picture = TrueColourPicture(30, 20, TPixelFormat::pf32bit);
    const TFilmSettings settings{.Swaps = 5000, .Seed = 8, .Frames = 4};
    ASSERT_TRUE(WriteFilm(picture, Path("clear.gif"), settings));
    const TDecodedFilm film = DecodeGifFilm(Path("clear.gif"));
    ASSERT_TRUE(film.Valid);
    ASSERT_EQ(film.Frames.size(), 4u);
    for (int k = 0; k < 4; ++k) {
        const std::vector<uint8_t> expected = ScatteredRgba(picture, 8, FrameSwaps(5000, 4, k), true);
        int clear = 0;
        for (size_t i = 3; i < expected.size(); i += 4) {
            // GIF knows only clear or opaque: alpha 127 must come back as 0 and 128 as 255.
            ASSERT_EQ(film.Frames[k].Rgba[i], expected[i] < 128 ? 0 : 255) << k << " " << i / 4;
            clear += expected[i] < 128;
        }
        // Without clear pixels in the frame, the loop above would prove nothing about
        // transparency.
        EXPECT_GT(clear, 0);
    }
}

TEST_F(FilmTest, ACancelledFilmLeavesNoFile) {
    const TBitmap picture = TrueColourPicture(40, 40);
    for (const char* name : {"cancel.webp", "cancel.gif"})
        for (const int after : {1, 3}) {
            SCOPED_TRACE(std::string(name) + " " + std::to_string(after));
            std::atomic<bool> cancel = false;
            int calls = 0;
            TFilmProgress last;
            const auto progress = [&](const TFilmProgress& state) {
                last = state;
                if (++calls == after) cancel = true;
            };
            // The run must be long enough to report progress more than three times, or the cancel
            // would come too late to interrupt it.
            const TFilmSettings settings{.Swaps = 10'000'000, .Seed = 1, .Frames = 5};
            EXPECT_FALSE(WriteFilm(picture, Path(name), settings, progress, &cancel));
            // The count also shows that no further progress is reported once the flag is set.
            EXPECT_EQ(calls, after);
            EXPECT_LT(last.Swaps, last.TotalSwaps);
            EXPECT_TRUE(fs::is_empty(scratch_.Path()));
        }
    // Without a cancel, the progress ends at every swap and frame.
    TFilmProgress last;
    const TFilmSettings settings{.Swaps = 3'000'000, .Seed = 1, .Frames = 5, .Reverse = true};
    ASSERT_TRUE(WriteFilm(picture, Path("whole.gif"), settings, [&](const TFilmProgress& state) { last = state; }));
    // Progress of a reversed film counts its swaps twice, so 3,000,000 make a total of 6,000,000.
    EXPECT_EQ(last.Swaps, 6'000'000u);
    EXPECT_EQ(last.TotalSwaps, 6'000'000u);
    EXPECT_EQ(last.Frames, 5);
}

TEST_F(FilmTest, FailuresRaiseAndLeaveNoFile) {
    // A swap starts from an inner cell, and a picture two columns wide has none. The file type is
    // valid here, so the size is the only reason to refuse.
    const TBitmap small = TrueColourPicture(2, 9);
    try {
        WriteFilm(small, Path("small.webp"), {.Swaps = 10});
        ADD_FAILURE() << "a picture below 3 x 3 was filmed";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), TooSmallToScatterMessage);
    }
    try {
        // Now the size is fine and only the extension is wrong.
        WriteFilm(TrueColourPicture(5, 5), Path("film.png"), {.Swaps = 10});
        ADD_FAILURE() << "a film was written as PNG";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "Cannot write films of type \".png\": use .gif or .webp");
    }
    EXPECT_TRUE(fs::is_empty(scratch_.Path()));
}

TEST(FilmPalette, KeepsFewColoursExactlyAndReducesManyToAFullPalette) {
    TBitmap few = FewColourPicture(20, 20);
    TPixelGrid grid;
    CaptureGrid(grid, few);
    const TFilmPalette exact(grid, false);
    EXPECT_TRUE(exact.Exact());
    EXPECT_EQ(exact.Colours().size(), 12u);
    EXPECT_EQ(exact.TransparentIndex(), -1);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x) ASSERT_EQ(exact.Colours()[exact.IndexOf(grid.At(x, y))], few.GetPixel(x, y));

    // A smooth picture of 4096 colours, a quarter of it clear.
    TBitmap many;
    many.SetPixelFormat(TPixelFormat::pf32bit);
    many.SetSize(64, 64);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            many.SetPixel(x, y, RGB(static_cast<uint8_t>(x * 4), static_cast<uint8_t>(y * 4), static_cast<uint8_t>(255 - 2 * x)));
            // The top left 32 x 32 pixels are clear, which leaves 4096 - 1024 = 3072 opaque ones.
            many.Row(y)[4 * static_cast<size_t>(x) + 3] = x < 32 && y < 32 ? 0 : 255;
        }
    CaptureGrid(grid, many);
    const TFilmPalette reduced(grid, true);
    EXPECT_FALSE(reduced.Exact());
    ASSERT_EQ(reduced.Colours().size(), 256u);
    ASSERT_GE(reduced.TransparentIndex(), 0);
    int worst = 0;
    double error = 0;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            const TColor cell = grid.At(x, y), shown = reduced.Colours()[reduced.IndexOf(cell)];
            // Clear cells need only land on the transparent entry. Their hidden colour is not
            // measured, so it does not count towards the error.
            if (cell >> 24 < 128) {
                ASSERT_EQ(reduced.IndexOf(cell), reduced.TransparentIndex());
                continue;
            }
            for (int c = 0; c < 3; ++c) {
                // Shifts of 0, 8 and 16 pick red, green and blue. The casts to int keep a darker
                // cell minus a lighter entry from wrapping round as unsigned.
                const int off = std::abs(int(cell >> (8 * c) & 0xFF) - int(shown >> (8 * c) & 0xFF));
                worst = std::max(worst, off);
                error += off;
            }
        }
    // 3072 colours in 255 entries: boxes of about 3.5 x 3.5 of the picture's steps of 4.
    EXPECT_LE(worst, 12);
    // The sum covers three channels of 3072 opaque pixels, so this bounds the mean error of a
    // channel, while the line before bounds the worst at three of the picture's steps.
    EXPECT_LT(error / (3 * 3072), 3.5);
}
