// kelvorin-cli: the picture library and the scattering engine for scripts.
#include <malloc.h>
#include <CLI/CLI.hpp>
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Commands.h"
#include "Exception.h"
#include "Interrupts.h"
#include "PictureFiles.h"
#include "ProgramFormats.h"
#include "StandardStreams.h"
#include "Writers.h"

namespace {

// ---- Help ------------------------------------------------------------------

// An option as a command's help shows it; continuation lines start with '\n'.
struct TOptionHelp {
    // Both members are views and own nothing, so the characters must live as long as the help
    // does: string literals, or the static string in ToHelp.
    std::string_view Syntax;
    std::string_view Text;
};

constexpr TOptionHelp FromHelp{"--from EXT",
                               "the type of standard input (IN is -), as an extension: tif;\n"
                               "by default its content says"};
constexpr TOptionHelp NoAutoOrientHelp{"--no-auto-orient",
                                       "keep the stored order of pixels: do not turn IN upright as its\n"
                                       "EXIF orientation says"};
// Words in lines of at most `width` characters, joined by '\n'.
std::string Wrapped(std::string_view words, size_t width) {
    // Fills each line greedily. With a width of 10, "aaaa bbbb cc" becomes "aaaa bbbb" and "cc",
    // because 9 + 1 + 2 is more than 10. `line` counts the characters on the current line only.
    std::string text;
    size_t line = 0;
    for (size_t at = 0; at < words.size();) {
        // After the last space find returns npos, which min turns into the end of the text; `at`
        // then lands one past the end and the loop stops.
        const size_t end = std::min(words.find(' ', at), words.size());
        const std::string_view word = words.substr(at, end - at);
        // The test for line > 0 keeps a word longer than `width` from leaving an empty line before
        // it. Such a word stands alone on its line, unbroken.
        if (line > 0 && line + 1 + word.size() > width) {
            text += '\n';
            line = 0;
        } else if (line > 0) {
            text += ' ';
            ++line;
        }
        text += word;
        line += word.size();
        at = end + 1;
    }
    return text;
}

TOptionHelp ToHelp() {
    // Static because the TOptionHelp returned only views this text; a local string would be gone
    // by the time the help is printed. It is a function and not a constant like its neighbours
    // because the list of extensions is put together at run time.
    static const std::string text = Wrapped("the type to write: " + WritableExtensions() +
                                                "; by default OUT's extension; needed when OUT is -, and for many INs",
                                            62);
    return {"--to EXT", text};
}
constexpr TOptionHelp QualityHelp{"--quality Q", "quality of JPEG, WebP, AVIF and JPEG XL, 1 to 100; default: 90"};
constexpr TOptionHelp LosslessHelp{"--lossless",
                                   "WebP, AVIF and JPEG XL keep every pixel (the other types\n"
                                   "but JPEG always do)"};
constexpr TOptionHelp CompressionHelp{"--compression C", "PNG's effort, 1 (fastest) to 9 (smallest); default: 6"};
constexpr TOptionHelp ThreadsHelp{"--threads T", "threads, 1 to 64; default: as many as suit the picture"};
constexpr TOptionHelp SwapsHelp{"--swaps N", "how many swaps"};
// Kept apart from convert's --progress, which counts files and is described in convert's own entry
// below.
constexpr TOptionHelp SwapProgressHelp{"--progress",
                                       "show swaps done, swaps a second and the time left on standard\n"
                                       "error even when it is no terminal (on one, they show anyway)"};
constexpr TOptionHelp HelpHelp{"-h, --help", "print this text"};
constexpr TOptionHelp OutDirHelp{"--out-dir DIR", "the existing folder many INs are written into"};
constexpr TOptionHelp RecursiveHelp{"--recursive",
                                    "folders among the INs: their pictures (files whose extension\n"
                                    "has a reader), at any depth, go to the same places under DIR"};
constexpr TOptionHelp JobsHelp{"-j N", "pictures at once; default: the number of cores"};

// One entry feeds both the parser and the help: AddCommand takes the summary from it, and
// CommandHelpText lays out the rest. An option listed here is only described, so it must also be
// added in TCommandLine's constructor to be accepted, and the other way round to be documented.
struct TCommandHelp {
    std::string_view Name;
    std::string_view Usage;  // the lines after "usage: ", without the program's name
    std::string_view Summary;
    std::string_view Description;
    std::vector<TOptionHelp> Options;
};

const std::vector<TCommandHelp>& Commands() {
    // Built on the first call and kept until exit, so references and views into it stay valid. The
    // order here is the order in which the general usage and help list the commands.
    static const std::vector<TCommandHelp> commands = {
        {"convert",
         "convert IN OUT [--from EXT] [--to EXT] [--quality Q] [--lossless]\n"
         "        [--compression C] [--progress]\n"
         "convert --to EXT --out-dir DIR [--recursive] [--skip-existing]\n"
         "        [-j N] [--quality Q] [--lossless] [--compression C]\n"
         "        [--progress] IN...",
         "convert one picture, or many into a folder",
         "Converts IN to OUT, or each of many INs to DIR/NAME.EXT, several at once;\n"
         "a file that fails is reported and the others go on.",
         {FromHelp,
          NoAutoOrientHelp,
          ToHelp(),
          QualityHelp,
          LosslessHelp,
          CompressionHelp,
          OutDirHelp,
          RecursiveHelp,
          {"--skip-existing", "leave an output that exists alone"},
          JobsHelp,
          {"--progress",
           "show files done on standard error, then \"N converted, M failed\",\n"
           "even when it is no terminal (on one, they show anyway); for\n"
           "one IN, \"files 1/1\" only when asked"},
          HelpHelp}},
        {"info",
         "info [--from EXT] [--json] IN...",
         "describe pictures, a line each",
         "Prints a line for each IN: NAME: FORMAT CLASS WIDTHxHEIGHT BITS PALETTE_ENTRIES,\n"
         "where FORMAT names the reader (JPEG, TIFF, PNG...) and CLASS what holds the\n"
         "picture; a file that fails is reported and the others go on.",
         {FromHelp, NoAutoOrientHelp,
          {"--json",
           "a JSON object a line instead: file, format, class, width, height,\n"
           "bits, palette_entries; for a file that fails, file and error"},
          HelpHelp}},
        {"formats",
         "formats",
         "list the registered extensions",
         "Lists the registered extensions, a line each, tab-separated: extension,\n"
         "description, class, and writable or read-only.",
         {HelpHelp}},
        {"scatter",
         "scatter IN OUT --swaps N [--seed S] [--threads T] [--progress]\n"
         "        [--from EXT] [--to EXT] [--quality Q] [--lossless]\n"
         "        [--compression C]\n"
         "scatter --to EXT --out-dir DIR [--recursive] [-j N] --swaps N\n"
         "        [--seed S] [--quality Q] [--lossless] [--compression C] IN...",
         "swap random pixel pairs and write the result",
         "Swaps random inner pixels of IN with diagonal neighbours exactly N times and\n"
         "writes OUT. The same seed, count and input give the same output on any\n"
         "number of threads, and unscatter with them gives IN's pixels back. Many INs\n"
         "go to DIR, each with a seed of its own, and DIR/seeds.tsv lists them.",
         {SwapsHelp,
          {"--seed S",
           "the random seed, 0 to 4294967295; default: from the clock, printed\n"
           "on standard output (on standard error when OUT is -)"},
          ThreadsHelp,
          SwapProgressHelp,
          FromHelp,
          NoAutoOrientHelp,
          ToHelp(),
          QualityHelp,
          LosslessHelp,
          CompressionHelp,
          OutDirHelp,
          RecursiveHelp,
          JobsHelp,
          HelpHelp}},
        {"unscatter",
         "unscatter IN OUT --swaps N --seed S [--threads T] [--progress]\n"
         "          [--from EXT] [--to EXT] [--quality Q] [--lossless]\n"
         "          [--compression C]\n"
         "unscatter --to EXT --out-dir DIR [--recursive] [-j N] --swaps N\n"
         "          --seed S [--quality Q] [--lossless] [--compression C] IN...\n"
         "unscatter --seeds FILE --to EXT --out-dir DIR [-j N] [--quality Q]\n"
         "          [--lossless] [--compression C]",
         "undo a scatter of N swaps from seed S",
         "Undoes scatter: makes the N swaps of a scatter from seed S in reverse order,\n"
         "so that IN, a scatter's output, gives back the scatter's input pixel for pixel;\n"
         "with --seeds, every picture a scatter of many INs listed in its seeds.tsv.",
         {SwapsHelp,
          {"--seed S", "the seed the scatter started from (the one it printed)"},
          ThreadsHelp,
          SwapProgressHelp,
          FromHelp,
          NoAutoOrientHelp,
          ToHelp(),
          QualityHelp,
          LosslessHelp,
          CompressionHelp,
          OutDirHelp,
          RecursiveHelp,
          JobsHelp,
          {"--seeds FILE", "the seeds.tsv of a scatter of many INs: its outputs are the INs,\nwith their swaps and seeds"},
          HelpHelp}},
        {"animate",
         "animate IN OUT --swaps N [--frames F] [--seed S] [--fps R] [--reverse]\n"
         "        [--lossless | --quality Q] [--threads T] [--progress]",
         "write the film of a scatter, animated WebP or GIF",
         "Writes OUT, an animated WebP or GIF, as the film of a scatter of IN: frame k\n"
         "of F shows IN after floor(N k^2 / (F-1)^2) swaps from seed S, the picture\n"
         "scatter --swaps with that count and seed writes; the last frame holds a\n"
         "second longer. A GIF keeps one palette for every frame.",
         {SwapsHelp,
          {"--frames F", "frames, 2 to 100000; default: 60"},
          {"--seed S",
           "the random seed, 0 to 4294967295; default: from the clock, printed\n"
           "on standard output"},
          {"--fps R", "frames a second, 1 to 100; default: 20"},
          {"--reverse", "play the film backwards: the picture assembling from the noise"},
          {"--lossless", "WebP: every frame exactly the scatter's"},
          {"--quality Q", "WebP: lossy quality, 1 to 100; default: 90"},
          ThreadsHelp,
          SwapProgressHelp,
          HelpHelp}},
    };
    return commands;
}

// The name must be in the table, as the result of the search is dereferenced without a look at the
// end. The names that reach it are the ones AddCommand was given, and AddCommand itself looks each
// up, so a new command needs its entry in Commands() first.
const TCommandHelp& CommandHelp(std::string_view name) {
    return *std::ranges::find(Commands(), name, &TCommandHelp::Name);
}

// Usage lines, the first after "usage: ", the rest lined up under it; a line
// that starts with a space goes on the one before.
void AppendUsage(std::string& text, std::string_view lines) {
    // Runs while `at` is no more than the size, so the last line, which has no '\n' after it, is
    // still taken: for "formats" end is 7, at becomes 8 and the loop ends. A '\n' at the very end
    // would add a line holding only the program's name.
    for (size_t at = 0, end; at <= lines.size(); at = end + 1) {
        end = std::min(lines.find('\n', at), lines.size());
        const std::string_view line = lines.substr(at, end - at);
        // An empty `text` is what marks the first line, so several calls on the same string build
        // a single block, as GeneralUsage does. The blanks are as wide as "usage: " and
        // "kelvorin-cli ", and a continuation line keeps its own leading spaces on top of them.
        text += (text.empty() ? "usage: " : "       ") +
                std::string(line.starts_with(' ') ? "             " : "kelvorin-cli ") + std::string(line) + "\n";
    }
}

std::string Indented(std::string_view text, size_t width) {
    std::string out;
    // Only the lines after a '\n' are indented, since the caller has already brought the first one
    // to its column: "a\nb" with a width of 2 gives "a\n  b".
    for (const char c : text) out += c == '\n' ? "\n" + std::string(width, ' ') : std::string(1, c);
    return out;
}

constexpr std::string_view Trailer =
    "- in place of IN is standard input, in place of OUT standard output. A file\n"
    "whose name starts with - goes after --, as in: kelvorin-cli info -- -x.bmp\n"
    "\n"
    "Exit status: 0 done, 1 a picture failed (each message starts with its file),\n"
    "2 usage error.\n";

std::string GeneralUsage() {
    std::string text;
    // The first command finds `text` empty and gets "usage: "; everything after it, the two
    // general forms below included, is lined up under it.
    for (const TCommandHelp& command : Commands()) AppendUsage(text, command.Usage);
    AppendUsage(text, "COMMAND --help\n--help | --version");
    return text;
}

std::string GeneralHelp() {
    std::string text = GeneralUsage() + "\nCommands:\n";
    // Summaries start after 14 characters: two spaces, then the name filled up to 12. "unscatter"
    // has 9 letters and gets 3 spaces. A name must not be longer than 12, or the unsigned
    // subtraction wraps round to a huge count.
    for (const TCommandHelp& command : Commands())
        text += "  " + std::string(command.Name) + std::string(12 - command.Name.size(), ' ') +
                std::string(command.Summary) + "\n";
    text += "\n";
    text += "kelvorin-cli COMMAND --help shows a command's options.\n\n";
    text += Trailer;
    return text;
}

std::string CommandUsage(const TCommandHelp& command) {
    std::string text;
    AppendUsage(text, command.Usage);
    return text;
}

std::string CommandHelpText(const TCommandHelp& command) {
    std::string text = CommandUsage(command) + "\n" + std::string(command.Description) + "\n\nOptions:\n";
    // The column where the texts start, for first lines and continuation lines alike. "--from EXT"
    // takes 10 characters and gets 19 - 2 - 10 = 7 spaces; "--no-auto-orient" takes 16 and gets 1.
    // A syntax of more than 17 characters would wrap the unsigned count, so a longer option needs
    // a larger column.
    constexpr size_t Column = 19;
    for (const TOptionHelp& option : command.Options)
        text += "  " + std::string(option.Syntax) + std::string(Column - 2 - option.Syntax.size(), ' ') +
                Indented(option.Text, Column) + "\n";
    text += "\n";
    text += Trailer;
    return text;
}

// ---- Reading the command line ------------------------------------------------

// A usage error in our own words; `command` is the one whose usage to show, if any.
struct TUsageError {
    // Printed after "kelvorin-cli: ". The struct is no Exception, so it is caught in Run and ends
    // in ExitUsage, not in main's handler for pictures that failed.
    std::string Message;
    // Null when no command was recognised; ReportUsageError then shows the usage of them all.
    const CLI::App* Command = nullptr;
};

// A word that looks like an option where neither the program nor the command has it.
std::string UnknownOption(const std::string& word) { return "unknown option " + word; }

// A whole decimal number that fits the type: digits only. CLI11's own conversion
// also takes signs, spaces, hex and octal, and wraps "-1" round into an unsigned.
template <class T>
std::optional<T> ParseDecimal(const std::string& text) {
    T value{};
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    // "12x" fails because parsing stops before the end, and "4294967296" for a uint32_t because it
    // is out of range. With a signed T a minus sign does get through from_chars; the lower bound
    // that AddNumberOption checks is what turns "-5" away there.
    if (text.empty() || error != std::errc() || stop != end) return std::nullopt;
    return value;
}

// An extension as typed, "TIF", ".tif" or "tif": lower case, no dot.
std::string NormalExtension(std::string extension) {
    // Takes off one dot at most. A lone "." comes out empty, which is why it matters that
    // RunCommand tests the word as typed: the option still counts as given, and its type is looked
    // up.
    if (extension.starts_with('.')) extension.erase(0, 1);
    return AsciiLowerCase(extension);
}

// What the command line asks for, filled in by parsing.
struct TRequest {
    // INs and OUT together in the order typed, for whichever command is given; how many there must
    // be is checked later, for each command and form.
    std::vector<std::string> Files;
    // As typed, so that messages can quote them. RunCommand works with copies passed through
    // NormalExtension.
    std::string From, To;
    bool KeepStoredOrder = false;  // --no-auto-orient
    TConvertArgs Convert;
    // Shared by convert, scatter and unscatter, whose batch forms all end in RunBatch.
    TBatchArgs Batch;
    TScatterArgs Scatter;
    TAnimateArgs Animate;
    bool Json = false;
};

// The constructor ties every option to a field of request_, Run parses, and RunCommand checks the
// whole and calls the command. Options and callbacks hold references to request_ and to this
// object, so it must stay where it was built. Run is for a single call: numberChecks_ and the
// files taken after "--" are only ever added to.
class TCommandLine {
public:
    TCommandLine() {
        cli_.set_version_flag("--version", std::string("kelvorin-cli ") + KELVORIN_VERSION);
        // Unknown words and options are left over, to be named in our own words.
        cli_.allow_extras();

        convert_ = AddCommand("convert");
        AddPictureOptions(*convert_, request_.Convert.Write);
        // Giving any one of these selects the batch form in RunCommand. An option that also makes
        // sense with a single IN and OUT must stay out of the list.
        batchOptions_ = {
            convert_->add_option("--out-dir", request_.Batch.OutDir),
            AddFlag(*convert_, "--recursive", request_.Batch.Recursive),
            AddFlag(*convert_, "--skip-existing", request_.Batch.SkipExisting),
            AddNumberOption(*convert_, "-j", request_.Batch.Jobs, 1u),
        };
        // Not among batchOptions_, because it goes with both forms; in the list, it would send a
        // plain "convert IN OUT --progress" to the batch checks, which ask for --out-dir.
        AddFlag(*convert_, "--progress", request_.Convert.Progress);

        info_ = AddCommand("info");
        info_->add_option("--from", request_.From);
        AddFlag(*info_, "--no-auto-orient", request_.KeepStoredOrder);
        AddFlag(*info_, "--json", request_.Json);
        formats_ = AddCommand("formats");

        // Goes over the addresses of the two members, so that each pass both sets the pointer and
        // tells from the address which command it is making. Both commands fill the same
        // request_.Scatter, which works because only the one given on the command line writes to
        // it.
        for (CLI::App** swapper : {&scatter_, &unscatter_}) {
            CLI::App& command = *(*swapper = AddCommand(swapper == &scatter_ ? "scatter" : "unscatter"));
            AddPictureOptions(command, request_.Scatter.Write);
            AddNumberOption(command, "--swaps", request_.Scatter.Swaps, uint64_t{0});
            AddNumberOption(command, "--seed", request_.Scatter.Seed, uint32_t{0});
            AddNumberOption(command, "--threads", request_.Scatter.Threads, 1u, MaxScatterThreads);
            AddFlag(command, "--progress", request_.Scatter.Progress);
            batchOptions_.insert(batchOptions_.end(),
                                 {command.add_option("--out-dir", request_.Batch.OutDir),
                                  AddFlag(command, "--recursive", request_.Batch.Recursive),
                                  AddNumberOption(command, "-j", request_.Batch.Jobs, 1u)});
        }

        animate_ = AddCommand("animate");
        TAnimateArgs& animate = request_.Animate;
        AddNumberOption(*animate_, "--swaps", animate.Film.Swaps, uint64_t{0});
        AddNumberOption(*animate_, "--frames", animate.Film.Frames, MinFilmFrames, MaxFilmFrames);
        AddNumberOption(*animate_, "--seed", animate.Seed, uint32_t{0});
        // The later type_name replaces the "N" that AddNumberOption sets.
        AddNumberOption(*animate_, "--fps", animate.Film.Rate, 1, MaxFilmRate)->type_name("R");
        AddFlag(*animate_, "--reverse", animate.Film.Reverse);
        AddFlag(*animate_, "--lossless", animate.Film.Lossless);
        AddNumberOption(*animate_, "--quality", animate.Film.Quality, 1, 100)->type_name("Q");
        AddNumberOption(*animate_, "--threads", animate.Film.Threads, 1u, MaxScatterThreads);
        AddFlag(*animate_, "--progress", animate.Progress);
        // Comes after the loop, which sets unscatter_. It is left out of batchOptions_ because
        // RunCommand treats it differently: with --seeds, INs, --swaps and --seed are refused,
        // while the other batch forms need INs and --swaps.
        seeds_ = unscatter_->add_option("--seeds", request_.Batch.SeedsFile);
    }

