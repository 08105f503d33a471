/*
 * Stops a cancelled load before recording anything, and keeps BytesRead at the furthest position,
 * so seeking back does not lower it.
 */
#include "LoadWatch.h"

void LoadWatchDetail::Report(TLoadWatch& watch, int64_t position, int64_t size) {
    if (watch.Cancel.load(std::memory_order_relaxed)) throw ELoadCancelled("The load was cancelled");
    if (position < 0) return;
    watch.FileBytes.store(size, std::memory_order_relaxed);
    if (position > watch.BytesRead.load(std::memory_order_relaxed))
        watch.BytesRead.store(position, std::memory_order_relaxed);
}
