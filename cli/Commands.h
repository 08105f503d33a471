#pragma once

#include <string>
#include <vector>

#include "Exception.h"
#include "Picture.h"

// Exit codes of kelvorin-cli.
constexpr int ExitOk = 0;
constexpr int ExitPictureFailed = 1;
constexpr int ExitUsage = 2;

// Runs `step` so that a failure's message starts with the file it concerns,
// as in "photo.tif: Invalid TIFF file.": a batch log then says which file failed.
template <class Step>
decltype(auto) ForFile(const std::string& fileName, Step&& step) {
    try {
        return step();
    } catch (const Exception& e) {
        throw Exception(fileName + ": " + e.Message());
    }
}

// Opens IN exactly as the window's open button does.
void LoadInput(TPicture& picture, const std::string& fileName);
// Writes OUT by its extension (see CanWriteExtension).
void WriteOutput(TPicture& picture, const std::string& fileName);
// Whether WriteOutput writes files with this extension (lower case, no dot).
bool CanWriteExtension(const std::string& extension);

int RunConvert(const std::vector<std::string>& args);
// convert --to EXT --out-dir DIR [-j N] [--progress] IN...
int RunBatchConvert(const std::vector<std::string>& args);
int RunInfo(const std::vector<std::string>& args);
int RunFormats(const std::vector<std::string>& args);
int RunScatter(const std::vector<std::string>& args);
