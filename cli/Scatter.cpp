#include <algorithm>

#include "Commands.h"
#include "Progress.h"
#include "Scatter.h"

void ScatterShowingProgress(TPixelGrid& grid, TScatterRandom& random, uint64_t swaps, unsigned threads,
                            TProgressLine& progress) {
    // Batches as large as keep the progress line current.
    constexpr uint64_t ProgressBatch = uint64_t{1} << 20;
    for (uint64_t done = 0; done < swaps;) {
        const uint64_t batch = std::min(swaps - done, ProgressBatch);
        ScatterSwaps(grid, random, batch, threads);
        progress.Update(done += batch);
    }
}

// The begin and stop buttons without the window: capture the picture's canvas
// Bitmap, swap exactly N times, write the grid back into the same Bitmap. The
// swaps run on as many threads as the engine picks for the picture, or T.
int RunScatter(const TScatterArgs& args) {
    TPicture picture;
    LoadInput(picture, args.Input);
    ForFile(args.Input, [&] {
        const TGraphic* graphic = picture.Graphic();
        TBitmap& bitmap = picture.CanvasBitmap(graphic ? graphic->Width() : 0, graphic ? graphic->Height() : 0);

        TPixelGrid grid;
        grid.Capture(bitmap);
        TScatterRandom random(args.Seed.value_or(SeedFromClock()));
        TProgressLine progress("swaps", args.Swaps, ProgressWanted(args.Progress));
        ScatterShowingProgress(grid, random, args.Swaps, args.Threads, progress);
        grid.WriteBack(bitmap);
    });

    WriteOutput(picture, args.Output);
    return ExitOk;
}
