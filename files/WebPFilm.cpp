#include "WebPFilm.h"

#include <webp/encode.h>
#include <webp/mux.h>

#include <vector>

#include "Exception.h"

namespace {

// WebP's largest canvas side.
constexpr int MaxWebPSide = 16383;

// Frees what the animation encoder assembled.
struct TWebPBytes {
    WebPData Data;
    TWebPBytes() { WebPDataInit(&Data); }
    ~TWebPBytes() { WebPDataClear(&Data); }
    TWebPBytes(const TWebPBytes&) = delete;
    TWebPBytes& operator=(const TWebPBytes&) = delete;
};

class TWebPFilm : public TFilmEncoder {
public:
    TWebPFilm(const TFilmPicture& picture, TStream& stream, const TFilmSettings& settings)
        : stream_(stream),
          width_(picture.Grid.Width()),
          height_(picture.Grid.Height()),
          alpha_(picture.Alpha),
          argb_(static_cast<size_t>(width_) * static_cast<size_t>(height_)) {
        if (width_ > MaxWebPSide || height_ > MaxWebPSide)
            throw EInvalidGraphicOperation(Format("A WebP film is at most %d pixels on a side, not %d x %d",
                                                  MaxWebPSide, width_, height_));
        if (!WebPConfigInit(&config_)) throw EInvalidGraphicOperation("This libwebp does not match its headers");
        config_.lossless = settings.Lossless;
        // Lossless keeps the colour under transparent pixels too, as the scatter's own file does.
        config_.exact = settings.Lossless;
        config_.quality = settings.Lossless ? 25.0f : static_cast<float>(settings.Quality);
        // After the first few frames a dissolve is noise, on which the encoder's
        // slower methods gain a tenth in size for twice the time (60 frames of
        // 4000 x 3000: 49 s against 111 s); a second thread of its own helps a little.
        config_.method = 0;
        config_.thread_level = 1;
        WebPAnimEncoderOptions options;
        if (!WebPAnimEncoderOptionsInit(&options)) throw EInvalidGraphicOperation("This libwebp does not match its headers");
        options.anim_params.loop_count = 0;
        // After the first few frames of a dissolve every part of the picture changes:
        // whole frames, each tried once, encode fastest and lose almost nothing.
        options.kmax = 1;
        encoder_ = WebPAnimEncoderNew(width_, height_, &options);
        if (!encoder_) throw EOutOfResources("Out of memory for the WebP film encoder");
    }
    ~TWebPFilm() override { WebPAnimEncoderDelete(encoder_); }

    void TakeFrame(const TPixelGrid& grid) override {
        const uint32_t opaque = alpha_ ? 0 : 0xFF000000u;
        grid.WriteBack(width_, height_, [&](int y, std::span<const TColor> cells) {
            uint32_t* row = argb_.data() + static_cast<size_t>(y) * static_cast<size_t>(width_);
            for (size_t x = 0; x < cells.size(); ++x) {
                const TColor c = cells[x];
                // The cell holds alpha, blue, green, red from the top byte down; WebP wants alpha, red, green, blue.
                row[x] = opaque | (c & 0xFF00FF00u) | (c >> 16 & 0xFF) | (c & 0xFF) << 16;
            }
        });
    }

    void EncodeFrame(int64_t startMs, int64_t endMs) override {
        WebPPicture frame;
        if (!WebPPictureInit(&frame)) throw EInvalidGraphicOperation("This libwebp does not match its headers");
        frame.use_argb = 1;
        frame.width = width_;
        frame.height = height_;
        frame.argb = argb_.data();
        frame.argb_stride = width_;
        if (!WebPAnimEncoderAdd(encoder_, &frame, static_cast<int>(startMs), &config_)) Fail();
        endMs_ = endMs;
    }

    void Finish() override {
        if (!WebPAnimEncoderAdd(encoder_, nullptr, static_cast<int>(endMs_), nullptr)) Fail();
        TWebPBytes film;
        if (!WebPAnimEncoderAssemble(encoder_, &film.Data)) Fail();
        stream_.WriteBuffer(film.Data.bytes, static_cast<int64_t>(film.Data.size));
    }

private:
    [[noreturn]] void Fail() const {
        throw EInvalidGraphicOperation(std::string("Cannot encode the WebP film: ") + WebPAnimEncoderGetError(encoder_));
    }

    TStream& stream_;
    const int width_, height_;
    const bool alpha_;
    std::vector<uint32_t> argb_;  // the frame taken, row by row
    WebPConfig config_;
    WebPAnimEncoder* encoder_ = nullptr;
    int64_t endMs_ = 0;
};

}  // namespace

std::unique_ptr<TFilmEncoder> StartWebPFilm(const TFilmPicture& picture, TStream& stream,
                                            const TFilmSettings& settings) {
    return std::make_unique<TWebPFilm>(picture, stream, settings);
}
