#pragma once

#include <memory>

#include "Film.h"

// Films as animated WebP, through libwebp's animation encoder: lossless (every
// frame exactly the run's) or lossy at the settings' quality. The encoder holds
// the encoded frames until the last, then the file is written whole.
std::unique_ptr<TFilmEncoder> StartWebPFilm(const TFilmPicture& picture, TStream& stream,
                                            const TFilmSettings& settings);
