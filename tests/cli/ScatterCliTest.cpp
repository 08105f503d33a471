// kelvorin-cli scatter, run as a separate process on pictures written to a temporary folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "Classes.h"
#include "RunCli.h"
#include "Scatter.h"
#include "ScratchFolder.h"

namespace {

namespace fs = std::filesystem;

class ScatterCliTest : public testing::Test {
protected:
    void SetUp() override {
        // The input is written anew for each test into that test's own folder, so no test sees
        // another's files.
        input_ = Path("in.bmp");
        WritePicture(input_, 11, 9);
    }

    std::string Path(const std::string& name) const { return scratch_ / name; }

    // A 24-bit picture in which every pixel has its own colour.
    static void WritePicture(const std::string& path, int width, int height) {
        TBitmap bitmap;
        bitmap.SetPixelFormat(TPixelFormat::pf24bit);
        bitmap.SetSize(width, height);
        // Red repeats only after 64 columns, as 64 * 20 is a multiple of 256, and green only after
        // 256 rows. Pictures wider than 64 would hold equal colours, and a swap of two equal
        // pixels would go unnoticed.
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                bitmap.SetPixel(x, y, RGB(static_cast<uint8_t>(x * 20), static_cast<uint8_t>(y * 25), 99));
        bitmap.SaveToFile(path);
    }

    static TBitmap ReadPicture(const std::string& path) {
        TBitmap bitmap;
        bitmap.LoadFromFile(path);
        return bitmap;
    }

    // Each argument is put in single quotes, so an empty one still reaches the program as an
    // argument of its own. An argument must not contain a single quote itself.
    CliResult Run(const std::vector<std::string>& args) const {
        std::string line = "scatter";
        for (const std::string& arg : args) line += " '" + arg + "'";
        return RunCli(line, scratch_.Path());
    }

    ScratchFolder scratch_;
    std::string input_;
};

// Lists colours row by row and leaves out the size, so pictures of different formats can be
// compared by what they show.
std::vector<TColor> Pixels(const TBitmap& bitmap) {
    std::vector<TColor> pixels;
    for (int y = 0; y < bitmap.Height(); ++y)
        for (int x = 0; x < bitmap.Width(); ++x) pixels.push_back(bitmap.GetPixel(x, y));
    return pixels;
}

}  // namespace

// The first two runs give the same options in a different order around the file names, which must
// not matter. The third changes nothing but the seed.
TEST_F(ScatterCliTest, SameSeedGivesTheSameFileAndOtherSeedsDiffer) {
    const std::string a = Path("a.bmp"), b = Path("b.bmp"), c = Path("c.bmp");
    ASSERT_EQ(Run({input_, a, "--swaps", "500", "--seed", "42"}).ExitCode, 0);
    ASSERT_EQ(Run({"--seed", "42", input_, "--swaps", "500", b}).ExitCode, 0);
    ASSERT_EQ(Run({input_, c, "--swaps", "500", "--seed", "43"}).ExitCode, 0);
    EXPECT_EQ(ReadFileBytes(a), ReadFileBytes(b));
    EXPECT_NE(ReadFileBytes(a), ReadFileBytes(c));
    // Without this, a tool that copied its input would pass the equality check above.
    EXPECT_NE(Pixels(ReadPicture(a)), Pixels(ReadPicture(input_)));
}

TEST_F(ScatterCliTest, WritesWhatTheEngineMakesOfThePicture) {
    const std::string out = Path("out.bmp");
    // The seed is the largest that fits in 32 bits; one more is a usage error, as tested below.
    ASSERT_EQ(Run({input_, out, "--swaps", "1234", "--seed", "4294967295"}).ExitCode, 0);

    // The expected picture is made in this process from the same input and seed. It serves as both
    // source and target of the grid, which gives WriteBack the matching size it demands.
    TBitmap expected = ReadPicture(input_);
    TPixelGrid grid;
    grid.Capture(expected);
    TScatterRandom random(4294967295u);
    ScatterSwaps(grid, random, 1234);
    grid.WriteBack(expected);

    const TBitmap written = ReadPicture(out);
    EXPECT_EQ(written.PixelFormat(), TPixelFormat::pf24bit);
    EXPECT_EQ(Pixels(written), Pixels(expected));
}

TEST_F(ScatterCliTest, EveryThreadCountWritesTheSameFile) {
    // Wide enough for four stripes of tiles, so that swaps cross between threads.
    const std::string wide = Path("wide.bmp");
    WritePicture(wide, 37, 12);
    const std::string one = Path("one.bmp");
    // The one-thread file is the reference for all the others. The next line makes sure that it
    // was scattered at all, as equal but untouched files would prove nothing.
    ASSERT_EQ(Run({wide, one, "--swaps", "30000", "--seed", "8", "--threads", "1"}).ExitCode, 0);
    EXPECT_NE(Pixels(ReadPicture(one)), Pixels(ReadPicture(wide)));
    // 64 is the highest count the tool accepts, and more than the picture's 37 columns, so there
    // cannot be a column for each thread.
    for (const char* threads : {"2", "3", "4", "64"}) {
        SCOPED_TRACE(threads);
        const std::string out = Path(std::string("threads") + threads + ".bmp");
        ASSERT_EQ(Run({wide, out, "--threads", threads, "--swaps", "30000", "--seed", "8"}).ExitCode, 0);
        EXPECT_EQ(ReadFileBytes(out), ReadFileBytes(one));
    }
    // With no thread count given the tool picks one itself, and that choice must not show in the
    // file either.
    const std::string chosen = Path("chosen.bmp");
    ASSERT_EQ(Run({wide, chosen, "--swaps", "30000", "--seed", "8"}).ExitCode, 0);
    EXPECT_EQ(ReadFileBytes(chosen), ReadFileBytes(one));
}

