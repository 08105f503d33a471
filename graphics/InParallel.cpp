#include "InParallel.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "Processors.h"

namespace {

constexpr uint64_t ChunkBytes = uint64_t{1} << 20;
constexpr size_t MaxThreads = 16;

// Chunks are handed out in order, to whichever thread is free: a core that starts
// late or runs slowly takes fewer. A chunk once taken is always worked on, and after
// a failure no more are taken; every chunk before the failing one was taken before
// it, so the earliest failure is the one a single pass would have met.
class TJob {
public:
    TJob(const std::function<void(size_t, size_t)>& work, size_t count, size_t chunkItems)
        : work_(work),
          count_(count),
          chunkItems_(chunkItems),
          failures_(count / chunkItems + (count % chunkItems != 0)) {}

    void TakeChunks() {
        while (!failed_.load(std::memory_order_relaxed)) {
            const size_t chunk = nextChunk_.fetch_add(1, std::memory_order_relaxed);
            if (chunk >= failures_.size()) return;
            try {
                work_(chunk * chunkItems_, std::min(count_, (chunk + 1) * chunkItems_));
            } catch (...) {
                failures_[chunk] = std::current_exception();
                failed_.store(true, std::memory_order_relaxed);
            }
        }
    }

    // Once every thread has left the job.
    void RethrowEarliestFailure() const {
        for (const std::exception_ptr& failure : failures_)
            if (failure) std::rethrow_exception(failure);
    }

private:
    const std::function<void(size_t, size_t)>& work_;
    const size_t count_, chunkItems_;
    std::atomic<size_t> nextChunk_{0};
    std::atomic<bool> failed_{false};
    std::vector<std::exception_ptr> failures_;  // one per chunk
};

// One helper thread per further core, kept for the life of the process and asleep
// between jobs. Here a thread started for a job cost its starter about 50 us and began
// work after about 100 us; a sleeping one begins after about 60 us and costs nothing.
class THelpers {
public:
    static THelpers& Shared() {
        // Never destroyed, so that a job may still run while static objects go.
        static THelpers* const helpers = new THelpers;
        return *helpers;
    }

    // Works on the job with the calling thread and every helper. False, with nothing
    // done, while the helpers are in another job (another thread's, or the one the
    // caller is in): the caller then works alone.
    bool Run(TJob& job) {
        if (inUse_.exchange(true, std::memory_order_acquire)) return false;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            job_ = &job;
            ++posted_;
        }
        wake_.notify_all();
        job.TakeChunks();
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // A helper waking from here on finds no job; those already in it are waited for.
            job_ = nullptr;
            left_.wait(lock, [&] { return working_ == 0; });
        }
        inUse_.store(false, std::memory_order_release);
        return true;
    }

private:
    THelpers() {
        try {
            while (threads_.size() < ParallelThreads() - 1) threads_.emplace_back([this] { Serve(); });
        } catch (...) {
            // Fewer helpers than cores: the chunks are shared among those that started.
        }
    }

    void Serve() {
        std::unique_lock<std::mutex> lock(mutex_);
        uint64_t seen = 0;
        for (;;) {
            wake_.wait(lock, [&] { return posted_ != seen; });
            seen = posted_;
            TJob* const job = job_;
            if (!job) continue;
            ++working_;
            lock.unlock();
            job->TakeChunks();
            lock.lock();
            if (--working_ == 0) left_.notify_one();
        }
    }

    std::atomic<bool> inUse_{false};
    std::mutex mutex_;  // guards the four below
    std::condition_variable wake_, left_;
    TJob* job_ = nullptr;
    uint64_t posted_ = 0;
    size_t working_ = 0;
    std::vector<std::thread> threads_;
};

}  // namespace

size_t ParallelThreads() {
    return std::min<size_t>(UsableProcessors(), MaxThreads);
}

void ForPartsInParallel(size_t count, uint64_t bytesPerItem,
                        const std::function<void(size_t first, size_t end)>& work) {
    const auto chunkItems =
        static_cast<size_t>(std::max<uint64_t>(1, ChunkBytes / std::max<uint64_t>(bytesPerItem, 1)));
    if (count <= chunkItems || ParallelThreads() <= 1) {
        if (count > 0) work(0, count);
        return;
    }
    TJob job(work, count, chunkItems);
    if (!THelpers::Shared().Run(job)) job.TakeChunks();
    job.RethrowEarliestFailure();
}
