// kelvorin-cli scatter, run as a separate process on pictures written to a temporary folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Classes.h"
#include "Commands.h"
#include "PictureGrid.h"
#include "RunCli.h"
#include "Scatter.h"
#include "ScratchFolder.h"
#include "TargaGraphic.h"

namespace {

namespace fs = std::filesystem;

// Drives the command line tool as a child process and judges it by exit code, both output streams
// and the pixels of the files it writes. The fixture gives each test a scratch folder with a small
// input picture, and Run turns an argument list into a `scatter` command; tests of `unscatter` and
// `convert` build their command for RunCli themselves. Expected pixels come either from the
// scatter engine called in this process or from the original picture after a round trip. Runs in
// one test must follow one another, because RunCli reuses the same two capture files in the
// scratch folder.
class ScatterCliTest : public testing::Test {
protected:
    void SetUp() override {
        input_ = Path("in.bmp");
        WritePicture(input_, 11, 9);
    }

    std::string Path(const std::string& name) const { return scratch_ / name; }

    // A 24-bit picture in which every pixel has its own colour.
    static void WritePicture(const std::string& path, int width, int height) {
        TBitmap bitmap;
        bitmap.SetPixelFormat(TPixelFormat::pf24bit);
        bitmap.SetSize(width, height);
        // The casts wrap: x = 13 gives 260, stored as 4. Multiples of 20 repeat after 64 columns
        // and those of 25 after 256 rows, so a picture beyond either size would hold equal
        // colours, and a swap between two equal pixels could not be seen.
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                bitmap.SetPixel(x, y, RGB(static_cast<uint8_t>(x * 20), static_cast<uint8_t>(y * 25), 99));
        bitmap.SaveToFile(path);
    }

    // The tests hand this BMP files only; a scatter kept as WebP is first turned into a BMP with
    // `convert`.
    static TBitmap ReadPicture(const std::string& path) {
        TBitmap bitmap;
        bitmap.LoadFromFile(path);
        return bitmap;
    }

    CliResult Run(const std::vector<std::string>& args) const {
        std::string line = "scatter";
        // Single quotes keep tabs and spaces intact and let an empty argument survive: {"--seed",
        // ""} becomes '--seed' ''. An argument must not itself contain a single quote, which would
        // end the quoting.
        for (const std::string& arg : args) line += " '" + arg + "'";
        return RunCli(line, scratch_.Path());
    }

    ScratchFolder scratch_;
    std::string input_;
};

// Lists colours row by row. Neither the picture's width nor its pixel format is part of the
// result, so a test that cares about the format has to compare it separately.
std::vector<TColor> Pixels(const TBitmap& bitmap) {
    std::vector<TColor> pixels;
    for (int y = 0; y < bitmap.Height(); ++y)
        for (int x = 0; x < bitmap.Width(); ++x) pixels.push_back(bitmap.GetPixel(x, y));
    return pixels;
}

}  // namespace

TEST_F(ScatterCliTest, SameSeedGivesTheSameFileAndOtherSeedsDiffer) {
    const std::string a = Path("a.bmp"), b = Path("b.bmp"), c = Path("c.bmp");
    ASSERT_EQ(Run({input_, a, "--swaps", "500", "--seed", "42"}).ExitCode, 0);
    // The same run as the first with options before, between and after the file names: their order
    // must not matter, down to the bytes of the file.
    ASSERT_EQ(Run({"--seed", "42", input_, "--swaps", "500", b}).ExitCode, 0);
    ASSERT_EQ(Run({input_, c, "--swaps", "500", "--seed", "43"}).ExitCode, 0);
    EXPECT_EQ(ReadFileBytes(a), ReadFileBytes(b));
    EXPECT_NE(ReadFileBytes(a), ReadFileBytes(c));
    EXPECT_NE(Pixels(ReadPicture(a)), Pixels(ReadPicture(input_)));
}

TEST_F(ScatterCliTest, WritesWhatTheEngineMakesOfThePicture) {
    const std::string out = Path("out.bmp");
    // 4294967295 is 2^32 - 1, the largest seed the tool accepts; one more is among the usage
    // errors further down.
    ASSERT_EQ(Run({input_, out, "--swaps", "1234", "--seed", "4294967295"}).ExitCode, 0);

    TBitmap expected = ReadPicture(input_);
    TPixelGrid grid;
    // The engine works on a grid, not on the bitmap: the pixels are captured first, swapped there,
    // and reach `expected` only through WriteBackGrid.
    CaptureGrid(grid, expected);
    TScatterRandom random(4294967295u);
    ScatterSwaps(grid, random, 1234);
    WriteBackGrid(grid, expected);

    const TBitmap written = ReadPicture(out);
    EXPECT_EQ(written.PixelFormat(), TPixelFormat::pf24bit);
    EXPECT_EQ(Pixels(written), Pixels(expected));
}

