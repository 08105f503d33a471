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
    "       kelvorin-cli convert --to EXT --out-dir DIR [-j N] IN...\n"
    "       kelvorin-cli info IN\n"
    "       kelvorin-cli formats\n"
    "       kelvorin-cli scatter IN OUT --swaps N [--seed S]\n";

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs(Usage, stderr);
        return ExitUsage;
    }
    const std::string command = argv[1];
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
