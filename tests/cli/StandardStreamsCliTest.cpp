// "-" as IN or OUT: pictures through pipes, for convert, info and scatter.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "Classes.h"
#include "RunCli.h"
#include "ScratchFolder.h"
#include "StandardStreams.h"
#include "graphics/CorpusReference.h"

namespace {

namespace fs = std::filesystem;

// The single quotes keep the shell from splitting a path at a space, so the path itself must hold
// no single quote.
std::string Quoted(const std::string& path) { return "'" + path + "'"; }

class StandardStreamsCli : public testing::Test {
protected:
    // A row of 13 pixels at 24 bits takes 39 bytes, which a BMP file pads to 40, so the padding is
    // exercised too. The colours stay within a byte without wrapping (12 * 19 = 228, 6 * 36 = 216)
    // and no two pixels are alike, so a shifted or flipped picture cannot pass for the right one.
    // The info tests expect this size and depth in their text.
    void SetUp() override {
        TBitmap b;
        b.SetPixelFormat(TPixelFormat::pf24bit);
        b.SetSize(13, 7);
        for (int y = 0; y < b.Height(); ++y)
            for (int x = 0; x < b.Width(); ++x)
                b.SetPixel(x, y, RGB(static_cast<uint8_t>(x * 19), static_cast<uint8_t>(y * 36), 200));
        b.SaveToFile(Path("in.bmp"));
    }

    std::string Path(const std::string& name) const { return scratch_ / name; }
    CliResult Run(const std::string& arguments) const { return RunCli(arguments, scratch_.Path()); }
    // Runs with the file piped into standard input.
    CliResult Piped(const std::string& file, const std::string& arguments) const {
        // A shell pipeline ends with the status of its last command, so ExitCode is the tool's and
        // not cat's.
        return RunCli(arguments, scratch_.Path(), "cat " + Quoted(file) + " |", "");
    }

