#include "Film.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

#include "Exception.h"
#include "GifFilm.h"
#include "PictureGrid.h"
#include "Transparency.h"
#include "WebPFilm.h"

namespace {

// The thread that encodes one frame while the run's thread swaps towards the next.
class TEncoderThread {
public:
    explicit TEncoderThread(TFilmEncoder& encoder) : encoder_(encoder), thread_([this] { Work(); }) {}
    ~TEncoderThread() {
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    TEncoderThread(const TEncoderThread&) = delete;
    TEncoderThread& operator=(const TEncoderThread&) = delete;

    // Waits until the frame handed over last is encoded; raises what its encoding raised.
    void WaitIdle() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return !busy_; });
        if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
    }
    // Starts encoding the frame the encoder has taken; the thread must be idle.
    void Encode(int64_t startMs, int64_t endMs) {
        {
            const std::lock_guard lock(mutex_);
            startMs_ = startMs;
            endMs_ = endMs;
            busy_ = true;
        }
        changed_.notify_all();
    }

private:
    void Work() {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] { return busy_ || stopping_; });
            if (!busy_) return;
            lock.unlock();
            std::exception_ptr failure;
            try {
                encoder_.EncodeFrame(startMs_, endMs_);
            } catch (...) {
                failure = std::current_exception();
            }
            lock.lock();
            failure_ = failure;
            busy_ = false;
            changed_.notify_all();
        }
    }

    TFilmEncoder& encoder_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool busy_ = false;
    bool stopping_ = false;
    int64_t startMs_ = 0, endMs_ = 0;
    std::exception_ptr failure_;
    std::thread thread_;  // last: starts once the rest is set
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
    void FrameDone() {
        ++state_.Frames;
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
                TEncoderThread thread(*encoder);
                // A reverse film starts from the run's end: made once, then undone frame by frame.
                if (settings.Reverse) run.MoveTo(settings.Swaps);
                for (int shown = 0; shown < settings.Frames; ++shown) {
                    const int k = settings.Reverse ? settings.Frames - 1 - shown : shown;
                    run.MoveTo(FrameSwaps(settings.Swaps, settings.Frames, k));
                    thread.WaitIdle();
                    if (shown > 0) run.FrameDone();
                    encoder->TakeFrame(grid);
                    const bool last = shown + 1 == settings.Frames;
                    thread.Encode(FrameStartMs(shown, settings.Rate),
                                  last ? FilmEndMs(settings.Frames, settings.Rate) : FrameStartMs(shown + 1, settings.Rate));
                }
                thread.WaitIdle();
            }
            encoder->Finish();
            run.FrameDone();
        });
    } catch (const TFilmCancelled&) {
        return false;
    }
    return true;
}