TEST_F(ScatterCliTest, EveryThreadCountWritesTheSameFile) {
    // Wide enough for four stripes of tiles, so that swaps cross between threads.
    const std::string wide = Path("wide.bmp");
    WritePicture(wide, 37, 12);
    const std::string one = Path("one.bmp");
    ASSERT_EQ(Run({wide, one, "--swaps", "30000", "--seed", "8", "--threads", "1"}).ExitCode, 0);
    // Without this check, a tool that swapped nothing would pass the comparisons below, since all
    // its outputs would be equal.
    EXPECT_NE(Pixels(ReadPicture(one)), Pixels(ReadPicture(wide)));
    // 64 is the highest count accepted and far above the number of stripes, so it also covers
    // having more threads than work to share out.
    for (const char* threads : {"2", "3", "4", "64"}) {
        SCOPED_TRACE(threads);
        const std::string out = Path(std::string("threads") + threads + ".bmp");
        ASSERT_EQ(Run({wide, out, "--threads", threads, "--swaps", "30000", "--seed", "8"}).ExitCode, 0);
        EXPECT_EQ(ReadFileBytes(out), ReadFileBytes(one));
    }
    // With no --threads the tool settles the count itself, and that choice must not show in the
    // file either.
    const std::string chosen = Path("chosen.bmp");
    ASSERT_EQ(Run({wide, chosen, "--swaps", "30000", "--seed", "8"}).ExitCode, 0);
    EXPECT_EQ(ReadFileBytes(chosen), ReadFileBytes(one));
}

// Runs of more swaps than one progress step, with and without the progress line.
TEST_F(ScatterCliTest, ProgressShowsOnlyWhenAskedOrOnATerminalAndChangesNoPixel) {
    // The count is odd, so an even step size cannot divide it: the final "swaps 3000001/3000001"
    // appears only if the last, shorter step is reported as well.
    constexpr uint64_t Swaps = 3'000'001;
    TBitmap expected = ReadPicture(input_);
    TPixelGrid grid;
    CaptureGrid(grid, expected);
    TScatterRandom random(7);
    ScatterSwaps(grid, random, Swaps);
    WriteBackGrid(grid, expected);
    const std::string swaps = std::to_string(Swaps);
    const std::string finalCount = "swaps " + swaps + "/" + swaps;

    // Standard error is a file here: scripts see nothing but errors.
    const CliResult quiet = Run({input_, Path("quiet.bmp"), "--swaps", swaps, "--seed", "7"});
    ASSERT_EQ(quiet.ExitCode, 0);
    EXPECT_EQ(quiet.Err, "");
    EXPECT_EQ(Pixels(ReadPicture(Path("quiet.bmp"))), Pixels(expected));

    const CliResult asked = Run({input_, Path("asked.bmp"), "--swaps", swaps, "--seed", "7", "--progress"});
    ASSERT_EQ(asked.ExitCode, 0);
    EXPECT_NE(asked.Err.find(finalCount), std::string::npos) << asked.Err;
    // The progress line has to be closed with a newline, so that whatever is written next starts
    // on a line of its own.
    EXPECT_TRUE(asked.Err.ends_with("\n"));
    EXPECT_EQ(Pixels(ReadPicture(Path("asked.bmp"))), Pixels(expected));

    // On a terminal (a pseudo-terminal made by script(1)) it shows by itself.
    const std::string command = "script -qec \"'" + std::string(KELVORIN_CLI) + "' scatter '" + input_ + "' '" +
                                Path("tty.bmp") + "' --swaps " + swaps + "\" /dev/null </dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string shown;
    // Reads until the end before pclose, so that `script` never stalls on a full pipe. The
    // terminal merges the tool's two output streams, and no --seed is given, so the printed seed
    // is mixed in: the count is searched for, not compared with the whole text.
    for (int c; (c = std::fgetc(pipe)) != EOF;) shown += static_cast<char>(c);
    // The -e option makes `script` end with the exit code of the command it ran, so 0 here means
    // that the scatter itself succeeded.
    EXPECT_EQ(pclose(pipe), 0) << shown;
    EXPECT_NE(shown.find(finalCount), std::string::npos) << shown;
}

