#pragma once

// Films decoded frame by frame into whole canvases, RGBA, as a viewer shows
// them: animated WebP through libwebp's own decoder, GIF through giflib with
// each frame's disposal applied.
#include <gif_lib.h>
#include <webp/demux.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Classes.h"
#include "Graphics.h"

struct TFilmFrame {
    std::vector<uint8_t> Rgba;
    int64_t EndMs;  // when the frame gives way to the next
};

struct TDecodedFilm {
    bool Valid = false;
    int Width = 0, Height = 0;
    int LoopCount = -1;  // WebP: how many times it plays, 0 for ever
    std::vector<TFilmFrame> Frames;
    // GIF: each frame's stored rectangle, as (left, top, width, height).
    std::vector<std::vector<int>> Areas;
};

inline TDecodedFilm DecodeWebPFilm(const std::string& path) {
    const std::vector<uint8_t> bytes = ReadFileBytes(path);
    const WebPData data{bytes.data(), bytes.size()};
    WebPAnimDecoderOptions options;
    WebPAnimDecoderOptionsInit(&options);
    options.color_mode = MODE_RGBA;
    WebPAnimDecoder* decoder = WebPAnimDecoderNew(&data, &options);
    TDecodedFilm film;
    if (!decoder) return film;
    WebPAnimInfo info;
    WebPAnimDecoderGetInfo(decoder, &info);
    film.Width = static_cast<int>(info.canvas_width);
    film.Height = static_cast<int>(info.canvas_height);
    film.LoopCount = static_cast<int>(info.loop_count);
    const size_t size = size_t{4} * info.canvas_width * info.canvas_height;
    film.Valid = true;
    while (WebPAnimDecoderHasMoreFrames(decoder)) {
        uint8_t* pixels = nullptr;
        int timestamp = 0;
        if (!WebPAnimDecoderGetNext(decoder, &pixels, &timestamp)) {
            film.Valid = false;
            break;
        }
        film.Frames.push_back({{pixels, pixels + size}, timestamp});
    }
    WebPAnimDecoderDelete(decoder);
    return film;
}

inline TDecodedFilm DecodeGifFilm(const std::string& path) {
    int error = 0;
    GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
    TDecodedFilm film;
    if (!gif) return film;
    if (DGifSlurp(gif) == GIF_OK && gif->SColorMap) {
        film.Valid = true;
        film.Width = gif->SWidth;
        film.Height = gif->SHeight;
        std::vector<uint8_t> canvas(size_t{4} * film.Width * film.Height, 0);
        int64_t ms = 0;
        for (int i = 0; i < gif->ImageCount; ++i) {
            const SavedImage& image = gif->SavedImages[i];
            const GifImageDesc& area = image.ImageDesc;
            GraphicsControlBlock control{};
            DGifSavedExtensionToGCB(gif, i, &control);
            for (int y = 0; y < area.Height; ++y)
                for (int x = 0; x < area.Width; ++x) {
                    const int index = image.RasterBits[y * area.Width + x];
                    if (index == control.TransparentColor) continue;
                    const GifColorType c = gif->SColorMap->Colors[index];
                    uint8_t* to = &canvas[4 * (size_t{static_cast<size_t>(area.Top + y)} * film.Width + area.Left + x)];
                    to[0] = c.Red, to[1] = c.Green, to[2] = c.Blue, to[3] = 255;
                }
            ms += 10 * control.DelayTime;
            film.Frames.push_back({canvas, ms});
            film.Areas.push_back({area.Left, area.Top, area.Width, area.Height});
            if (control.DisposalMode == DISPOSE_BACKGROUND)
                for (int y = 0; y < area.Height; ++y)
                    std::fill_n(&canvas[4 * (size_t{static_cast<size_t>(area.Top + y)} * film.Width + area.Left)],
                                4 * area.Width, 0);
        }
    }
    DGifCloseFile(gif, &error);
    return film;
}

// A Bitmap's pixels as a film shows them, RGBA row by row from the top: opaque
// unless the Bitmap is 32-bit with alpha.
inline std::vector<uint8_t> FilmRgba(const TBitmap& bitmap, bool alpha) {
    std::vector<uint8_t> rgba;
    for (int y = 0; y < bitmap.Height(); ++y)
        for (int x = 0; x < bitmap.Width(); ++x) {
            const TColor c = bitmap.GetPixel(x, y);
            rgba.insert(rgba.end(), {GetRValue(c), GetGValue(c), GetBValue(c),
                                     alpha ? bitmap.Row(y)[4 * static_cast<size_t>(x) + 3] : uint8_t{255}});
        }
    return rgba;
}