    // Parses and checks the command line, running the command it names. Returns the exit status.
    int Run(int argc, char** argv) {
        // Kept besides what CLI11 parses, because TakeWordsOutsideTheCommand needs the words in
        // their first order to tell which came before the command.
        arguments_.assign(argv + 1, argv + argc);
        // CallForHelp and CallForVersion are ParseErrors too, so their handlers must stand before
        // the one for ParseError; after it, --help would end as a usage error. RunCommand is
        // inside the try because its checks throw TUsageError.
        try {
            cli_.parse(argc, argv);
            return RunCommand();
        } catch (const CLI::CallForHelp&) {
            // "convert --help" finds convert here and prints its options; a bare --help finds no
            // command and prints the general text.
            const CLI::App* asked = Selected();
            std::fputs((asked ? CommandHelpText(CommandHelp(asked->get_name())) : GeneralHelp()).c_str(), stdout);
            return ExitOk;
        } catch (const CLI::CallForVersion& version) {
            std::printf("%s\n", version.what());
            return ExitOk;
        } catch (const CLI::ParseError& error) {
            return ReportUsageError({PlainWords(error), Selected()});
        } catch (const TUsageError& error) {
            return ReportUsageError(error);
        }
    }

private:
    // An option taking a whole number from `least` to `most` into `target`. The
    // number is checked after parsing, so that --help anywhere still wins.
    template <class T, class Target>
    CLI::Option* AddNumberOption(CLI::App& command, const std::string& name, Target& target, T least,
                                 T most = std::numeric_limits<T>::max()) {
        // T follows from the bounds, so 1u makes an unsigned number and uint64_t{0} a 64-bit one,
        // and both bounds must have the same type. Without `most`, the limit is the largest value
        // T holds.
        return command
            .add_option_function<std::string>(name,
                                              [this, &target, name, least, most](const std::string& text) {
                                                  // Parsing only stores this check. It holds copies of
                                                  // the name, the bounds and the text, which it needs
                                                  // after the callback has returned, and a reference
                                                  // to the target in request_.
                                                  numberChecks_.push_back([&target, name, least, most, text] {
                                                      const std::optional<T> value = ParseDecimal<T>(text);
                                                      // For --quality with 1 to 100, "0" parses but is
                                                      // below `least`, while "9.5" does not parse as a
                                                      // whole; both get the same message.
                                                      if (!value || *value < least || *value > most)
                                                          return name + " takes a whole number from " +
                                                                 std::to_string(least) + " to " + std::to_string(most) +
                                                                 ", not \"" + text + "\"";
                                                      // The target changes only when the number passes,
                                                      // and only when RunCommand runs the checks. Until
                                                      // then it holds its default, so nothing may read it
                                                      // earlier.
                                                      target = *value;
                                                      return std::string();
                                                  });
                                              })
            ->type_name("N");
    }

