// Each writer against its library used bare: the same settings, from a plain
// buffer of RGB rows into memory, with none of our rows' conversion or streams.
// PNG's peer is libpng on one thread, as the PNG writer used it before it wrote
// on every core. The runs go in pairs, which of the two first taking turns, so
// that a busy machine slows both alike; prints the medians and their ratio
// (target: at most 1.1 for every writer but PNG, under 1 for PNG).

#include <avif/avif.h>
// clang-format off: jpeglib.h needs FILE declared first
#include <cstdio>
#include <jpeglib.h>
// clang-format on
#include <jxl/encode_cxx.h>
#include <jxl/thread_parallel_runner_cxx.h>
#include <png.h>
#include <tiffio.h>
#include <unistd.h>
#include <webp/encode.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "PairedRuns.h"
#include "SampleWriters.h"
#include "Writers.h"

namespace {

// The sample is 2000 * 1500 * 3 = 9,000,000 bytes of raw RGB, so 9.00 is the uncompressed size to
// read the two MB columns against.
constexpr int Width = 2000, Height = 1500;
constexpr int Rounds = 5;
// Reaches only the bare functions. The q90 cases leave our writers' settings at their defaults, so
// those rows compare like with like only while this number matches that default.
constexpr int Quality = 90;

size_t BarePng(const TSamplePicture& picture) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = picture.Width;
    image.height = picture.Height;
    image.format = PNG_FORMAT_RGB;
    png_alloc_size_t size = 0;
    // With a null buffer libpng only reports in size how many bytes the file needs; the second
    // call fills a buffer of that size. A row stride of 0 means tightly packed rows, here 6000
    // bytes.
    png_image_write_to_memory(&image, nullptr, &size, 0, picture.Samples.data(), 0, nullptr);
    std::vector<uint8_t> out(size);
    png_image_write_to_memory(&image, out.data(), &size, 0, picture.Samples.data(), 0, nullptr);
    png_image_free(&image);
    return size;
}

size_t BareJpeg(const TSamplePicture& picture) {
    jpeg_compress_struct info{};
    jpeg_error_mgr error{};
    // Must be in place before jpeg_create_compress, which can already report errors through it.
    // This standard handler prints the message of a fatal error and exits the process.
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // Starting from a null pointer and size 0, libjpeg allocates the buffer and replaces it as the
    // data grows. Both variables hold their final values only after jpeg_finish_compress, and the
    // buffer is then the caller's to free.
    jpeg_mem_dest(&info, &out, &size);
    info.image_width = picture.Width;
    info.image_height = picture.Height;
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    // The defaults depend on in_color_space, so that is set first. They also set a quality of
    // their own, so jpeg_set_quality has to follow.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, Quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    for (int y = 0; y < picture.Height; ++y) {
        JSAMPROW row = const_cast<uint8_t*>(picture.Row(y));
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::free(out);
    return size;
}

size_t BareWebP(const TSamplePicture& picture, bool lossless) {
    WebPConfig config;
    WebPConfigInit(&config);
    config.lossless = lossless;
    // In lossless mode this number is effort, not fidelity: a higher value takes longer for a
    // smaller file and changes no pixel.
    config.quality = lossless ? 75 : Quality;
    config.exact = lossless;
    config.thread_level = 1;
    config.use_sharp_yuv = 1;
    WebPPicture image;
    WebPPictureInit(&image);
    // Set before the import, so that the pixels are kept as ARGB. Otherwise the import would
    // convert them to subsampled YUV at once, which loses colour before a lossless encode and
    // leaves use_sharp_yuv nothing to do.
    image.use_argb = 1;
    image.width = picture.Width;
    image.height = picture.Height;
    WebPPictureImportRGB(&image, picture.Samples.data(), picture.Width * 3);
    WebPMemoryWriter writer;
    WebPMemoryWriterInit(&writer);
    image.writer = WebPMemoryWrite;
    image.custom_ptr = &writer;
    WebPEncode(&config, &image);
    // Read before the clear, which frees the buffer and resets the size.
    const size_t size = writer.size;
    WebPMemoryWriterClear(&writer);
    WebPPictureFree(&image);
    return size;
}

