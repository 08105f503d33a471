// kelvorin-cli animate, run as a separate process: its frames held against what
// kelvorin-cli scatter writes for the same count and seed.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Classes.h"
#include "Film.h"
#include "FilmDecoding.h"
#include "RunCli.h"
#include "Scatter.h"
#include "ScratchFolder.h"

namespace {

namespace fs = std::filesystem;

// Runs the animate command on a small picture and judges it by its exit code, its two output
// streams and the files it leaves. SetUp writes that picture before each test, and gtest builds a
// new fixture per test, so every test starts in its own scratch folder. Run passes a command line
// to the tool, Path names files in the folder, and Scattered gives the pixels that a decoded frame
// has to equal. The tests go from whole films, forward and reversed, through the choice of a seed
// to failures while working (exit 1) and wrong usage (exit 2).
class AnimateCliTest : public testing::Test {
protected:
    void SetUp() override {
        // Eleven colours, so that a GIF holds them exactly, and enough pixels for every frame to differ.
        TBitmap bitmap;
        bitmap.SetPixelFormat(TPixelFormat::pf24bit);
        bitmap.SetSize(33, 21);
        // The remainder runs from 0 to 10, so red runs from 0 to 230 and fits its byte: at x = 32,
        // y = 20 it is 52 % 11 * 23 = 184.
        for (int y = 0; y < 21; ++y)
            for (int x = 0; x < 33; ++x) bitmap.SetPixel(x, y, RGB(static_cast<uint8_t>((x + y) % 11 * 23), 40, 200));
        bitmap.SaveToFile(input_);
    }

    std::string Path(const std::string& name) const { return scratch_ / name; }

    // The arguments travel as one string, so callers put single quotes around each path.
    CliResult Run(const std::string& arguments) const { return RunCli(arguments, scratch_.Path()); }

    // What kelvorin-cli scatter writes for `swaps` swaps from `seed`, as a film shows it.
    std::vector<uint8_t> Scattered(uint64_t swaps, const std::string& seed) const {
        // Calls share this one file, so the picture is loaded before the next call writes over it.
        const std::string out = Path("scattered.bmp");
        const CliResult result =
            Run("scatter '" + input_ + "' '" + out + "' --swaps " + std::to_string(swaps) + " --seed " + seed);
        // EXPECT and not ASSERT: gtest's ASSERT macros return without a value, which a function
        // returning a vector cannot do.
        EXPECT_EQ(result.ExitCode, 0) << result.Err;
        TBitmap bitmap;
        bitmap.LoadFromFile(out);
        return FilmRgba(bitmap, false);
    }

    ScratchFolder scratch_;
    // Built from scratch_, so it must stay declared after it: members are initialised in the order
    // of their declaration.
    const std::string input_ = scratch_ / "in.bmp";
};

}  // namespace

TEST_F(AnimateCliTest, FramesAreWhatScatterWritesForTheirCounts) {
    // Not a multiple of 8, the number of steps between 9 frames (8 * 15432 = 123456), so equal
    // steps of whole swaps cannot reach it. The loop below takes each frame's count from
    // FrameSwaps.
    constexpr uint64_t Swaps = 123457;
    constexpr int Frames = 9;
    const struct {
        std::string name, options;
        TDecodedFilm (*decode)(const std::string&);
    } films[] = {
        {"film.webp", "--lossless", DecodeWebPFilm},
        {"film.gif", "", DecodeGifFilm},
    };
    for (const auto& film : films) {
        SCOPED_TRACE(film.name);
        // The 9 and the 31 in this text must agree with Frames and with the seed handed to
        // Scattered below.
        const CliResult result = Run("animate '" + input_ + "' '" + Path(film.name) + "' --swaps " +
                                     std::to_string(Swaps) + " --frames 9 --seed 31 --fps 4 " + film.options);
        ASSERT_EQ(result.ExitCode, 0) << result.Err;
        EXPECT_EQ(result.Out + result.Err, "");  // a seed given is not printed
        const TDecodedFilm decoded = film.decode(Path(film.name));
        ASSERT_TRUE(decoded.Valid);
        // Stops the test on a wrong count, since the loop and the checks after it index the frames
        // directly.
        ASSERT_EQ(decoded.Frames.size(), size_t{Frames});
        for (int k = 0; k < Frames; ++k) {
            SCOPED_TRACE(k);
            EXPECT_TRUE(decoded.Frames[k].Rgba == Scattered(FrameSwaps(Swaps, Frames, k), "31"));
        }
        // EndMs counts from the start of the film: at 4 frames a second each frame lasts 250 ms.
        // The last one stays a second longer, so it ends at 9 * 250 + 1000 = 3250.
        EXPECT_EQ(decoded.Frames[0].EndMs, 250);
        EXPECT_EQ(decoded.Frames[8].EndMs, 9 * 250 + 1000);
    }
}

