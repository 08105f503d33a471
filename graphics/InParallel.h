#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

// Runs work(first, end) over consecutive chunks of [0, count) on every core, the
// calling thread among them; the other cores' threads are started at the first call
// and kept, asleep between calls. A chunk holds a mebibyte's worth of items
// (`bytesPerItem` each), so that small jobs stay on the calling thread and the others
// are only woken where it pays. Calls may come from several threads at once: while one
// call has the other cores, the rest work alone. Chunks must write only to what belongs
// to them. When work throws, the exception of the earliest chunk that threw is rethrown
// once every thread has finished: the one a single pass from the start would have met
// first.
void ForPartsInParallel(size_t count, uint64_t bytesPerItem, const std::function<void(size_t first, size_t end)>& work);

// How many threads ForPartsInParallel works on at most, the caller's included: what a
// reader counts when each holds buffers of its own.
size_t ParallelThreads();
