#include "Film.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include "Exception.h"
#include "GifFilm.h"
#include "PictureGrid.h"
#include "Transparency.h"
#include "WebPFilm.h"

namespace {

// The encoder's slots at work: one thread a slot, each encoding the frame
// handed to it, then waiting for the frames before it to be written before it
// writes its own, so that frames leave in order and a slot is free again once
// its frame is out. Each slot keeps its own copy of the grid, so that the run's
// thread pays only for a copy of the cells.
class TFramePipeline {
public:
    TFramePipeline(TFilmEncoder& encoder, const TPixelGrid& grid) : encoder_(encoder) {
        const int slots = encoder.Slots();
        frames_.resize(static_cast<size_t>(slots));
        for (TPixelGrid& frame : frames_)
            frame.Capture(grid.Width(), grid.Height(), [](int, std::span<TColor> cells) { std::ranges::fill(cells, 0); });
        for (int slot = slots - 1; slot >= 0; --slot) free_.push_back(slot);
        threads_.reserve(static_cast<size_t>(slots));
        try {
            for (int i = 0; i < slots; ++i) threads_.emplace_back([this] { Work(); });
        } catch (...) {
            Stop();
            throw;
        }
    }
    ~TFramePipeline() { Stop(); }
    TFramePipeline(const TFramePipeline&) = delete;
    TFramePipeline& operator=(const TFramePipeline&) = delete;

    // Copies `grid` as the film's next frame, shown from `startMs` to `endMs`,
    // once a slot's frame is written; raises what an encoding or write raised.
    void Encode(TPixelGrid& grid, int64_t startMs, int64_t endMs) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return !free_.empty() || failure_; });
        if (failure_) std::rethrow_exception(failure_);
        const int slot = free_.back();
        free_.pop_back();
        lock.unlock();
        // The cells as they lie, edge tiles' padding included.
        TPixelGrid& frame = frames_[static_cast<size_t>(slot)];
        std::memcpy(frame.Data(), grid.Data(), size_t{grid.TileColumns()} * grid.TileColumnCells() * sizeof(TColor));
        lock.lock();
        waiting_.push_back({slot, handed_++, startMs, endMs});
        lock.unlock();
        changed_.notify_all();
    }
    // The frames written so far.
    int64_t Written() {
        const std::lock_guard lock(mutex_);
        return written_;
    }
    // Waits until every frame handed over is written.
    void WaitWritten() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return written_ == handed_ || failure_; });
        if (failure_) std::rethrow_exception(failure_);
    }

private:
    struct TJob {
        int Slot;
        int64_t Order;  // the frame's place in the film
        int64_t StartMs, EndMs;
    };

    void Stop() {
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
            // Frames still on their way belong to a film that is dropped.
            if (written_ < handed_) encoder_.Abandon();
        }
        changed_.notify_all();
        for (std::thread& thread : threads_) thread.join();
    }

    void Work() {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] { return !waiting_.empty() || stopping_; });
            if (stopping_) return;
            const TJob job = waiting_.front();
            waiting_.pop_front();
            try {
                lock.unlock();
                encoder_.EncodeFrame(job.Slot, frames_[static_cast<size_t>(job.Slot)], job.StartMs, job.EndMs);
                lock.lock();
                changed_.wait(lock, [&] { return written_ == job.Order || stopping_ || failure_; });
                if (stopping_ || failure_) continue;
                // The frames before this one are out and the next waits for this one: it writes alone.
                lock.unlock();
                encoder_.WriteFrame(job.Slot);
                lock.lock();
                ++written_;
                free_.push_back(job.Slot);
            } catch (...) {
                if (!lock.owns_lock()) lock.lock();
                if (!failure_) failure_ = std::current_exception();
            }
            changed_.notify_all();
        }
    }

    TFilmEncoder& encoder_;
    std::vector<TPixelGrid> frames_;  // each slot's frame
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<int> free_;     // slots that may take a frame
    std::deque<TJob> waiting_;  // frames taken, not yet being encoded
    int64_t handed_ = 0;        // frames handed over
    int64_t written_ = 0;       // frames written, the first ones of those handed over
    bool stopping_ = false;
    std::exception_ptr failure_;
    std::vector<std::thread> threads_;  // last: they start once the rest is set
};

// Raised inside the write when the film is cancelled, so that the file is dropped.
struct TFilmCancelled {};

// Swaps between two looks at the progress and the cancel flag.
constexpr uint64_t FilmBatch = uint64_t{1} << 20;

// The run of a film: its grid and generator, moved forwards or backwards to
// any frame's count of swaps, reporting as it goes.
class TFilmRun {
public:
    TFilmRun(TPixelGrid& grid, const TFilmSettings& settings, const TFilmProgressCallback& progress,
             const std::atomic<bool>* cancel)
        : grid_(grid), settings_(settings), random_(settings.Seed), progress_(progress), cancel_(cancel) {
        state_.TotalSwaps = settings.Reverse ? 2 * settings.Swaps : settings.Swaps;
        state_.TotalFrames = settings.Frames;
    }

