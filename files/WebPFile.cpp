/*
 * Encodes one bitmap as a still WebP and passes the bytes to the stream as libwebp hands them out.
 * WriteWebP checks the size, sets up the encoder, has FillArgb copy the pixels into libwebp's
 * picture, then runs the encoder, which calls OnWebPWrite with its output. The picture must be
 * allocated before it is filled, and the write callback set before encoding starts.
 */
#include "WebPFile.h"

#include <webp/encode.h>

#include <memory>
#include <string>
#include <vector>

#include "Exception.h"
#include "PixelRows.h"
#include "WriteSink.h"

namespace {

// custom_ptr must hold a TWriteSink by the time the encoder runs. Returning 0 makes libwebp give
// up, so a failed write ends the encoding early.
int OnWebPWrite(const uint8_t* data, size_t size, const WebPPicture* picture) {
    return static_cast<TWriteSink*>(picture->custom_ptr)->Write(data, size) ? 1 : 0;
}

struct TWebPPictureFree {
    void operator()(WebPPicture* picture) const { WebPPictureFree(picture); }
};

// The rows as libwebp's ARGB words, which it needs whole before it encodes.
void FillArgb(WebPPicture& picture, const TBitmap& bitmap) {
    TPixelRows rows(bitmap, false);
    const bool alpha = rows.Kind() == TPixelKind::Rgba;
    std::vector<uint8_t> row(rows.RowBytes());
    for (int y = 0; y < bitmap.Height(); ++y) {
        rows.Fill(y, row);
        // The stride counts 32-bit words, not bytes, and may exceed the width, so each row's start
        // is computed afresh.
        uint32_t* out = picture.argb + static_cast<ptrdiff_t>(y) * picture.argb_stride;
        for (const uint8_t* in = row.data(); in < row.data() + row.size(); in += rows.Samples())
            *out++ = uint32_t{alpha ? in[3] : uint8_t{0xff}} << 24 | uint32_t{in[0]} << 16 | uint32_t{in[1]} << 8 | in[2];
    }
}

}  // namespace

void WriteWebP(TStream& stream, const TBitmap& bitmap, const TWriterSettings& settings) {
    if (bitmap.Width() > WEBP_MAX_DIMENSION || bitmap.Height() > WEBP_MAX_DIMENSION)
        throw EInvalidGraphicOperation(Format("A WebP file holds at most %d x %d pixels, not %d x %d",
                                              WEBP_MAX_DIMENSION, WEBP_MAX_DIMENSION, bitmap.Width(),
                                              bitmap.Height()));
    WebPConfig config;
    if (!WebPConfigInit(&config)) throw EInvalidGraphicOperation("Cannot write the WebP file: wrong libwebp version");
    config.lossless = settings.Lossless ? 1 : 0;
    config.quality = static_cast<float>(settings.Quality);
    if (settings.Lossless) {
        config.quality = 75;  // in lossless mode, the effort: cwebp's default
        config.exact = 1;     // the colour under a transparent pixel is a pixel too: a scatter moves it
    }
    config.thread_level = 1;
    config.use_sharp_yuv = 1;  // colour edges stay sharp where plain 4:2:0 would bleed them

    WebPPicture picture;
    if (!WebPPictureInit(&picture)) throw EInvalidGraphicOperation("Cannot write the WebP file: wrong libwebp version");
    picture.use_argb = 1;
    picture.width = bitmap.Width();
    picture.height = bitmap.Height();
    if (!WebPPictureAlloc(&picture)) throw EOutOfResources("Out of memory for the WebP writer");
    // From here a throw also frees the pixels. The deleter releases only what libwebp allocated,
    // as the struct itself is on the stack.
    const std::unique_ptr<WebPPicture, TWebPPictureFree> owned(&picture);
    FillArgb(picture, bitmap);

    TWriteSink sink(stream);
    picture.writer = OnWebPWrite;
    picture.custom_ptr = &sink;
    const bool written = WebPEncode(&config, &picture) != 0;
    // Comes before the libwebp checks: a failed write also makes the encoding fail, and the
    // stream's own exception says more than libwebp's error code.
    sink.RaiseIfFailed();
    if (picture.error_code == VP8_ENC_ERROR_OUT_OF_MEMORY) throw EOutOfResources("Out of memory for the WebP writer");
    if (!written)
        throw EInvalidGraphicOperation("Cannot write the WebP file: libwebp error " +
                                       std::to_string(static_cast<int>(picture.error_code)));
}
