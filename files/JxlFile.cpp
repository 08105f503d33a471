/*
 * Writes a bitmap as a JPEG XL stream through libjxl, spreading the encoding over worker threads.
 * The image header and colour encoding are set first, then the frame's options, then the pixels as
 * one packed buffer. Once the input is closed, the compressed bytes are drained to the stream in
 * chunks. Failed libjxl calls that are checked end as exceptions, and the smart pointers free the
 * encoder and its runner on the way out.
 */
#include "JxlFile.h"

#include <jxl/encode_cxx.h>
#include <jxl/thread_parallel_runner_cxx.h>

#include <cmath>
#include <vector>

#include "Exception.h"
#include "PixelRows.h"

namespace {

// cjxl's mapping of quality to Butteraugli distance: 90 is 1.0, visually lossless.
float DistanceOf(int quality) {
    // Quality 100 gives 0.1, still lossy, and 30 gives 0.1 + 70 * 0.09 = 6.4. Below 30 the
    // distance climbs exponentially: 20 gives 6.4 + 2.5^2 / 6.25 = 7.4.
    return quality >= 30 ? 0.1f + static_cast<float>(100 - quality) * 0.09f
                         : 6.4f + std::pow(2.5f, static_cast<float>(30 - quality) / 5.0f) / 6.25f;
}

// Anything but success throws, so JXL_ENC_NEED_MORE_OUTPUT must not be passed in.
void Check(JxlEncoderStatus status, JxlEncoder* encoder) {
    if (status == JXL_ENC_SUCCESS) return;
    if (JxlEncoderGetError(encoder) == JXL_ENC_ERR_OOM) throw EOutOfResources("Out of memory for the JPEG XL writer");
    throw EInvalidGraphicOperation("Cannot write the JPEG XL file: libjxl error " +
                                   std::to_string(static_cast<int>(JxlEncoderGetError(encoder))));
}

}  // namespace

void WriteJxl(TStream& stream, const TBitmap& bitmap, const TWriterSettings& settings) {
    const JxlEncoderPtr owned = JxlEncoderMake(nullptr);
    const JxlThreadParallelRunnerPtr runner =
        JxlThreadParallelRunnerMake(nullptr, JxlThreadParallelRunnerDefaultNumWorkerThreads());
    if (!owned || !runner) throw EOutOfResources("Out of memory for the JPEG XL writer");
    JxlEncoder* encoder = owned.get();
    Check(JxlEncoderSetParallelRunner(encoder, JxlThreadParallelRunner, runner.get()), encoder);

    TPixelRows rows(bitmap, false);
    const bool alpha = rows.Kind() == TPixelKind::Rgba;
    JxlBasicInfo info;
    JxlEncoderInitBasicInfo(&info);
    info.xsize = static_cast<uint32_t>(bitmap.Width());
    info.ysize = static_cast<uint32_t>(bitmap.Height());
    info.bits_per_sample = 8;
    info.num_color_channels = 3;
    info.num_extra_channels = alpha ? 1 : 0;
    info.alpha_bits = alpha ? 8 : 0;
    // Lossless keeps the samples themselves, not the perceptual space lossy coding works in.
    info.uses_original_profile = settings.Lossless ? JXL_TRUE : JXL_FALSE;
    Check(JxlEncoderSetBasicInfo(encoder, &info), encoder);
    JxlColorEncoding colour;
    JxlColorEncodingSetToSRGB(&colour, JXL_FALSE);
    Check(JxlEncoderSetColorEncoding(encoder, &colour), encoder);

    // The encoder owns these settings and frees them with itself.
    JxlEncoderFrameSettings* frame = JxlEncoderFrameSettingsCreate(encoder, nullptr);
    if (settings.Lossless)
        Check(JxlEncoderSetFrameLossless(frame, JXL_TRUE), encoder);
    else
        Check(JxlEncoderSetFrameDistance(frame, DistanceOf(settings.Quality)), encoder);

    // libjxl takes the frame whole.
    std::vector<uint8_t> pixels(rows.RowBytes() * bitmap.Height());
    for (int y = 0; y < bitmap.Height(); ++y)
        rows.Fill(y, std::span(pixels).subspan(rows.RowBytes() * y, rows.RowBytes()));
    // The final 0 asks for no row alignment, matching rows packed without gaps.
    const JxlPixelFormat format{static_cast<uint32_t>(rows.Samples()), JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
    Check(JxlEncoderAddImageFrame(frame, &format, pixels.data(), pixels.size()), encoder);
    // Without this libjxl would expect further frames and leave the stream unfinished.
    JxlEncoderCloseInput(encoder);

    std::vector<uint8_t> chunk(1 << 20);
    for (JxlEncoderStatus status = JXL_ENC_NEED_MORE_OUTPUT; status == JXL_ENC_NEED_MORE_OUTPUT;) {
        // libjxl advances next past what it wrote, so both are reset each round and their
        // difference is the byte count.
        uint8_t* next = chunk.data();
        size_t room = chunk.size();
        status = JxlEncoderProcessOutput(encoder, &next, &room);
        if (status == JXL_ENC_ERROR) Check(status, encoder);
        stream.WriteBuffer(chunk.data(), next - chunk.data());
    }
}