    // A flag, which like every option may be given once; checked after parsing, as numbers are.
    CLI::Option* AddFlag(CLI::App& command, const std::string& name, bool& target) {
        // `count` is how often the flag was given. The target is set at once, unlike a number's;
        // only the complaint about a repeated flag waits for RunCommand.
        return command.add_flag_function(name, [this, &target, name](std::int64_t count) {
            target = true;
            if (count > 1) numberChecks_.push_back([name] { return name + " is given more than once"; });
        });
    }

    CLI::App* AddCommand(const std::string& name) {
        // The command's name must have an entry in Commands(), as CommandHelp does not look for a
        // missing one.
        CLI::App* command = cli_.add_subcommand(name, std::string(CommandHelp(name).Summary));
        command->allow_extras();
        // One positional takes every file, OUT included, so CLI11 does not judge their number;
        // RunCommand does, and can point to the batch form in its message.
        command->add_option("IN", request_.Files);
        return command;
    }

    // --from, --to and --no-auto-orient go to request_ for whichever command has them, while the
    // settings of the writer go to the caller's `write`: convert has its own, and scatter and
    // unscatter share one.
    void AddPictureOptions(CLI::App& command, TWriteOptions& write) {
        command.add_option("--from", request_.From);
        AddFlag(command, "--no-auto-orient", request_.KeepStoredOrder);
        command.add_option("--to", request_.To);
        AddNumberOption(command, "--quality", write.Quality, 1, 100)->type_name("Q");
        AddFlag(command, "--lossless", write.Lossless);
        AddNumberOption(command, "--compression", write.Compression, 1, 9)->type_name("C");
    }

