#pragma once

#include <atomic>
#include <cstdint>

#include "Exception.h"
#include "Pixels.h"

// What the loads on one thread report and obey, for a program that shows a long load's
// progress, lets the user stop it, or wants only small pictures (a file dialog's
// preview). A TLoadWatchScope on the loading thread sets it; other threads read the
// progress and set Cancel while the load runs.
struct TLoadWatch {
    // The furthest byte of the file being read, and its size: the reader's progress.
    std::atomic<int64_t> BytesRead{0};
    std::atomic<int64_t> FileBytes{0};
    // Once set, the file's next read raises ELoadCancelled.
    std::atomic<bool> Cancel{false};
    // Bitmaps of more bytes are refused as too large, before their pixels are decoded.
    int64_t MaxPictureBytes = MaxBitmapBytes;
};

// A load stopped through its watch's Cancel.
class ELoadCancelled : public Exception {
    using Exception::Exception;
};

namespace LoadWatchDetail {
inline thread_local TLoadWatch* Current = nullptr;
void Report(TLoadWatch& watch, int64_t position, int64_t size);
}  // namespace LoadWatchDetail

// The watch of this thread's loads, nullptr when none is set.
inline TLoadWatch* ThreadLoadWatch() { return LoadWatchDetail::Current; }

// Watches this thread's loads while it lives.
class TLoadWatchScope {
public:
    explicit TLoadWatchScope(TLoadWatch& watch) : outer_(LoadWatchDetail::Current) { LoadWatchDetail::Current = &watch; }
    ~TLoadWatchScope() { LoadWatchDetail::Current = outer_; }
    TLoadWatchScope(const TLoadWatchScope&) = delete;
    TLoadWatchScope& operator=(const TLoadWatchScope&) = delete;

private:
    TLoadWatch* outer_;
};

// A file stream has read up to `position` of its `size` bytes (position below 0: not known).
// Raises ELoadCancelled once the watch is cancelled; costs one test when no watch is set.
inline void WatchFileRead(int64_t position, int64_t size) {
    if (TLoadWatch* watch = LoadWatchDetail::Current) LoadWatchDetail::Report(*watch, position, size);
}

// The most bytes a Bitmap may hold on this thread: the size cap, or the watch's lower one.
inline int64_t PictureBytesCap() {
    const TLoadWatch* watch = LoadWatchDetail::Current;
    return watch && watch->MaxPictureBytes < MaxBitmapBytes ? watch->MaxPictureBytes : MaxBitmapBytes;
}