// Scatter, then unscatter with the seed the scatter started from: the input's
// pixels again, whatever the threads on either side.
TEST_F(ScatterCliTest, UnscatterGivesBackThePictureOnAnyNumberOfThreads) {
    // The scattered picture is a PNG because the way back needs each pixel exactly; a lossy type
    // would change the colours between the two runs.
    const std::string wide = Path("wide.bmp"), scattered = Path("scattered.png");
    WritePicture(wide, 41, 13);  // four stripes of tiles: swaps cross between threads
    const std::vector<TColor> original = Pixels(ReadPicture(wide));
    const std::string swaps = "2500001";  // more than one progress batch
    for (const auto& [forward, backward] : {std::pair{"1", "1"}, {"4", "1"}, {"1", "3"}, {"3", "64"}}) {
        SCOPED_TRACE(std::string(forward) + " then " + backward);
        const CliResult scatter = Run({wide, scattered, "--swaps", swaps, "--threads", forward});
        ASSERT_EQ(scatter.ExitCode, 0) << scatter.Err;
        // No seed was passed, so the tool chose one and printed it. The text up to the first
        // newline is taken, and the next check proves that nothing else was on standard output:
        // "123\n" gives "123".
        const std::string seed = scatter.Out.substr(0, scatter.Out.find('\n'));
        ASSERT_EQ(scatter.Out, seed + "\n");  // the chosen seed, alone on its line
        const std::string back = Path("back.bmp");
        const CliResult unscatter = RunCli("unscatter '" + scattered + "' '" + back + "' --swaps " + swaps +
                                               " --seed " + seed + " --progress --threads " + backward,
                                           scratch_.Path());
        ASSERT_EQ(unscatter.ExitCode, 0) << unscatter.Err;
        EXPECT_EQ(unscatter.Out, "");
        EXPECT_NE(unscatter.Err.find("swaps " + swaps + "/" + swaps), std::string::npos) << unscatter.Err;
        EXPECT_EQ(Pixels(ReadPicture(back)), original);
    }
    // The wrong seed or count gives something else.
    ASSERT_EQ(Run({wide, scattered, "--swaps", "1000", "--seed", "77"}).ExitCode, 0);
    // One pair has the right count with a seed off by one, the other the right seed with one swap
    // too few. Both runs must still exit with 0: a wrong key is not reported as an error, it just
    // yields another picture.
    for (const auto& [count, seed] : {std::pair{"1000", "78"}, {"999", "77"}}) {
        ASSERT_EQ(
            RunCli("unscatter '" + scattered + "' '" + Path("wrong.bmp") + "' --swaps " + count + " --seed " + seed,
                   scratch_.Path())
                .ExitCode,
            0);
        EXPECT_NE(Pixels(ReadPicture(Path("wrong.bmp"))), original) << count << " " << seed;
    }
}

TEST_F(ScatterCliTest, TheChosenSeedGoesToStandardErrorWhenThePictureGoesToStandardOutput) {
    // The output "-" has no extension to tell the type, hence --to. Standard output now carries
    // the picture's bytes, and a seed printed there would corrupt them.
    const CliResult piped = RunCli("scatter '" + input_ + "' - --to bmp --swaps 700", scratch_.Path());
    ASSERT_EQ(piped.ExitCode, 0) << piped.Err;
    ASSERT_TRUE(piped.Err.ends_with("\n"));
    // Drops the final newline. The assertion before it guarantees at least one character, without
    // which size() - 1 would wrap around.
    const std::string seed = piped.Err.substr(0, piped.Err.size() - 1);
    ASSERT_EQ(seed.find_first_not_of("0123456789"), std::string::npos) << piped.Err;
    // The seed reproduces the picture written.
    ASSERT_EQ(Run({input_, Path("again.bmp"), "--swaps", "700", "--seed", seed}).ExitCode, 0);
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both binary pictures on failure.
    EXPECT_TRUE(piped.Out == ReadWholeFile(Path("again.bmp")));
    // A seed given is not printed.
    EXPECT_EQ(Run({input_, Path("given.bmp"), "--swaps", "700", "--seed", seed}).Out, "");
}