    // Settings the type to be written cannot take are refused rather than dropped.
    template <class Fail>
    static void CheckWriteOptions(const std::string& output, const TWriteOptions& write, Fail&& fail) {
        // The writer is picked from the output's name and write.Extension together, so callers
        // must set Extension before they call this.
        const TWriter* writer = nullptr;
        try {
            writer = &OutputWriter(output, write);
        } catch (const Exception&) {
            return;  // no such type: the run says so as it always has
        }
        const std::string type = "." + std::string(writer->Extensions.front());
        // Asks whether the type would lose pixels even with Lossless set, so only a type that has
        // no lossless way is refused. A type that never loses any takes --lossless without
        // complaint.
        if (write.Lossless && WritesLossily(*writer, {.Lossless = true}))
            fail("--lossless: " + type + " files are always lossy");
        if (write.Compression && !writer->TakesCompression) fail("--compression is PNG's, not for " + type + " files");
    }

    // The command given, if parsing got as far as one.
    const CLI::App* Selected() const {
        // Run's handlers use this too, after parsing has thrown; a command that was already
        // reached is still listed then.
        const std::vector<CLI::App*> selected = cli_.get_subcommands();
        return selected.empty() ? nullptr : selected.front();
    }

    // CLI11's messages, as far as they are not ours, in plain words.
    static std::string PlainWords(const CLI::ParseError& error) {
        const std::string text = error.what();
        if (dynamic_cast<const CLI::ArgumentMismatch*>(&error)) {
            // CLI11 starts these messages with the option and a colon, so "--to: 1 required TEXT
            // missing" becomes "--to needs a value". The match rests on CLI11's wording: if that
            // changes, its own text comes through unaltered.
            const std::string option = text.substr(0, text.find(':'));
            if (text.find(" missing") != std::string::npos) return option + " needs a value";
            if (text.find("At Most") != std::string::npos) return option + " is given more than once";
        }
        return text;
    }

