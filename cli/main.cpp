// kelvorin-cli: the picture library and the scattering engine for scripts.
#include <malloc.h>
#include <CLI/CLI.hpp>
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "Commands.h"
#include "Exception.h"
#include "Interrupts.h"
#include "ProgramFormats.h"

namespace {

const char* const Usage =
    "usage: kelvorin-cli convert IN OUT\n"
    "       kelvorin-cli convert --to EXT --out-dir DIR [-j N] [--progress] IN...\n"
    "       kelvorin-cli info IN\n"
    "       kelvorin-cli formats\n"
    "       kelvorin-cli scatter IN OUT --swaps N [--seed S] [--threads T] [--progress]\n"
    "       kelvorin-cli --help | --version\n";

const char* const Help =
    "\n"
    "Commands:\n"
    "  convert IN OUT     convert one picture; OUT's extension picks the type:\n"
    "                     .bmp, .jpg/.jpeg, .png or .tga\n"
    "  convert IN...      convert many pictures, each to DIR/NAME.EXT\n"
    "  info IN            print CLASS WIDTHxHEIGHT BITS PALETTE_ENTRIES\n"
    "  formats            list the registered extensions: extension, description,\n"
    "                     class, writable or read-only\n"
    "  scatter IN OUT     swap random pixel pairs and write the result\n"
    "\n"
    "Options:\n"
    "  --to EXT           (convert) the type to write\n"
    "  --out-dir DIR      (convert) the existing folder to write into\n"
    "  -j N               (convert) conversions at once; default: the number of cores\n"
    "  --swaps N          (scatter) how many swaps\n"
    "  --seed S           (scatter) the random seed, 0 to 4294967295; default: from the clock\n"
    "  --threads T        (scatter) threads, 1 to 64; default: as many as suit the picture\n"
    "  --progress         show progress on standard error even when it is no terminal\n"
    "                     (shown by default when it is one): files done out of all\n"
    "                     for convert; swaps done, swaps a second, time left for scatter\n"
    "  -h, --help         print this text\n"
    "  --version          print the version\n"
    "\n"
    "A file whose name starts with - goes after --, as in: kelvorin-cli info -- -x.bmp\n"
    "\n"
    "Exit status: 0 done, 1 a picture failed (each message starts with its file),\n"
    "2 usage error.\n";

// A whole decimal number that fits the type: digits only. CLI11's own conversion
// also takes signs, spaces, hex and octal, and wraps "-1" round into an unsigned.
template <class T>
std::optional<T> ParseDecimal(const std::string& text) {
    T value{};
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || stop != end) return std::nullopt;
    return value;
}

// An option taking a whole number from `least` to `most` into `target`.
template <class T, class Target>
CLI::Option* AddNumberOption(CLI::App& command, const std::string& name, Target& target, T least,
                             T most = std::numeric_limits<T>::max()) {
    return command
        .add_option_function<std::string>(
            name,
            [&target, name, least, most](const std::string& text) {
                const std::optional<T> value = ParseDecimal<T>(text);
                if (!value || *value < least || *value > most)
                    throw CLI::ValidationError(name + " takes a whole number from " + std::to_string(least) + " to " +
                                               std::to_string(most) + ", not \"" + text + "\"");
                target = *value;
            })
        ->type_name("N");
}

// What the command line asks for, filled in by parsing.
struct TRequest {
    std::vector<std::string> ConvertFiles;
    TBatchArgs Batch;
    bool IsBatch = false;
    std::string InfoFile;
    std::vector<std::string> ScatterFiles;
    TScatterArgs Scatter;
};

// Checks what CLI11 cannot say by itself: which form of convert is meant.
void CheckConvert(TRequest& request, bool anyBatchOption) {
    request.IsBatch = anyBatchOption;
    if (!request.IsBatch) {
        if (request.ConvertFiles.size() != 2)
            throw CLI::ValidationError("convert takes IN OUT, or --to EXT --out-dir DIR and the INs");
        return;
    }
    TBatchArgs& batch = request.Batch;
    if (batch.Extension.starts_with('.')) batch.Extension.erase(0, 1);
    batch.Extension = AsciiLowerCase(batch.Extension);
    batch.Inputs = request.ConvertFiles;
    if (batch.Extension.empty() || batch.OutDir.empty() || batch.Inputs.empty())
        throw CLI::ValidationError("convert needs --to EXT, --out-dir DIR and at least one IN");
    if (!CanWriteExtension(batch.Extension))
        throw CLI::ValidationError("convert cannot write ." + batch.Extension + " files");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs(Usage, stderr);
        return ExitUsage;
    }
    TRequest request;
    CLI::App cli("convert, describe and scatter pictures", "kelvorin-cli");
    cli.set_version_flag("--version", std::string("kelvorin-cli ") + KELVORIN_VERSION);
    cli.require_subcommand(1);

    CLI::App* convert = cli.add_subcommand("convert", "convert one picture, or many to a folder");
    convert->add_option("IN", request.ConvertFiles)->required();
    CLI::Option* batchOptions[] = {
        convert->add_option("--to", request.Batch.Extension)->type_name("EXT"),
        convert->add_option("--out-dir", request.Batch.OutDir)->type_name("DIR"),
        AddNumberOption(*convert, "-j", request.Batch.Jobs, 1u),
        convert->add_flag("--progress", request.Batch.Progress),
    };

    CLI::App* info = cli.add_subcommand("info", "describe a picture");
    info->add_option("IN", request.InfoFile)->required();
    CLI::App* formats = cli.add_subcommand("formats", "list the registered extensions");

    CLI::App* scatter = cli.add_subcommand("scatter", "swap random pixel pairs");
    scatter->add_option("IN OUT", request.ScatterFiles)->expected(2)->required();
    AddNumberOption(*scatter, "--swaps", request.Scatter.Swaps, uint64_t{0})->required();
    AddNumberOption(*scatter, "--seed", request.Scatter.Seed, uint32_t{0});
    AddNumberOption(*scatter, "--threads", request.Scatter.Threads, 1u, MaxScatterThreads);
    scatter->add_flag("--progress", request.Scatter.Progress);

    try {
        cli.parse(argc, argv);
        if (*convert)
            CheckConvert(request, std::ranges::any_of(batchOptions, [](CLI::Option* o) { return o->count() > 0; }));
        if (*scatter) {
            request.Scatter.Input = request.ScatterFiles[0];
            request.Scatter.Output = request.ScatterFiles[1];
        }
    } catch (const CLI::CallForHelp&) {
        std::printf("%s%s", Usage, Help);
        return ExitOk;
    } catch (const CLI::CallForVersion& version) {
        std::printf("%s\n", version.what());
        return ExitOk;
    } catch (const CLI::ParseError& error) {
        std::fprintf(stderr, "kelvorin-cli: %s\n%s", error.what(), Usage);
        return ExitUsage;
    }

    RemovePartFilesOnSignals();
    // Memory a picture frees stays for the next one: giving it back to the system and
    // faulting it in again took a batch of small files a seventh of its time.
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
    RegisterProgramFormats();
    int result = ExitOk;
    try {
        if (*convert)
            result = request.IsBatch ? RunBatchConvert(request.Batch)
                                     : RunConvert(request.ConvertFiles[0], request.ConvertFiles[1]);
        else if (*info)
            result = RunInfo(request.InfoFile);
        else if (*formats)
            result = RunFormats();
        else
            result = RunScatter(request.Scatter);
    } catch (const Exception& e) {
        std::fprintf(stderr, "%s\n", e.Message().c_str());
        result = ExitPictureFailed;
    }
    UnregisterProgramFormats();
    return result;
}
