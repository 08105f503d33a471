#include "WebPGraphic.h"

#include <webp/decode.h>
#include <webp/demux.h>

#include <cstring>
#include <memory>
#include <vector>

#include "Exception.h"
#include "Exif.h"

namespace {

// The file's bytes: lent by a stream that holds them, else read into `copy`.
const uint8_t* FileBytes(TStream& stream, int64_t size, std::vector<uint8_t>& copy) {
    if (const uint8_t* lent = stream.ReadInPlace(size)) return lent;
    copy.resize(static_cast<size_t>(size));
    stream.ReadBuffer(copy.data(), size);
    return copy.data();
}

constexpr int WebPLosslessFormat = 2;  // WebPBitstreamFeatures::format

// libwebp keeps pixels of its own beside the Bitmap: a lossless picture its 32-bit
// pixels, an animation two 32-bit canvases. They count against the load's budget.
void RequireRoomBesideTheBitmap(const WebPBitstreamFeatures& features, TPixelFormat format) {
    const uint64_t pixels = uint64_t(features.width) * uint64_t(features.height);
    const uint64_t own = features.has_animation                  ? 2 * 4 * pixels
                         : features.format == WebPLosslessFormat ? 4 * pixels
                                                                 : 0;
    TMemoryBudget budget(features.width, features.height);
    budget.TakePicture(format);
    budget.Take(own);
}

struct TAnimDecoderDeleter {
    void operator()(WebPAnimDecoder* decoder) const { WebPAnimDecoderDelete(decoder); }
};

// The EXIF orientation and ICC profile of the file's chunks (a simple file has none),
// and whether it has alpha.
TPictureMetadata MetadataOf(const uint8_t* bytes, int64_t size, const WebPBitstreamFeatures& features) {
    TPictureMetadata metadata;
    metadata.HasAlpha = features.has_alpha;
    const WebPData data{bytes, static_cast<size_t>(size)};
    WebPDemuxer* demux = WebPDemux(&data);
    if (!demux) return metadata;
    WebPChunkIterator chunk;
    if (WebPDemuxGetChunk(demux, "ICCP", 1, &chunk))
        metadata.IccProfile.assign(chunk.chunk.bytes, chunk.chunk.bytes + chunk.chunk.size);
    WebPDemuxReleaseChunkIterator(&chunk);
    if (WebPDemuxGetChunk(demux, "EXIF", 1, &chunk))
        metadata.Orientation = ExifOrientation({chunk.chunk.bytes, chunk.chunk.size});
    WebPDemuxReleaseChunkIterator(&chunk);
    WebPDemuxDelete(demux);
    return metadata;
}

}  // namespace

void TWebPGraphic::LoadFromStream(TStream& Stream) {
    Clear();  // a failed load leaves nothing of the picture before
    Metadata() = {};
    // A file larger than the largest picture would be is not a picture of ours.
    const int64_t size = Stream.Remaining();
    if (size > MaxBitmapBytes) throw EOutOfResources("WebP: the file is too large");
    std::vector<uint8_t> copy;
    const uint8_t* bytes = FileBytes(Stream, size, copy);

    WebPBitstreamFeatures features;
    if (WebPGetFeatures(bytes, static_cast<size_t>(size), &features) != VP8_STATUS_OK)
        throw Exception("Not a valid WebP file.");
    const TPixelFormat format = features.has_alpha ? TPixelFormat::pf32bit : TPixelFormat::pf24bit;
    RequireRoomBesideTheBitmap(features, format);
    SetPixelFormat(format);
    const WEBP_CSP_MODE mode = features.has_alpha ? MODE_BGRA : MODE_BGR;

    if (features.has_animation) {
        // The size cap is checked before the decoder allocates its canvas.
        SetSizeForOverwrite(features.width, features.height);
        WebPAnimDecoderOptions options;
        WebPAnimDecoderOptionsInit(&options);
        options.color_mode = MODE_BGRA;
        options.use_threads = 0;
        const WebPData data{bytes, static_cast<size_t>(size)};
        const std::unique_ptr<WebPAnimDecoder, TAnimDecoderDeleter> decoder(WebPAnimDecoderNew(&data, &options));
        WebPAnimInfo info;
        uint8_t* canvas = nullptr;
        int timestamp = 0;
        if (!decoder || !WebPAnimDecoderGetInfo(decoder.get(), &info) ||
            info.canvas_width != static_cast<uint32_t>(Width()) ||
            info.canvas_height != static_cast<uint32_t>(Height()) ||
            !WebPAnimDecoderGetNext(decoder.get(), &canvas, &timestamp)) {
            Clear();
            throw Exception("Invalid WebP file: the animation's first frame cannot be decoded.");
        }
        for (int y = 0; y < Height(); ++y) {
            const uint8_t* from = canvas + size_t(4) * Width() * y;
            uint8_t* to = ScanLine(y);
            if (features.has_alpha) {
                std::memcpy(to, from, size_t(4) * Width());
            } else {
                for (int x = 0; x < Width(); ++x, to += 3, from += 4) std::memcpy(to, from, 3);
            }
        }
        Metadata() = MetadataOf(bytes, size, features);
        return;
    }

    // Straight into the Bitmap, whose rows lie bottom row first: libwebp's
    // vertical flip writes them in that order.
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) throw Exception("WebP: the decoder library does not match");
    SetSizeForOverwrite(features.width, features.height);
    config.options.flip = 1;
    config.output.colorspace = mode;
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = ScanLine(Height() - 1);
    config.output.u.RGBA.stride = RowStride();
    config.output.u.RGBA.size = size_t(RowStride()) * (Height() - 1) + RowBytes();
    const VP8StatusCode status = WebPDecode(bytes, static_cast<size_t>(size), &config);
    WebPFreeDecBuffer(&config.output);
    if (status != VP8_STATUS_OK) {
        Clear();
        throw Exception(status == VP8_STATUS_NOT_ENOUGH_DATA
                            ? "Invalid WebP file: the file ends before the picture does."
                            : "Invalid WebP file: the picture data is damaged.");
    }
    Metadata() = MetadataOf(bytes, size, features);
}
