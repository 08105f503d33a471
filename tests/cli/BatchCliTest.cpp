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
#include "TargaGraphic.h"
#include "graphics/CorpusReference.h"

namespace {

namespace fs = std::filesystem;

// Runs the convert command on many files at once and checks that each input succeeds or fails by
// itself. WritePicture makes inputs in a scratch folder and returns the pixels to expect, Batch
// builds and runs the command line, and Lines splits what the tool said. The tests then compare
// exit codes, error lines and the contents of the output folder, which they create beforehand, as
// the tool refuses a missing one. They cover threads, progress, name clashes, folder trees,
// permissions, skipping and usage errors.
class BatchCli : public testing::Test {
protected:
    std::string Path(const std::string& name) const { return scratch_ / name; }

    // A 24-bit picture whose pixels depend on `seed`, so that outputs can be told apart.
    TBitmap WritePicture(const std::string& name, int seed) {
        // Names may hold folders, such as tree/a/b/deep.BMP, which must exist before the picture
        // is saved.
        fs::create_directories(fs::path(Path(name)).parent_path());
        TBitmap b;
        b.SetPixelFormat(TPixelFormat::pf24bit);
        // The seed changes the width as well as the red values, so pictures of different seeds
        // differ in size too. With seed 11 the width is 17, and the last red value, 16 * 30 + 11 =
        // 491, wraps to 235 in its byte.
        b.SetSize(6 + seed, 4);
        for (int y = 0; y < b.Height(); ++y)
            for (int x = 0; x < b.Width(); ++x)
                b.SetPixel(x, y, RGB(static_cast<uint8_t>(x * 30 + seed), static_cast<uint8_t>(y * 50), 7));
        b.SaveToFile(Path(name));
        return b;
    }

    // Inputs are named relative to the scratch folder and are quoted here; paths inside options
    // must be quoted by the caller. The prefix lets a test run the tool under a limit, a timeout
    // or another user.
    CliResult Batch(const std::string& options, const std::vector<std::string>& inputs,
                    const std::string& prefix = "") {
        std::string line = "convert " + options;
        for (const std::string& in : inputs) line += " '" + Path(in) + "'";
        return RunCli(line, scratch_.Path(), prefix);
    }