    ScratchFolder scratch_;
};

// Through pipes each reader and writer gives the bytes it gives with files.
TEST_F(StandardStreamsCli, PipesCarryTheSameBytesAsFiles) {
    // These are the inputs of later cases, so a failure here ends the test.
    for (const std::string made : {"in.png", "in.tga", "in.jpg"})
        ASSERT_EQ(Run("convert " + Quoted(Path("in.bmp")) + " " + Quoted(Path(made))).ExitCode, 0) << made;
    // The types are spelled in several ways on purpose: upper case, with a leading dot, and jpeg
    // beside jpg. The quality option shows that a writer's options take effect on a pipe as they
    // do on a file.
    const struct {
        std::string input, from, to, options;
    } cases[] = {
        {Path("in.bmp"), "bmp", "png", ""},
        {Path("in.png"), "PNG", "bmp", ""},
        {Path("in.tga"), ".tga", "tga", ""},
        {Path("in.jpg"), "jpg", "jpeg", "--quality 40"},
        {CorpusPath("tiff/assoc_alpha.tif"), "tif", "png", ""},
        {CorpusPath("gif/hopper.gif"), "gif", "bmp", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input + " to " + c.to);
        // The run by name has just this extension to tell it the output type. Cases with the same
        // target, such as the two that write png, use the same file again, so each run must
        // replace what the one before it left.
        const std::string byName = Path("by-name." + c.to);
        const CliResult file = Run("convert " + c.options + " " + Quoted(c.input) + " " + Quoted(byName));
        ASSERT_EQ(file.ExitCode, 0) << file.Err;
        const CliResult pipe = Piped(c.input, "convert " + c.options + " --from " + c.from + " - - --to " + c.to);
        ASSERT_EQ(pipe.ExitCode, 0) << pipe.Err;
        EXPECT_EQ(pipe.Err, "");
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing two whole binary pictures,
        // as EXPECT_EQ would.
        EXPECT_TRUE(pipe.Out == ReadWholeFile(byName));
        // Only one end a pipe.
        const CliResult in =
            Piped(c.input, "convert " + c.options + " --from " + c.from + " - " + Quoted(Path("o." + c.to)));
        ASSERT_EQ(in.ExitCode, 0) << in.Err;
        EXPECT_TRUE(ReadWholeFile(Path("o." + c.to)) == ReadWholeFile(byName));
        const CliResult out = Run("convert " + c.options + " " + Quoted(c.input) + " - --to " + c.to);
        EXPECT_TRUE(out.Out == ReadWholeFile(byName));
    }
}

TEST_F(StandardStreamsCli, InfoAndScatterReadStandardInputToo) {
    const std::string tiff = CorpusPath("tiff/assoc_alpha.tif");
    // One IN is a named file and the other is the pipe. The type given by --from applies to the
    // pipe alone: in.bmp is still reported as a BITMAP.
    const CliResult info = Piped(tiff, "info " + Quoted(Path("in.bmp")) + " --from tif -");
    ASSERT_EQ(info.ExitCode, 0) << info.Err;
    EXPECT_EQ(info.Out, Path("in.bmp") + ": BITMAP TBitmap 13x7 24 0\n-: TIFF TTIFFGraphic 16x8 32 0\n");

    // The same swap count and seed in both runs give the same scattering, so the piped result can
    // be compared byte for byte with this file.
    ASSERT_EQ(Run("scatter " + Quoted(Path("in.bmp")) + " " + Quoted(Path("s.png")) + " --swaps 300 --seed 5").ExitCode,
              0);
    const CliResult piped = Piped(Path("in.bmp"), "scatter --from bmp - - --to png --swaps 300 --seed 5");
    ASSERT_EQ(piped.ExitCode, 0) << piped.Err;
    EXPECT_TRUE(piped.Out == ReadWholeFile(Path("s.png")));
}

TEST_F(StandardStreamsCli, UsageErrorsNameWhatIsMissing) {
    const std::string in = Quoted(Path("in.bmp")), out = Quoted(Path("out.png"));
    fs::create_directories(Path("dir"));
    // Each command line is wrong in its arguments, whatever the pictures hold, and so must end
    // with status 2. Pictures that cannot be read end with status 1 in the tests below.
    const struct {
        std::string arguments, message;
    } cases[] = {
        {"convert " + in + " -", "standard output (-) needs --to EXT to say what type to write"},
        {"convert --from tif " + in + " " + out, "--from names the type of standard input, but no IN is -"},
        {"convert --from xyz - " + out, "--from xyz: no reader takes .xyz files (see kelvorin-cli formats)"},
        {"convert --to gif " + in + " " + out, "--to gif: cannot write .gif files: use avif, bmp, jpg, jxl, png, tga, tif or webp"},
        {"info --from bmp - -", "standard input (-) can be read only once"},
        {"convert --to png --out-dir " + Quoted(Path("dir")) + " --from bmp -",
         "--from is for standard input, which many INs cannot include"},
        {"convert --to png --out-dir " + Quoted(Path("dir")) + " " + in + " -",
         "standard input (-) has no name to write in DIR: convert it alone, as convert --from EXT - OUT"},
        {"unscatter " + in + " - --swaps 1 --seed 1", "standard output (-) needs --to EXT to say what type to write"},
    };
    for (const auto& c : cases) {
        const CliResult result = Run(c.arguments);
        EXPECT_EQ(result.ExitCode, 2) << c.arguments;
        // Searching backwards from position 0 can match at the very start only, so this tests for
        // a prefix: the message must come first, with the usage text right after it.
        EXPECT_EQ(result.Err.rfind("kelvorin-cli: " + c.message + "\nusage: ", 0), 0u) << result.Err;
        EXPECT_EQ(result.Out, "") << c.arguments;
    }
    // The arguments must be judged before anything is written. Even the case that lists a good
    // in.bmp ahead of the "-" leaves the folder empty.
    EXPECT_FALSE(fs::exists(Path("out.png")));
    EXPECT_TRUE(fs::is_empty(Path("dir")));
}

// Without --from, the content says what standard input is; --from still forces a type.
TEST_F(StandardStreamsCli, StandardInputOpensByItsContentWithoutFrom) {
    const std::string png = CorpusPath("png/rgba8.png");
    const CliResult info = Piped(png, "info -");
    ASSERT_EQ(info.ExitCode, 0) << info.Err;
    EXPECT_EQ(info.Out, "-: PNG TPNGGraphic 16x8 32 0\n");
    const CliResult converted = Piped(png, "convert - " + Quoted(Path("from-pipe.bmp")));
    ASSERT_EQ(converted.ExitCode, 0) << converted.Err;
    EXPECT_TRUE(fs::exists(Path("from-pipe.bmp")));

    // The same bytes were recognised as PNG above, so a failure here shows that --from is not
    // overruled by the content.
    const CliResult forced = Piped(png, "info --from bmp -");
    EXPECT_EQ(forced.ExitCode, 1);
    EXPECT_EQ(Piped(Path("in.bmp"), "info -").Out, "-: BITMAP TBitmap 13x7 24 0\n");
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before cat reads it.
    std::ofstream(Path("text")) << "only a line of text";
    const CliResult unknown = Piped(Path("text"), "convert - " + Quoted(Path("never.png")));
    EXPECT_EQ(unknown.ExitCode, 1);
    EXPECT_EQ(unknown.Err, "standard input: Cannot tell the picture type from its content\n");
    EXPECT_FALSE(fs::exists(Path("never.png")));
}

TEST_F(StandardStreamsCli, FailuresNameStandardInputAndOutput) {
    std::ofstream(Path("junk")) << "not a bitmap, only a line of text";
    const CliResult broken = Piped(Path("junk"), "convert --from bmp - " + Quoted(Path("out.png")));
    EXPECT_EQ(broken.ExitCode, 1);
    EXPECT_EQ(broken.Err, "standard input: Bitmap image is not valid\n");
    EXPECT_FALSE(fs::exists(Path("out.png")));

    const CliResult empty = Run("info --from png -");  // /dev/null: no bytes at all
    EXPECT_EQ(empty.ExitCode, 1);
    // Just the prefix is checked, so the reader's own wording for empty input may change freely.
    EXPECT_EQ(empty.Err.rfind("standard input: ", 0), 0u) << empty.Err;

    // A terminal on either side: script(1) gives the tool a pseudo-terminal.
    const auto onTerminal = [&](const std::string& arguments) {
        // With -e script returns the tool's own exit status, and its transcript goes to /dev/null.
        // The command sits inside double quotes, so the arguments may use single quotes but no
        // double ones.
        const std::string command =
            "script -qec \"'" + std::string(KELVORIN_CLI) + "' " + arguments + "\" /dev/null </dev/null";
        FILE* pipe = popen(command.c_str(), "r");
        std::string shown;
        // The output is read to its end before pclose, so that script is never left writing to a
        // closed pipe. An int holds c because EOF must differ from the byte 0xFF.
        for (int c; pipe && (c = std::fgetc(pipe)) != EOF;) shown += static_cast<char>(c);
        const int status = pipe ? pclose(pipe) : -1;
        return std::pair{WIFEXITED(status) ? WEXITSTATUS(status) : -1, shown};
    };
    const auto [inStatus, inShown] = onTerminal("info --from png -");
    EXPECT_EQ(inStatus, 1);
    // The text is searched for, not compared whole: a terminal mixes both output streams and turns
    // line ends into "\r\n".
    EXPECT_NE(inShown.find("standard input: No picture comes from a terminal"), std::string::npos) << inShown;
    const auto [outStatus, outShown] = onTerminal("convert '" + Path("in.bmp") + "' - --to png");
    EXPECT_EQ(outStatus, 1);
    EXPECT_NE(outShown.find("standard output: A picture is not written to a terminal"), std::string::npos) << outShown;
}

// ---- Reading standard input, with a bound small enough for a test ----------

// A connected pair of sockets: the tool's end reads like a pipe, and the writer's
// end can be written with MSG_NOSIGNAL, so that a closed reader is no signal.
struct TSocketPipe {
    // A constructor cannot use ASSERT, which returns from its function. If the call fails, both
    // ends stay at -1 and the destructor closes nothing.
    TSocketPipe() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0); }
    ~TSocketPipe() {
        for (const int end : ends)
            if (end >= 0) close(end);
    }
    // Closing this end is what gives the reader its end of input. The -1 keeps the destructor from
    // closing the number again, when it might already belong to another descriptor.
    void CloseWriter() {
        close(ends[1]);
        ends[1] = -1;
    }
    int Reader() const { return ends[0]; }
    int Writer() const { return ends[1]; }
    int ends[2] = {-1, -1};
};

