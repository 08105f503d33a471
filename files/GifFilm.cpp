#include "GifFilm.h"

#include <gif_lib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <vector>

#include "Exception.h"
#include "FilmPalette.h"

namespace {

// A GIF's sides are 16-bit.
constexpr int MaxGifSide = 65535;
// Frames turned into palette indices at once: looking up every pixel's entry
// takes longer than the comparison with the frame before and the compression,
// which go one frame at a time.
constexpr int GifSlots = 3;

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
          shown_(static_cast<size_t>(width_) * static_cast<size_t>(height_)) {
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
        for (TGifSlot& slot : slots_) slot.Indices.resize(shown_.size());
    }
    ~TGifFilm() override {
        if (gif_) EGifCloseFile(gif_, nullptr);
    }

    int Slots() const override { return static_cast<int>(slots_.size()); }

    // Several frames at once: their palette indices, the most of a GIF film's work.
    void EncodeFrame(int slot, const TPixelGrid& grid, int64_t startMs, int64_t endMs) override {
        TGifSlot& frame = slots_[static_cast<size_t>(slot)];
        grid.WriteBack(width_, height_, [&](int y, std::span<const TColor> cells) {
            uint8_t* row = frame.Indices.data() + static_cast<size_t>(y) * static_cast<size_t>(width_);
            for (size_t x = 0; x < cells.size(); ++x) row[x] = palette_.IndexOf(cells[x]);
        });
        frame.Delay = Centiseconds(endMs) - Centiseconds(startMs);
    }

    // In order: what changed since the frame before, then the written frame is the one shown.
    void WriteFrame(int slot) override {
        TGifSlot& frame = slots_[static_cast<size_t>(slot)];
        const TArea changed = ChangedArea(frame.Indices);
        shown_.swap(frame.Indices);
        const GraphicsControlBlock control{whole_ ? DISPOSE_BACKGROUND : DISPOSE_DO_NOT, false, frame.Delay,
                                           palette_.TransparentIndex()};
        GifByteType extension[4];
        const size_t length = EGifGCBToExtension(&control, extension);
        Check(EGifPutExtension(gif_, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(length), extension));
        const int width = changed.Right - changed.Left;
        Check(EGifPutImageDesc(gif_, changed.Left, changed.Top, width, changed.Bottom - changed.Top, false, nullptr));
        for (int y = changed.Top; y < changed.Bottom; ++y)
            Check(EGifPutLine(gif_, shown_.data() + static_cast<size_t>(y) * static_cast<size_t>(width_) + changed.Left,
                              width));
    }

    void Finish() override {
        int error = 0;
        GifFileType* gif = std::exchange(gif_, nullptr);
        Check(EGifCloseFile(gif, &error), error);
    }

private:
    // The area in which `indices` differ from the frame shown, which the frame stores.
    TArea ChangedArea(const std::vector<uint8_t>& indices) {
        const bool whole = first_ || whole_;
        first_ = false;
        if (whole) return {0, 0, width_, height_};
        TArea changed{width_, height_, 0, 0};
        for (int y = 0; y < height_; ++y) {
            const size_t start = static_cast<size_t>(y) * static_cast<size_t>(width_);
            const uint8_t* now = indices.data() + start;
            const uint8_t* before = shown_.data() + start;
            if (std::memcmp(now, before, static_cast<size_t>(width_)) == 0) continue;
            int left = 0, right = width_;
            while (now[left] == before[left]) ++left;
            while (now[right - 1] == before[right - 1]) --right;
            changed = {std::min(changed.Left, left), std::min(changed.Top, y), std::max(changed.Right, right),
                       std::max(changed.Bottom, y + 1)};
        }
        // A frame that changes nothing still takes its time: one pixel, as it was.
        return changed.Empty() ? TArea{0, 0, 1, 1} : changed;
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
    struct TGifSlot {
        std::vector<uint8_t> Indices;  // the frame as palette indices, row by row
        int Delay = 0;                 // hundredths of a second
    };
    std::array<TGifSlot, GifSlots> slots_;
    std::vector<uint8_t> shown_;   // the frame written last, as palette indices
    bool first_ = true;
    GifFileType* gif_ = nullptr;
};

}  // namespace

std::unique_ptr<TFilmEncoder> StartGifFilm(const TFilmPicture& picture, TStream& stream, const TFilmSettings&) {
    return std::make_unique<TGifFilm>(picture, stream);
}
