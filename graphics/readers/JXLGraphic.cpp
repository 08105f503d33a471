#include "JXLGraphic.h"

#include <jxl/decode.h>
#include <jxl/thread_parallel_runner.h>

#include <algorithm>
#include <memory>
#include <span>
#include <utility>

#include "Exception.h"
#include "InParallel.h"
#include "RowConversions.h"
#include "WholeFile.h"

namespace {

struct TDecoderDeleter {
    void operator()(JxlDecoder* decoder) const { JxlDecoderDestroy(decoder); }
    void operator()(void* runner) const { JxlThreadParallelRunnerDestroy(runner); }
};

// libjxl keeps the frame it decodes in floating point (colour and alpha) beside the
// Bitmap, and as much again for its intermediate buffers: counted before it decodes.
constexpr uint64_t LibraryBytesPerPixel = 2 * 4 * 4;

// Pictures from this size on are decoded on every core.
constexpr uint64_t PixelsForThreads = uint64_t{1} << 20;

// The picture's size as its header states it (0 where the header cannot be read), read by
// a decoder of its own before the one that decodes is set up.
uint64_t PixelsOf(std::span<const uint8_t> file) {
    const std::unique_ptr<JxlDecoder, TDecoderDeleter> decoder(JxlDecoderCreate(nullptr));
    JxlBasicInfo info;
    if (!decoder || JxlDecoderSubscribeEvents(decoder.get(), JXL_DEC_BASIC_INFO) != JXL_DEC_SUCCESS ||
        JxlDecoderSetInput(decoder.get(), file.data(), file.size()) != JXL_DEC_SUCCESS ||
        JxlDecoderProcessInput(decoder.get()) != JXL_DEC_BASIC_INFO ||
        JxlDecoderGetBasicInfo(decoder.get(), &info) != JXL_DEC_SUCCESS)
        return 0;
    return uint64_t(info.xsize) * info.ysize;
}

bool IsSRGB(const JxlColorEncoding& encoding) {
    return encoding.color_space == JXL_COLOR_SPACE_RGB && encoding.white_point == JXL_WHITE_POINT_D65 &&
           encoding.primaries == JXL_PRIMARIES_SRGB && encoding.transfer_function == JXL_TRANSFER_FUNCTION_SRGB;
}

// The ICC profile of the pixels as libjxl hands them out, or none when they are sRGB.
std::vector<uint8_t> ProfileOfPixels(const JxlDecoder* decoder) {
    JxlColorEncoding encoding;
    if (JxlDecoderGetColorAsEncodedProfile(decoder, nullptr, JXL_COLOR_PROFILE_TARGET_DATA, &encoding) ==
            JXL_DEC_SUCCESS &&
        IsSRGB(encoding))
        return {};
    size_t size = 0;
    if (JxlDecoderGetICCProfileSize(decoder, nullptr, JXL_COLOR_PROFILE_TARGET_DATA, &size) != JXL_DEC_SUCCESS)
        return {};
    std::vector<uint8_t> icc(size);
    if (JxlDecoderGetColorAsICCProfile(decoder, nullptr, JXL_COLOR_PROFILE_TARGET_DATA, icc.data(), size) !=
        JXL_DEC_SUCCESS)
        return {};
    return icc;
}

// libjxl's RGB(A) into the Bitmap's BGR(A): `count` pixels of 8- or 16-bit samples (of
// which the high byte is kept).
struct TRowsInto {
    TBitmap* Bitmap;
    int Channels;
    bool Wide;

    void Convert(const void* from, uint8_t* to, size_t count) const {
        (Channels == 4 ? RGBAToBGRA : RGBToBGR)(static_cast<const uint8_t*>(from), to, Wide ? 16 : 8,
                                                static_cast<uint32_t>(count * Channels));
    }
    // libjxl's callback: a run of a row's pixels, top row first, from any of its threads.
    static void Put(void* self, size_t x, size_t y, size_t count, const void* pixels) {
        const auto& into = *static_cast<const TRowsInto*>(self);
        into.Convert(pixels, into.Bitmap->ScanLine(static_cast<int>(y)) + x * into.Channels, count);
    }
};

// A failed load keeps nothing of what it had read.
[[noreturn]] void Fail(TBitmap& bitmap, const char* why) {
    bitmap.Clear();
    bitmap.Metadata() = {};
    throw Exception(std::string("Invalid JPEG XL file: ") + why);
}

}  // namespace