// OUT is checked before the picture is read or swapped: the count here would
// take years, and --progress would show that swapping had begun.
TEST_F(ScatterCliTest, AnOutputThatCannotBeWrittenFailsBeforeAnySwap) {
    // A folder with a picture's name: the extension is acceptable, so the failure has to come from
    // trying to create the file.
    fs::create_directories(Path("folder.bmp"));
    const std::string never = "1000000000000000000";
    const struct {
        std::string output, message;
    } cases[] = {
        {Path("out.xyz"), Path("out.xyz") + ": Cannot write pictures of type \".xyz\": use .avif, .bmp, .jpg, .jxl, "
                                            ".png, .tga, .tif or .webp"},
        {Path("nowhere/out.bmp"), Path("nowhere/out.bmp") + ": Cannot create file \"" + Path("nowhere/out.bmp") +
                                      "\". No such file or directory"},
        {Path("folder.bmp"),
         Path("folder.bmp") + ": Cannot create file \"" + Path("folder.bmp") + "\". Is a directory"},
        {Path("no-extension"), Path("no-extension") + ": A name without an extension says no type to write: use .avif, "
                                                      ".bmp, .jpg, .jxl, .png, .tga, .tif or .webp, or --to"},
    };
    for (const auto& c : cases)
        for (const std::string command : {"scatter", "unscatter"}) {
            // The input does not exist either, yet the message expected names the output, which
            // shows which of the two is checked first. `timeout` ends a run that does start
            // swapping after 60 seconds with exit code 124, so the test fails instead of hanging.
            const CliResult result = RunCli(
                command + " '" + Path("missing.bmp") + "' '" + c.output + "' --swaps " + never + " --seed 1 --progress",
                scratch_.Path(), "timeout 60");
            EXPECT_EQ(result.ExitCode, 1) << command << " " << c.output;
            // The whole text is compared, so a progress line before or after the message would
            // fail the test too.
            EXPECT_EQ(result.Err, c.message + "\n") << command;
        }
}

TEST(SeedAfterSwaps, IsWhereFourDrawsASwapLeaveTheGenerator) {
    for (const uint32_t seed : {0u, 1u, 123456789u, 4294967295u}) {
        TScatterRandom stepped(seed);
        for (uint64_t swaps = 0; swaps <= 300; ++swaps) {
            // Checked before the draws of each round, so the first round asks for zero swaps and
            // must get the seed back unchanged. After n rounds `stepped` has made 4n draws, 1200
            // at the last comparison.
            ASSERT_EQ(SeedAfterSwaps(seed, swaps), stepped.Seed()) << seed << " " << swaps;
            for (int draw = 0; draw < 4; ++draw) stepped.Random(2);
        }
    }
    // Counts far beyond stepping: jumps add up, and the full cycle of 2^32 draws
    // (2^30 swaps) comes back to the start.
    constexpr uint64_t Large = 987654321987654321u, Max = ~uint64_t{0};
    // Twice Large is 1975308643975308642, still below 2^64, so the sum on the right does not wrap;
    // in the next line the two counts add up to exactly Max.
    EXPECT_EQ(SeedAfterSwaps(SeedAfterSwaps(42, Large), Large), SeedAfterSwaps(42, 2 * Large));
    EXPECT_EQ(SeedAfterSwaps(SeedAfterSwaps(42, Max - Large), Large), SeedAfterSwaps(42, Max));
    EXPECT_EQ(SeedAfterSwaps(42, uint64_t{1} << 30), 42u);
    // Half the cycle, 2^31 draws, must not be back at 42. Together with the line above this rules
    // out a shorter cycle that merely fits into 2^32 a whole number of times.
    EXPECT_NE(SeedAfterSwaps(42, uint64_t{1} << 29), 42u);
}

TEST_F(ScatterCliTest, NoSwapsLeavesEveryPixel) {
    const std::string out = Path("out.bmp");
    // Zero is a valid count, unlike a missing --swaps, which is a usage error.
    ASSERT_EQ(Run({input_, out, "--swaps", "0"}).ExitCode, 0);
    EXPECT_EQ(Pixels(ReadPicture(out)), Pixels(ReadPicture(input_)));
}