TEST_F(AnimateCliTest, ReverseIsTheForwardFilmBackwards) {
    for (const std::string type : {"webp", "gif"}) {
        SCOPED_TRACE(type);
        const std::string forward = Path("forward." + type), reverse = Path("reverse." + type);
        const std::string common = " --swaps 50000 --frames 6 --seed 4 --threads 3";
        // Pixels are compared exactly, which lossy WebP would not allow. A GIF gets no such
        // option, because the tool refuses --lossless for it.
        const std::string lossless = type == "webp" ? " --lossless" : "";
        ASSERT_EQ(Run("animate '" + input_ + "' '" + forward + "'" + common + lossless).ExitCode, 0);
        const CliResult result = Run("animate --reverse '" + input_ + "' '" + reverse + "'" + common + lossless);
        ASSERT_EQ(result.ExitCode, 0) << result.Err;
        const auto decode = type == "webp" ? DecodeWebPFilm : DecodeGifFilm;
        const TDecodedFilm a = decode(forward), b = decode(reverse);
        ASSERT_EQ(a.Frames.size(), 6u);
        ASSERT_EQ(b.Frames.size(), 6u);
        for (size_t k = 0; k < 6; ++k) {
            EXPECT_TRUE(a.Frames[k].Rgba == b.Frames[5 - k].Rgba) << k;
            // Times are compared at the same k, not mirrored: the reversed film keeps the forward
            // timing and only its pictures change places.
            EXPECT_EQ(a.Frames[k].EndMs, b.Frames[k].EndMs) << k;
        }
        // Without a difference between the ends, a film of equal frames would pass the mirrored
        // comparison too.
        EXPECT_FALSE(a.Frames[0].Rgba == a.Frames[5].Rgba);
    }
}

TEST_F(AnimateCliTest, WithoutASeedTheChosenOneIsPrintedAndMakesTheSameFilm) {
    const CliResult chosen = Run("animate '" + input_ + "' '" + Path("a.webp") + "' --swaps 9000 --frames 3 --progress");
    ASSERT_EQ(chosen.ExitCode, 0) << chosen.Err;
    ASSERT_TRUE(chosen.Out.ends_with("\n"));
    // Standard output must hold the seed and its newline alone. Progress goes to standard error,
    // so --progress does not disturb a caller that reads the seed.
    const std::string seed = chosen.Out.substr(0, chosen.Out.size() - 1);
    // Checked before the seed is joined, unquoted, to the next command line.
    ASSERT_EQ(seed.find_first_not_of("0123456789"), std::string::npos) << chosen.Out;
    EXPECT_NE(chosen.Err.find("swaps 9000/9000"), std::string::npos) << chosen.Err;
    ASSERT_EQ(Run("animate '" + input_ + "' '" + Path("b.webp") + "' --swaps 9000 --frames 3 --seed " + seed).ExitCode,
              0);
    // Whole files are compared, so the encoded bytes have to repeat and not just the decoded
    // pixels.
    EXPECT_EQ(ReadFileBytes(Path("a.webp")), ReadFileBytes(Path("b.webp")));
}