size_t BareTiff(const TSamplePicture& picture) {
    char name[] = "/tmp/kelvorin-bench-XXXXXX";
    const int fd = mkstemp(name);
    // The file loses its name at once but lives on while a descriptor is open, so nothing stays in
    // /tmp even if the run is interrupted.
    unlink(name);
    // TIFFClose closes the descriptor it was given. The duplicate leaves fd open, so the finished
    // file can still be measured with lseek.
    TIFF* tiff = TIFFFdOpen(dup(fd), "bench.tif", "w");
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, uint32_t(picture.Width));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, uint32_t(picture.Height));
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, uint16_t(3));
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, uint16_t(8));
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    // The predictor tag belongs to the deflate codec, so libtiff accepts it only once the
    // compression has been set.
    TIFFSetField(tiff, TIFFTAG_PREDICTOR, uint16_t(PREDICTOR_HORIZONTAL));
    // Strips of about 64 KB: 65536 / 6000 gives 10 rows, or 60,000 bytes. The lower bound of 1
    // covers a row longer than 65536 bytes, where the division gives 0.
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, uint32_t(std::max(1, 65536 / (picture.Width * 3))));
    std::vector<uint8_t> row(picture.Width * 3);  // libtiff predicts in place
    for (int y = 0; y < picture.Height; ++y) {
        // Copying each row afresh leaves the shared picture unchanged for the rounds and cases
        // that follow.
        std::copy_n(picture.Row(y), row.size(), row.begin());
        TIFFWriteScanline(tiff, row.data(), y, 0);
    }
    TIFFClose(tiff);
    const size_t size = static_cast<size_t>(lseek(fd, 0, SEEK_END));
    close(fd);
    return size;
}

size_t BareAvif(const TSamplePicture& picture, bool lossless) {
    avifImage* image = avifImageCreate(picture.Width, picture.Height, 8, AVIF_PIXEL_FORMAT_YUV444);
    image->yuvRange = AVIF_RANGE_FULL;
    image->colorPrimaries = AVIF_COLOR_PRIMARIES_BT709;
    image->transferCharacteristics = AVIF_TRANSFER_CHARACTERISTICS_SRGB;
    // The identity matrix stores the RGB channels themselves in the three planes, so no rounding
    // occurs in a colour conversion. It needs the 4:4:4 format chosen above; BT.601 mixes the
    // channels and rounds.
    image->matrixCoefficients = lossless ? AVIF_MATRIX_COEFFICIENTS_IDENTITY : AVIF_MATRIX_COEFFICIENTS_BT601;
    avifRGBImage rgb;
    avifRGBImageSetDefaults(&rgb, image);
    rgb.format = AVIF_RGB_FORMAT_RGB;
    rgb.rowBytes = picture.Width * 3;
    rgb.pixels = const_cast<uint8_t*>(picture.Samples.data());
    avifImageRGBToYUV(image, &rgb);
    avifEncoder* encoder = avifEncoderCreate();
    // hardware_concurrency may return 0 when the count is unknown, hence the lower bound of 1.
    encoder->maxThreads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    encoder->speed = 6;
    // Quality runs up to 100, while the quantizer runs from 0 (best) to 63. Adding 50 rounds to
    // nearest: for 90, (10 * 63 + 50) / 100 = 6.
    encoder->minQuantizer = encoder->maxQuantizer = lossless ? 0 : ((100 - Quality) * 63 + 50) / 100;
    encoder->minQuantizerAlpha = encoder->maxQuantizerAlpha = 0;
    avifRWData out = AVIF_DATA_EMPTY;
    avifEncoderWrite(encoder, image, &out);
    const size_t size = out.size;
    avifRWDataFree(&out);
    avifEncoderDestroy(encoder);
    avifImageDestroy(image);
    return size;
}

