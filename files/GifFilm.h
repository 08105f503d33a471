#pragma once

#include <memory>

#include "Film.h"

// Films as GIF, through giflib, streamed as the frames come: one palette for
// every frame (TFilmPalette), and each frame after the first stored as the
// rectangle that changed. A picture with transparent pixels stores whole
// frames, each cleared before the next, since a GIF frame cannot make a pixel
// that it leaves out transparent.
std::unique_ptr<TFilmEncoder> StartGifFilm(const TFilmPicture& picture, TStream& stream, const TFilmSettings& settings);
