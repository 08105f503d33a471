#pragma once

#include <memory>

#include "Film.h"

// Films as animated WebP: each frame encoded by libwebp on its own, lossless
// (exactly the run's) or lossy at the settings' quality, several at once, and
// written into the animation as soon as the frames before it are.
std::unique_ptr<TFilmEncoder> StartWebPFilm(const TFilmPicture& picture, TStream& stream,
                                            const TFilmSettings& settings);
