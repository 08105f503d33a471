#include <algorithm>
#include <cstdio>

#include "Commands.h"
#include "PictureFiles.h"
#include "PictureGrid.h"
#include "Progress.h"
#include "Scatter.h"
#include "StandardStreams.h"

namespace {

using TSwapRun = void (*)(TPixelGrid& grid, TScatterRandom& random, uint64_t swaps, unsigned threads);

// Runs `run` (ScatterSwaps or UnscatterSwaps) in batches as large as keep the
// progress line current; the same swaps as one call, as both go on from where
// the generator stands.
void RunShowingProgress(TSwapRun run, TPixelGrid& grid, TScatterRandom& random, uint64_t swaps, unsigned threads,
                        TProgressLine& progress) {
    // Large enough that the engine's threads seldom wait for each other at a batch's end.
    constexpr uint64_t ProgressBatch = uint64_t{1} << 24;
    for (uint64_t done = 0; done < swaps;) {
        const uint64_t batch = std::min(swaps - done, ProgressBatch);
        run(grid, random, batch, threads);
        progress.Update(done += batch);
    }
}

// The begin and stop buttons without the window: capture the picture's canvas
// Bitmap, make exactly N swaps (or undo them) from the generator `random`
// starts in, write the grid back into the same Bitmap. `started` is called
// once the swaps are about to begin.
template <class Started>
void SwapPicturePixels(TPicture& picture, const std::string& input, TSwapRun run, uint32_t seed, uint64_t swaps,
                       unsigned threads, bool progressWanted, Started&& started) {
    ForFile(InputName(input), [&] {
        const TGraphic* graphic = picture.Graphic();
        TBitmap& bitmap = picture.CanvasBitmap(graphic ? graphic->Width() : 0, graphic ? graphic->Height() : 0);
        TPixelGrid grid;
        CaptureGrid(grid, bitmap);
        // Before the seed is told: a seed printed for a run that never happens would mislead a script.
        RequireScatterSize(grid.Width(), grid.Height());
        started();
        TScatterRandom random(seed);
        TProgressLine progress("swaps", swaps, progressWanted);
        RunShowingProgress(run, grid, random, swaps, threads, progress);
        WriteBackGrid(grid, bitmap);
    });
}

// OUT is checked first, so that a run cannot end in a write that was bound to fail.
template <class Started>
int SwapPixels(const TScatterArgs& args, TSwapRun run, uint32_t seed, Started&& started) {
    CheckOutput(args.Output, args.Write);
    TPicture picture;
    LoadInput(picture, args.Input, args.From);
    SwapPicturePixels(picture, args.Input, run, seed, args.Swaps, args.Threads, ProgressWanted(args.Progress),
                      started);
    WriteOutput(picture, args.Output, args.Write);
    return ExitOk;
}

// A run whose output or input is lossy cannot be undone exactly; it is said
// before the work, but the work goes on.
void WarnOfLoss(const std::string& file, const std::string& why) {
    std::fprintf(stderr, "%s: warning: %s\n", file.c_str(), why.c_str());
}

// x -> Multiplier * x + Increment (mod 2^32): steps of the generator, and any
// number of them composed.
struct TAffineStep {
    uint32_t Multiplier;
    uint32_t Increment;
};

// `second` after `first`.
TAffineStep Then(TAffineStep first, TAffineStep second) {
    return {second.Multiplier * first.Multiplier, second.Multiplier * first.Increment + second.Increment};
}

}  // namespace

void ScatterShowingProgress(TPixelGrid& grid, TScatterRandom& random, uint64_t swaps, unsigned threads,
                            TProgressLine& progress) {
    RunShowingProgress(ScatterSwaps, grid, random, swaps, threads, progress);
}

uint32_t SeedAfterSwaps(uint32_t seed, uint64_t swaps) {
    TAffineStep swap{TScatterRandom::Multiplier, 1};
    swap = Then(swap, swap);
    swap = Then(swap, swap);  // four draws
    // Powers of one step commute, so the binary digits of the count may be taken in any order.
    TAffineStep all{1, 0};
    for (; swaps != 0; swaps >>= 1, swap = Then(swap, swap))
        if (swaps & 1) all = Then(all, swap);
    return all.Multiplier * seed + all.Increment;
}

// Without --seed, the seed comes from the clock and is printed before the swaps
// begin, so that a run stopped or finished can be undone: on standard output,
// or on standard error when the picture goes to standard output.
void WarnIfScatterIsLossy(const std::string& output, const TWriteOptions& write) {
    if (WritesLossily(OutputWriter(output, write), WriterSettings(write)))
        WarnOfLoss(OutputName(output),
                   "its type is lossy, so unscatter cannot give the picture back exactly (write a lossless "
                   "type, or with --lossless)");
}

void SwapPicture(TPicture& picture, const std::string& input, bool undo, uint32_t seed, uint64_t swaps) {
    if (undo)
        SwapPicturePixels(picture, input, UnscatterSwaps, SeedAfterSwaps(seed, swaps), swaps, 1, false, [] {});
    else
        SwapPicturePixels(picture, input, ScatterSwaps, seed, swaps, 1, false, [] {});
}

int RunScatter(const TScatterArgs& args) {
    CheckOutput(args.Output, args.Write);
    WarnIfScatterIsLossy(args.Output, args.Write);
    const uint32_t seed = args.Seed.value_or(SeedFromClock());
    return SwapPixels(args, ScatterSwaps, seed, [&] {
        if (args.Seed) return;
        FILE* to = IsStandardStream(args.Output) ? stderr : stdout;
        std::fprintf(to, "%u\n", seed);
        std::fflush(to);
    });
}

// The seed is the one the scatter started from; the undoing starts where that
// scatter's generator ended.
void WarnIfUnscatterIsLossy(const std::string& input, const std::string& from) {
    if (IsStandardStream(input) ? IsJpegExtension(from) : IsJpegFileName(input))
        WarnOfLoss(InputName(input),
                   "a lossy file: the pixels its coding changed do not go back, so the picture comes out "
                   "near the original, not exact");
}

int RunUnscatter(const TScatterArgs& args) {
    WarnIfUnscatterIsLossy(args.Input, args.From);
    return SwapPixels(args, UnscatterSwaps, SeedAfterSwaps(*args.Seed, args.Swaps), [] {});
}