size_t BareJxl(const TSamplePicture& picture, bool lossless) {
    const JxlEncoderPtr encoder = JxlEncoderMake(nullptr);
    const JxlThreadParallelRunnerPtr runner =
        JxlThreadParallelRunnerMake(nullptr, JxlThreadParallelRunnerDefaultNumWorkerThreads());
    JxlEncoderSetParallelRunner(encoder.get(), JxlThreadParallelRunner, runner.get());
    JxlBasicInfo info;
    JxlEncoderInitBasicInfo(&info);
    info.xsize = picture.Width;
    info.ysize = picture.Height;
    info.bits_per_sample = 8;
    // Lossless needs the original colour profile kept; without it the encoder converts to its own
    // XYB colour space, which is lossy.
    info.uses_original_profile = lossless;
    JxlEncoderSetBasicInfo(encoder.get(), &info);
    JxlColorEncoding colour;
    JxlColorEncodingSetToSRGB(&colour, JXL_FALSE);
    JxlEncoderSetColorEncoding(encoder.get(), &colour);
    JxlEncoderFrameSettings* frame = JxlEncoderFrameSettingsCreate(encoder.get(), nullptr);
    // Distance 0 would be lossless and larger values lose more. Quality 90 gives 0.1 + 10 * 0.09 =
    // 1.0.
    if (lossless)
        JxlEncoderSetFrameLossless(frame, JXL_TRUE);
    else
        JxlEncoderSetFrameDistance(frame, 0.1f + (100 - Quality) * 0.09f);
    const JxlPixelFormat format{3, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
    JxlEncoderAddImageFrame(frame, &format, picture.Samples.data(), picture.Samples.size());
    // Tells the encoder that no frame follows; without it the output could not be brought to its
    // end.
    JxlEncoderCloseInput(encoder.get());
    std::vector<uint8_t> chunk(1 << 20);
    size_t size = 0;
    // Each pass reuses the same 1 MiB chunk and adds up how far next moved, so the bytes are
    // counted but not kept. The loop ends on success and on an error alike.
    for (JxlEncoderStatus status = JXL_ENC_NEED_MORE_OUTPUT; status == JXL_ENC_NEED_MORE_OUTPUT;) {
        uint8_t* next = chunk.data();
        size_t room = chunk.size();
        status = JxlEncoderProcessOutput(encoder.get(), &next, &room);
        size += next - chunk.data();
    }
    return size;
}

// One row of the table: Extension and Settings choose our side of the pair, and Bare is the
// library's side, returning its output's size in bytes.
struct TCase {
    std::string Name;
    std::string Extension;
    TWriterSettings Settings;
    std::function<size_t(const TSamplePicture&)> Bare;
};

// The steady clock never jumps when the system time is adjusted, so a run cannot come out
// negative.
double Seconds(const std::function<void()>& run) {
    const auto start = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main() {
    const TSamplePicture photo = MakeSamplePicture(TPictureKind::Photo, Width, Height, 3, 7);
    TPicture picture;
    TBitmap& bitmap = picture.Bitmap();
    bitmap.SetPixelFormat(TPixelFormat::pf24bit);
    bitmap.SetSize(Width, Height);
    for (int y = 0; y < Height; ++y) {
        uint8_t* row = bitmap.ScanLine(y);
        // For x = 1, row[3], the blue byte, comes from photo's byte 5. This happens before any
        // timing, so both sides start from pixels already in memory.
        for (int x = 0; x < Width; ++x)
            for (int c = 0; c < 3; ++c) row[3 * x + c] = photo.Row(y)[3 * x + 2 - c];  // the Bitmap's BGR
    }

    const std::vector<TCase> cases = {
        {"PNG", "png", {}, BarePng},
        {"JPEG q90", "jpg", {}, BareJpeg},
        {"TIFF", "tif", {}, BareTiff},
        {"WebP q90", "webp", {}, [](const TSamplePicture& p) { return BareWebP(p, false); }},
        {"WebP lossless", "webp", {.Lossless = true}, [](const TSamplePicture& p) { return BareWebP(p, true); }},
        {"AVIF q90", "avif", {}, [](const TSamplePicture& p) { return BareAvif(p, false); }},
        {"AVIF lossless", "avif", {.Lossless = true}, [](const TSamplePicture& p) { return BareAvif(p, true); }},
        {"JPEG XL q90", "jxl", {}, [](const TSamplePicture& p) { return BareJxl(p, false); }},
        {"JPEG XL lossless", "jxl", {.Lossless = true}, [](const TSamplePicture& p) { return BareJxl(p, true); }},
    };
    std::printf("Writing a %d x %d photo-like RGB picture into memory, median of %d pairs of runs.\n\n", Width, Height,
                Rounds);
    std::printf("| writer | ours ms | bare library ms | ours / bare | ours MB | bare MB |\n|---|---|---|---|---|---|\n");
    for (const TCase& c : cases) {
        // An extension added to the cases must be one that FindWriter knows.
        const TWriter& writer = *FindWriter(c.Extension);
        size_t ourSize = 0, bareSize = 0;
        TPairedRuns runs;
        for (int round = 0; round < Rounds; ++round)
            runs.Add([&](bool ours) {
                return Seconds([&] {
                    if (ours) {
                        // Created and destroyed inside the timed call, so the stream's memory
                        // handling counts towards our time, as the buffers do in the bare
                        // functions.
                        TMemoryStream file;
                        writer.Write(picture, file, c.Settings);
                        ourSize = file.Bytes().size();
                    } else {
                        bareSize = c.Bare(photo);
                    }
                });
            });
        // The ratio is the median of runs.Ratios, not the quotient of the two medians beside it,
        // so the columns need not divide exactly. Seconds become milliseconds, and an MB is
        // 1,000,000 bytes.
        std::printf("| %s | %.0f | %.0f | %.2f | %.2f | %.2f |\n", c.Name.c_str(), Median(runs.With) * 1e3,
                    Median(runs.Without) * 1e3, Median(runs.Ratios), ourSize / 1e6, bareSize / 1e6);
        // Shows each row as soon as its case ends, even when the output goes to a pipe or file.
        std::fflush(stdout);
    }
}
