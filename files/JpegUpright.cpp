#include "JpegUpright.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>

#include "Colour.h"
#include "InParallel.h"
#include "Upright.h"

namespace {

// Rows a band of the stored picture holds: the decoder tells of them a band at a time.
constexpr int BandRows = 16;

// Converting a band's colours and turning it costs about as much as copying sixteen times
// its bytes: the parts handed to the cores are sized by that, so that the few bands decoded
// since the last look are shared out at once rather than left to one thread, which then
// fell behind the decoder and left most of the picture to place after the decoding ended.
constexpr uint64_t PlacingCostPerByte = 16;

// How far the decoder has come, for the thread that places its bands. The decoder never
// waits here: on a busy machine a decoder that sleeps on a lock may lose its core for a
// while. So it only stores its count and wakes the one sleeper without the lock; should
// the sleeper miss that wake-up, it looks again after a short while.
class TProgress {
public:
    void Decoded(int rows, int height) {
        if (rows % BandRows != 0 && rows != height) return;
        rows_.store(rows, std::memory_order_release);
        changed_.notify_one();
    }
    // The decoding is over, done or failed: nobody waits any longer.
    void End() {
        {
            const std::lock_guard lock(mutex_);
            ended_.store(true, std::memory_order_release);
        }
        changed_.notify_one();
    }
    // Waits until at least `rows` rows are decoded or the decoding ended; gives the rows
    // decoded by then.
    int WaitFor(int rows) {
        const auto ready = [&] {
            return rows_.load(std::memory_order_acquire) >= rows || ended_.load(std::memory_order_acquire);
        };
        std::unique_lock lock(mutex_);
        while (!ready()) changed_.wait_for(lock, std::chrono::microseconds(500));
        return rows_.load(std::memory_order_acquire);
    }

private:
    std::atomic<int> rows_{0};
    std::atomic<bool> ended_{false};
    std::mutex mutex_;
    std::condition_variable changed_;
};

}  // namespace

bool DecodeUprightInSrgb(const TJPEGImage& jpeg, TBitmap& bitmap, int orientation, std::span<const uint8_t> profile) {
    TBitmap stored;
    TProgress progress;
    std::optional<TSrgbRows> toSrgb;
    std::optional<TUprightBands> upright;
    std::exception_ptr placingFailed;
    // The placing runs beside the decoder, on a thread of its own: whatever bands are
    // decoded and not yet placed are placed on every core at once (the helpers are woken
    // only for work that is ready), then those decoded meanwhile, and so on.
    std::thread placer([&] {
        try {
            if (progress.WaitFor(1) < 1) return;
            toSrgb = TSrgbRows::For(profile, stored.PixelFormat());  // none for grey
            upright.emplace(
                stored, orientation,
                toSrgb ? TRowFinish([&](uint8_t* row, int width) { (*toSrgb)(row, width); }) : TRowFinish());
            const int height = stored.Height();
            const uint64_t bandCost = PlacingCostPerByte * uint64_t(BandRows) * static_cast<uint64_t>(stored.RowBytes());
            for (int placed = 0; placed < height;) {
                const int decoded = progress.WaitFor(placed + 1);
                if (decoded <= placed) return;  // the decoding failed
                const int bands = (decoded - placed + BandRows - 1) / BandRows;
                ForPartsInParallel(static_cast<size_t>(bands), bandCost, [&](size_t first, size_t end) {
                    upright->Place(placed + static_cast<int>(first) * BandRows,
                                   std::min(decoded, placed + static_cast<int>(end) * BandRows));
                });
                placed = decoded;
            }
        } catch (...) {
            placingFailed = std::current_exception();
        }
    });
    try {
        jpeg.DecodeInto(stored, [&](int rows) { progress.Decoded(rows, stored.Height()); });
    } catch (...) {
        progress.End();
        placer.join();
        throw;
    }
    progress.End();
    placer.join();
    if (placingFailed) std::rethrow_exception(placingFailed);
    bitmap = upright ? upright->Take() : std::move(stored);
    return toSrgb.has_value();
}
