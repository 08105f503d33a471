#pragma once

#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "Exception.h"
#include "Film.h"
#include "Jpeg.h"
#include "Picture.h"
#include "Progress.h"
#include "Scatter.h"
#include "Writers.h"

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

// How OUT is written: its type (lower case, no dot; empty: OUT's extension) and
// the settings its writer takes.
struct TWriteOptions {
    std::string Extension;
    int Quality = TJPEGImage::DefaultQuality;
    bool Lossless = false;
    int Compression = 0;  // PNG's effort, 1 to 9; 0: the default
};

// The writer OUT is written with, or an Exception saying which types there are.
const TWriter& OutputWriter(const std::string& output, const TWriteOptions& options);
// The settings the options give a writer.
TWriterSettings WriterSettings(const TWriteOptions& options);

// Opens IN exactly as the window's open button does; "-" is standard input, read as
// the type `from` names (lower case, no dot), or by its content when `from` is empty.
// Returns the extension whose reader read it.
std::string LoadInput(TPicture& picture, const std::string& input, const std::string& from = "");
// Writes OUT ("-": standard output) in the type the options name.
void WriteOutput(TPicture& picture, const std::string& output, const TWriteOptions& options = {});
// Fails as WriteOutput would where that is known before there is a picture: a
// type without a writer, a folder that is not there, OUT being a folder. For
// runs that would otherwise find out only after their work.
void CheckOutput(const std::string& output, const TWriteOptions& options);
// The part of CheckOutput that is not about the type: raises EFCreateError when
// no file can be made at `output` at all.
void CheckFileCanBeMade(const std::string& output);

// convert IN OUT [--from EXT] [--to EXT] [--quality Q] [--progress]
struct TConvertArgs {
    std::string Input;
    std::string Output;
    std::string From;
    TWriteOptions Write;
    bool Progress = false;  // "files 1/1", only when asked
};

// What a batch does to each picture between reading and writing it.
enum class TBatchWork { Convert, Scatter, Unscatter };

// convert --to EXT --out-dir DIR [--recursive] [--skip-existing] [-j N] [--quality Q] [--progress] IN...,
// and scatter and unscatter in the same form with --swaps N [--seed S]; unscatter
// --seeds FILE takes its INs, swaps and seeds from the seeds.tsv of a scatter batch.
struct TBatchArgs {
    TBatchWork Work = TBatchWork::Convert;
    uint64_t Swaps = 0;
    std::optional<uint32_t> Seed;  // scatter: each file its own from the clock when absent
    std::string SeedsFile;
    TWriteOptions Write;  // Extension set
    std::string OutDir;
    unsigned Jobs = 0;  // 0: one per core
    bool Progress = false;
    bool Recursive = false;
    bool SkipExisting = false;
    std::vector<std::string> Inputs;
};

// info [--from EXT] IN...
struct TInfoArgs {
    std::vector<std::string> Inputs;
    std::string From;
    bool Json = false;  // one JSON object a line instead of words
};

// scatter IN OUT --swaps N [--seed S] [--threads T] [--progress], and unscatter,
// whose seed is required; both with --from, --to and --quality as convert.
struct TScatterArgs {
    std::string Input;
    std::string Output;
    std::string From;
    TWriteOptions Write;
    uint64_t Swaps = 0;
    std::optional<uint32_t> Seed;  // scatter: the clock's when absent, then printed
    unsigned Threads = AnyScatterThreads;
    bool Progress = false;  // draw it even when stderr is no terminal
};

// animate IN OUT --swaps N [--frames F] [--seed S] [--fps R] [--reverse]
//         [--lossless | --quality Q] [--threads T] [--progress]
struct TAnimateArgs {
    std::string Input;
    std::string Output;
    TFilmSettings Film;               // its seed the clock's when Seed is absent, then printed
    std::optional<uint32_t> Seed;
    bool Progress = false;
};

int RunConvert(const TConvertArgs& args);
int RunBatch(const TBatchArgs& batch);
int RunInfo(const TInfoArgs& args);
int RunFormats();
int RunScatter(const TScatterArgs& args);
// The batch's name of its seeds file in DIR: a line for each picture scattered,
// input, output, swaps and seed, separated by tabs.
constexpr const char* SeedsFileName = "seeds.tsv";
int RunUnscatter(const TScatterArgs& args);
int RunAnimate(const TAnimateArgs& args);

// Scatters the picture's pixels in place with `swaps` swaps from `seed` on one
// thread, or (undo) gives back the picture a scatter with them was made from;
// a failure's message starts with `input`.
void SwapPicture(TPicture& picture, const std::string& input, bool undo, uint32_t seed, uint64_t swaps);
// The warnings of a scatter to a lossy output and of an unscatter of a lossy input.
void WarnIfScatterIsLossy(const std::string& output, const TWriteOptions& write);
void WarnIfUnscatterIsLossy(const std::string& input, const std::string& from);

// Makes `swaps` swaps in batches small enough to keep `progress` current; the
// same swaps as one ScatterSwaps call.
void ScatterShowingProgress(TPixelGrid& grid, TScatterRandom& random, uint64_t swaps, unsigned threads,
                            TProgressLine& progress);

// The generator's state after a scatter of `swaps` swaps from `seed` (four
// draws each: x, y, dx, dy), found in steps that grow with the logarithm of
// the count, not with the count.
uint32_t SeedAfterSwaps(uint32_t seed, uint64_t swaps);