void TJXLGraphic::LoadFromStream(TStream& Stream) {
    Clear();  // a failed load leaves nothing of the picture before
    Metadata() = {};
    const TWholeFile file(Stream, "JPEG XL");
    if (JxlSignatureCheck(file.Bytes().data(), file.Bytes().size()) == JXL_SIG_INVALID)
        throw Exception("Not a valid JPEG XL file.");
    // libjxl decodes the groups of a large picture on every core (for a small one, starting
    // the threads would cost more); the runner outlives the decoder.
    const std::unique_ptr<void, TDecoderDeleter> runner(PixelsOf(file.Bytes()) >= PixelsForThreads
                                                            ? JxlThreadParallelRunnerCreate(nullptr, ParallelThreads())
                                                            : nullptr);
    const std::unique_ptr<JxlDecoder, TDecoderDeleter> decoder(JxlDecoderCreate(nullptr));
    if (!decoder) throw EOutOfMemory("JPEG XL: no memory for the decoder");
    JxlDecoder* const dec = decoder.get();
    if ((runner && JxlDecoderSetParallelRunner(dec, JxlThreadParallelRunner, runner.get()) != JXL_DEC_SUCCESS) ||
        JxlDecoderSubscribeEvents(dec, JXL_DEC_BASIC_INFO | JXL_DEC_COLOR_ENCODING | JXL_DEC_FULL_IMAGE) !=
            JXL_DEC_SUCCESS ||
        JxlDecoderSetUnpremultiplyAlpha(dec, JXL_TRUE) != JXL_DEC_SUCCESS ||  // a Bitmap holds straight alpha
        JxlDecoderSetInput(dec, file.Bytes().data(), file.Bytes().size()) != JXL_DEC_SUCCESS)
        throw Exception("JPEG XL: the decoder library does not match");
    // The input is left open: where it runs out before the picture, libjxl asks for more.

    TRowsInto rows{this, 3, false};
    for (;;) {
        switch (JxlDecoderProcessInput(dec)) {
            case JXL_DEC_BASIC_INFO: {
                JxlBasicInfo info;
                if (JxlDecoderGetBasicInfo(dec, &info) != JXL_DEC_SUCCESS) Fail(*this, "its header is damaged.");
                // Orientations 5 to 8 turn the picture a quarter: its sides trade places.
                const bool turned = info.orientation >= JXL_ORIENT_TRANSPOSE;
                const int64_t width = turned ? info.ysize : info.xsize;
                const int64_t height = turned ? info.xsize : info.ysize;
                const bool alpha = info.alpha_bits > 0;
                const TPixelFormat format = alpha ? TPixelFormat::pf32bit : TPixelFormat::pf24bit;
                TMemoryBudget budget(width, height);
                budget.TakePicture(format);
                budget.Take(uint64_t(width) * uint64_t(height) * LibraryBytesPerPixel);
                rows.Channels = alpha ? 4 : 3;
                rows.Wide = info.bits_per_sample > 8;
                SetPixelFormat(format);
                SetSizeForOverwrite(static_cast<int>(width), static_cast<int>(height));  // libjxl writes every pixel
                Metadata().HasAlpha = alpha;
                break;
            }
            case JXL_DEC_COLOR_ENCODING:
                Metadata().IccProfile = ProfileOfPixels(dec);
                break;
            case JXL_DEC_NEED_IMAGE_OUT_BUFFER: {
                // A run of a row's pixels at a time, on libjxl's threads, each straight into its
                // place in the Bitmap (bottom row first) with its channels reordered: no second pass.
                const JxlPixelFormat format{static_cast<uint32_t>(rows.Channels),
                                            rows.Wide ? JXL_TYPE_UINT16 : JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
                if (JxlDecoderSetImageOutCallback(dec, &format, &TRowsInto::Put, &rows) != JXL_DEC_SUCCESS)
                    Fail(*this, "its pixels cannot be decoded.");
                break;
            }
            case JXL_DEC_FULL_IMAGE:
                return;  // the first frame is the picture
            case JXL_DEC_NEED_MORE_INPUT:
                Fail(*this, "the file ends before the picture does.");
            case JXL_DEC_SUCCESS:
                Fail(*this, "it holds no picture.");
            default:
                Fail(*this, "the picture data is damaged.");
        }
    }
}
