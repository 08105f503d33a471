#include <algorithm>
#include <charconv>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "Commands.h"
#include "Progress.h"
#include "Scatter.h"

namespace {

struct TScatterArgs {
    std::string Input;
    std::string Output;
    uint64_t Swaps = 0;
    std::optional<uint32_t> Seed;  // the clock's when absent
    unsigned Threads = AnyScatterThreads;
    bool Progress = false;  // --progress: draw it even when stderr is no terminal
};

// A whole argument of decimal digits that fits the type; no sign, no spaces.
template <class T>
std::optional<T> ParseDecimal(const std::string& text) {
    T value{};
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || stop != end) return std::nullopt;
    return value;
}

// Reads the value of the option at args[i] into `value`, moving i past it.
// Says what is wrong on stderr and returns false for a usage error.
template <class T>
bool ReadOption(const std::vector<std::string>& args, size_t& i, std::optional<T>& value) {
    const std::string& option = args[i];
    if (value) {
        std::fprintf(stderr, "scatter: %s given twice\n", option.c_str());
        return false;
    }
    if (++i == args.size()) {
        std::fprintf(stderr, "scatter: %s needs a number\n", option.c_str());
        return false;
    }
    value = ParseDecimal<T>(args[i]);
    if (!value)
        std::fprintf(stderr, "scatter: %s takes a decimal number from 0 to %s, not \"%s\"\n", option.c_str(),
                     std::to_string(std::numeric_limits<T>::max()).c_str(), args[i].c_str());
    return value.has_value();
}

// Reads "IN OUT --swaps N [--seed S] [--threads T] [--progress]", the options in any place.
std::optional<TScatterArgs> ParseScatterArgs(const std::vector<std::string>& args) {
    std::optional<uint64_t> swaps;
    std::optional<uint32_t> seed;
    std::optional<unsigned> threads;
    bool progress = false;
    std::vector<std::string> files;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--swaps") {
            if (!ReadOption(args, i, swaps)) return std::nullopt;
        } else if (arg == "--seed") {
            if (!ReadOption(args, i, seed)) return std::nullopt;
        } else if (arg == "--threads") {
            if (!ReadOption(args, i, threads)) return std::nullopt;
            if (*threads < 1 || *threads > MaxScatterThreads) {
                std::fprintf(stderr, "scatter: --threads takes a number from 1 to %u, not %u\n", MaxScatterThreads,
                             *threads);
                return std::nullopt;
            }
        } else if (arg == "--progress") {
            progress = true;
        } else if (arg.starts_with("--")) {
            std::fprintf(stderr, "scatter: unknown option %s\n", arg.c_str());
            return std::nullopt;
        } else {
            files.push_back(arg);
        }
    }
    if (files.size() != 2 || !swaps) {
        std::fprintf(stderr, "scatter: needs IN, OUT and --swaps N\n");
        return std::nullopt;
    }
    return TScatterArgs{files[0], files[1], *swaps, seed, threads.value_or(AnyScatterThreads), progress};
}

}  // namespace

// The begin and stop buttons without the window: capture the picture's canvas
// Bitmap, swap exactly N times, write the grid back into the same Bitmap. The
// swaps run on as many threads as the engine picks for the picture, or T.
int RunScatter(const std::vector<std::string>& args) {
    const std::optional<TScatterArgs> parsed = ParseScatterArgs(args);
    if (!parsed) return ExitUsage;

    TPicture picture;
    LoadInput(picture, parsed->Input);
    ForFile(parsed->Input, [&] {
        const TGraphic* graphic = picture.Graphic();
        TBitmap& bitmap = picture.CanvasBitmap(graphic ? graphic->Width() : 0, graphic ? graphic->Height() : 0);

        TPixelGrid grid;
        grid.Capture(bitmap);
        TScatterRandom random(parsed->Seed.value_or(SeedFromClock()));
        // Batches as large as keep the progress line current; the same swaps as one call.
        constexpr uint64_t ProgressBatch = uint64_t{1} << 20;
        TProgressLine progress("swaps", parsed->Swaps, ProgressWanted(parsed->Progress));
        for (uint64_t done = 0; done < parsed->Swaps;) {
            const uint64_t batch = std::min(parsed->Swaps - done, ProgressBatch);
            ScatterSwaps(grid, random, batch, parsed->Threads);
            progress.Update(done += batch);
        }
        grid.WriteBack(bitmap);
    });

    WriteOutput(picture, parsed->Output);
    return ExitOk;
}