    static int ReportUsageError(const TUsageError& error) {
        // Usage after an error goes to standard error, whereas --help prints to standard output; a
        // script that pipes the output does not get the error text in its data.
        const std::string usage = error.Command ? CommandUsage(CommandHelp(error.Command->get_name())) : GeneralUsage();
        std::fprintf(stderr, "kelvorin-cli: %s\n%s", error.Message.c_str(), usage.c_str());
        if (error.Command)
            std::fprintf(stderr, "(kelvorin-cli %s --help shows its options)\n", error.Command->get_name().c_str());
        return ExitUsage;
    }

    // The order matters: first the words that belong to no command, then unknown options, then the
    // numbers, then --from and --to, and last what the command itself requires. Each later step
    // relies on the earlier ones, since the first fault found ends the run.
    int RunCommand() {
        const CLI::App* command = Selected();
        if (!command) {
            // With no command recognised, every word is left over, so the first one decides
            // between an unknown option and an unknown command.
            const std::vector<std::string> words = cli_.remaining();
            if (words.empty()) throw TUsageError{"no command given: say convert, info, formats, scatter, unscatter or animate"};
            if (words.front().starts_with('-')) throw TUsageError{UnknownOption(words.front())};
            throw TUsageError{"unknown command \"" + words.front() +
                              "\": the commands are convert, info, formats, scatter, unscatter and animate"};
        }
        // This never returns: it throws to the handler in Run. All the checks that take `fail`
        // rely on that, as they go on afterwards as though the condition held, for example by
        // using files[1] after the number of files was checked.
        const auto fail = [&](const std::string& message) { throw TUsageError{message, command}; };
        // Must come before any look at request_.Files, because it adds the files that follow a
        // "--".
        TakeWordsOutsideTheCommand(*command, fail);
        std::vector<std::string> extra = command->remaining();
        std::erase(extra, "--");  // the files after it are taken
        if (!extra.empty())
            fail(extra.front().starts_with('-') ? UnknownOption(extra.front())
                                                : "unexpected argument " + extra.front());
        // A check that passes also stores its number in request_, so this loop has to run before
        // any branch below uses the arguments.
        for (const auto& check : numberChecks_)
            if (const std::string error = check(); !error.empty()) fail(error);

        const std::string from = NormalExtension(request_.From), to = NormalExtension(request_.To);
        // The typed word decides whether the option was given, and the normal form is what is
        // looked up: "--from .TIF" looks for a reader of "tif", and the message shows both.
        if (!request_.From.empty() && !PictureFormats().FindReader(from))
            fail("--from " + request_.From + ": no reader takes ." + from + " files (see kelvorin-cli formats)");
        if (!request_.To.empty() && !FindWriter(to))
            fail("--to " + request_.To + ": cannot write ." + to + " files: use " + WritableTypes());
        const std::vector<std::string>& files = request_.Files;
        // Set before the branches, so it holds for whichever command runs. animate has no
        // --no-auto-orient, so there the stored order is never kept.
        SetAutoOrient(!request_.KeepStoredOrder);
        if (command == formats_) {
            if (!files.empty()) fail("formats takes no files");
            return RunFormats();
        }
        if (command == info_) {
            if (files.empty()) fail("info needs at least one IN");
            // The first read would take standard input to its end and leave nothing for a second.
            if (std::ranges::count_if(files, IsStandardStream) > 1) fail("standard input (-) can be read only once");
            CheckStandardInput(files, from, fail);
            return RunInfo({files, from, request_.Json});
        }
        if (command == convert_) {
            // The list holds the options of all commands, but those of a command that was not
            // given have a count of 0, so one test serves them all.
            if (std::ranges::any_of(batchOptions_, [](CLI::Option* o) { return o->count() > 0; }))
                return RunBatch(CheckBatch(*command, to, request_.Convert.Write, fail));
            if (files.empty()) fail("convert needs IN and OUT, or --to EXT, --out-dir DIR and the INs");
            if (files.size() != 2)
                fail("convert takes two files, IN and OUT, not " + std::to_string(files.size()) +
                     "; many INs need --to EXT and --out-dir DIR");
            CheckInputAndOutput(files, from, to, fail);
            // A reference into request_, so the quality, compression and flags from parsing are in
            // it already; only the files and the two extensions are missing.
            TConvertArgs& args = request_.Convert;
            args.Input = files[0];
            args.Output = files[1];
            args.From = from;
            args.Write.Extension = to;
            CheckWriteOptions(args.Output, args.Write, fail);
            return RunConvert(args);
        }
        if (command == animate_) return RunAnimate(CheckAnimate(files, fail));
        // Only scatter and unscatter get this far. They share the arguments and nearly all the
        // checks.
        const std::string name = command->get_name();
        TScatterArgs& args = request_.Scatter;
        // seeds_ belongs to unscatter, so its count is 0 whenever scatter was given and both can
        // take the same test.
        if (seeds_->count() > 0 || std::ranges::any_of(batchOptions_, [](CLI::Option* o) { return o->count() > 0; })) {
            if (seeds_->count() > 0) {
                if (!files.empty()) fail("unscatter --seeds FILE takes its INs from FILE, not from the command line");
                if (command->get_option("--swaps")->count() || args.Seed)
                    fail("unscatter --seeds FILE takes every file's swaps and seed from FILE");
            } else {
                // Asks how often --swaps was given and not for its value, because --swaps 0 is
                // allowed and must not look like a missing option.
                if (command->get_option("--swaps")->count() == 0) fail(name + " needs --swaps N: how many swaps");
                if (command == unscatter_ && !args.Seed)
                    fail("unscatter needs --seed S, or --seeds FILE: the seeds.tsv a scatter of many INs wrote");
            }
            TBatchArgs& batch = CheckBatch(*command, to, args.Write, fail);
            batch.Work = command == scatter_ ? TBatchWork::Scatter : TBatchWork::Unscatter;
            batch.Swaps = args.Swaps;
            batch.Seed = args.Seed;
            // Must come after CheckBatch, which stores convert's --progress in the same field.
            batch.Progress = args.Progress;
            return RunBatch(batch);
        }
        if (files.size() != 2) fail(name + " takes two files, IN and OUT, not " + std::to_string(files.size()));
        if (command->get_option("--swaps")->count() == 0) fail(name + " needs --swaps N: how many swaps");
        if (command == unscatter_ && !args.Seed) fail("unscatter needs --seed S: the seed the scatter started from");
        CheckInputAndOutput(files, from, to, fail);
        args.Input = files[0];
        args.Output = files[1];
        args.From = from;
        args.Write.Extension = to;
        CheckWriteOptions(args.Output, args.Write, fail);
        return command == scatter_ ? RunScatter(args) : RunUnscatter(args);
    }