TEST(ReadAllInput, TakesUpToItsBoundAndStopsOneBytePastIt) {
    constexpr int64_t Limit = 3 * 1000 * 1000 + 7;  // more than one read of the tool's
    for (const int64_t sent : {Limit - 1, Limit, Limit + 1}) {
        SCOPED_TRACE(sent);
        TSocketPipe pipe;
        // The writer needs its own thread: the socket's buffer cannot be counted on to hold three
        // million bytes, so sending them before reading could block for ever.
        std::thread writer([&] {
            std::vector<uint8_t> bytes(static_cast<size_t>(sent));
            for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7);
            for (size_t done = 0; done < bytes.size();) {
                // A send may take part of what it is offered, so the loop goes on from the count
                // it returns.
                const ssize_t n = send(pipe.Writer(), bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
                if (n <= 0) break;  // the reader has had enough
                done += static_cast<size_t>(n);
            }
            pipe.CloseWriter();
        });
        if (sent <= Limit) {
            TReservedMemoryStream input = ReadAllInput(pipe.Reader(), Limit);
            EXPECT_EQ(input.Size(), sent);
            EXPECT_EQ(input.Position(), 0);
            // The last byte shows that the tail arrived in its place: for sent = 3000007 it is
            // 3000006 * 7 modulo 256, which is 106.
            EXPECT_EQ(input.Bytes()[static_cast<size_t>(sent) - 1], static_cast<uint8_t>((sent - 1) * 7));
        } else {
            try {
                ReadAllInput(pipe.Reader(), Limit);
                ADD_FAILURE() << "no error past the bound";
            } catch (const EReadError& e) {
                EXPECT_EQ(e.Message(),
                          "More than 3000007 bytes, more than the largest picture needs: give the file by its name.");
            }
        }
        writer.join();
    }
}

