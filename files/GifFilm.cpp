#include "GifFilm.h"

#include <gif_lib.h>

#include <algorithm>
#include <exception>
#include <vector>

#include "Exception.h"
#include "FilmPalette.h"

namespace {

// A GIF's sides are 16-bit.
constexpr int MaxGifSide = 65535;

struct TGifSink {
    TStream& Stream;
    std::exception_ptr Failure;
};

// giflib writes through this; a stream's failure is kept rather than thrown through C code.
int WriteToStream(GifFileType* gif, const GifByteType* bytes, int count) {
    auto* sink = static_cast<TGifSink*>(gif->UserData);
    try {
        sink->Stream.WriteBuffer(bytes, count);
        return count;
    } catch (...) {
        sink->Failure = std::current_exception();
        return 0;
    }
}

std::string GifError(int error) {
    const char* text = GifErrorString(error);
    return text ? text : "unknown error";
}

// The centiseconds GIF counts delays in, from a film's milliseconds.
int Centiseconds(int64_t ms) { return static_cast<int>((ms + 5) / 10); }

// The area of the frame that a frame stores.
struct TArea {
    int Left = 0, Top = 0, Right = 0, Bottom = 0;  // right and bottom exclusive
    bool Empty() const { return Right <= Left || Bottom <= Top; }
};

class TGifFilm : public TFilmEncoder {
public:
    TGifFilm(const TFilmPicture& picture, TStream& stream)
        : sink_{stream, nullptr},
          width_(picture.Grid.Width()),
          height_(picture.Grid.Height()),
          palette_(picture.Grid, picture.Alpha),
          whole_(palette_.TransparentIndex() >= 0),
          frame_(static_cast<size_t>(width_) * static_cast<size_t>(height_)) {
        if (width_ > MaxGifSide || height_ > MaxGifSide)
            throw EInvalidGraphicOperation(
                Format("A GIF film is at most %d pixels on a side, not %d x %d", MaxGifSide, width_, height_));
        int error = 0;
        gif_ = EGifOpen(&sink_, WriteToStream, &error);
        if (!gif_) throw EOutOfResources("Cannot start the GIF film: " + GifError(error));
        EGifSetGifVersion(gif_, true);
        // Palettes come in powers of two, at least two entries.
        int bits = 1;
        while (1u << bits < palette_.Colours().size()) ++bits;
        ColorMapObject* colours = GifMakeMapObject(1 << bits, nullptr);
        if (!colours) throw EOutOfResources("Out of memory for the GIF film's palette");
        for (size_t i = 0; i < palette_.Colours().size(); ++i) {
            const TColor c = palette_.Colours()[i];
            colours->Colors[i] = {GetRValue(c), GetGValue(c), GetBValue(c)};
        }
        const int written = EGifPutScreenDesc(gif_, width_, height_, bits, 0, colours);
        GifFreeMapObject(colours);
        Check(written);
        // Played over and over, as a viewer plays an animated WebP.
        static const GifByteType Netscape[] = "NETSCAPE2.0";
        static const GifByteType Loop[] = {1, 0, 0};
        Check(EGifPutExtensionLeader(gif_, APPLICATION_EXT_FUNC_CODE));
        Check(EGifPutExtensionBlock(gif_, 11, Netscape));
        Check(EGifPutExtensionBlock(gif_, 3, Loop));
        Check(EGifPutExtensionTrailer(gif_));
    }
    ~TGifFilm() override {
        if (gif_) EGifCloseFile(gif_, nullptr);
    }

    // Each frame stores what changed since the one before: one at a time.
    int Slots() const override { return 1; }

    void EncodeFrame(int /*slot*/, const TPixelGrid& grid, int64_t startMs, int64_t endMs) override {
        const TArea changed = IndexFrame(grid);
        const GraphicsControlBlock control{whole_ ? DISPOSE_BACKGROUND : DISPOSE_DO_NOT, false,
                                           Centiseconds(endMs) - Centiseconds(startMs), palette_.TransparentIndex()};
        GifByteType extension[4];
        const size_t length = EGifGCBToExtension(&control, extension);
        Check(EGifPutExtension(gif_, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(length), extension));
        const int width = changed.Right - changed.Left;
        Check(EGifPutImageDesc(gif_, changed.Left, changed.Top, width, changed.Bottom - changed.Top, false, nullptr));
        for (int y = changed.Top; y < changed.Bottom; ++y)
            Check(EGifPutLine(gif_, frame_.data() + static_cast<size_t>(y) * static_cast<size_t>(width_) + changed.Left,
                              width));
    }

    void Finish() override {
        int error = 0;
        GifFileType* gif = std::exchange(gif_, nullptr);
        Check(EGifCloseFile(gif, &error), error);
    }

private:
    // Turns the grid into the frame's palette indices and returns the area the frame stores.
    TArea IndexFrame(const TPixelGrid& grid) {
        TArea changed{width_, height_, 0, 0};
        grid.WriteBack(width_, height_, [&](int y, std::span<const TColor> cells) {
            uint8_t* row = frame_.data() + static_cast<size_t>(y) * static_cast<size_t>(width_);
            for (int x = 0; x < width_; ++x) {
                const uint8_t index = palette_.IndexOf(cells[static_cast<size_t>(x)]);
                if (row[x] == index) continue;
                row[x] = index;
                changed = {std::min(changed.Left, x), std::min(changed.Top, y), std::max(changed.Right, x + 1),
                           std::max(changed.Bottom, y + 1)};
            }
        });
        if (first_ || whole_) changed = {0, 0, width_, height_};
        // A frame that changes nothing still takes its time: one pixel, as it was.
        if (changed.Empty()) changed = {0, 0, 1, 1};
        first_ = false;
        return changed;
    }

    void Check(int result) const { Check(result, gif_ ? gif_->Error : 0); }
    void Check(int result, int error) const {
        if (result != GIF_ERROR) return;
        if (sink_.Failure) std::rethrow_exception(sink_.Failure);
        throw EInvalidGraphicOperation("Cannot write the GIF film: " + GifError(error));
    }

    TGifSink sink_;
    const int width_, height_;
    const TFilmPalette palette_;
    const bool whole_;             // every frame whole, for transparency
    std::vector<uint8_t> frame_;   // the last frame, as palette indices row by row
    bool first_ = true;
    GifFileType* gif_ = nullptr;
};

}  // namespace

std::unique_ptr<TFilmEncoder> StartGifFilm(const TFilmPicture& picture, TStream& stream, const TFilmSettings&) {
    return std::make_unique<TGifFilm>(picture, stream);
}