TEST_F(ScatterCliTest, UsageErrorsExitWithTwoAndWriteNothing) {
    const std::string out = Path("out.bmp");
    // Several values sit just past a limit: 18446744073709551616 is 2^64, 4294967296 is 2^32, and
    // 65 threads is one above the 64 accepted elsewhere. Numbers must be plain decimal digits,
    // with no sign, prefix or trailing letter, and repeating an option is refused even with the
    // same value.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {input_, out},
        {input_, "--swaps", "10"},
        {input_, out, "extra", "--swaps", "10"},
        {input_, out, "--swaps"},
        {input_, out, "--swaps", "ten"},
        {input_, out, "--swaps", "-1"},
        {input_, out, "--swaps", "+5"},
        {input_, out, "--swaps", "10x"},
        {input_, out, "--swaps", "18446744073709551616"},
        {input_, out, "--swaps", "10", "--swaps", "10"},
        {input_, out, "--swaps", "10", "--seed", "4294967296"},
        {input_, out, "--swaps", "10", "--seed", ""},
        {input_, out, "--swaps", "10", "--seed", "-1"},
        {input_, out, "--swaps", "0x10"},
        {input_, out, "--swaps", "10", "--speed", "3"},
        {input_, out, "--swaps", "10", "--threads", "0"},
        {input_, out, "--swaps", "10", "--threads", "65"},
        {input_, out, "--swaps", "10", "--threads", "-1"},
        {input_, out, "--swaps", "10", "--threads"},
        {input_, out, "--swaps", "10", "--threads", "2", "--threads", "2"},
        {input_, out, "--swaps", "10", "--quality", "0"},
        {input_, out, "--swaps", "10", "--quality", "101"},
    };
    for (const auto& args : cases) {
        std::string line;
        for (const auto& arg : args) line += arg + " ";
        SCOPED_TRACE(line);
        const CliResult result = Run(args);
        EXPECT_EQ(result.ExitCode, 2);
        EXPECT_NE(result.Err.find("usage:"), std::string::npos) << result.Err;
        // The cases share one output name, so a case that did write it would make the ones after
        // it fail here as well; the first failure is the one to look at.
        EXPECT_FALSE(fs::exists(out));
    }
    // unscatter has no seed to choose: without the scatter's, it cannot start.
    const CliResult noSeed = RunCli("unscatter '" + input_ + "' '" + out + "' --swaps 10", scratch_.Path());
    EXPECT_EQ(noSeed.ExitCode, 2);
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test; the text after that first line is left open.
    EXPECT_EQ(noSeed.Err.rfind("kelvorin-cli: unscatter needs --seed S: the seed the scatter started from\n", 0), 0u)
        << noSeed.Err;
    EXPECT_FALSE(fs::exists(out));
}

TEST_F(ScatterCliTest, PicturesBelowThreePixelsEitherWayFailWithAMessage) {
    // Each side needs at least three pixels by itself: 2 x 9 and 9 x 2 have 18 pixels and are
    // still refused.
    for (const auto& [width, height] : {std::pair{2, 2}, std::pair{2, 9}, std::pair{9, 2}}) {
        SCOPED_TRACE(testing::Message() << width << " x " << height);
        const std::string small = Path("small.bmp"), out = Path("out.bmp");
        WritePicture(small, width, height);
        const CliResult result = Run({small, out, "--swaps", "10", "--seed", "1"});
        // Exit code 1, not 2: the command line is correct, it is the picture that cannot be
        // scattered.
        EXPECT_EQ(result.ExitCode, 1);
        EXPECT_EQ(result.Err, small + ": " + std::string(TooSmallToScatterMessage) + "\n");
        EXPECT_FALSE(fs::exists(out));
        // No seed is told for a run that never happens.
        const CliResult unseeded = Run({small, out, "--swaps", "10"});
        EXPECT_EQ(unseeded.ExitCode, 1);
        EXPECT_EQ(unseeded.Out, "");
    }
}

TEST_F(ScatterCliTest, AMissingInputFailsWithAMessage) {
    const CliResult result = Run({Path("missing.bmp"), Path("out.bmp"), "--swaps", "10"});
    EXPECT_EQ(result.ExitCode, 1);
    EXPECT_NE(result.Err.find("missing.bmp"), std::string::npos) << result.Err;
}

