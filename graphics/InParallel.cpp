#include "InParallel.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <thread>
#include <vector>

namespace {

constexpr uint64_t ChunkBytes = uint64_t{1} << 20;
constexpr size_t MaxThreads = 16;

size_t Cores() {
    static const size_t cores = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, MaxThreads);
    return cores;
}

}  // namespace

void ForPartsInParallel(size_t count, uint64_t bytesPerItem,
                        const std::function<void(size_t first, size_t end)>& work) {
    const auto chunkItems =
        static_cast<size_t>(std::max<uint64_t>(1, ChunkBytes / std::max<uint64_t>(bytesPerItem, 1)));
    const size_t chunks = count / chunkItems + (count % chunkItems != 0);
    const size_t threads = std::min(chunks, Cores());
    if (threads <= 1) {
        if (count > 0) work(0, count);
        return;
    }
    // Chunks are handed out in order, to whichever thread is free: a core that starts
    // late or runs slowly takes fewer. A chunk once taken is always worked on, and
    // after a failure no more are taken; every chunk before the failing one was taken
    // before it, so the earliest failure is the one a single pass would have met.
    std::atomic<size_t> nextChunk{0};
    std::atomic<bool> failed{false};
    std::vector<std::exception_ptr> failures(chunks);
    const auto takeChunks = [&] {
        while (!failed.load(std::memory_order_relaxed)) {
            const size_t chunk = nextChunk.fetch_add(1, std::memory_order_relaxed);
            if (chunk >= chunks) return;
            try {
                work(chunk * chunkItems, std::min(count, (chunk + 1) * chunkItems));
            } catch (...) {
                failures[chunk] = std::current_exception();
                failed.store(true, std::memory_order_relaxed);
            }
        }
    };
    std::vector<std::thread> helpers;
    helpers.reserve(threads - 1);
    try {
        while (helpers.size() < threads - 1) helpers.emplace_back(takeChunks);
    } catch (...) {
        // Fewer threads than cores: the chunks are shared among those that started.
    }
    takeChunks();
    for (std::thread& helper : helpers) helper.join();
    for (const std::exception_ptr& failure : failures)
        if (failure) std::rethrow_exception(failure);
}