    // Scatters or unscatters until the grid is the run after `target` swaps.
    void MoveTo(uint64_t target) {
        while (at_ != target) {
            const bool forwards = target > at_;
            const uint64_t batch = std::min(forwards ? target - at_ : at_ - target, FilmBatch);
            if (forwards) {
                ScatterSwaps(grid_, random_, batch, settings_.Threads);
                at_ += batch;
            } else {
                UnscatterSwaps(grid_, random_, batch, settings_.Threads);
                at_ -= batch;
            }
            state_.Swaps += batch;
            Report();
        }
    }
    // Reports the frames written so far, if more than last time.
    void FramesDone(int64_t written) {
        if (written == state_.Frames) return;
        state_.Frames = static_cast<int>(written);
        Report();
    }

private:
    void Report() {
        if (cancel_ && cancel_->load(std::memory_order_relaxed)) throw TFilmCancelled{};
        if (progress_) progress_(state_);
    }

    TPixelGrid& grid_;
    const TFilmSettings& settings_;
    TScatterRandom random_;
    const TFilmProgressCallback& progress_;
    const std::atomic<bool>* cancel_;
    uint64_t at_ = 0;  // swaps of the run the grid stands at
    TFilmProgress state_;
};


// "a, b or c"
std::string AsSentence(const std::vector<std::string>& items) {
    std::string text;
    for (size_t i = 0; i < items.size(); ++i) text += (i == 0 ? "" : i + 1 == items.size() ? " or " : ", ") + items[i];
    return text;
}

}  // namespace

uint64_t FrameSwaps(uint64_t swaps, int frames, int k) {
    using Wide = unsigned __int128;
    const Wide last = static_cast<Wide>(frames - 1);
    return static_cast<uint64_t>(Wide{swaps} * static_cast<Wide>(k) * static_cast<Wide>(k) / (last * last));
}

int64_t FrameStartMs(int shown, int rate) { return (int64_t{shown} * 1000 + rate / 2) / rate; }

int64_t FilmEndMs(int frames, int rate) { return FrameStartMs(frames, rate) + 1000; }

const std::vector<TFilmWriter>& FilmWriters() {
    static const std::vector<TFilmWriter> writers = {
        {.Extensions = {"webp"}, .FilterLabel = "Animated WebP (*.webp)|*.webp", .Start = StartWebPFilm},
        {.Extensions = {"gif"}, .FilterLabel = "GIF (*.gif)|*.gif", .Start = StartGifFilm},
    };
    return writers;
}

const TFilmWriter* FindFilmWriter(std::string_view extension) {
    const std::string wanted = AsciiLowerCase(extension);
    for (const TFilmWriter& writer : FilmWriters())
        if (std::ranges::find(writer.Extensions, wanted) != writer.Extensions.end()) return &writer;
    return nullptr;
}

std::string FilmTypes(std::string_view prefix) {
    std::vector<std::string> types;
    for (const TFilmWriter& writer : FilmWriters()) types.push_back(std::string(prefix) + std::string(writer.Extensions.front()));
    std::ranges::sort(types);
    return AsSentence(types);
}

const TFilmWriter& FilmWriterOf(const std::string& fileName) {
    std::string extension = AsciiLowerCase(ExtractFileExt(fileName));
    if (!extension.empty()) extension.erase(0, 1);
    if (const TFilmWriter* writer = FindFilmWriter(extension)) return *writer;
    if (extension.empty())
        throw Exception("A name without an extension says no type of film to write: use " + FilmTypes("."));
    throw Exception(Format("Cannot write films of type \".%s\": use %s", extension.c_str(), FilmTypes(".").c_str()));
}

bool WriteFilm(const TBitmap& picture, const std::string& fileName, const TFilmSettings& settings,
               const TFilmProgressCallback& progress, const std::atomic<bool>* cancel) {
    const TFilmWriter& writer = FilmWriterOf(fileName);
    TPixelGrid grid;
    CaptureGrid(grid, picture);
    RequireScatterSize(grid.Width(), grid.Height());
    const TFilmPicture film{grid, UsesAlpha(picture)};
    try {
        WriteFileReplacing(fileName, [&](TStream& stream) {
            TFilmRun run(grid, settings, progress, cancel);
            const std::unique_ptr<TFilmEncoder> encoder = writer.Start(film, stream, settings);
            {
                TFramePipeline pipeline(*encoder, grid);
                // A reverse film starts from the run's end: made once, then undone frame by frame.
                if (settings.Reverse) run.MoveTo(settings.Swaps);
                for (int shown = 0; shown < settings.Frames; ++shown) {
                    const int k = settings.Reverse ? settings.Frames - 1 - shown : shown;
                    run.MoveTo(FrameSwaps(settings.Swaps, settings.Frames, k));
                    const bool last = shown + 1 == settings.Frames;
                    pipeline.Encode(grid, FrameStartMs(shown, settings.Rate),
                                    last ? FilmEndMs(settings.Frames, settings.Rate) : FrameStartMs(shown + 1, settings.Rate));
                    run.FramesDone(pipeline.Written());
                }
                pipeline.WaitWritten();
                run.FramesDone(pipeline.Written());
            }
            encoder->Finish();
        });
    } catch (const TFilmCancelled&) {
        return false;
    }
    return true;
}
