/*
 * Drives the command-line tool as a separate process and judges it by what a user would see: exit
 * code, text on both output streams, and the files it leaves. A test puts its inputs in a scratch
 * folder of its own, runs one or more commands through a shell, then reads the results back with
 * the picture classes linked into the test. Exit code 0 means success, 1 a failure on some file
 * and 2 a usage error. Later tests cover where a save writes, what it refuses to replace or read,
 * and how it behaves when memory is short.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "Exception.h"
#include "Jpeg.h"
#include "Picture.h"
#include "ProgramFormats.h"
#include "RunCli.h"
#include "ScratchFolder.h"
#include "TargaGraphic.h"
#include "graphics/CorpusReference.h"

namespace {

namespace fs = std::filesystem;

// Single quotes make the shell take everything inside literally, so spaces, double quotes and
// backslashes in a name reach the tool unchanged. A path that itself holds a single quote would
// end the quoting early.
std::string Quoted(const std::string& path) { return "'" + path + "'"; }

class ConvertCli : public ::testing::Test {
protected:
    // Returns the bare path, without shell quoting, because it also goes to file system calls and
    // into expected messages. Quote it before putting it on a command line.
    std::string Path(const std::string& name) const { return scratch_ / name; }

    // A small picture in the given format, saved as a Windows bitmap.
    TBitmap WritePicture(TPixelFormat format, const std::string& name) {
        TBitmap b;
        b.SetPixelFormat(format);
        // An odd width exercises row padding: at 1 bit per pixel, 9 pixels need a second byte of
        // which one bit is used, and at 4 bits the fifth byte is half used.
        b.SetSize(9, 5);
        // The factors keep every value within a byte: x * 28 ends at 224 and y * 60 at 240, so
        // neither cast wraps and each pixel starts with its own colour.
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 9; ++x)
                b.SetPixel(x, y, RGB(static_cast<uint8_t>(x * 28), static_cast<uint8_t>(y * 60), 0));
        b.SaveToFile(Path(name));
        // This is the picture as held in memory, not as read back, so a test can compare it with a
        // file and notice loss in the saving as well.
        return b;
    }

    // Both names are relative to the scratch folder and no options can be passed; tests that need
    // options call RunCli themselves. The prefix goes in front of the tool's command, for instance
    // to run it as another user.
    CliResult Convert(const std::string& in, const std::string& out, const std::string& prefix = "") {
        return RunCli("convert " + Quoted(Path(in)) + " " + Quoted(Path(out)), scratch_.Path(), prefix);
    }

    // Names in the scratch folder that a save may have left behind.
    std::vector<std::string> Leftovers() const {
        // Looks for the marker anywhere in the name, since the rest of a partial file's name may
        // vary. The iterator does not enter subfolders, and its order is unspecified, so compare
        // the result as a whole only when at most one name is expected.
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(scratch_.Path()))
            if (entry.path().filename().string().find("kelvorin-part") != std::string::npos)
                names.push_back(entry.path().filename().string());
        return names;
    }

    ScratchFolder scratch_;
};

TEST_F(ConvertCli, BitmapToBitmapKeepsFormatAndPixels) {
    for (TPixelFormat format : {TPixelFormat::pf1bit, TPixelFormat::pf4bit, TPixelFormat::pf8bit, TPixelFormat::pf15bit,
                                TPixelFormat::pf16bit, TPixelFormat::pf24bit, TPixelFormat::pf32bit}) {
        // Each round overwrites the in.dib and out.bmp of the round before. The exit code is
        // asserted before loading, so a failed conversion cannot be judged by a stale out.bmp.
        const TBitmap original = WritePicture(format, "in.dib");
        const CliResult result = RunCli("convert '" + Path("in.dib") + "' '" + Path("out.bmp") + "'", scratch_.Path());
        ASSERT_EQ(result.ExitCode, 0) << result.Err;
        TBitmap converted;
        converted.LoadFromFile(Path("out.bmp"));
        // Two-byte pixels are read widened to 24 bits, each field at full scale.
        const bool twoBytes = format == TPixelFormat::pf15bit || format == TPixelFormat::pf16bit;
        ASSERT_EQ(converted.PixelFormat(), twoBytes ? TPixelFormat::pf24bit : format);
        // Reading the input through the same loader gives the expected pixels for every format,
        // including the two-byte ones whose values change when widened.
        TBitmap read;
        read.LoadFromFile(Path("in.dib"));
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 9; ++x) {
                ASSERT_EQ(converted.GetPixel(x, y), read.GetPixel(x, y));
                // The other formats must also match the picture drawn in memory, which catches an
                // error that saving and loading in.dib would share with the conversion.
                if (!twoBytes) {
                    ASSERT_EQ(converted.GetPixel(x, y), original.GetPixel(x, y));
                }
            }
    }
}

TEST_F(ConvertCli, JpegInAndOut) {
    WritePicture(TPixelFormat::pf24bit, "in.bmp");
    // The upper-case extension must select the JPEG writer just as .jpg does.
    ASSERT_EQ(RunCli("convert '" + Path("in.bmp") + "' '" + Path("photo.JPG") + "'", scratch_.Path()).ExitCode, 0);
    const CliResult back = RunCli("convert '" + Path("photo.JPG") + "' '" + Path("back.bmp") + "'", scratch_.Path());
    ASSERT_EQ(back.ExitCode, 0) << back.Err;
    TBitmap decoded;
    decoded.LoadFromFile(Path("back.bmp"));
    // JPEG is lossy, so only the format and size are compared here, not the pixels.
    EXPECT_EQ(decoded.PixelFormat(), TPixelFormat::pf24bit);
    EXPECT_EQ(decoded.Width(), 9);
    // After the format and class come width x height, bits per pixel and the number of palette
    // entries, which is 0 for a 24-bit picture.
    EXPECT_EQ(RunCli("info '" + Path("photo.JPG") + "'", scratch_.Path()).Out,
              Path("photo.JPG") + ": JPEG TBitmap 9x5 24 0\n");
}

// info names the format the content showed, not the one the extension claims.
TEST_F(ConvertCli, InfoNamesTheFormatFoundInTheFile) {
    // WebP data under two false names. copy_file without options fails if the target exists, so
    // each name may be used once in this test.
    std::filesystem::copy_file(CorpusPath("webp/lossy.webp"), Path("saved.jpg"));
    std::filesystem::copy_file(Path("saved.jpg"), Path("saved.png"));
    WritePicture(TPixelFormat::pf24bit, "in.bmp");
    std::filesystem::copy_file(Path("in.bmp"), Path("in.jpg"));
    const CliResult info = RunCli("info '" + Path("saved.jpg") + "' '" + Path("in.jpg") + "'", scratch_.Path());
    ASSERT_EQ(info.ExitCode, 0) << info.Err;
    EXPECT_EQ(info.Out,
              Path("saved.jpg") + ": WEBP TWebPGraphic 16x8 24 0\n" + Path("in.jpg") + ": BITMAP TBitmap 9x5 24 0\n");
    // convert must go by the content too: this input is named .png but holds WebP data.
    EXPECT_EQ(RunCli("convert '" + Path("saved.png") + "' '" + Path("out.bmp") + "'", scratch_.Path()).ExitCode, 0);
}

// A line for each file in the order given, the name first; a failure is reported
// and the others go on.
// --quality sets JPEG's quality in both forms of convert; 90, the window's, by default.
TEST_F(ConvertCli, QualityOfJpegOutput) {
    // The casts keep only the low byte, which scatters the colours: at x = 10, y = 10 red is 3700
    // mod 256 = 116. Such detail is costly for JPEG, so the file size depends strongly on the
    // quality.
    TBitmap noisy;
    noisy.SetPixelFormat(TPixelFormat::pf24bit);
    noisy.SetSize(64, 48);
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x)
            noisy.SetPixel(x, y, RGB(static_cast<uint8_t>(x * y * 37), static_cast<uint8_t>(x * 91 + y), 5));
    noisy.SaveToFile(Path("noisy.bmp"));
    // Returns the bytes of the file written. It has to use EXPECT rather than ASSERT, because a
    // googletest ASSERT returns without a value and so fits only functions returning void.
    const auto jpeg = [&](const std::string& options, const std::string& out) {
        const CliResult result =
            RunCli("convert " + options + " " + Quoted(Path("noisy.bmp")) + " " + Quoted(Path(out)), scratch_.Path());
        EXPECT_EQ(result.ExitCode, 0) << result.Err;
        return ReadWholeFile(Path(out));
    };
    const std::string low = jpeg("--quality 20", "low.jpg"), high = jpeg("--quality 95", "high.jpg");
    EXPECT_LT(low.size() * 2, high.size());
    // Equal settings must give identical bytes, which shows that the default is 90. Comparing
    // inside EXPECT_TRUE keeps a failure from printing whole binary files.
    EXPECT_TRUE(jpeg("", "default.jpg") == jpeg("--quality 90", "ninety.jpg"));
    EXPECT_TRUE(jpeg("--quality 1", "one.jpg") != jpeg("--quality 100", "hundred.jpg"));

    fs::create_directories(Path("out"));
    ASSERT_EQ(RunCli("convert --to jpg --quality 20 --out-dir " + Quoted(Path("out")) + " " + Quoted(Path("noisy.bmp")),
                     scratch_.Path())
                  .ExitCode,
              0);
    // The batch form takes the output name from the input, with the new extension, and must hand
    // the quality on exactly as the single form does.
    EXPECT_TRUE(ReadWholeFile(Path("out/noisy.jpg")) == low);

    // 0 and 101 lie just outside the range, x is no number, and -5 must be taken as the option's
    // value even though it starts with a dash.
    for (const std::string bad : {"0", "101", "x", "-5"}) {
        const CliResult result =
            RunCli("convert --quality " + bad + " " + Quoted(Path("noisy.bmp")) + " " + Quoted(Path("bad.jpg")),
                   scratch_.Path());
        EXPECT_EQ(result.ExitCode, 2) << bad;
        // rfind with position 0 can match only at the very start, so a result of 0 means "begins
        // with". The check leaves room for the usage text that follows; other tests here use the
        // same idiom.
        EXPECT_EQ(
            result.Err.rfind("kelvorin-cli: --quality takes a whole number from 1 to 100, not \"" + bad + "\"\n", 0),
            0u)
            << result.Err;
    }
    EXPECT_FALSE(fs::exists(Path("bad.jpg")));
}

// One file: --progress is accepted and counts the one file; no closing line.
TEST_F(ConvertCli, ProgressForOneFileOnlyWhenAsked) {
    WritePicture(TPixelFormat::pf24bit, "in.bmp");
    const CliResult asked =
        RunCli("convert --progress " + Quoted(Path("in.bmp")) + " " + Quoted(Path("out.tga")), scratch_.Path());
    EXPECT_EQ(asked.ExitCode, 0) << asked.Err;
    // Progress goes to the error stream, which leaves standard output to results.
    EXPECT_NE(asked.Err.find("files 1/1"), std::string::npos) << asked.Err;
    EXPECT_EQ(asked.Err.find("converted"), std::string::npos) << asked.Err;
    // Without the option a successful conversion writes nothing at all to the error stream.
    EXPECT_EQ(Convert("in.bmp", "quiet.tga").Err, "");
}

TEST_F(ConvertCli, InfoNamesTheFormatClassSizeDepthAndPalette) {
    // Bitmap data under the extension .rle; at 4 bits per pixel its palette has 2^4 = 16 entries,
    // the last number info prints.
    WritePicture(TPixelFormat::pf4bit, "x.rle");
    WritePicture(TPixelFormat::pf24bit, "in.bmp");
    ASSERT_EQ(Convert("in.bmp", "y.png").ExitCode, 0);
    const std::string tiff = CorpusPath("tiff/assoc_alpha.tif");
    const CliResult result = RunCli("info " + Quoted(Path("x.rle")) + " " + Quoted(Path("missing.gif")) + " " +
                                        Quoted(tiff) + " " + Quoted(Path("y.png")),
                                    scratch_.Path());
    // One missing file among four makes the exit code 1, yet the files after it are still
    // reported. Results and failures go to separate streams, so Out has no gap where missing.gif
    // stood.
    EXPECT_EQ(result.ExitCode, 1);
    EXPECT_EQ(result.Out, Path("x.rle") + ": BITMAP TBitmap 9x5 4 16\n" + tiff + ": TIFF TTIFFGraphic 16x8 32 0\n" +
                              Path("y.png") + ": PNG TPNGGraphic 9x5 24 0\n");
    // Only the start is compared, because the reason that follows comes from the system.
    EXPECT_EQ(result.Err.rfind(Path("missing.gif") + ": Cannot open file", 0), 0u) << result.Err;
}

TEST_F(ConvertCli, FailuresAndUsage) {
    // The temporary stream is destroyed at the end of the statement, so the text is flushed and
    // the file closed before the tool runs.
    std::ofstream(Path("bad.bmp")) << "not a bitmap, only a line of text";
    WritePicture(TPixelFormat::pf24bit, "good.bmp");
    // A picture failure's message starts with the file it concerns.
    struct Case {
        std::string arguments;
        int exitCode;
        std::string message;
    };
    // Exit code 1 stands for a failure on a picture, 2 for a command line that cannot be used.
    // x.jpe is never created, yet the answer is about its extension, so that is judged before the
    // file is opened. bad.bmp appears with both a writable and an unwritable output, to show which
    // complaint comes first.
    const Case cases[] = {
        {"convert '" + Path("bad.bmp") + "' '" + Path("o.bmp") + "'", 1,
         Path("bad.bmp") + ": Bitmap image is not valid\n"},
        {"info '" + Path("x.jpe") + "'", 1, Path("x.jpe") + ": Unknown picture file extension (.jpe)\n"},
        {"info '" + Path("missing.bmp") + "'", 1, Path("missing.bmp") + ": Cannot open file"},
        // The output is checked before the input is read.
        {"convert '" + Path("bad.bmp") + "' '" + Path("o.gif") + "'", 1,
         Path("o.gif") + ": Cannot write pictures of type \".gif\""},
        {"convert '" + Path("good.bmp") + "' '" + Path("o.gif") + "'", 1,
         Path("o.gif") + ": Cannot write pictures of type \".gif\""},
        {"convert onlyone", 2, "usage:"},
        {"frobnicate a b", 2, "usage:"},
        {"formats extra", 2, "usage:"},
        {"", 2, "usage:"},
    };
    for (const Case& c : cases) {
        const CliResult result = RunCli(c.arguments, scratch_.Path());
        EXPECT_EQ(result.ExitCode, c.exitCode) << c.arguments;
        const size_t at = result.Err.find(c.message);
        // For exit code 1 the message must stand at position 0. For a usage error `at` is compared
        // with itself, so any position passes here and the next check only requires that the text
        // occurs.
        EXPECT_EQ(at, c.exitCode == 1 ? 0 : at) << c.arguments << ": " << result.Err;
        EXPECT_NE(at, std::string::npos) << c.arguments << ": " << result.Err;
    }
    // A refused or failed conversion must not leave an output file, not even an empty one.
    EXPECT_FALSE(std::filesystem::exists(Path("o.gif")));
    EXPECT_FALSE(std::filesystem::exists(Path("o.bmp")));
}

TEST_F(ConvertCli, TargaInAndOut) {
    const std::string sample = CorpusPath("tga/200x32_p_bl_rle.tga");
    EXPECT_EQ(RunCli("info '" + sample + "'", scratch_.Path()).Out, sample + ": TARGA TTargaGraphic 200x32 8 256\n");
    ASSERT_EQ(RunCli("convert '" + sample + "' '" + Path("copy.TGA") + "'", scratch_.Path()).ExitCode, 0);
    // Two steps, sample to Targa and Targa to bitmap, so both the Targa writer and its reader have
    // to keep the picture.
    ASSERT_EQ(RunCli("convert '" + Path("copy.TGA") + "' '" + Path("copy.bmp") + "'", scratch_.Path()).ExitCode, 0);
    TTargaGraphic original;
    original.LoadFromFile(sample);
    TBitmap copy;
    copy.LoadFromFile(Path("copy.bmp"));
    EXPECT_EQ(copy.PixelFormat(), TPixelFormat::pf8bit);
    // The two pictures are of different classes, so they are compared after reduction to plain
    // RGB.
    EXPECT_EQ(BitmapToRGB(copy), BitmapToRGB(original));

    // A 4-bit picture is converted to 8 bits on the way: the tool answers the question with OK.
    WritePicture(TPixelFormat::pf4bit, "four.bmp");
    ASSERT_EQ(RunCli("convert '" + Path("four.bmp") + "' '" + Path("four.tga") + "'", scratch_.Path()).ExitCode, 0);
    // The 8 bits and 256 palette entries show that the picture was widened from 4 bits and its 16
    // entries.
    EXPECT_EQ(RunCli("info '" + Path("four.tga") + "'", scratch_.Path()).Out,
              Path("four.tga") + ": TARGA TTargaGraphic 9x5 8 256\n");
}

TEST_F(ConvertCli, HelpAndVersion) {
    const CliResult help = RunCli("--help", scratch_.Path());
    EXPECT_EQ(help.ExitCode, 0);
    EXPECT_EQ(help.Err, "");
    for (const std::string word :
         {"convert IN OUT", "--to EXT", "--out-dir DIR", "-j N", "info [--from EXT] [--json] IN...", "formats", "scatter IN OUT",
          "unscatter IN OUT", "--swaps N", "--seed S", "--threads T", "--progress", "--quality Q", "--recursive",
          "--skip-existing", "--help", "--version"})
        EXPECT_NE(help.Out.find(word), std::string::npos) << word;
    // Nothing given is a usage error in a sentence; the usage text after it is the head of the help text.
    const CliResult usage = RunCli("", scratch_.Path());
    EXPECT_EQ(usage.ExitCode, 2);
    // Listed word for word, so a command added to the tool's sentence has to be added here too.
    const std::string sentence = "kelvorin-cli: no command given: say convert, info, formats, scatter, unscatter or animate\n";
    ASSERT_EQ(usage.Err.rfind(sentence, 0), 0u) << usage.Err;
    // What remains after the sentence must be the opening part of the full help, which keeps the
    // two texts from drifting apart.
    EXPECT_EQ(help.Out.rfind(usage.Err.substr(sentence.size()), 0), 0u) << usage.Err;
    EXPECT_EQ(RunCli("-h", scratch_.Path()).Out, help.Out);

    // Asked of a command, help is that command's usage and options, and it wins
    // over the command's own checks.
    const struct {
        std::string asked, command;
        std::vector<std::string> options;
    } commands[] = {
        {"convert --help", "convert", {"--from EXT", "--quality Q", "--recursive", "--skip-existing", "-j N"}},
        {"info onlyone two --help", "info", {"--from EXT"}},
        {"scatter -h", "scatter", {"--swaps N", "--seed S", "--threads T", "--to EXT"}},
        {"unscatter --swaps x --help", "unscatter", {"--swaps N", "--seed S", "--progress"}},
        {"formats --help", "formats", {"-h, --help"}},
    };
    // The commands asked for include broken ones, such as `--swaps x` and too many names, which
    // would be usage errors if help did not take precedence.
    for (const auto& c : commands) {
        const CliResult commandHelp = RunCli(c.asked, scratch_.Path());
        EXPECT_EQ(commandHelp.ExitCode, 0) << c.asked;
        EXPECT_EQ(commandHelp.Out.rfind("usage: kelvorin-cli " + c.command, 0), 0u) << commandHelp.Out;
        // This line belongs to the general help; finding it here would mean the command printed
        // that instead of its own.
        EXPECT_EQ(commandHelp.Out.find("kelvorin-cli --version"), std::string::npos) << commandHelp.Out;
        // The line break and two spaces before the option require it to head its own line in the
        // option list, not merely to be mentioned in the text.
        for (const std::string& option : c.options)
            EXPECT_NE(commandHelp.Out.find("\n  " + option + " "), std::string::npos) << c.asked << ": " << option;
        // A usage error in the command shows the command's usage, the head of its help.
        const std::string usageLines = commandHelp.Out.substr(0, commandHelp.Out.find("\n\n") + 1);
        // The usage part runs up to the first blank line, and the + 1 keeps the line break that
        // ends it: in "usage: a\n\nrest" the blank line is found at 8, and nine characters are
        // kept.
        const CliResult misused = RunCli(c.command + " --frobnicate", scratch_.Path());
        EXPECT_EQ(misused.ExitCode, 2);
        EXPECT_EQ(misused.Err, "kelvorin-cli: unknown option --frobnicate\n" + usageLines + "(kelvorin-cli " +
                                   c.command + " --help shows its options)\n");
    }

    const CliResult version = RunCli("--version", scratch_.Path());
    EXPECT_EQ(version.ExitCode, 0);
    EXPECT_EQ(version.Out, std::string("kelvorin-cli ") + KELVORIN_VERSION + "\n");
}

// Options may follow the files, and after -- a name that starts with - is a file.
TEST_F(ConvertCli, OptionsAfterTheFilesAndFilesAfterDoubleDash) {
    const TBitmap original = WritePicture(TPixelFormat::pf24bit, "-dash.bmp");
    fs::create_directories(Path("out"));
    // A full path starts with a slash, so the name begins with a dash only when it is given
    // relative to the scratch folder. The shell therefore changes there first.
    const std::string inScratch = "cd " + Quoted(scratch_.Path()) + " &&";
    const CliResult info = RunCli("info -- -dash.bmp", scratch_.Path(), inScratch);
    EXPECT_EQ(info.ExitCode, 0) << info.Err;
    EXPECT_EQ(info.Out.rfind("-dash.bmp: BITMAP TBitmap " + std::to_string(original.Width()) + "x", 0), 0u) << info.Out;
    // Without the double dash the same word is read as options and refused.
    EXPECT_EQ(RunCli("info -dash.bmp", scratch_.Path(), inScratch).ExitCode, 2);

    // The first command gives the name after the double dash; the second gives a full path with
    // the options behind it. They write different types, so both outputs can be checked
    // afterwards.
    for (const std::string& arguments : {std::string("convert --to bmp --out-dir out -- -dash.bmp"),
                                         "convert " + Quoted(Path("-dash.bmp")) + " --to tga --out-dir out"}) {
        const CliResult result = RunCli(arguments, scratch_.Path(), inScratch);
        EXPECT_EQ(result.ExitCode, 0) << arguments << ": " << result.Err;
    }
    TBitmap bitmap;
    bitmap.LoadFromFile(Path("out/-dash.bmp"));
    TTargaGraphic targa;
    targa.LoadFromFile(Path("out/-dash.tga"));
    EXPECT_EQ(BitmapToRGB(bitmap), BitmapToRGB(original));
    EXPECT_EQ(BitmapToRGB(targa), BitmapToRGB(original));
}

// The manual page says what --help says: every command and option it lists is there.
TEST_F(ConvertCli, TheManualPageNamesEveryCommandAndOptionOfTheHelp) {
    std::string manual = ReadWholeFile(KELVORIN_MANUAL);
    ASSERT_FALSE(manual.empty());
    // Manual page source writes a dash as a backslash and a dash, so `\-\-to` becomes `--to`. Each
    // replacement removes one backslash, so the loop ends.
    for (size_t at; (at = manual.find("\\-")) != std::string::npos;) manual.replace(at, 2, "-");
    const std::string help = RunCli("--help", scratch_.Path()).Out;
    // Options are the words that start with - and a letter; commands follow the program's name.
    std::set<std::string> named;
    std::istringstream words(help);
    // The step copies the word after it has been trimmed in the body, so `previous` is compared in
    // its cleaned form.
    for (std::string word, previous; words >> word; previous = word) {
        // Strips the usage notation: `-h,` becomes `-h` and `[--from` becomes `--from`. A word
        // with neither a bracket nor a comma is kept whole, because substr accepts npos as "to the
        // end".
        word = word.substr(0, word.find_first_of("],"));
        if (word.starts_with('[')) word.erase(0, 1);
        // The index of the first character that is not a dash equals the number of leading dashes:
        // 0 for a plain word, 1 for `-j`, 2 for `--to`. A word made only of dashes gives npos and
        // is skipped.
        const size_t letter = word.find_first_not_of('-');
        if (letter == 1 || letter == 2)
            named.insert(word.substr(0, word.find_first_not_of("-abcdefghijklmnopqrstuvwxyz")));
        if (previous == "kelvorin-cli" && letter == 0) named.insert(word);
    }
    // Guards the reading itself: if it collected nothing, the final loop would have nothing to
    // check and would pass.
    for (const std::string expected : {"convert", "info", "formats", "scatter", "--to", "-j", "--threads", "--help"})
        EXPECT_TRUE(named.contains(expected)) << expected;  // the help's words are read as meant
    // A plain substring search: it shows that the word occurs in the manual, not that it has an
    // entry of its own.
    for (const std::string& word : named) EXPECT_NE(manual.find(word), std::string::npos) << word;
}

TEST_F(ConvertCli, FormatsListsTheRegistryInOrder) {
    // Built the way the expected list needs it, platform formats first and then the program's own,
    // because the output is compared line by line in registry order.
    TPictureFormats registry = TPictureFormats::WithPlatformFormats();
    RegisterProgramFormats(registry);
    std::string expected;
    for (const TPictureFormats::Row& row : registry.Rows()) {
        // Spelled out by hand rather than asked of the library, so a format that gains or loses a
        // writer makes the test fail until this list is changed.
        const std::set<std::string> writers = {"bmp", "jpg", "jpeg", "tga", "png", "webp", "tif", "tiff", "avif", "jxl"};
        const bool writable = writers.contains(row.Extension);
        expected += row.Extension + "\t" + row.Description + "\t" + std::string(row.Class->Name) + "\t" +
                    (writable ? "writable" : "read-only") + "\n";
    }
    const CliResult result = RunCli("formats", scratch_.Path());
    EXPECT_EQ(result.ExitCode, 0) << result.Err;
    EXPECT_EQ(result.Out, expected);
    // The expected text comes from the same registration, so a row lost there would be missing
    // from both sides. The checks from here on name some rows outright.
    EXPECT_NE(result.Out.find("tga\t"), std::string::npos);                 // the library's rows are there too
    // The first row has no line break before it, hence the two ways to match. Requiring the break
    // elsewhere keeps `bmp` from matching the tail of a longer extension.
    for (const std::string written : {"bmp", "jpg", "jpeg", "png", "tga", "webp", "tif", "tiff"})  // read and written
        EXPECT_TRUE(result.Out.starts_with(written + "\t") ||
                    result.Out.find("\n" + written + "\t") != std::string::npos)
            << written;
}

// Each line is a JSON object a JSON reader takes, names and all, failures included.
TEST_F(ConvertCli, InfoAsJsonIsAnObjectAFile) {
    // The name on disk holds two double quotes and one backslash, the characters JSON requires to
    // be escaped.
    WritePicture(TPixelFormat::pf8bit, "a \"quoted\"\\name.bmp");
    const CliResult result =
        RunCli("info --json " + Quoted(Path("a \"quoted\"\\name.bmp")) + " " + Quoted(Path("missing.bmp")), scratch_.Path());
    EXPECT_EQ(result.ExitCode, 1);
    EXPECT_EQ(result.Err, Path("missing.bmp") + ": Cannot open file \"" + Path("missing.bmp") + "\". No such file or directory\n");
    std::ofstream(Path("info.json")) << result.Out;
    std::string read;
    // Parses each line as a separate object, so a single array or an object spread over lines
    // would fail. Sorting the items makes the result independent of the key order. The script
    // contains no single quote, since the shell has it in single quotes.
    const std::string python = "/usr/bin/python3 -c 'import json, sys\n"
                               "for line in open(sys.argv[1]): o = json.loads(line); print(sorted(o.items()))' " +
                               Quoted(Path("info.json"));
    FILE* pipe = popen(python.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    // fgetc returns an int so that EOF stays distinct from every byte value; the cast to char
    // comes only after that test.
    for (int c; (c = std::fgetc(pipe)) != EOF;) read += static_cast<char>(c);
    pclose(pipe);
    // Python prints a string with its backslashes doubled, so the one backslash in the name
    // appears here as two, which the C++ literal writes as four. A failed file yields an object
    // with only `error` and `file`.
    EXPECT_EQ(read, "[('bits', 8), ('class', 'TBitmap'), ('file', '" + Path("a \"quoted\"\\\\name.bmp") +
                            "'), ('format', 'BITMAP'), ('height', 5), ('palette_entries', 256), ('width', 9)]\n"
                            "[('error', '" + Path("missing.bmp") + ": Cannot open file \"" + Path("missing.bmp") +
                            "\". No such file or directory'), ('file', '" + Path("missing.bmp") + "')]\n")
        << result.Out;
}

// Every word given is used or is a usage error: before the command, after a "--"
// that follows files, repeated, or belonging to the other form of convert.
TEST_F(ConvertCli, NothingGivenIsDroppedInSilence) {
    WritePicture(TPixelFormat::pf24bit, "s.bmp");
    WritePicture(TPixelFormat::pf8bit, "-x.bmp");
    fs::create_directories(Path("d"));
    const std::string in = Quoted(Path("s.bmp")), dashed = Quoted(Path("-x.bmp")), out = Quoted(Path("o.png"));
    // One file before the double dash and one after it: both must be reported, in that order.
    const CliResult info = RunCli("info " + in + " -- " + dashed, scratch_.Path());
    EXPECT_EQ(info.ExitCode, 0) << info.Err;
    EXPECT_EQ(info.Out, Path("s.bmp") + ": BITMAP TBitmap 9x5 24 0\n" + Path("-x.bmp") + ": BITMAP TBitmap 9x5 8 256\n");
    const CliResult batch = RunCli("convert --to png --out-dir " + Quoted(Path("d")) + " " + in + " -- " + dashed,
                                   scratch_.Path());
    EXPECT_EQ(batch.ExitCode, 0) << batch.Err;
    EXPECT_TRUE(fs::exists(Path("d/-x.png")));
    EXPECT_TRUE(fs::exists(Path("d/s.png")));

    // Command lines the tool must refuse, each with the start of the sentence it must say. All of
    // them name a readable input, so the refusal can only be about the words themselves.
    const struct {
        std::string Line, Said;
    } refused[] = {
        {"--quality 5 convert " + in + " " + out, "--quality goes after the command, as in: kelvorin-cli convert"},
        {"foo convert " + in + " " + out, "unexpected argument foo before the command convert"},
        {"convert " + in + " " + out + " --quality 5 --quality 6", "--quality is given more than once"},
        {"convert " + in + " " + out + " --progress --progress", "--progress is given more than once"},
        {"convert " + in + " " + out + " --recursive", "--recursive belongs to the batch form"},
        {"convert --out-dir " + Quoted(Path("d")) + " " + in, "convert --out-dir DIR needs --to EXT"},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.Line);
        const CliResult result = RunCli(r.Line, scratch_.Path());
        EXPECT_EQ(result.ExitCode, 2);
        EXPECT_EQ(result.Err.rfind("kelvorin-cli: " + r.Said, 0), 0u) << result.Err;
        // The words are checked before any work is done, so even a line that is valid up to its
        // last option writes nothing.
        EXPECT_FALSE(fs::exists(Path("o.png")));
    }
}

// The settings reach the writers that take them; one no writer of the type takes is a usage error.
TEST_F(ConvertCli, CompressionAndLosslessGoToTheirTypesAndNowhereElse) {
    WritePicture(TPixelFormat::pf24bit, "in.bmp");
    // Places the options after both files.
    const auto convert = [&](const std::string& out, const std::string& options) {
        return RunCli("convert " + Quoted(Path("in.bmp")) + " " + Quoted(Path(out)) + " " + options, scratch_.Path());
    };
    ASSERT_EQ(convert("fast.png", "--compression 1").ExitCode, 0);
    ASSERT_EQ(convert("small.png", "--compression 9").ExitCode, 0);
    // The pixels are the same and only the level differs, so different bytes show that the setting
    // reached the PNG writer.
    EXPECT_NE(ReadFileBytes(Path("fast.png")), ReadFileBytes(Path("small.png")));
    ASSERT_EQ(convert("kept.webp", "--lossless").ExitCode, 0);
    ASSERT_EQ(convert("kept.tif", "--lossless").ExitCode, 0);  // always lossless: accepted
    // Loads with TBitmap, which is why each kept file is first converted to back.bmp.
    const auto pixels = [&](const std::string& name) {
        TBitmap bitmap;
        bitmap.LoadFromFile(Path(name));
        return BitmapToRGB(bitmap);
    };
    for (const std::string kept : {"kept.webp", "kept.tif", "small.png"}) {
        SCOPED_TRACE(kept);
        // back.bmp is reused in each round; the ASSERT stops the test before a file from an
        // earlier round could be compared.
        ASSERT_EQ(RunCli("convert " + Quoted(Path(kept)) + " " + Quoted(Path("back.bmp")), scratch_.Path()).ExitCode, 0);
        EXPECT_EQ(pixels("back.bmp"), pixels("in.bmp"));
    }
    const struct {
        const char* Out;
        const char* Options;
        const char* Said;
    } refused[] = {{"x.jpg", "--lossless", "--lossless: .jpg files are always lossy"},
                   {"x.webp", "--compression 5", "--compression is PNG's, not for .webp files"},
                   {"x.png", "--compression 10", "--compression takes a whole number from 1 to 9"}};
    for (const auto& r : refused) {
        SCOPED_TRACE(r.Options);
        const CliResult result = convert(r.Out, r.Options);
        EXPECT_EQ(result.ExitCode, 2);
        // The message must start the error text; what follows it is left open.
        EXPECT_EQ(result.Err.find(std::string("kelvorin-cli: ") + r.Said), 0u) << result.Err;
        EXPECT_FALSE(fs::exists(Path(r.Out)));
    }
}

// ---- Where a save writes ----------------------------------------------------

TEST_F(ConvertCli, APlantedLinkBesideTheOutputIsNeverFollowed) {
    WritePicture(TPixelFormat::pf24bit, "in.bmp");
    const std::string victim = Path("victim.txt");
    std::ofstream(victim) << "keep me";
    for (const std::string output : {"out.bmp", "out.jpg", "out.tga"}) {
        // The output's name with the partial-file ending, the obvious name for a temporary file. A
        // save that simply opened it would follow the link and overwrite the victim.
        const std::string planted = output + ".kelvorin-part";
        fs::create_symlink(victim, Path(planted));
        const CliResult result = Convert("in.bmp", output);
        ASSERT_EQ(result.ExitCode, 0) << output << ": " << result.Err;
        EXPECT_TRUE(ReadWholeFile(victim) == "keep me") << output;
        // symlink_status looks at the entry itself, so this fails if the output has become a link,
        // even one that leads to a regular file.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(Path(output)))) << output;
        // Only the planted link may remain: the tool neither removed it nor left a partial file of
        // its own next to it.
        EXPECT_EQ(Leftovers(), std::vector<std::string>{planted}) << output;
        // Cleared away so that the next round again finds exactly one such name.
        fs::remove(Path(planted));
    }
}

TEST_F(ConvertCli, ALinkAtTheOutputIsWrittenThroughAndKept) {
    const TBitmap first = WritePicture(TPixelFormat::pf24bit, "first.bmp");
    const TBitmap second = WritePicture(TPixelFormat::pf8bit, "second.bmp");
    // The folder has to exist beforehand, because only the link's target file is meant to be
    // missing.
    fs::create_directories(Path("pictures"));
    // A relative link whose target does not exist yet, then a chain of two links.
    fs::create_symlink("pictures/real.bmp", Path("out.bmp"));
    // chain.bmp leads to out.bmp and that to pictures/real.bmp, so the second save must resolve
    // two links and replace the file made by the first.
    fs::create_symlink("out.bmp", Path("chain.bmp"));
    const struct {
        const char* in;
        const char* out;
        const TBitmap& picture;
    } saves[] = {{"first.bmp", "out.bmp", first}, {"second.bmp", "chain.bmp", second}};
    for (const auto& save : saves) {
        ASSERT_EQ(Convert(save.in, save.out).ExitCode, 0) << save.out;
        // is_symlink does not follow links, so these two lines fail if a save put a regular file
        // in a link's place.
        EXPECT_TRUE(fs::is_symlink(Path("out.bmp")));
        EXPECT_TRUE(fs::is_symlink(Path("chain.bmp")));
        TBitmap written;
        written.LoadFromFile(Path("pictures/real.bmp"));
        EXPECT_EQ(BitmapToRGB(written), BitmapToRGB(save.picture)) << save.out;
    }
    EXPECT_TRUE(Leftovers().empty());
}

TEST_F(ConvertCli, NeverReplacesAPipeOrAFolder) {
    WritePicture(TPixelFormat::pf24bit, "in.bmp");
    ASSERT_EQ(mkfifo(Path("pipe.bmp").c_str(), 0644), 0);
    fs::create_directories(Path("folder.jpg"));
    // The extension comes from the link's name and the kind of file from its target, so a writable
    // type must not hide the pipe behind it.
    fs::create_symlink("pipe.bmp", Path("link-to-pipe.tga"));
    for (const std::string output : {"pipe.bmp", "folder.jpg", "link-to-pipe.tga"}) {
        const CliResult result = Convert("in.bmp", output);
        EXPECT_EQ(result.ExitCode, 1) << output;
        // The message names the path the user gave, not the target the link leads to.
        EXPECT_NE(result.Err.find("Cannot create file \"" + Path(output) + "\""), std::string::npos) << result.Err;
    }
    // The refused targets must still be what they were: a save that renamed a finished file into
    // place would have turned the pipe or the link into a regular file.
    EXPECT_TRUE(fs::is_fifo(Path("pipe.bmp")));
    EXPECT_TRUE(fs::is_directory(Path("folder.jpg")));
    EXPECT_TRUE(fs::is_symlink(Path("link-to-pipe.tga")));
    EXPECT_TRUE(Leftovers().empty());
}

TEST_F(ConvertCli, ReplacingAFileKeepsItsPermissions) {
    WritePicture(TPixelFormat::pf24bit, "in.bmp");
    for (const std::string output : {"out.bmp", "out.jpg", "out.tga"}) {
        std::ofstream(Path(output)) << "old";
        // Mode 0640. Under the common umask of 022 a new file would get 0644, so keeping 0640
        // shows that the old file's mode was carried over.
        const auto mode = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
        fs::permissions(Path(output), mode);
        ASSERT_EQ(Convert("in.bmp", output).ExitCode, 0) << output;
        EXPECT_EQ(fs::status(Path(output)).permissions(), mode) << output;
        // Without this check a tool that left the old file alone would pass, since its permissions
        // would be right as well.
        EXPECT_NE(ReadWholeFile(Path(output)), "old") << output;
    }
}

TEST_F(ConvertCli, AFileTheUserCannotWriteIsRefused) {
    // Root may write any file, so as root the tool runs as an ordinary user here.
    const std::string asUser = geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups" : "";
    // The other user must be able to enter the folder and create files there. It also makes the
    // locked file's own mode the only ground for refusal: renaming over a read-only file needs
    // write permission on the folder alone, so the tool has to look at the file.
    fs::permissions(scratch_.Path(), fs::perms::all);
    WritePicture(TPixelFormat::pf24bit, "in.bmp");
    std::ofstream(Path("locked.bmp")) << "old";
    fs::permissions(Path("locked.bmp"), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const CliResult result = Convert("in.bmp", "locked.bmp", asUser);
    EXPECT_EQ(result.ExitCode, 1);
    EXPECT_EQ(result.Err,
              Path("locked.bmp") + ": Cannot create file \"" + Path("locked.bmp") + "\". Permission denied\n");
    // The old content must survive the refusal, and no partial file may stay beside it.
    EXPECT_TRUE(ReadWholeFile(Path("locked.bmp")) == "old");
    EXPECT_TRUE(Leftovers().empty());
}

TEST_F(ConvertCli, AnEmptyPictureIsNotSaved) {
    std::vector<uint8_t> header(TargaHeaderSize, 0);
    // In a Targa header byte 2 is the image type and byte 16 the bits per pixel. Width and height
    // stay at the zeros the vector was filled with.
    header[2] = ttTrueColor;
    header[16] = 24;  // 0 x 0 pixels
    std::ofstream(Path("empty.tga"), std::ios::binary).write(reinterpret_cast<const char*>(header.data()), 18);
    for (const std::string output : {"out.bmp", "out.jpg", "out.tga"}) {
        const CliResult result = Convert("empty.tga", output);
        EXPECT_EQ(result.ExitCode, 1) << output;
        // The message starts with the output's name: reading an empty picture succeeds, and it is
        // the save that is refused.
        EXPECT_EQ(result.Err, Path(output) + ": The picture is empty (0 x 0 pixels): there is nothing to write.\n")
            << output;
        EXPECT_FALSE(fs::exists(Path(output))) << output;
    }
}

// Saving streams the file out: the tool never holds a second copy of a large picture.
TEST_F(ConvertCli, AnythingButARegularFileIsRefusedWithoutWaiting) {
    ASSERT_EQ(mkfifo(Path("pipe.bmp").c_str(), 0644), 0);
    ASSERT_EQ(mkfifo(Path("pipe.gif").c_str(), 0644), 0);
    fs::create_directories(Path("folder.bmp"));
    // This device never reports an end, so a tool that tried to read it whole would not finish.
    fs::create_symlink("/dev/zero", Path("device.bmp"));
    fs::create_symlink("/dev/zero", Path("device"));  // judged a device before its missing extension
    for (const std::string& input :
         {Path("pipe.bmp"), Path("pipe.gif"), Path("folder.bmp"), Path("device.bmp"), Path("device")}) {
        // A pipe without a writer would keep an open waiting: the timeout turns that into a failure.
        const CliResult result = RunCli("info " + Quoted(input), scratch_.Path(), "timeout 30");
        // If the time runs out, `timeout` exits with 124, so a tool that hangs fails this
        // comparison.
        EXPECT_EQ(result.ExitCode, 1) << input;
        const char* reason = input == Path("folder.bmp") ? "It is a folder" : "It is not a regular file";
        EXPECT_EQ(result.Err, input + ": Cannot open file \"" + input + "\". " + reason + "\n");
    }
}

TEST_F(ConvertCli, RunningOutOfMemoryIsAFailureOfTheFile) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer needs more address space than the limit leaves";
#elif defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the thread sanitizer needs more address space than the limit leaves";
#endif
    // Sparse files, so they cost no disk: a raw Photoshop picture of 16384 x 8192 RGB
    // pixels, whose Bitmap (384 MiB) is more than the limit leaves, and a 1 x 1 CUT
    // picture followed by 400 MB of data, which its reader takes in one piece.
    std::vector<uint8_t> psdHeader = {'8', 'B', 'P', 'S',  0, 1, 0, 0,    0, 0, 0, 0, 0,
                                      3,   0,   0,   0x20, 0, 0, 0, 0x40, 0, 0, 8, 0, 3};
    // The header above is 26 bytes. This adds three four-byte lengths of zero for the empty
    // sections and a two-byte compression code of zero, 40 bytes in all, after which the pixel
    // data starts.
    psdHeader.resize(psdHeader.size() + 3 * 4 + 2);  // no colour data, resources or layers; raw
    const std::vector<uint8_t> cutHeader = {1, 0, 1, 0, 0, 0};
    struct TCase {
        std::string Name;
        // A reference, so both headers must outlive the cases; they are locals declared before the
        // array.
        const std::vector<uint8_t>& Header;
        uint64_t Size;
        std::string Reason;
    };
    const std::string cut = Path("huge.cut"), psd = Path("huge.psd");
    // The sizes are header plus data: 40 + 3 * 16384 * 8192 = 402653224 bytes, and 6 + 400 * 2^20
    // = 419430406 bytes. Both exceed the limit of 300000 KiB, about 293 MiB.
    const TCase cases[] = {
        {"huge.psd", psdHeader, psdHeader.size() + uint64_t{3} * 16384 * 8192,
         "Cannot read file \"" + psd + "\". Out of memory"},
        {"huge.cut", cutHeader, cutHeader.size() + (uint64_t{400} << 20),
         "Cannot read file \"" + cut + "\". Out of memory"},
    };
    fs::create_directories(Path("out"));
    const std::string limit = "ulimit -v 300000;";  // KiB: room for the tool, not for the picture
    // A control run: it shows that the tool can start under the limit, so the failures below come
    // from the pictures.
    ASSERT_EQ(RunCli("formats", scratch_.Path(), limit).ExitCode, 0);
    for (const TCase& c : cases) {
        const std::string input = Path(c.Name);
        // The temporary stream closes the file at the end of the statement, before resize_file
        // extends it with zeros that take no disk blocks.
        std::ofstream(input, std::ios::binary)
            .write(reinterpret_cast<const char*>(c.Header.data()), std::ssize(c.Header));
        fs::resize_file(input, c.Size);
        // The single and the batch form of convert, and info, must all report the shortage as an
        // ordinary failure of that file, with the same text, instead of crashing.
        for (const std::string& arguments :
             {"info " + Quoted(input), "convert " + Quoted(input) + " " + Quoted(Path("o.tga")),
              "convert --to tga --out-dir " + Quoted(Path("out")) + " " + Quoted(input)}) {
            const CliResult result = RunCli(arguments, scratch_.Path(), limit);
            EXPECT_EQ(result.ExitCode, 1) << arguments;
            EXPECT_EQ(result.Err, input + ": " + c.Reason + "\n") << arguments;
        }
    }
    EXPECT_FALSE(fs::exists(Path("o.tga")));
    // A failed batch run must leave its output folder empty.
    EXPECT_TRUE(fs::is_empty(Path("out")));
}

TEST_F(ConvertCli, SavingALargePictureNeedsNoSecondCopy) {
    TTargaGraphic large;  // rows of one colour each, so the input file is small
    large.SetPixelFormat(TPixelFormat::pf32bit);
    large.SetSize(4096, 4096);
    // Each row holds the low byte of its number, so row 257 is filled with 1; long runs of equal
    // pixels are what run-length coding packs best.
    for (int y = 0; y < large.Height(); ++y) std::ranges::fill(large.Row(y), static_cast<uint8_t>(y));
    large.SaveToFile(Path("large.tga"));
    // Widened to 64 bits before multiplying. With rows of 4096 * 4 bytes this is 16384 * 4096 /
    // 1024 = 65536 KiB.
    const long pictureKiB = int64_t{large.RowStride()} * large.Height() / 1024;
    large.Clear();
    // Reading the picture alone sets the bar: saving may add buffers, not another picture.
    const CliResult reading = RunCli("info " + Quoted(Path("large.tga")), scratch_.Path());
    ASSERT_EQ(reading.ExitCode, 0) << reading.Err;
    for (const std::string output : {"out.bmp", "out.tga"}) {
        const CliResult result = Convert("large.tga", output);
        ASSERT_EQ(result.ExitCode, 0) << result.Err;
        // Subtracting the peak of plain reading removes the program itself and the loaded picture
        // from the figure. With a 65536 KiB picture the save may add less than 32768 KiB, which
        // allows for buffers but not for another copy.
        EXPECT_LT(result.PeakResidentKiB - reading.PeakResidentKiB, pictureKiB / 2) << output;
        fs::remove(Path(output));
    }
}

}  // namespace