TEST_F(AnimateCliTest, FailuresSayWhyAndLeaveNoFile) {
    TBitmap small;
    small.SetPixelFormat(TPixelFormat::pf24bit);
    small.SetSize(2, 5);
    small.SaveToFile(Path("small.bmp"));
    // A folder with a film's extension gets past the check of the type, so the failure comes from
    // creating the file.
    fs::create_directories(Path("folder.gif"));
    // An empty message, as for missing.bmp, leaves the wording of the error unchecked; the exit
    // code and the missing output still count.
    const struct {
        std::string arguments, message;
    } cases[] = {
        {"'" + Path("small.bmp") + "' '" + Path("out.gif") + "' --swaps 10",
         Path("small.bmp") + ": " + std::string(TooSmallToScatterMessage)},
        {"'" + input_ + "' '" + Path("out.png") + "' --swaps 10",
         Path("out.png") + ": Cannot write films of type \".png\": use .gif or .webp"},
        {"'" + input_ + "' '" + Path("folder.gif") + "' --swaps 10",
         Path("folder.gif") + ": Cannot create file \"" + Path("folder.gif") + "\". Is a directory"},
        {"'" + Path("missing.bmp") + "' '" + Path("out.gif") + "' --swaps 10", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        const CliResult result = Run("animate " + c.arguments);
        EXPECT_EQ(result.ExitCode, 1);
        EXPECT_EQ(result.Out, "");  // no seed told for a film never made
        if (!c.message.empty()) {
            EXPECT_EQ(result.Err, c.message + "\n");
        }
        EXPECT_FALSE(fs::exists(Path("out.gif")));
        EXPECT_FALSE(fs::exists(Path("out.png")));
    }
}

TEST_F(AnimateCliTest, UsageErrorsExitWithTwoAndWriteNothing) {
    const std::string in = "'" + input_ + "' ", webp = "'" + Path("out.webp") + "'", gif = "'" + Path("out.gif") + "'";
    // The numbers lie just outside their ranges, such as 1 and 100001 for 2 to 100000, so a limit
    // moved by one shows up here.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {in + webp, "animate needs --swaps N: how many swaps"},
        {in + "--swaps 10", "animate takes two files, IN and OUT, not 1"},
        {in + webp + " --swaps 10 --frames 1", "--frames takes a whole number from 2 to 100000, not \"1\""},
        {in + webp + " --swaps 10 --frames 100001", "--frames takes a whole number from 2 to 100000, not \"100001\""},
        {in + webp + " --swaps 10 --fps 0", "--fps takes a whole number from 1 to 100, not \"0\""},
        {in + webp + " --swaps 10 --fps 101", "--fps takes a whole number from 1 to 100, not \"101\""},
        {in + webp + " --swaps 10 --quality 0", "--quality takes a whole number from 1 to 100, not \"0\""},
        {in + webp + " --swaps 10 --threads 65", "--threads takes a whole number from 1 to 64, not \"65\""},
        {in + webp + " --swaps 10 --lossless --quality 50", "--lossless and --quality cannot go together"},
        {in + gif + " --swaps 10 --lossless",
         "--lossless is for WebP films: a GIF keeps its palette's colours exactly"},
        {in + gif + " --swaps 10 --quality 80",
         "--quality is for WebP films: a GIF keeps its palette's colours exactly"},
        {in + webp + " --swaps 10 --to gif", "unknown option --to"},
    };
    for (const auto& [arguments, message] : cases) {
        SCOPED_TRACE(arguments);
        const CliResult result = Run("animate " + arguments);
        EXPECT_EQ(result.ExitCode, 2);
        // rfind with position 0 can match only at the start, so this asks that the error comes
        // first and the usage text right after it.
        EXPECT_EQ(result.Err.rfind("kelvorin-cli: " + message + "\nusage: kelvorin-cli animate", 0), 0u) << result.Err;
        EXPECT_FALSE(fs::exists(Path("out.webp")));
        EXPECT_FALSE(fs::exists(Path("out.gif")));
    }
    EXPECT_NE(Run("--help").Out.find("  animate     write the film of a scatter"), std::string::npos);
}
