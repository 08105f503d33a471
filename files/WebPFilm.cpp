#include "WebPFilm.h"

#include <webp/encode.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "Exception.h"

namespace {

// WebP's largest canvas side.
constexpr int MaxWebPSide = 16383;
// A RIFF file counts its size in 32 bits.
constexpr int64_t MaxWebPFileBytes = int64_t{0xFFFFFFFF} - 1;

// What frames in flight may take together: each slot's copy of the grid and of
// its rows, the encoder's own copy and workings, and the encoded frame.
constexpr int64_t SlotsMemoryBudget = int64_t{1} << 30;
// A slot's bytes for each pixel, a little above the peaks measured on films of
// 12 megapixels (the grid's 4 and 5.3 or 15 to 20 more): lossy frames are
// converted to YUV and encoded in place; the lossless encoder keeps its own
// copy of the pixels, their transforms and its search for repeats.
constexpr int64_t LossySlotBytesPerPixel = 10;
constexpr int64_t LosslessSlotBytesPerPixel = 24;
// The run swaps on every core too: a third of them encode.
constexpr unsigned ProcessorsPerSlot = 3;

// The frames a film of `pixels` a frame encodes at once.
int SlotsFor(int64_t pixels, bool lossless) {
    const int64_t perSlot = pixels * (lossless ? LosslessSlotBytesPerPixel : LossySlotBytesPerPixel);
    const int64_t byMemory = SlotsMemoryBudget / std::max<int64_t>(perSlot, 1);
    const int64_t byProcessors = std::thread::hardware_concurrency() / ProcessorsPerSlot;
    return static_cast<int>(std::max<int64_t>(1, std::min(byMemory, byProcessors)));
}

void PutLittleEndian(uint8_t* at, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

// A chunk's header: its name and the size of what follows (without the pad byte of an odd size).
void PutChunkHeader(uint8_t* at, const char (&name)[5], uint32_t size) {
    std::memcpy(at, name, 4);
    PutLittleEndian(at + 4, size, 4);
}

std::string EncodingError(WebPEncodingError error) {
    switch (error) {
    case VP8_ENC_ERROR_OUT_OF_MEMORY:
    case VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY: return "out of memory";
    case VP8_ENC_ERROR_USER_ABORT: return "stopped";
    default: return Format("libwebp's error %d", static_cast<int>(error));
    }
}

// One frame in flight: its pixels row by row, then the frame encoded as a still WebP.
struct TWebPSlot {
    std::vector<uint32_t> Argb;
    int64_t StartMs = 0, EndMs = 0;
    WebPMemoryWriter Encoded;
    TWebPSlot() { WebPMemoryWriterInit(&Encoded); }
    ~TWebPSlot() { WebPMemoryWriterClear(&Encoded); }
    TWebPSlot(const TWebPSlot&) = delete;
    TWebPSlot& operator=(const TWebPSlot&) = delete;
};

// The film as the WebP container lays out an animation, written as it comes:
// the RIFF header (its size filled in at the end), VP8X, ANIM, then one ANMF
// chunk a frame, each frame whole and replacing the one before. The frames are
// encoded one by one with libwebp's plain encoder, several at once.
class TWebPFilm : public TFilmEncoder {
public:
    TWebPFilm(const TFilmPicture& picture, TStream& stream, const TFilmSettings& settings)
        : stream_(stream), width_(picture.Grid.Width()), height_(picture.Grid.Height()), alpha_(picture.Alpha) {
        if (width_ > MaxWebPSide || height_ > MaxWebPSide)
            throw EInvalidGraphicOperation(Format("A WebP film is at most %d pixels on a side, not %d x %d",
                                                  MaxWebPSide, width_, height_));
        if (!WebPConfigInit(&config_)) throw EInvalidGraphicOperation("This libwebp does not match its headers");
        config_.lossless = settings.Lossless;
        // Lossless keeps the colour under transparent pixels too, as the scatter's own file does.
        config_.exact = settings.Lossless;
        config_.quality = settings.Lossless ? 25.0f : static_cast<float>(settings.Quality);
        // After the first few frames a dissolve is noise, on which the encoder's
        // slower methods gain a tenth in size for twice the time.
        config_.method = 0;
        const size_t pixels = static_cast<size_t>(width_) * static_cast<size_t>(height_);
        const int slots = SlotsFor(static_cast<int64_t>(pixels), settings.Lossless);
        for (int i = 0; i < slots; ++i) {
            slots_.push_back(std::make_unique<TWebPSlot>());
            slots_.back()->Argb.resize(pixels);
        }
        WriteHeader();
    }

    int Slots() const override { return static_cast<int>(slots_.size()); }

    void EncodeFrame(int slot, const TPixelGrid& grid, int64_t startMs, int64_t endMs) override {
        TWebPSlot& frame = *slots_[static_cast<size_t>(slot)];
        const uint32_t opaque = alpha_ ? 0 : 0xFF000000u;
        grid.WriteBack(width_, height_, [&](int y, std::span<const TColor> cells) {
            uint32_t* row = frame.Argb.data() + static_cast<size_t>(y) * static_cast<size_t>(width_);
            for (size_t x = 0; x < cells.size(); ++x) {
                const TColor c = cells[x];
                // The cell holds alpha, blue, green, red from the top byte down; WebP wants alpha, red, green, blue.
                row[x] = opaque | (c & 0xFF00FF00u) | (c >> 16 & 0xFF) | (c & 0xFF) << 16;
            }
        });
        frame.StartMs = startMs;
        frame.EndMs = endMs;
        WebPPicture picture;
        if (!WebPPictureInit(&picture)) throw EInvalidGraphicOperation("This libwebp does not match its headers");
        picture.use_argb = 1;
        picture.width = width_;
        picture.height = height_;
        picture.argb = frame.Argb.data();
        picture.argb_stride = width_;
        frame.Encoded.size = 0;
        picture.writer = WebPMemoryWrite;
        picture.custom_ptr = &frame.Encoded;
        picture.user_data = &abandoned_;
        picture.progress_hook = [](int, const WebPPicture* p) {
            return static_cast<const std::atomic<bool>*>(p->user_data)->load(std::memory_order_relaxed) ? 0 : 1;
        };
        const int encoded = WebPEncode(&config_, &picture);
        const WebPEncodingError error = picture.error_code;
        // Frees what the encoder made of the frame; the pixels are the slot's own.
        WebPPictureFree(&picture);
        if (!encoded) {
            const std::string message = "Cannot encode the WebP film: " + EncodingError(error);
            if (error == VP8_ENC_ERROR_OUT_OF_MEMORY || error == VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY)
                throw EOutOfResources(message);
            throw EInvalidGraphicOperation(message);
        }
    }

    void WriteFrame(int slot) override {
        const TWebPSlot& frame = *slots_[static_cast<size_t>(slot)];
        // A still WebP: RIFF header, perhaps VP8X, then the frame's own chunks
        // (ALPH and VP8, or VP8L), which an ANMF chunk carries as they are.
        const uint8_t* still = frame.Encoded.mem;
        size_t offset = 12;
        if (frame.Encoded.size >= offset + 8 && std::memcmp(still + offset, "VP8X", 4) == 0)
            offset += 8 + (still[offset + 4] | still[offset + 5] << 8 | still[offset + 6] << 16 |
                           static_cast<size_t>(still[offset + 7]) << 24);
        if (frame.Encoded.size <= offset) throw EInvalidGraphicOperation("Cannot encode the WebP film: libwebp gave no frame");
        const size_t bytes = frame.Encoded.size - offset;
        if (stream_.Position() + 24 + static_cast<int64_t>(bytes) > MaxWebPFileBytes)
            throw EInvalidGraphicOperation("A WebP film is at most 4 GiB: fewer frames, or a smaller picture, fit");
        uint8_t header[24];
        PutChunkHeader(header, "ANMF", static_cast<uint32_t>(16 + bytes));
        // At the canvas' corner, the canvas' size, the frame's time in
        // milliseconds; then not blended with the frame before, which it replaces.
        PutLittleEndian(header + 8, 0, 3);
        PutLittleEndian(header + 11, 0, 3);
        PutLittleEndian(header + 14, static_cast<uint32_t>(width_ - 1), 3);
        PutLittleEndian(header + 17, static_cast<uint32_t>(height_ - 1), 3);
        PutLittleEndian(header + 20, static_cast<uint32_t>(frame.EndMs - frame.StartMs), 3);
        header[23] = 0x02;
        stream_.WriteBuffer(header, sizeof header);
        stream_.WriteBuffer(still + offset, static_cast<int64_t>(bytes));
    }

    void Abandon() override { abandoned_.store(true, std::memory_order_relaxed); }

    void Finish() override {
        const int64_t end = stream_.Position();
        uint8_t size[4];
        PutLittleEndian(size, static_cast<uint32_t>(end - 8), 4);
        stream_.SetPosition(4);
        stream_.WriteBuffer(size, sizeof size);
        stream_.SetPosition(end);
    }

private:
    void WriteHeader() {
        uint8_t header[12 + 18 + 14] = {};
        PutChunkHeader(header, "RIFF", 0);
        std::memcpy(header + 8, "WEBP", 4);
        // VP8X: an animation, with alpha where the picture has it; the canvas' size.
        PutChunkHeader(header + 12, "VP8X", 10);
        header[20] = static_cast<uint8_t>(0x02 | (alpha_ ? 0x10 : 0));
        PutLittleEndian(header + 24, static_cast<uint32_t>(width_ - 1), 3);
        PutLittleEndian(header + 27, static_cast<uint32_t>(height_ - 1), 3);
        // ANIM: a white background (blue, green, red, alpha), played over and over.
        PutChunkHeader(header + 30, "ANIM", 6);
        PutLittleEndian(header + 38, 0xFFFFFFFFu, 4);
        PutLittleEndian(header + 42, 0, 2);
        stream_.WriteBuffer(header, sizeof header);
    }

    TStream& stream_;
    const int width_, height_;
    const bool alpha_;
    WebPConfig config_;
    std::vector<std::unique_ptr<TWebPSlot>> slots_;
    std::atomic<bool> abandoned_ = false;
};

}  // namespace

std::unique_ptr<TFilmEncoder> StartWebPFilm(const TFilmPicture& picture, TStream& stream,
                                            const TFilmSettings& settings) {
    return std::make_unique<TWebPFilm>(picture, stream, settings);
}