// A lossless WebP keeps what a scatter made, so unscatter gives the input back; a
// lossy output is written, but said to be lossy.
TEST_F(ScatterCliTest, ALosslessWebPUnscattersExactlyAndLossyTypesAreWarnedOf) {
    const std::string scattered = Path("scattered.webp"), back = Path("back.bmp");
    const CliResult scatter = Run({input_, scattered, "--swaps", "5000", "--seed", "11", "--lossless"});
    ASSERT_EQ(scatter.ExitCode, 0) << scatter.Err;
    // The seed was given and the type is lossless, so there is neither a seed nor a warning to
    // print.
    EXPECT_EQ(scatter.Err, "");
    const CliResult unscatter = RunCli("unscatter '" + scattered + "' '" + back + "' --swaps 5000 --seed 11",
                                       scratch_.Path());
    ASSERT_EQ(unscatter.ExitCode, 0) << unscatter.Err;
    EXPECT_EQ(unscatter.Err, "");
    EXPECT_EQ(Pixels(ReadPicture(back)), Pixels(ReadPicture(input_)));

    // Without --lossless the WebP, AVIF and JPEG XL outputs are lossy like the JPEG. The warning
    // must open standard error, but the run still succeeds. The first, second and fourth files are
    // read again below, so this loop has to run before them.
    for (const char* lossy : {"lossy.webp", "lossy.jpg", "lossy.avif", "lossy.jxl"}) {
        SCOPED_TRACE(lossy);
        const CliResult warned = Run({input_, Path(lossy), "--swaps", "50", "--seed", "1"});
        EXPECT_EQ(warned.ExitCode, 0);
        EXPECT_TRUE(std::filesystem::exists(Path(lossy)));
        EXPECT_EQ(warned.Err.find(Path(lossy) + ": warning: its type is lossy"), 0u) << warned.Err;
    }
    // Unscatter judges its input by content: a lossy WebP (VP8, alpha or not), an AVIF
    // of a YUV matrix and an XYB JPEG XL (bare or in cjxl's container) are warned of like
    // JPEG; lossless ones are not.
    TTargaGraphic translucent;
    translucent.SetPixelFormat(TPixelFormat::pf32bit);
    translucent.SetSize(9, 5);
    // Four bytes a pixel make 36 a row, and the sums wrap at 256. The fourth byte varies as well
    // (21 in the first pixel, 49 in the second), so the picture has real transparency for the
    // encoder to keep.
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 9 * 4; ++x) translucent.ScanLine(y)[x] = static_cast<uint8_t>(x * 7 + y * 50);
    translucent.SaveToFile(Path("translucent.tga"));
    ASSERT_EQ(Run({Path("translucent.tga"), Path("lossy-alpha.webp"), "--swaps", "50", "--seed", "1"}).ExitCode, 0);
    // Makes sure that the WebP really has a separate alpha chunk; otherwise the check further down
    // would only repeat the plain lossy case.
    ASSERT_NE(ReadWholeFile(Path("lossy-alpha.webp")).find("ALPH"), std::string::npos);
    // JPEG bytes under a .png name: a judgement by extension would miss the warning expected for
    // this file below.
    std::filesystem::copy_file(Path("lossy.jpg"), Path("jpeg-named.png"));
    ASSERT_EQ(RunCli("convert '" + input_ + "' '" + Path("in.png") + "'", scratch_.Path()).ExitCode, 0);
    // Distance 0 is cjxl's lossless setting, while quality 80 is lossy; --container=1 wraps both
    // in boxes. The cjxl program has to be installed, or the assertion stops the test here.
    for (const auto& [options, name] : {std::pair{"-q 80", "boxed-lossy.jxl"}, {"-d 0", "boxed-kept.jxl"}})
        ASSERT_EQ(std::system(("cjxl --quiet --container=1 " + std::string(options) + " '" + Path("in.png") + "' '" +
                               Path(name) + "' >/dev/null 2>&1")
                                  .c_str()),
                  0);
    // The bare codestream in a container of two partial boxes, cut within its header.
    const std::string codestream = ReadWholeFile(Path("lossy.jxl"));
    const auto box = [](const std::string& type, const std::string& content) {
        // The size is big-endian and counts its own four bytes and the four of the type: 12 bytes
        // of content give 20, written 0 0 0 20. The type must therefore be exactly four
        // characters.
        const uint32_t size = static_cast<uint32_t>(content.size() + 8);
        return std::string{char(size >> 24), char(size >> 16), char(size >> 8), char(size)} + type + content;
    };
    // The lengths are given because the literals hold zero bytes, at which a plain string would
    // end. Each jxlp box starts with a four-byte number, 0 and then 1 with the top bit set to mark
    // the last part. The stream is a temporary, so the file is closed before the tool reads it.
    std::ofstream(Path("split-lossy.jxl"), std::ios::binary)
        << std::string("\0\0\0\x0cJXL \r\n\x87\n", 12) + box("ftyp", std::string("jxl \0\0\0\0jxl ", 12)) +
               box("jxlp", std::string(4, '\0') + codestream.substr(0, 5)) +
               box("jxlp", std::string("\x80\0\0\x01", 4) + codestream.substr(5));
    for (const std::string warned : {"lossy.webp", "lossy-alpha.webp", "lossy.jpg", "jpeg-named.png", "lossy.avif",
                                     "lossy.jxl", "boxed-lossy.jxl", "split-lossy.jxl"}) {
        SCOPED_TRACE(warned);
        const CliResult result = RunCli("unscatter '" + Path(warned) + "' '" + back + "' --swaps 50 --seed 1",
                                        scratch_.Path());
        EXPECT_EQ(result.ExitCode, 0);
        // Only the warning is checked: the pixels these files hold are no longer those a scatter
        // made, so there is no original to compare with.
        EXPECT_EQ(result.Err.find(Path(warned) + ": warning: a lossy file"), 0u) << result.Err;
    }
    for (const std::string kept : {"kept.webp", "kept.avif", "kept.jxl", "kept.png", "boxed-kept.jxl"}) {
        SCOPED_TRACE(kept);
        // boxed-kept.jxl already exists, made by cjxl above; the others are written here by the
        // tool itself.
        if (!kept.starts_with("boxed")) {
            ASSERT_EQ(Run({input_, Path(kept), "--swaps", "50", "--seed", "1", "--lossless"}).ExitCode, 0);
        }
        const CliResult result =
            RunCli("unscatter '" + Path(kept) + "' '" + back + "' --swaps 50 --seed 1", scratch_.Path());
        EXPECT_EQ(result.ExitCode, 0);
        EXPECT_EQ(result.Err, "");
    }

    // JPEG has no lossless form, so the request contradicts the output's type and counts as a
    // usage error, with nothing written.
    const CliResult refused = Run({input_, Path("never.jpg"), "--swaps", "50", "--lossless"});
    EXPECT_EQ(refused.ExitCode, ExitUsage);
    EXPECT_NE(refused.Err.find("--lossless: .jpg files are always lossy"), std::string::npos) << refused.Err;
    EXPECT_FALSE(std::filesystem::exists(Path("never.jpg")));
}