    // A newline at the end adds no empty line: "a\nb\n" gives two lines and an empty text gives
    // none. Tests therefore check the size before they index from the end.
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
    // One job and three jobs must give the same result, so the bad file may stop neither the
    // serial run nor the other threads.
    for (const std::string jobs : {"1", "3"}) {
        SCOPED_TRACE("-j " + jobs);
        const CliResult result =
            Batch("--to bmp --out-dir '" + Path("out") + "' -j " + jobs, {"first.bmp", "broken.bmp", "last.bmp"});
        EXPECT_EQ(result.ExitCode, 1);
        // Exactly one line: the two good files say nothing, and the bad one is reported once.
        ASSERT_EQ(Lines(result.Err).size(), 1u) << result.Err;
        EXPECT_EQ(result.Err.rfind(Path("broken.bmp") + ": ", 0), 0u) << result.Err;
        EXPECT_FALSE(fs::exists(Path("out/broken.bmp")));
        TBitmap a, b;
        a.LoadFromFile(Path("out/first.bmp"));
        b.LoadFromFile(Path("out/last.bmp"));
        EXPECT_EQ(BitmapToRGB(a), BitmapToRGB(first));
        EXPECT_EQ(BitmapToRGB(b), BitmapToRGB(last));
        // The folder is emptied so that the second pass cannot succeed on files left by the first.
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
    // Progress and errors share standard error. A line that starts with the file's path shows that
    // the error was not appended to a progress count.
    const auto error = std::ranges::find_if(
        lines, [&](const std::string& line) { return line.starts_with(Path("broken.bmp") + ": "); });
    EXPECT_NE(error, lines.end()) << result.Err;
    // Guards the index below, as size() - 2 would wrap around with fewer than two lines.
    ASSERT_GE(lines.size(), 2u);
    // The count reaches 3 although one file failed: it counts files dealt with, not files
    // converted.
    EXPECT_NE(lines[lines.size() - 2].find("files 3/3"), std::string::npos) << result.Err;
    EXPECT_EQ(lines.back(), "2 converted, 1 failed");
    EXPECT_TRUE(fs::exists(Path("out/c.png")));

    // On a terminal (a pseudo-terminal made by script(1)) the count and the closing line show by themselves.
    const std::string command = "script -qec \"'" + std::string(KELVORIN_CLI) + "' convert --to png --out-dir '" +
                                Path("out") + "' '" + Path("a.bmp") + "' '" + Path("c.bmp") +
                                "'\" /dev/null </dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string shown;
    // c is an int because EOF must stay distinct from every byte. Reading to the end before pclose
    // also keeps the child from blocking on a full pipe.
    for (int c; (c = std::fgetc(pipe)) != EOF;) shown += static_cast<char>(c);
    EXPECT_EQ(pclose(pipe), 0) << shown;
    EXPECT_NE(shown.find("files 2/2"), std::string::npos) << shown;
    // The terminal turns each "\n" into "\r\n", hence the ending expected here.
    EXPECT_TRUE(shown.ends_with("2 converted, 0 failed\r\n")) << shown;
}

TEST_F(BatchCli, ManyAtOnceWriteTheSameFilesAsOneAtATime) {
    std::vector<std::string> inputs;
    // Twelve pictures for four jobs, with widths from 6 to 17, so that files mixed up between
    // threads would not compare equal.
    for (int i = 0; i < 12; ++i) {
        inputs.push_back("p" + std::to_string(i) + ".bmp");
        WritePicture(inputs.back(), i);
    }
    for (const std::string dir : {"serial", "parallel"}) fs::create_directories(Path(dir));
    // The type is given here with a dot and in capitals, and as plain "png" in the next run. Both
    // must lead to names ending in .png.
    ASSERT_EQ(Batch("--to .PNG --out-dir '" + Path("serial") + "' -j 1", inputs).ExitCode, 0);
    const CliResult parallel = Batch("--to png --out-dir '" + Path("parallel") + "' -j 4", inputs);
    ASSERT_EQ(parallel.ExitCode, 0) << parallel.Err;
    EXPECT_EQ(parallel.Err, "");
    for (int i = 0; i < 12; ++i) {
        const std::string name = "p" + std::to_string(i) + ".png";
        ASSERT_TRUE(fs::exists(Path("serial/" + name))) << name;
        // Compares the files byte for byte, so the encoder may not depend on the thread it runs
        // on.
        EXPECT_TRUE(ReadWholeFile(Path("serial/" + name)) == ReadWholeFile(Path("parallel/" + name))) << name;
    }
}

// Each thread's stack takes address space: under a limit, -j asks for more threads than can start.
TEST_F(BatchCli, MoreJobsThanThreadsCanStartRunOnTheOnesThatDid) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers need more address space than the limit leaves";
#endif
    std::vector<std::string> inputs;
    // The tool caps the jobs at the number of files, so it takes many files to ask for many
    // threads: -j 2000 becomes 300 here, as the message below says.
    for (int i = 0; i < 300; ++i) {
        inputs.push_back("p" + std::to_string(i) + ".bmp");
        WritePicture(inputs.back(), i % 5);
    }
    fs::create_directories(Path("out"));
    // ulimit -v counts in KiB, so this leaves about 976 MiB. With stacks of 8 MiB, for example,
    // that has room for some 120 threads at most, well below 300.
    const CliResult result = Batch("--to png --out-dir '" + Path("out") + "' -j 2000", inputs, "ulimit -v 1000000;");
    EXPECT_EQ(result.ExitCode, 0) << result.Err;
    const std::vector<std::string> said = Lines(result.Err);
    // Too few threads is a notice and not a failure: one line is said, the exit code stays 0 and
    // all 300 files are written.
    ASSERT_EQ(said.size(), 1u) << result.Err;
    EXPECT_TRUE(said[0].starts_with("kelvorin-cli: of 300 conversions at once, the system starts only ")) << said[0];
    EXPECT_EQ(std::distance(fs::directory_iterator(Path("out")), fs::directory_iterator()), 300);
}

TEST_F(BatchCli, AnOutputFolderThatCannotBeWrittenDestroysNothing) {
    // Root may write anywhere, so as root the tool runs as an ordinary user here.
    const std::string asUser = geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups" : "";
    // The other user has to pass through the scratch folder to reach the inputs.
    fs::permissions(scratch_.Path(), fs::perms::all);
    WritePicture("a.bmp", 1);
    WritePicture("b.bmp", 2);
    fs::create_directories(Path("locked"));
    std::ofstream(Path("locked/a.tga")) << "old";
    // The old file itself may be written by anyone, so an overwrite in place would go through and
    // show in the check for "old" below.
    fs::permissions(Path("locked/a.tga"), fs::perms::all);
    fs::permissions(Path("locked"), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    const CliResult result = Batch("--to tga --out-dir '" + Path("locked") + "' -j 2", {"a.bmp", "b.bmp"}, asUser);
    EXPECT_EQ(result.ExitCode, 1);
    const std::vector<std::string> lines = Lines(result.Err);
    ASSERT_EQ(lines.size(), 2u) << result.Err;
    // Each starts with its input, then names the output.
    for (const std::string& line : lines) {
        // With two jobs the errors may come in either order, so each line may be about either
        // file.
        const bool aboutA = line.starts_with(Path("a.bmp") + ": " + Path("locked/a.tga") + ": Cannot create file");
        const bool aboutB = line.starts_with(Path("b.bmp") + ": " + Path("locked/b.tga") + ": Cannot create file");
        EXPECT_TRUE(aboutA || aboutB) << line;
    }
    EXPECT_EQ(ReadWholeFile(Path("locked/a.tga")), "old");
    // Only a.tga may be there: neither b.tga nor a half-written file under some other name.
    EXPECT_EQ(std::distance(fs::directory_iterator(Path("locked")), fs::directory_iterator()), 1);
}

TEST_F(BatchCli, TwoInputsWithTheSameNameDoNotOverwriteEachOther) {
    const TBitmap first = WritePicture("same.bmp", 1);
    fs::create_directories(Path("sub"));
    WritePicture("sub/same.bmp", 2);
    fs::create_directories(Path("out"));
    // Both inputs map to out/same.bmp, as only the last part of a path is kept without
    // --recursive. The one named first gets the name and the later one is refused.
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
    // One job makes p.bmp the first to be written, so the refusal always falls on q.bmp and one
    // expected text serves both runs.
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
    // Two jobs may report in either order; sorting puts folder.bmp before pipe.bmp.
    std::ranges::sort(lines);
    EXPECT_EQ(lines,
              (std::vector<std::string>{
                  Path("folder.bmp") + ": Cannot open file \"" + Path("folder.bmp") + "\". It is a folder",
                  Path("pipe.bmp") + ": Cannot open file \"" + Path("pipe.bmp") + "\". It is not a regular file"}));
    TBitmap written;
    written.LoadFromFile(Path("out/good.bmp"));
    EXPECT_EQ(BitmapToRGB(written), BitmapToRGB(good));
}

// bad/b.bmp fails, so ok/b.bmp may have the name they share.
TEST_F(BatchCli, AFailedFileDoesNotBlockItsNameTwin) {
    fs::create_directories(Path("bad"));
    fs::create_directories(Path("ok"));
    fs::create_directories(Path("later"));
    fs::create_directories(Path("out"));
    std::ofstream(Path("bad/b.bmp")) << "not a bitmap, only a line of text";
    const TBitmap ok = WritePicture("ok/b.bmp", 1);
    WritePicture("later/b.bmp", 2);
    // With three jobs the inputs may be worked on at the same time, yet the outcome must follow
    // their order on the command line: bad fails, ok takes the name, later is refused.
    for (const std::string jobs : {"1", "3"}) {
        SCOPED_TRACE("-j " + jobs);
        const CliResult result =
            Batch("-j " + jobs + " --to bmp --out-dir '" + Path("out") + "'", {"bad/b.bmp", "ok/b.bmp", "later/b.bmp"});
        EXPECT_EQ(result.ExitCode, 1);
        // The order of the lines is checked as well, also for three jobs.
        EXPECT_EQ(Lines(result.Err), (std::vector<std::string>{
                                         Path("bad/b.bmp") + ": Bitmap image is not valid",
                                         Path("later/b.bmp") + ": its output " + Path("out/b.bmp") +
                                             " is already written from " + Path("ok/b.bmp"),
                                     }));
        TBitmap written;
        written.LoadFromFile(Path("out/b.bmp"));
        EXPECT_EQ(BitmapToRGB(written), BitmapToRGB(ok));
        // Leaves the name free, so the second pass has to write the picture itself.
        fs::remove(Path("out/b.bmp"));
    }
}

// Folders mirror their tree under DIR; files without a reader are passed over.
TEST_F(BatchCli, RecursiveMirrorsFoldersAndPassesOverOtherFiles) {
    const TBitmap top = WritePicture("tree/top.bmp", 1);
    // The extension in capitals must still be recognised as a picture; the output becomes
    // deep.tga.
    const TBitmap deep = WritePicture("tree/a/b/deep.BMP", 2);
    const TBitmap alone = WritePicture("alone.bmp", 3);
    std::ofstream(Path("tree/a/notes.txt")) << "not a picture";
    std::ofstream(Path("tree/a/no-extension")) << "nor this";
    fs::create_directories(Path("tree/empty"));
    fs::create_directory_symlink("..", Path("tree/a/up"));  // not followed: no endless walk
    std::ofstream(Path("tree/a/broken.gif")) << "GIF89a, and then nothing";
    fs::create_symlink("nowhere.bmp", Path("tree/dangling.bmp"));  // fails as a file that cannot be read
    fs::create_directories(Path("out"));
    const CliResult result =
        Batch("--recursive --to tga --out-dir '" + Path("out") + "' --progress", {"tree", "alone.bmp"});
    EXPECT_EQ(result.ExitCode, 1);
    const std::vector<std::string> lines = Lines(result.Err);
    ASSERT_FALSE(lines.empty());
    // The three pictures are converted, while broken.gif and dangling.bmp fail. That makes the 5
    // of "files 5/5" below, so notes.txt and no-extension are not counted at all.
    EXPECT_EQ(lines.back(), "3 converted, 2 failed");
    EXPECT_NE(result.Err.find(Path("tree/a/broken.gif") + ": "), std::string::npos) << result.Err;
    EXPECT_NE(result.Err.find(Path("tree/dangling.bmp") + ": Cannot open file"), std::string::npos) << result.Err;
    EXPECT_NE(result.Err.find("files 5/5"), std::string::npos) << result.Err;

    std::vector<std::string> written;
    for (const auto& entry : fs::recursive_directory_iterator(Path("out")))
        written.push_back(fs::relative(entry.path(), Path("out")).string());
    // A directory iterator promises no order, so the names are sorted before they are compared.
    std::ranges::sort(written);
    // Folders are made where pictures are written, so there is no "empty" and no "broken".
    EXPECT_EQ(written, (std::vector<std::string>{"a", "a/b", "a/b/deep.tga", "alone.tga", "top.tga"}));
    for (const auto& [name, picture] :
         {std::pair{"out/top.tga", &top}, {"out/a/b/deep.tga", &deep}, {"out/alone.tga", &alone}}) {
        TTargaGraphic read;
        read.LoadFromFile(Path(name));
        EXPECT_EQ(BitmapToRGB(read), BitmapToRGB(*picture)) << name;
    }

    // Without --recursive a folder is an input like any other that is not a file.
    const CliResult flat = Batch("--to tga --out-dir '" + Path("out") + "'", {"tree"});
    EXPECT_EQ(flat.ExitCode, 1);
    EXPECT_EQ(flat.Err.rfind(Path("tree") + ": ", 0), 0u) << flat.Err;
}

// DIR inside the folder it mirrors: a second run converts the pictures again, not
// the first run's outputs.
TEST_F(BatchCli, RecursiveLeavesItsOwnOutputFolderAlone) {
    WritePicture("tree/top.bmp", 1);
    fs::create_directories(Path("tree/out"));
    // The second run finds out/top.bmp inside the tree. Taken as an input, it would be written to
    // out/out/top.bmp and show up in the list below.
    for (int run = 0; run < 2; ++run) {
        const CliResult result = Batch("--recursive --to bmp --out-dir '" + Path("tree/out") + "'", {"tree"});
        EXPECT_EQ(result.ExitCode, 0) << result.Err;
    }
    std::vector<std::string> written;
    for (const auto& entry : fs::recursive_directory_iterator(Path("tree/out")))
        written.push_back(fs::relative(entry.path(), Path("tree/out")).string());
    EXPECT_EQ(written, std::vector<std::string>{"top.bmp"});
}

TEST_F(BatchCli, AFolderThatCannotBeReadFailsAloneInARecursiveBatch) {
    // Root may read any folder, so as root the tool runs as an ordinary user here.
    const std::string asUser = geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups" : "";
    fs::permissions(scratch_.Path(), fs::perms::all);
    const TBitmap open = WritePicture("tree/open/a.bmp", 1);
    WritePicture("tree/locked/b.bmp", 2);
    // Set after b.bmp is written, as nothing can be added once the folder is closed.
    fs::permissions(Path("tree/locked"), fs::perms::none);
    fs::create_directories(Path("out"));
    // The tool may run as another user, who must be able to create the outputs and their folders
    // here.
    fs::permissions(Path("out"), fs::perms::all);
    const CliResult result = Batch("--recursive --progress --to bmp --out-dir '" + Path("out") + "'", {"tree"}, asUser);
    // Opened again before the first ASSERT, which could leave the test early, so that the scratch
    // folder can still be removed.
    fs::permissions(Path("tree/locked"), fs::perms::owner_all);
    EXPECT_EQ(result.ExitCode, 1);
    const std::vector<std::string> lines = Lines(result.Err);
    ASSERT_FALSE(lines.empty());
    // The folder is reported ahead of any progress, and its error names the folder, not the
    // picture inside that could not be listed.
    EXPECT_EQ(lines.front(),
              Path("tree/locked") + ": Cannot read folder \"" + Path("tree/locked") + "\". Permission denied");
    // The closed folder counts as one failure; b.bmp inside it is not counted.
    EXPECT_EQ(lines.back(), "1 converted, 1 failed");
    TBitmap written;
    written.LoadFromFile(Path("out/open/a.bmp"));
    EXPECT_EQ(BitmapToRGB(written), BitmapToRGB(open));
}

TEST_F(BatchCli, SkipExistingLeavesOutputsAloneAndSaysSoWhenAsked) {
    WritePicture("a.bmp", 1);
    const TBitmap b = WritePicture("b.bmp", 2);
    fs::create_directories(Path("out"));
    // The text is no bitmap, so any conversion to this name would be noticed.
    std::ofstream(Path("out/a.bmp")) << "kept";
    const std::string options = "--skip-existing --to bmp -j 1 --out-dir '" + Path("out") + "'";
    const CliResult quiet = Batch(options, {"a.bmp", "b.bmp"});
    EXPECT_EQ(quiet.ExitCode, 0);
    EXPECT_EQ(quiet.Err, "");  // no terminal, no --progress: scripts see only errors
    EXPECT_EQ(ReadWholeFile(Path("out/a.bmp")), "kept");
    TBitmap written;
    written.LoadFromFile(Path("out/b.bmp"));
    EXPECT_EQ(BitmapToRGB(written), BitmapToRGB(b));

    // The first run has written b.bmp by now, so both outputs exist and nothing is left to
    // convert.
    const CliResult told = Batch(options + " --progress", {"a.bmp", "b.bmp"});
    EXPECT_EQ(told.ExitCode, 0);
    const std::vector<std::string> lines = Lines(told.Err);
    EXPECT_NE(std::ranges::find(lines, Path("a.bmp") + ": skipped, " + Path("out/a.bmp") + " exists"), lines.end())
        << told.Err;
    ASSERT_FALSE(lines.empty());
    // The line has a third number here; the batches above that skip nothing end with two.
    EXPECT_EQ(lines.back(), "0 converted, 0 failed, 2 skipped");

    // Without it, outputs are replaced, as always.
    ASSERT_EQ(Batch("--to bmp --out-dir '" + Path("out") + "'", {"a.bmp"}).ExitCode, 0);
    EXPECT_NE(ReadWholeFile(Path("out/a.bmp")), "kept");
}

TEST_F(BatchCli, AMissingOutputFolderIsOneUsageError) {
    WritePicture("a.bmp", 1);
    WritePicture("b.bmp", 2);
    const CliResult result = Batch("--to png --out-dir '" + Path("nowhere") + "'", {"a.bmp", "b.bmp"});
    EXPECT_EQ(result.ExitCode, 2);
    EXPECT_EQ(Lines(result.Err).front(), "kelvorin-cli: --out-dir " + Path("nowhere") + ": there is no such folder");
    // Two inputs, but a single complaint: the folder is checked once for the whole batch, not once
    // per file.
    EXPECT_EQ(std::ranges::count_if(Lines(result.Err), [](const std::string& l) { return l.starts_with("kelvorin"); }),
              1);
    EXPECT_FALSE(fs::exists(Path("nowhere")));
}

TEST_F(BatchCli, UsageErrorsExitWithTwoAndWriteNothing) {
    WritePicture("a.bmp", 1);
    fs::create_directories(Path("out"));
    const std::string dir = " --out-dir '" + Path("out") + "'";
    // In turn: no output folder, no type, a type convert does not write, then job counts that are
    // zero, no number, negative or signed, and an unknown option. In the last one -j ends the
    // options, so it takes the path of a.bmp, which Batch appends, as its number.
    for (const std::string& options : std::vector<std::string>{
             "--to png", dir, "--to gif" + dir, "--to png -j 0" + dir, "--to png -j x" + dir, "--to png -j -1" + dir,
             "--to png -j +2" + dir, "--to png --frobnicate" + dir, "--to png" + dir + " -j"}) {
        const CliResult result = Batch(options, {"a.bmp"});
        EXPECT_EQ(result.ExitCode, 2) << options;
        EXPECT_NE(result.Err.find("usage:"), std::string::npos) << options;
    }
    EXPECT_EQ(Batch("--to png" + dir, {}).ExitCode, 2);
    // Checked once after all the runs, since none of them may have written anything.
    EXPECT_TRUE(fs::is_empty(Path("out")));
}

}  // namespace
