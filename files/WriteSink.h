#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>

#include "Classes.h"

// A C library's output callback into a stream. An exception must not pass
// through C code, so a failed write is kept here, the library is told to stop,
// and the failure is raised again once the library has returned.
class TWriteSink {
public:
    explicit TWriteSink(TStream& stream) : stream_(stream) {}

    // Whether the bytes were written.
    bool Write(const void* data, size_t size) noexcept {
        try {
            stream_.WriteBuffer(data, static_cast<int64_t>(size));
            return true;
        } catch (...) {
            failure_ = std::current_exception();
            return false;
        }
    }
    void RaiseIfFailed() const {
        if (failure_) std::rethrow_exception(failure_);
    }
    TStream& Stream() { return stream_; }

private:
    TStream& stream_;
    std::exception_ptr failure_;
};
