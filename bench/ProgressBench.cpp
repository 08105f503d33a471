// What the progress line costs `kelvorin-cli scatter`: its swapping loop with the
// line drawn and not drawn, on the same picture and swap count. The runs go in
// pairs, which of the two first taking turns, so that a busy machine slows both
// alike; prints the median of the pairs' ratios against the target (at most 1%
// slower with the line).

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "Commands.h"
#include "PairedRuns.h"
#include "PictureGrid.h"

namespace {

constexpr int Width = 4000, Height = 3000;
constexpr uint64_t Swaps = uint64_t{64} << 20;
constexpr int Rounds = 11;
constexpr uint32_t Seed = 0x5EED5EEDu;

TPixelGrid Grid() {
    TBitmap bitmap;
    bitmap.SetPixelFormat(TPixelFormat::pf24bit);
    bitmap.SetSize(Width, Height);
    for (int y = 0; y < Height; ++y) {
        const std::span<uint8_t> row = bitmap.Row(y);
        for (size_t i = 0; i < row.size(); ++i) row[i] = static_cast<uint8_t>(i * 7 + static_cast<size_t>(y));
    }
    TPixelGrid grid;
    CaptureGrid(grid, bitmap);
    return grid;
}

// Standard error goes to /dev/null while it lives, as when a script sends it away
// with --progress: every redraw is still formatted and written.
class TStandardErrorToNull {
public:
    TStandardErrorToNull() : saved_(dup(STDERR_FILENO)) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDERR_FILENO);
        close(null);
    }
    ~TStandardErrorToNull() {
        std::fflush(stderr);
        dup2(saved_, STDERR_FILENO);
        close(saved_);
    }
    TStandardErrorToNull(const TStandardErrorToNull&) = delete;
    TStandardErrorToNull& operator=(const TStandardErrorToNull&) = delete;

private:
    const int saved_;
};

// Swaps a second of one run of the CLI's loop, the engine picking its threads as the CLI lets it.
double SwapsPerSecond(TPixelGrid& grid, bool progressShown) {
    TScatterRandom random(Seed);
    const TStandardErrorToNull quiet;
    const auto start = std::chrono::steady_clock::now();
    {
        TProgressLine progress("swaps", Swaps, progressShown);
        ScatterShowingProgress(grid, random, Swaps, AnyScatterThreads, progress);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return static_cast<double>(Swaps) / seconds;
}

}  // namespace

int main() {
    TPixelGrid grid = Grid();
    SwapsPerSecond(grid, false);  // warm-up: the grid's memory and the threads
    TPairedRuns runs;
    for (int round = 0; round < Rounds; ++round) {
        const double pairRatio = runs.Add([&](bool shown) { return SwapsPerSecond(grid, shown); });
        std::printf("pair %2d: %.0f swaps/s with progress, %.0f without, ratio %.3f\n", round + 1, runs.With.back(),
                    runs.Without.back(), pairRatio);
    }
    const double ratio = Median(runs.Ratios);
    std::printf(
        "\nProgress line on %dx%d, %llu swaps a run, %d pairs of runs:\n"
        "median %.0f swaps/s with it, %.0f without; median ratio %.3f, target at least 0.99 %s\n",
        Width, Height, static_cast<unsigned long long>(Swaps), Rounds, Median(runs.With), Median(runs.Without), ratio,
        ratio >= 0.99 ? "met" : "MISSED");
    return 0;
}
