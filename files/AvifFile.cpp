/*
 * Encodes a bitmap as a still AV1 picture, wholly in memory, and hands the finished bytes to the
 * stream in one write. FillPlanes copies the rows into an RGB buffer and has libavif convert them
 * into the planes of an image, which the encoder then compresses. The image's range and matrix
 * must be set before FillPlanes, since the conversion goes by them. Failures in libavif leave as
 * exceptions before anything reaches the stream.
 */
#include "AvifFile.h"

#include <avif/avif.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Exception.h"
#include "PixelRows.h"

namespace {

// avifenc's default: fast enough for a photo in seconds, files near the slowest speeds'.
constexpr int EncoderSpeed = 6;

// The image and encoder are freed whole; for avifRWData only the buffer inside goes, so a
// unique_ptr may hold the address of one on the stack.
struct TAvifFree {
    void operator()(avifImage* image) const { avifImageDestroy(image); }
    void operator()(avifEncoder* encoder) const { avifEncoderDestroy(encoder); }
    void operator()(avifRWData* data) const { avifRWDataFree(data); }
};

[[noreturn]] void RaiseAvifError(avifResult result, const char* detail = "") {
    if (result == AVIF_RESULT_OUT_OF_MEMORY) throw EOutOfResources("Out of memory for the AVIF writer");
    throw EInvalidGraphicOperation(std::string("Cannot write the AVIF file: ") + avifResultToString(result) +
                                   (*detail ? std::string(": ") + detail : std::string()));
}

// Quality 1-100 as AV1's quantizer, 63 (coarsest) to 0.
int QuantizerOf(int quality) { return std::clamp(((100 - quality) * AVIF_QUANTIZER_WORST_QUALITY + 50) / 100, 0, 63); }

// The picture in the encoder's planes: the rows go through an RGB buffer, which
// libavif needs whole to convert into them.
void FillPlanes(avifImage& image, const TBitmap& bitmap) {
    TPixelRows rows(bitmap, false);
    avifRGBImage rgb;
    avifRGBImageSetDefaults(&rgb, &image);
    rgb.depth = 8;
    // Must match the bytes per pixel that Fill writes; without a fourth byte the image gets no
    // alpha plane.
    rgb.format = rows.Kind() == TPixelKind::Rgba ? AVIF_RGB_FORMAT_RGBA : AVIF_RGB_FORMAT_RGB;
    rgb.rowBytes = static_cast<uint32_t>(rows.RowBytes());
    std::vector<uint8_t> pixels(rows.RowBytes() * bitmap.Height());
    for (int y = 0; y < bitmap.Height(); ++y)
        rows.Fill(y, std::span(pixels).subspan(rows.RowBytes() * y, rows.RowBytes()));
    rgb.pixels = pixels.data();
    if (const avifResult result = avifImageRGBToYUV(&image, &rgb); result != AVIF_RESULT_OK) RaiseAvifError(result);
}

}  // namespace

void WriteAvif(TStream& stream, const TBitmap& bitmap, const TWriterSettings& settings) {
    // Lossless AV1 keeps RGB as it is (the identity matrix) at full chroma resolution.
    const std::unique_ptr<avifImage, TAvifFree> image(
        avifImageCreate(bitmap.Width(), bitmap.Height(), 8, AVIF_PIXEL_FORMAT_YUV444));
    if (!image) throw EOutOfResources("Out of memory for the AVIF writer");
    // Full range keeps all 256 levels; the limited range would merge some and spoil lossless.
    image->yuvRange = AVIF_RANGE_FULL;
    image->colorPrimaries = AVIF_COLOR_PRIMARIES_BT709;
    image->transferCharacteristics = AVIF_TRANSFER_CHARACTERISTICS_SRGB;
    image->matrixCoefficients =
        settings.Lossless ? AVIF_MATRIX_COEFFICIENTS_IDENTITY : AVIF_MATRIX_COEFFICIENTS_BT601;
    FillPlanes(*image, bitmap);

    const std::unique_ptr<avifEncoder, TAvifFree> encoder(avifEncoderCreate());
    if (!encoder) throw EOutOfResources("Out of memory for the AVIF writer");
    // hardware_concurrency may return 0 when the count is unknown.
    encoder->maxThreads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    encoder->speed = EncoderSpeed;
    // Equal bounds fix the quantizer: quality 75 gives (25 * 63 + 50) / 100 = 16, and 100 gives 0.
    encoder->minQuantizer = encoder->maxQuantizer = settings.Lossless ? AVIF_QUANTIZER_LOSSLESS
                                                                      : QuantizerOf(settings.Quality);
    encoder->minQuantizerAlpha = encoder->maxQuantizerAlpha = AVIF_QUANTIZER_LOSSLESS;

    avifRWData output = AVIF_DATA_EMPTY;
    const avifResult result = avifEncoderWrite(encoder.get(), image.get(), &output);
    // Taken over before the result is looked at, so the buffer is freed whether the encoding
    // failed or not.
    const std::unique_ptr<avifRWData, TAvifFree> owned(&output);
    if (result != AVIF_RESULT_OK) RaiseAvifError(result, encoder->diag.error);
    stream.WriteBuffer(output.data, static_cast<int64_t>(output.size));
}