TEST(ReadAllInput, StopsReadingAWriterThatNeverEnds) {
    TSocketPipe pipe;
    std::thread writer([&] {
        const std::vector<uint8_t> zeros(65536);
        while (send(pipe.Writer(), zeros.data(), zeros.size(), MSG_NOSIGNAL) > 0) {
        }
    });
    // One send already offers far more than 1000 bytes, and the end of input never comes, so a
    // reader without a bound would hang here.
    EXPECT_THROW(ReadAllInput(pipe.Reader(), 1000), EReadError);
    // The reader's descriptor is still open though nobody reads it. Without the shutdown the
    // writer would block on a full buffer and the join would never return.
    shutdown(pipe.Reader(), SHUT_RDWR);  // the writer's next send fails: it ends
    writer.join();
}

// Whoever started the tool may have left its standard input non-blocking.
TEST(ReadAllInput, WaitsOnANonBlockingInputForItsEnd) {
    TSocketPipe pipe;
    // The flag is added to those already set. A read that finds nothing yet now fails at once
    // instead of waiting, and that must not be taken for the end of the input.
    ASSERT_EQ(fcntl(pipe.Reader(), F_SETFL, fcntl(pipe.Reader(), F_GETFL) | O_NONBLOCK), 0);
    std::thread writer([&] {
        // The pause before each part lets the reader find the socket empty several times. The
        // length is taken up to the terminating zero, so no part may contain a zero byte.
        for (const char* part : {"P5 2 1", " 255\n", "\x10\x20"}) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            send(pipe.Writer(), part, std::string_view(part).size(), MSG_NOSIGNAL);
        }
        pipe.CloseWriter();
    });
    const TReservedMemoryStream input = ReadAllInput(pipe.Reader(), 1000);
    writer.join();
    // All 13 bytes (6 + 5 + 2) must be there in order; a reader that gave up at the first pause
    // would return fewer.
    EXPECT_EQ(std::string(input.Bytes().begin(), input.Bytes().end()), "P5 2 1 255\n\x10\x20");
}

}  // namespace