// A folder of scatters and its keys: seeds.tsv lists each, and unscatter --seeds gives every picture back.
TEST_F(ScatterCliTest, ABatchOfScattersWritesItsSeedsAndUnscattersFromThem) {
    const std::string other = Path("other.bmp"), keys = Path("keys"), back = Path("back");
    WritePicture(other, 14, 6);
    std::filesystem::create_directories(keys);
    std::filesystem::create_directories(back);
    // The third input does not exist. The batch must finish the other two, name the failed one on
    // standard error and still exit with 1.
    const CliResult scatter =
        RunCli("scatter --to webp --lossless --out-dir '" + keys + "' --swaps 3000 -j 2 '" + input_ + "' '" + other +
                   "' '" + Path("missing.bmp") + "'",
               scratch_.Path());
    EXPECT_EQ(scatter.ExitCode, 1);  // the missing one fails alone
    EXPECT_EQ(scatter.Err.find(Path("missing.bmp") + ": "), 0u) << scatter.Err;
    std::istringstream seeds(ReadWholeFile(keys + "/seeds.tsv"));
    std::vector<std::vector<std::string>> lines;
    for (std::string line; std::getline(seeds, line);) {
        std::vector<std::string> fields;
        std::istringstream tabs(line);
        for (std::string field; std::getline(tabs, field, '\t');) fields.push_back(field);
        lines.push_back(fields);
    }
    // The failed picture gets no line. The two that remain stand in the order of the command line,
    // although -j 2 lets them run at the same time. The assertion also guards the indexing below.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0][0], input_);
    EXPECT_EQ(lines[0][1], keys + "/in.webp");
    EXPECT_EQ(lines[1][0], other);
    EXPECT_EQ(lines[0][2], "3000");
    EXPECT_NE(lines[0][3], lines[1][3]);  // each its own seed
    ASSERT_EQ(RunCli("convert '" + keys + "/in.webp' '" + Path("scattered.bmp") + "'", scratch_.Path()).ExitCode, 0);
    // The stored picture must really be scattered, or the way back would prove nothing.
    EXPECT_NE(Pixels(ReadPicture(Path("scattered.bmp"))), Pixels(ReadPicture(input_)));

    // Neither --swaps nor --seed is passed: the files, the count and each picture's seed all come
    // from the list.
    const CliResult unscatter =
        RunCli("unscatter --seeds '" + keys + "/seeds.tsv' --to bmp --out-dir '" + back + "'", scratch_.Path());
    ASSERT_EQ(unscatter.ExitCode, 0) << unscatter.Err;
    EXPECT_EQ(Pixels(ReadPicture(back + "/in.bmp")), Pixels(ReadPicture(input_)));
    EXPECT_EQ(Pixels(ReadPicture(back + "/other.bmp")), Pixels(ReadPicture(other)));

    // Four fields are present, but "many" is no number; it gets the same message as a line of the
    // wrong shape.
    std::ofstream(Path("bad.tsv")) << "a\tb\tmany\t1\n";
    const CliResult bad = RunCli("unscatter --seeds '" + Path("bad.tsv") + "' --to bmp --out-dir '" + back + "'",
                                 scratch_.Path());
    EXPECT_EQ(bad.ExitCode, 1);
    EXPECT_EQ(bad.Err, Path("bad.tsv") + ": line 1 is not INPUT, OUTPUT, SWAPS and SEED separated by tabs\n");
}

