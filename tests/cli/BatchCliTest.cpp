// kelvorin-cli convert --to EXT --out-dir DIR [-j N] IN...
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Graphics.h"
#include "RunCli.h"
#include "ScratchFolder.h"
#include "graphics/CorpusReference.h"

namespace {

namespace fs = std::filesystem;

class BatchCli : public testing::Test {
protected:
    std::string Path(const std::string& name) const { return scratch_ / name; }

    // A 24-bit picture whose pixels depend on `seed`, so that outputs can be told apart.
    TBitmap WritePicture(const std::string& name, int seed) {
        TBitmap b;
        b.SetPixelFormat(TPixelFormat::pf24bit);
        b.SetSize(6 + seed, 4);
        for (int y = 0; y < b.Height(); ++y)
            for (int x = 0; x < b.Width(); ++x)
                b.SetPixel(x, y, RGB(static_cast<uint8_t>(x * 30 + seed), static_cast<uint8_t>(y * 50), 7));
        b.SaveToFile(Path(name));
        return b;
    }

    CliResult Batch(const std::string& options, const std::vector<std::string>& inputs,
                    const std::string& prefix = "") {
        std::string line = "convert " + options;
        for (const std::string& in : inputs) line += " '" + Path(in) + "'";
        return RunCli(line, scratch_.Path(), prefix);
    }