    // What CLI11 leaves to the program rather than the command: the words before the
    // command, which are refused, and the files after a "--" that follows a file,
    // which are taken as files.
    template <class Fail>
    void TakeWordsOutsideTheCommand(const CLI::App& command, Fail&& fail) {
        // CLI11 allows extras, so a word before the command would otherwise go unnoticed. In
        // "kelvorin-cli --lossless convert a b" the search stops at "convert", and the loop
        // refuses "--lossless" with a hint to put it after the command.
        const auto named = std::ranges::find(arguments_, command.get_name());
        for (auto word = arguments_.begin(); word != named; ++word)
            fail(word->starts_with('-') ? *word + " goes after the command, as in: kelvorin-cli " + command.get_name() +
                                              " " + *word + " ..."
                                        : "unexpected argument " + *word + " before the command " + command.get_name());
        // Appended behind the files the command took, which keeps the order typed: in "convert
        // a.bmp -- -b.bmp", -b.bmp becomes files[1], the OUT.
        for (const std::string& file : cli_.remaining()) request_.Files.push_back(file);
    }

    template <class Fail>
    static void CheckStandardInput(const std::vector<std::string>& inputs, const std::string& from, Fail&& fail) {
        // One - among several INs is enough to give --from a use, so info may mix standard input
        // with named files.
        const bool any = std::ranges::any_of(inputs, IsStandardStream);
        if (!any && !from.empty()) fail("--from names the type of standard input, but no IN is -");
    }