// A file name may hold a tab, a newline or a backslash: seeds.tsv escapes them,
// one line a picture, and unscatter --seeds reads the names back.
TEST_F(ScatterCliTest, SeedsOfNamesWithTabsNewlinesAndBackslashesReadBack) {
    const std::string folder = Path("odd"), keys = Path("keys"), back = Path("back");
    for (const std::string& dir : {folder, keys, back}) std::filesystem::create_directories(dir);
    // The first two names hold a real tab and a real newline, the third a backslash followed by
    // the letter t. If the backslash were not escaped as well, reading the list back would turn
    // that pair into a tab.
    const std::vector<std::string> names = {"a\tb.bmp", "c\nd.bmp", "e\\t.bmp"};
    // The widths are 9, 10 and 11, so a picture restored under another's name would not compare
    // equal.
    for (size_t i = 0; i < names.size(); ++i) WritePicture(folder + "/" + names[i], 9 + static_cast<int>(i), 5);
    const CliResult scatter = RunCli("scatter --to png --out-dir '" + keys + "' --swaps 500 --recursive '" + folder + "'",
                                     scratch_.Path());
    ASSERT_EQ(scatter.ExitCode, 0) << scatter.Err;
    const std::string seeds = ReadWholeFile(keys + "/seeds.tsv");
    // Three newlines for three pictures: the one inside a name must not appear as such.
    EXPECT_EQ(std::ranges::count(seeds, '\n'), 3) << seeds;
    // In the list the tab is spelled as a backslash and a t, and the real tab after .bmp ends the
    // column. Outputs end in .png, so these matches can only be in the input column.
    EXPECT_NE(seeds.find("/a\\tb.bmp\t"), std::string::npos) << seeds;
    EXPECT_NE(seeds.find("/c\\nd.bmp\t"), std::string::npos) << seeds;
    EXPECT_NE(seeds.find("/e\\\\t.bmp\t"), std::string::npos) << seeds;

    const CliResult unscatter =
        RunCli("unscatter --seeds '" + keys + "/seeds.tsv' --to bmp --out-dir '" + back + "'", scratch_.Path());
    ASSERT_EQ(unscatter.ExitCode, 0) << unscatter.Err;
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        EXPECT_EQ(Pixels(ReadPicture(back + "/" + name)), Pixels(ReadPicture(folder + "/" + name)));
    }

    // The line has four fields and valid numbers, so the escape alone must cause the refusal.
    std::ofstream(Path("unknown.tsv")) << "a\\qb\tb\t1\t1\n";  // \q is no escape
    const CliResult bad = RunCli("unscatter --seeds '" + Path("unknown.tsv") + "' --to bmp --out-dir '" + back + "'",
                                 scratch_.Path());
    EXPECT_EQ(bad.ExitCode, 1);
    EXPECT_EQ(bad.Err, Path("unknown.tsv") + ": line 1 is not INPUT, OUTPUT, SWAPS and SEED separated by tabs\n");
}
