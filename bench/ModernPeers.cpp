// The peers of the HEIC, AVIF and JPEG XL rows: libheif, libavif and libjxl bare, writing
// the benchmark's files (libheif writes the AVIF files too) and decoding them into their
// own buffers, as our readers ask them to: libjxl on as many threads as our reader gives
// it, libavif on one.
#include <avif/avif.h>
#include <jxl/decode.h>
#include <jxl/encode.h>
#include <jxl/thread_parallel_runner.h>
#include <libheif/heif.h>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include "InParallel.h"
#include "Peers.h"

namespace {

// libheif reports failure in a returned struct. This turns any code but Ok into an exception that
// names the failed step before the library's own message.
void Check(const heif_error& error, const char* what) {
    if (error.code != heif_error_Ok) throw std::runtime_error(std::string(what) + ": " + error.message);
}

// Write callback for heif_context_write, whose last argument comes back here as file. It appends,
// so the result is right however many pieces libheif hands over.
heif_error AppendTo(heif_context*, const void* data, size_t size, void* file) {
    auto* bytes = static_cast<Bytes*>(file);
    bytes->insert(bytes->end(), static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
    return {heif_error_Ok, heif_suberror_Unspecified, "ok"};
}

}  // namespace

// Encodes one picture as HEVC or, with av1, as AV1. The samples are read as three bytes per pixel,
// so the picture must have three channels.
Bytes WriteWithLibheif(const TSamplePicture& picture, bool av1) {
    heif_context* context = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    Check(heif_context_get_encoder_for_format(context, av1 ? heif_compression_AV1 : heif_compression_HEVC, &encoder),
          "libheif encoder");
    heif_encoder_set_lossy_quality(encoder, 80);
    if (av1) heif_encoder_set_parameter_integer(encoder, "speed", 8);  // libaom's default takes minutes here
    heif_image* image = nullptr;
    Check(heif_image_create(picture.Width, picture.Height, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &image),
          "heif_image_create");
    // The depth of 8 is per channel, which makes an interleaved pixel three bytes, the size the
    // row copy below relies on.
    Check(heif_image_add_plane(image, heif_channel_interleaved, picture.Width, picture.Height, 8), "add plane");
    // libheif chooses the row pitch and may pad rows, so one copy of the whole picture could shear
    // it. At a width of 1001, each row copies 3003 bytes and the next starts at stride, not at
    // 3003.
    int stride = 0;
    uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
    for (int y = 0; y < picture.Height; ++y)
        std::memcpy(plane + size_t(stride) * y, picture.Row(y), 3 * size_t(picture.Width));
    Check(heif_context_encode_image(context, image, encoder, nullptr, nullptr), "encoding HEIF");
    // The 1 is the version of the writer struct, not a count.
    heif_writer writer{1, AppendTo};
    Bytes file;
    Check(heif_context_write(context, &writer, &file), "writing HEIF");
    heif_image_release(image);
    heif_encoder_release(encoder);
    heif_context_free(context);
    return file;
}

// Asks for interleaved RGB, so the conversion from the coded colour format is part of the
// decoding. The context reads from the caller's bytes without a copy, so they must stay valid
// until heif_context_free.
void DecodeWithLibheif(TFileBytes file) {
    heif_context* context = heif_context_alloc();
    Check(heif_context_read_from_memory_without_copy(context, file.data(), file.size(), nullptr), "reading HEIF");
    heif_image_handle* handle = nullptr;
    Check(heif_context_get_primary_image_handle(context, &handle), "primary image");
    heif_image* image = nullptr;
    Check(heif_decode_image(handle, &image, heif_colorspace_RGB, heif_chroma_interleaved_RGB, nullptr),
          "decoding HEIF");
    heif_image_release(image);
    heif_image_handle_release(handle);
    heif_context_free(context);
}

void DecodeWithLibavif(TFileBytes file) {
    avifDecoder* decoder = avifDecoderCreate();
    decoder->maxThreads = 1;
    // Parse reads the container and NextImage decodes the first frame; && stops at the first step
    // that fails.
    Require(avifDecoderSetIOMemory(decoder, file.data(), file.size()) == AVIF_RESULT_OK &&
                avifDecoderParse(decoder) == AVIF_RESULT_OK && avifDecoderNextImage(decoder) == AVIF_RESULT_OK,
            "decoding AVIF");
    avifRGBImage rgb;
    // The defaults take size and depth from the decoded image. Format and depth are overridden
    // before the allocation, because the row size is worked out from both.
    avifRGBImageSetDefaults(&rgb, decoder->image);
    rgb.format = AVIF_RGB_FORMAT_RGB;
    rgb.depth = 8;
    avifRGBImageAllocatePixels(&rgb);
    Require(avifImageYUVToRGB(decoder->image, &rgb) == AVIF_RESULT_OK, "AVIF to RGB");
    avifRGBImageFreePixels(&rgb);
    // decoder->image belongs to the decoder, so this comes after the last use of it.
    avifDecoderDestroy(decoder);
}

Bytes WriteJXLWithLibjxl(const TSamplePicture& picture, bool lossless) {
    JxlEncoder* encoder = JxlEncoderCreate(nullptr);
    JxlBasicInfo info;
    JxlEncoderInitBasicInfo(&info);
    info.xsize = uint32_t(picture.Width);
    info.ysize = uint32_t(picture.Height);
    info.bits_per_sample = 8;
    info.num_color_channels = 3;
    // Lossless needs the original colour profile kept; otherwise libjxl converts to its own XYB
    // space, which does not give the samples back exactly.
    info.uses_original_profile = lossless;
    Require(JxlEncoderSetBasicInfo(encoder, &info) == JXL_ENC_SUCCESS, "JxlEncoderSetBasicInfo");
    JxlColorEncoding srgb;
    JxlColorEncodingSetToSRGB(&srgb, JXL_FALSE);
    Require(JxlEncoderSetColorEncoding(encoder, &srgb) == JXL_ENC_SUCCESS, "JxlEncoderSetColorEncoding");
    JxlEncoderFrameSettings* settings = JxlEncoderFrameSettingsCreate(encoder, nullptr);
    if (lossless) JxlEncoderSetFrameLossless(settings, JXL_TRUE);
    JxlEncoderFrameSettingsSetOption(settings, JXL_ENC_FRAME_SETTING_EFFORT, 3);  // the writer's time is not measured
    // Three interleaved 8-bit channels; the alignment of 0 means rows follow each other without
    // padding.
    const JxlPixelFormat format{3, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
    Require(
        JxlEncoderAddImageFrame(settings, &format, picture.Samples.data(), picture.Samples.size()) == JXL_ENC_SUCCESS,
        "JxlEncoderAddImageFrame");
    // Tells the encoder that no more frames follow, so that the loop below can finish the file.
    JxlEncoderCloseInput(encoder);
    Bytes file(1 << 20);
    uint8_t* next = file.data();
    size_t left = file.size();
    JxlEncoderStatus status;
    while ((status = JxlEncoderProcessOutput(encoder, &next, &left)) == JXL_ENC_NEED_MORE_OUTPUT) {
        // The offset is saved before resize, which may move the buffer and leave next dangling.
        // With the first 1,048,576 bytes full, the buffer grows to 2,097,152 and left becomes
        // 1,048,576 again.
        const size_t used = size_t(next - file.data());
        file.resize(file.size() * 2);
        next = file.data() + used;
        left = file.size() - used;
    }
    Require(status == JXL_ENC_SUCCESS, "encoding JPEG XL");
    // Cuts off the unused tail, as next stands just past the last byte written.
    file.resize(size_t(next - file.data()));
    JxlEncoderDestroy(encoder);
    return file;
}

void DecodeWithLibjxl(TFileBytes file) {
    void* runner = JxlThreadParallelRunnerCreate(nullptr, ParallelThreads());
    JxlDecoder* decoder = JxlDecoderCreate(nullptr);
    Require(JxlDecoderSetParallelRunner(decoder, JxlThreadParallelRunner, runner) == JXL_DEC_SUCCESS, "runner");
    Require(JxlDecoderSubscribeEvents(decoder, JXL_DEC_BASIC_INFO | JXL_DEC_FULL_IMAGE) == JXL_DEC_SUCCESS, "events");
    JxlDecoderSetInput(decoder, file.data(), file.size());
    // The whole file has been handed over, so no further input will come. Truncated data then ends
    // in the throwing branch below instead of a wait for more.
    JxlDecoderCloseInput(decoder);
    const JxlPixelFormat format{3, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
    std::unique_ptr<uint8_t[]> pixels;
    // Each call runs until the decoder needs something or reaches a subscribed event. Basic info
    // just continues, the buffer request is answered once the size is known, and the first full
    // frame ends the loop.
    for (;;) {
        const JxlDecoderStatus status = JxlDecoderProcessInput(decoder);
        if (status == JXL_DEC_NEED_IMAGE_OUT_BUFFER) {
            size_t size = 0;
            JxlDecoderImageOutBufferSize(decoder, &format, &size);
            // Plain new leaves the bytes uninitialised, so no zero filling is added to the
            // decoder's time.
            pixels.reset(new uint8_t[size]);
            JxlDecoderSetImageOutBuffer(decoder, &format, pixels.get(), size);
        } else if (status == JXL_DEC_FULL_IMAGE) {
            break;
        } else if (status != JXL_DEC_BASIC_INFO) {
            throw std::runtime_error("decoding JPEG XL");
        }
    }
    JxlDecoderDestroy(decoder);
    // The decoder uses the runner, so the runner goes last.
    JxlThreadParallelRunnerDestroy(runner);
}