    template <class Fail>
    static void CheckInputAndOutput(const std::vector<std::string>& files, const std::string& from,
                                    const std::string& to, Fail&& fail) {
        // Only the IN is passed on: a - as OUT is standard output and must not make --from
        // acceptable. The caller has made sure that there are two files.
        CheckStandardInput({files[0]}, from, fail);
        if (IsStandardStream(files[1]) && to.empty())
            fail("standard output (-) needs --to EXT to say what type to write");
    }

    template <class Fail>
    TAnimateArgs& CheckAnimate(const std::vector<std::string>& files, Fail&& fail) {
        TAnimateArgs& args = request_.Animate;
        if (files.size() != 2) fail("animate takes two files, IN and OUT, not " + std::to_string(files.size()));
        if (animate_->get_option("--swaps")->count() == 0) fail("animate needs --swaps N: how many swaps");
        // Whether --quality was typed is what counts; its value alone could not tell a typed
        // default from none.
        const bool quality = animate_->get_option("--quality")->count() > 0;
        if (args.Film.Lossless && quality) fail("--lossless and --quality cannot go together");
        const TFilmWriter* gif = FindFilmWriter("gif");
        // Compares writers and not extensions, so any spelling that leads to the GIF writer is
        // caught: "film.GIF" is looked up as "gif". An OUT with a different writer passes.
        if ((args.Film.Lossless || quality) && FindFilmWriter(NormalExtension(ExtractFileExt(files[1]))) == gif)
            fail(std::string(args.Film.Lossless ? "--lossless" : "--quality") +
                 " is for WebP films: a GIF keeps its palette's colours exactly");
        args.Input = files[0];
        args.Output = files[1];
        return args;
    }

