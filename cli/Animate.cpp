#include <cstdio>

#include "Commands.h"
#include "Film.h"
#include "StandardStreams.h"

// The film of a scatter: the picture loaded as scatter loads it, OUT's type and
// folder checked before any swap. Without --seed the seed comes from the clock
// and is printed on standard output before the swaps begin, as scatter does.
int RunAnimate(const TAnimateArgs& args) {
    ForFile(args.Output, [&] {
        FilmWriterOf(args.Output);
        CheckFileCanBeMade(args.Output);
    });
    TPicture picture;
    LoadInput(picture, args.Input);
    TFilmSettings film = args.Film;
    film.Seed = args.Seed.value_or(SeedFromClock());
    const TBitmap* bitmap = nullptr;
    ForFile(InputName(args.Input), [&] {
        const TGraphic* graphic = picture.Graphic();
        bitmap = &picture.CanvasBitmap(graphic ? graphic->Width() : 0, graphic ? graphic->Height() : 0);
        RequireScatterSize(bitmap->Width(), bitmap->Height());
    });
    if (!args.Seed) {
        std::printf("%u\n", film.Seed);
        std::fflush(stdout);
    }
    TProgressLine progress("swaps", film.Reverse ? 2 * film.Swaps : film.Swaps, ProgressWanted(args.Progress));
    ForFile(args.Output, [&] {
        WriteFilm(*bitmap, args.Output, film, [&](const TFilmProgress& state) { progress.Update(state.Swaps); });
    });
    return ExitOk;
}
