#include <CLI/CLI.hpp>
#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "Interrupts.h"
#include "ProgramFormats.h"
#include "Unit1.h"

namespace {

const char* const Usage =
    "usage: kelvorin [FILE]\n"
    "       kelvorin --help | --version\n";

const char* const Help =
    "\n"
    "Opens a picture in a window and scatters its pixels, swapping random pixels\n"
    "with their diagonal neighbours until stopped; saves the result.\n"
    "\n"
    "  FILE         the picture to open at start, as the open button would\n"
    "  -h, --help   print this text\n"
    "  --version    print the version\n"
    "\n"
    "A file whose name starts with - goes after --, as in: kelvorin -- -x.bmp\n";

// What CLI11 did not expect, said as kelvorin-cli says it: the first word left
// over is an option it does not know, or a second file. After --, every word is a file.
std::string PlainWords(const CLI::ParseError& error, const CLI::App& commandLine, int argc, char* argv[]) {
    std::vector<std::string> extra = commandLine.remaining();
    std::erase(extra, "--");
    if (!dynamic_cast<const CLI::ExtrasError*>(&error) || extra.empty()) return error.what();
    const std::string& word = extra.front();
    const bool filesOnly = std::find(argv + 1, argv + argc, std::string("--")) != argv + argc;
    if (word.starts_with('-') && !filesOnly) return "unknown option " + word;
    return "one FILE at a time: \"" + word + "\" is a second";
}

}  // namespace

int main(int argc, char* argv[]) {
    // Answered before Qt starts, so that they work without a display.
    std::string startFile;
    CLI::App commandLine("scatter the pixels of a picture", "kelvorin");
    commandLine.set_version_flag("--version", std::string("kelvorin ") + KELVORIN_VERSION);
    commandLine.add_option("FILE", startFile);
    try {
        commandLine.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::printf("%s%s", Usage, Help);
        return 0;
    } catch (const CLI::CallForVersion& version) {
        std::printf("%s\n", version.what());
        return 0;
    } catch (const CLI::ParseError& error) {
        std::fprintf(stderr, "kelvorin: %s\n%s", PlainWords(error, commandLine, argc, argv).c_str(), Usage);
        return 2;
    }

    RemovePartFilesOnSignals();
    // The format library and the program's own readers join the platform's rows
    // before the window exists, so the open dialog lists every format.
    RegisterProgramFormats();
    int exitCode = 0;
    {
        // Qt gets no arguments: the command line is ours, and a file named like
        // one of Qt's options is a file.
        int qtArgc = 1;
        char* qtArgv[] = {argv[0], nullptr};
        QApplication application(qtArgc, qtArgv);
        SetUpApplication();
        TForm1 Form1;
        Form1.show();
        // `kelvorin FILE`, as the file manager starts it.
        if (!startFile.empty())
            Form1.OpenAfterStart(QFileInfo(QFile::decodeName(startFile.c_str())).absoluteFilePath());
        exitCode = QApplication::exec();
    }
    PixelGrid.Clear();
    UnregisterProgramFormats();
    return exitCode;
}