    template <class Fail>
    TBatchArgs& CheckBatch(const CLI::App& command, const std::string& to, const TWriteOptions& write, Fail&& fail) {
        TBatchArgs& batch = request_.Batch;
        const std::string name = command.get_name();
        // A batch option or --seeds has led here without --out-dir, so the message names the one
        // that did: "scatter -j 4 a.bmp" is told about -j. When none in the list was given, it can
        // only have been --seeds.
        if (batch.OutDir.empty()) {
            const auto given = std::ranges::find_if(batchOptions_, [](CLI::Option* o) { return o->count() > 0; });
            const std::string option = given == batchOptions_.end() ? "--seeds" : (*given)->get_name();
            fail(option + " belongs to the batch form, " + name + " --to EXT --out-dir DIR " + option +
                 " ..., which needs --out-dir DIR: the folder to write into");
        }
        if (!request_.From.empty()) fail("--from is for standard input, which many INs cannot include");
        if (to.empty()) fail(name + " --out-dir DIR needs --to EXT: the type to write the INs as");
        std::error_code error;
        // The overloads with an error_code do not throw; they return false when the folder cannot
        // be examined, so that too ends as a usage error.
        if (!std::filesystem::exists(batch.OutDir, error))
            fail("--out-dir " + batch.OutDir + ": there is no such folder");
        if (!std::filesystem::is_directory(batch.OutDir, error)) fail("--out-dir " + batch.OutDir + ": is no folder");
        // With --seeds an empty list is right, as RunCommand has refused any files beside it.
        if (request_.Files.empty() && batch.SeedsFile.empty()) fail(name + " --out-dir DIR needs at least one IN");
        if (std::ranges::any_of(request_.Files, IsStandardStream))
            fail("standard input (-) has no name to write in DIR: convert it alone, as convert --from EXT - OUT");
        // A copy, so the extension set next stays out of the single-file arguments it came from.
        batch.Write = write;
        batch.Write.Extension = to;
        // Every output of a batch has the same type, so one check by extension, without a file's
        // name, covers them all before the first picture is opened.
        CheckWriteOptions("", batch.Write, fail);
        batch.Progress = request_.Convert.Progress;
        batch.Inputs = request_.Files;
        return batch;
    }

    // Owns the commands and options; the pointers below only refer to them and are not deleted
    // here.
    CLI::App cli_{"convert, describe and scatter pictures", "kelvorin-cli"};
    TRequest request_;
    // Set once by the constructor. RunCommand compares them with Selected() to learn which command
    // was given.
    CLI::App *convert_ = nullptr, *info_ = nullptr, *formats_ = nullptr, *scatter_ = nullptr, *unscatter_ = nullptr,
             *animate_ = nullptr;
    std::vector<CLI::Option*> batchOptions_;  // of every command
    // Lets RunCommand ask whether --seeds was given, even when its value is empty.
    CLI::Option* seeds_ = nullptr;
    std::vector<std::string> arguments_;  // as given, the program's name left out
    std::vector<std::function<std::string()>> numberChecks_;  // numbers and flags, each: "" or what is wrong
};

// The program's formats are registered for the whole run: --from is checked against them.
struct TProgramFormats {
    // Tying both calls to an object's lifetime undoes the registration however main is left by a
    // return, the one in its handler included.
    TProgramFormats() { RegisterProgramFormats(); }
    ~TProgramFormats() { UnregisterProgramFormats(); }
};

}  // namespace

int main(int argc, char** argv) {
    // Comes first, so the handling of signals is in place before any command can start to write.
    RemovePartFilesOnSignals();
    // Memory a picture frees stays for the next one: giving it back to the system and
    // faulting it in again took a batch of small files a seventh of its time.
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
    // Declared before commandLine, so registration is done when that constructor builds the help
    // texts, which list the writable extensions, and is undone only after commandLine is gone.
    const TProgramFormats formats;
    TCommandLine commandLine;
    try {
        // Usage errors are dealt with inside Run; what arrives in the handler below is an
        // Exception that a command let through.
        return commandLine.Run(argc, argv);
    } catch (const Exception& e) {
        // Printed without the program's name in front, as the help promises that each message
        // about a picture starts with its file.
        std::fprintf(stderr, "%s\n", e.Message().c_str());
        return ExitPictureFailed;
    }
}