// Runs of more swaps than one progress step, with and without the progress line.
TEST_F(ScatterCliTest, ProgressShowsOnlyWhenAskedOrOnATerminalAndChangesNoPixel) {
    // The extra swap after three million leaves a remainder for round step sizes such as 1000, so
    // the last, short step has to be run and counted too.
    constexpr uint64_t Swaps = 3'000'001;
    TBitmap expected = ReadPicture(input_);
    TPixelGrid grid;
    grid.Capture(expected);
    TScatterRandom random(7);
    ScatterSwaps(grid, random, Swaps);
    grid.WriteBack(expected);
    const std::string swaps = std::to_string(Swaps);
    const std::string finalCount = "swaps " + swaps + "/" + swaps;

    // Standard error is a file here: scripts see nothing but errors.
    const CliResult quiet = Run({input_, Path("quiet.bmp"), "--swaps", swaps, "--seed", "7"});
    ASSERT_EQ(quiet.ExitCode, 0);
    EXPECT_EQ(quiet.Err, "");
    EXPECT_EQ(Pixels(ReadPicture(Path("quiet.bmp"))), Pixels(expected));

    const CliResult asked = Run({input_, Path("asked.bmp"), "--swaps", swaps, "--seed", "7", "--progress"});
    ASSERT_EQ(asked.ExitCode, 0);
    // Searched for rather than compared whole, because earlier counts may stand before the final
    // one.
    EXPECT_NE(asked.Err.find(finalCount), std::string::npos) << asked.Err;
    EXPECT_TRUE(asked.Err.ends_with("\n"));
    EXPECT_EQ(Pixels(ReadPicture(Path("asked.bmp"))), Pixels(expected));

    // On a terminal (a pseudo-terminal made by script(1)) it shows by itself.
    const std::string command = "script -qec \"'" + std::string(KELVORIN_CLI) + "' scatter '" + input_ + "' '" +
                                Path("tty.bmp") + "' --swaps " + swaps + "\" /dev/null </dev/null";
    // script gives the tool a terminal for its standard error and copies what appears there to its
    // own standard output, the only stream popen reads. Its -e option passes on the tool's exit
    // code, and /dev/null takes the recording.
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string shown;
    // Reads to the end before closing the pipe, so the writer is not cut off midway. The character
    // is held in an int to tell end of file from a byte of 255.
    for (int c; (c = std::fgetc(pipe)) != EOF;) shown += static_cast<char>(c);
    EXPECT_EQ(pclose(pipe), 0) << shown;
    EXPECT_NE(shown.find(finalCount), std::string::npos) << shown;
}

TEST_F(ScatterCliTest, NoSwapsLeavesEveryPixel) {
    const std::string out = Path("out.bmp");
    // No seed is given, and none is needed: without swaps the result cannot depend on it.
    ASSERT_EQ(Run({input_, out, "--swaps", "0"}).ExitCode, 0);
    EXPECT_EQ(Pixels(ReadPicture(out)), Pixels(ReadPicture(input_)));
}

TEST_F(ScatterCliTest, UsageErrorsExitWithTwoAndWriteNothing) {
    const std::string out = Path("out.bmp");
    // The numbers sit just outside their ranges: 18446744073709551616 is 2^64, 4294967296 is 2^32,
    // and threads run from 1 to 64. Signs, hexadecimal and trailing letters are refused, and so is
    // an option given twice, even with the same value.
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
    };
    for (const auto& args : cases) {
        std::string line;
        for (const auto& arg : args) line += arg + " ";
        SCOPED_TRACE(line);
        const CliResult result = Run(args);
        EXPECT_EQ(result.ExitCode, 2);
        EXPECT_NE(result.Err.find("usage:"), std::string::npos) << result.Err;
        // The output name is shared by the cases, so this holds only as long as none of them has
        // created the file.
        EXPECT_FALSE(fs::exists(out));
    }
}

TEST_F(ScatterCliTest, PicturesBelowThreePixelsEitherWayFailWithAMessage) {
    // Both sides too small, then each side alone, so that a check of only one direction would be
    // caught.
    for (const auto& [width, height] : {std::pair{2, 2}, std::pair{2, 9}, std::pair{9, 2}}) {
        SCOPED_TRACE(testing::Message() << width << " x " << height);
        const std::string small = Path("small.bmp"), out = Path("out.bmp");
        WritePicture(small, width, height);
        const CliResult result = Run({small, out, "--swaps", "10", "--seed", "1"});
        // Exit code 1 marks a well-formed command that could not be carried out, as opposed to 2
        // for a usage error. The message is the engine's own, after the input's path.
        EXPECT_EQ(result.ExitCode, 1);
        EXPECT_EQ(result.Err, small + ": " + std::string(TooSmallToScatterMessage) + "\n");
        EXPECT_FALSE(fs::exists(out));
    }
}

TEST_F(ScatterCliTest, AMissingInputFailsWithAMessage) {
    const CliResult result = Run({Path("missing.bmp"), Path("out.bmp"), "--swaps", "10"});
    EXPECT_EQ(result.ExitCode, 1);
    EXPECT_NE(result.Err.find("missing.bmp"), std::string::npos) << result.Err;
}
