// kelvorin-cli: the picture library and the scattering engine for scripts.
#include <cstdio>
#include <string>
#include <vector>

#include "Commands.h"
#include "Exception.h"
#include "PictureFormats.h"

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
    "  --seed S           (scatter) the random seed; default: from the clock\n"
    "  --progress         show progress on standard error even when it is no terminal\n"
    "                     (shown by default when it is one): files done out of all\n"
    "                     for convert; swaps done, swaps a second, time left for scatter\n"
    "  --help             print this text\n"
    "  --version          print the version\n"
    "\n"
    "Exit status: 0 done, 1 a picture failed (each message starts with its file),\n"
    "2 usage error.\n";

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs(Usage, stderr);
        return ExitUsage;
    }
    const std::string command = argv[1];
    if (command == "--help" || command == "-h") {
        std::printf("%s%s", Usage, Help);
        return ExitOk;
    }
    if (command == "--version") {
        std::printf("kelvorin-cli %s\n", KELVORIN_VERSION);
        return ExitOk;
    }
    const std::vector<std::string> args(argv + 2, argv + argc);
    RegisterPictureFormats();
    int result = ExitUsage;
    try {
        if (command == "convert")
            result = RunConvert(args);
        else if (command == "info")
            result = RunInfo(args);
        else if (command == "formats")
            result = RunFormats(args);
        else if (command == "scatter")
            result = RunScatter(args);
    } catch (const Exception& e) {
        std::fprintf(stderr, "%s\n", e.Message().c_str());
        result = ExitPictureFailed;
    }
    if (result == ExitUsage) std::fputs(Usage, stderr);
    UnregisterPictureFormats();
    return result;
}