    static std::vector<std::string> Lines(const std::string& text) {
        std::vector<std::string> lines;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    ScratchFolder scratch_;
};

TEST_F(BatchCli, ABadFileInTheMiddleFailsAloneAndTheOthersAreConverted) {
    const TBitmap first = WritePicture("first.bmp", 1);
    std::ofstream(Path("broken.bmp")) << "not a picture";
    const TBitmap last = WritePicture("last.bmp", 2);
    fs::create_directories(Path("out"));
    for (const std::string jobs : {"1", "3"}) {
        SCOPED_TRACE("-j " + jobs);
        const CliResult result =
            Batch("--to bmp --out-dir '" + Path("out") + "' -j " + jobs, {"first.bmp", "broken.bmp", "last.bmp"});
        EXPECT_EQ(result.ExitCode, 1);
        ASSERT_EQ(Lines(result.Err).size(), 1u) << result.Err;
        EXPECT_EQ(result.Err.rfind(Path("broken.bmp") + ": ", 0), 0u) << result.Err;
        EXPECT_FALSE(fs::exists(Path("out/broken.bmp")));
        TBitmap a, b;
        a.LoadFromFile(Path("out/first.bmp"));
        b.LoadFromFile(Path("out/last.bmp"));
        EXPECT_EQ(BitmapToRGB(a), BitmapToRGB(first));
        EXPECT_EQ(BitmapToRGB(b), BitmapToRGB(last));
        fs::remove_all(Path("out"));
        fs::create_directories(Path("out"));
    }
}

TEST_F(BatchCli, ProgressCountsFilesAndKeepsErrorsOnTheirOwnLines) {
    WritePicture("a.bmp", 1);
    std::ofstream(Path("broken.bmp")) << "not a picture";
    WritePicture("c.bmp", 2);
    fs::create_directories(Path("out"));
    const CliResult result =
        Batch("--progress --to png -j 1 --out-dir '" + Path("out") + "'", {"a.bmp", "broken.bmp", "c.bmp"});
    EXPECT_EQ(result.ExitCode, 1);
    const std::vector<std::string> lines = Lines(result.Err);
    const auto error = std::ranges::find_if(
        lines, [&](const std::string& line) { return line.starts_with(Path("broken.bmp") + ": "); });
    EXPECT_NE(error, lines.end()) << result.Err;
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find("files 3/3"), std::string::npos) << result.Err;
    EXPECT_TRUE(fs::exists(Path("out/c.png")));
}

TEST_F(BatchCli, ManyAtOnceWriteTheSameFilesAsOneAtATime) {
    std::vector<std::string> inputs;
    for (int i = 0; i < 12; ++i) {
        inputs.push_back("p" + std::to_string(i) + ".bmp");
        WritePicture(inputs.back(), i);
    }
    for (const std::string dir : {"serial", "parallel"}) fs::create_directories(Path(dir));
    ASSERT_EQ(Batch("--to .PNG --out-dir '" + Path("serial") + "' -j 1", inputs).ExitCode, 0);
    const CliResult parallel = Batch("--to png --out-dir '" + Path("parallel") + "' -j 4", inputs);
    ASSERT_EQ(parallel.ExitCode, 0) << parallel.Err;
    EXPECT_EQ(parallel.Err, "");
    for (int i = 0; i < 12; ++i) {
        const std::string name = "p" + std::to_string(i) + ".png";
        ASSERT_TRUE(fs::exists(Path("serial/" + name))) << name;
        EXPECT_TRUE(ReadWholeFile(Path("serial/" + name)) == ReadWholeFile(Path("parallel/" + name))) << name;
    }
}

TEST_F(BatchCli, AnOutputFolderThatCannotBeWrittenDestroysNothing) {
    // Root may write anywhere, so as root the tool runs as an ordinary user here.
    const std::string asUser = geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups" : "";
    fs::permissions(scratch_.Path(), fs::perms::all);
    WritePicture("a.bmp", 1);
    WritePicture("b.bmp", 2);
    fs::create_directories(Path("locked"));
    std::ofstream(Path("locked/a.tga")) << "old";
    fs::permissions(Path("locked/a.tga"), fs::perms::all);
    fs::permissions(Path("locked"), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    const CliResult result = Batch("--to tga --out-dir '" + Path("locked") + "' -j 2", {"a.bmp", "b.bmp"}, asUser);
    EXPECT_EQ(result.ExitCode, 1);
    const std::vector<std::string> lines = Lines(result.Err);
    ASSERT_EQ(lines.size(), 2u) << result.Err;
    for (const std::string& line : lines) {
        const bool aboutA = line.starts_with(Path("locked/a.tga") + ": Cannot create file");
        const bool aboutB = line.starts_with(Path("locked/b.tga") + ": Cannot create file");
        EXPECT_TRUE(aboutA || aboutB) << line;
    }
    EXPECT_EQ(ReadWholeFile(Path("locked/a.tga")), "old");
    EXPECT_EQ(std::distance(fs::directory_iterator(Path("locked")), fs::directory_iterator()), 1);
}

TEST_F(BatchCli, TwoInputsWithTheSameNameDoNotOverwriteEachOther) {
    const TBitmap first = WritePicture("same.bmp", 1);
    fs::create_directories(Path("sub"));
    WritePicture("sub/same.bmp", 2);
    fs::create_directories(Path("out"));
    const CliResult result = Batch("--to bmp --out-dir '" + Path("out") + "'", {"same.bmp", "sub/same.bmp"});
    EXPECT_EQ(result.ExitCode, 1);
    EXPECT_EQ(result.Err.rfind(Path("sub/same.bmp") + ": ", 0), 0u) << result.Err;
    TBitmap written;
    written.LoadFromFile(Path("out/same.bmp"));
    EXPECT_EQ(BitmapToRGB(written), BitmapToRGB(first));
}

TEST_F(BatchCli, TwoOutputNamesOfOneFileAreOneOutput) {
    const TBitmap first = WritePicture("p.bmp", 1);
    WritePicture("q.bmp", 2);
    fs::create_directories(Path("out"));
    const auto convert = [&] { return Batch("-j 1 --to bmp --out-dir '" + Path("out") + "'", {"p.bmp", "q.bmp"}); };
    const std::string refused = Path("q.bmp") + ": its output " + Path("out/q.bmp") + " is the same file as " +
                                Path("out/p.bmp") + ", which is already written from " + Path("p.bmp") + "\n";

    // A link to a file not there yet: p's picture lands in q.bmp, q is refused.
    fs::create_symlink("q.bmp", Path("out/p.bmp"));
    CliResult result = convert();
    EXPECT_EQ(result.ExitCode, 1);
    EXPECT_EQ(result.Err, refused);
    TBitmap written;
    written.LoadFromFile(Path("out/q.bmp"));
    EXPECT_EQ(BitmapToRGB(written), BitmapToRGB(first));

    // Two names of one existing file.
    fs::remove(Path("out/p.bmp"));
    fs::create_hard_link(Path("out/q.bmp"), Path("out/p.bmp"));
    result = convert();
    EXPECT_EQ(result.ExitCode, 1);
    EXPECT_EQ(result.Err, refused);
}

TEST_F(BatchCli, APipeOrAFolderAmongTheInputsFailsAloneWithoutWaiting) {
    const TBitmap good = WritePicture("good.bmp", 1);
    ASSERT_EQ(mkfifo(Path("pipe.bmp").c_str(), 0644), 0);
    fs::create_directories(Path("folder.bmp"));
    fs::create_directories(Path("out"));
    const CliResult result =
        Batch("-j 2 --to bmp --out-dir '" + Path("out") + "'", {"pipe.bmp", "folder.bmp", "good.bmp"}, "timeout 30");
    EXPECT_EQ(result.ExitCode, 1);
    std::vector<std::string> lines = Lines(result.Err);
    std::ranges::sort(lines);
    EXPECT_EQ(lines,
              (std::vector<std::string>{
                  Path("folder.bmp") + ": Cannot open file \"" + Path("folder.bmp") + "\". It is a folder",
                  Path("pipe.bmp") + ": Cannot open file \"" + Path("pipe.bmp") + "\". It is not a regular file"}));
    TBitmap written;
    written.LoadFromFile(Path("out/good.bmp"));
    EXPECT_EQ(BitmapToRGB(written), BitmapToRGB(good));
}

TEST_F(BatchCli, UsageErrorsExitWithTwoAndWriteNothing) {
    WritePicture("a.bmp", 1);
    fs::create_directories(Path("out"));
    const std::string dir = " --out-dir '" + Path("out") + "'";
    for (const std::string& options : std::vector<std::string>{
             "--to png", dir, "--to gif" + dir, "--to png -j 0" + dir, "--to png -j x" + dir, "--to png -j -1" + dir,
             "--to png -j +2" + dir, "--to png --frobnicate" + dir, "--to png" + dir + " -j"}) {
        const CliResult result = Batch(options, {"a.bmp"});
        EXPECT_EQ(result.ExitCode, 2) << options;
        EXPECT_NE(result.Err.find("usage:"), std::string::npos) << options;
    }
    EXPECT_EQ(Batch("--to png" + dir, {}).ExitCode, 2);
    EXPECT_TRUE(fs::is_empty(Path("out")));
}

}  // namespace
