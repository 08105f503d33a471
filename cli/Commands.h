#pragma once

#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "Exception.h"
#include "Picture.h"
#include "Progress.h"
#include "Scatter.h"

// Exit codes of kelvorin-cli.
constexpr int ExitOk = 0;
constexpr int ExitPictureFailed = 1;
constexpr int ExitUsage = 2;

// Runs `step` so that a failure's message starts with the file it concerns,
// as in "photo.tif: Invalid TIFF file.": a batch log then says which file failed.
// Memory running out is such a failure too, never an abort.
template <class Step>
decltype(auto) ForFile(const std::string& fileName, Step&& step) {
    try {
        return step();
    } catch (const Exception& e) {
        throw Exception(fileName + ": " + e.Message());
    } catch (const std::bad_alloc&) {
        throw Exception(fileName + ": " + OutOfMemoryMessage);
    }
}

// Opens IN exactly as the window's open button does.
void LoadInput(TPicture& picture, const std::string& fileName);
// Writes OUT by its extension (see CanWriteExtension).
void WriteOutput(TPicture& picture, const std::string& fileName);
// Whether WriteOutput writes files with this extension (lower case, no dot).
bool CanWriteExtension(const std::string& extension);

// convert --to EXT --out-dir DIR [-j N] [--progress] IN...
struct TBatchArgs {
    std::string Extension;  // lower case, no dot
    std::string OutDir;
    unsigned Jobs = 0;  // 0: one per core
    bool Progress = false;
    std::vector<std::string> Inputs;
};

// scatter IN OUT --swaps N [--seed S] [--threads T] [--progress]
struct TScatterArgs {
    std::string Input;
    std::string Output;
    uint64_t Swaps = 0;
    std::optional<uint32_t> Seed;  // the clock's when absent
    unsigned Threads = AnyScatterThreads;
    bool Progress = false;  // draw it even when stderr is no terminal
};

int RunConvert(const std::string& input, const std::string& output);
int RunBatchConvert(const TBatchArgs& batch);
int RunInfo(const std::string& input);
int RunFormats();
int RunScatter(const TScatterArgs& args);

// Makes `swaps` swaps in batches small enough to keep `progress` current; the
// same swaps as one ScatterSwaps call.
void ScatterShowingProgress(TPixelGrid& grid, TScatterRandom& random, uint64_t swaps, unsigned threads,
                            TProgressLine& progress);
