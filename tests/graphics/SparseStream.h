/*
 * Serves one run of bytes from three ranges laid end to end, a stored head, a computed fill and a
 * stored tail, with a single position that Read and Seek both move. Size is summed from the parts,
 * and no buffer the size of the fill is allocated.
 */
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

#include "ReaderTestSupport.h"

// A stream of a head, Fill bytes of one value and a tail, without holding the middle:
// it claims gigabytes as a sparse file does, or a comment that never ends.
class TSparseStream : public TStream {
public:
    TSparseStream(Bytes head, int64_t fillCount, uint8_t fill, Bytes tail = {})
        : head_(std::move(head)), tail_(std::move(tail)), fillCount_(fillCount), fill_(fill) {}

    int64_t Read(void* buffer, int64_t count) override {
        auto* out = static_cast<uint8_t*>(buffer);
        const int64_t headEnd = std::ssize(head_), tailStart = headEnd + fillCount_;
        // A seek may leave the position past the end, which makes the remainder negative; the
        // clamp then yields a read of 0 bytes. count itself must not be negative, as std::clamp
        // needs its bounds in order.
        count = std::clamp<int64_t>(Size() - position_, 0, count);
        // Each pass serves one range, so a read may cross borders: with a head of 4 and a fill of
        // 10, reading 8 from position 2 takes 2 head bytes, then 6 of the fill.
        for (int64_t done = 0; done < count;) {
            int64_t part;
            if (position_ < headEnd) {
                part = std::min(count - done, headEnd - position_);
                std::memcpy(out + done, head_.data() + position_, static_cast<size_t>(part));
            } else if (position_ < tailStart) {
                part = std::min(count - done, tailStart - position_);
                std::memset(out + done, fill_, static_cast<size_t>(part));
            } else {
                part = count - done;
                std::memcpy(out + done, tail_.data() + (position_ - tailStart), static_cast<size_t>(part));
            }
            done += part;
            position_ += part;
        }
        return count;
    }
    int64_t Write(const void*, int64_t) override { return 0; }
    int64_t Seek(int64_t offset, TSeekOrigin origin) override {
        const int64_t from = origin == TSeekOrigin::soBeginning ? 0
                             : origin == TSeekOrigin::soCurrent ? position_
                                                                : Size();
        // Only the lower end is clamped; a position past the end is kept.
        return position_ = std::max<int64_t>(0, from + offset);
    }
    int64_t Size() override { return std::ssize(head_) + fillCount_ + std::ssize(tail_); }

private:
    Bytes head_, tail_;
    int64_t fillCount_;
    uint8_t fill_;
    int64_t position_ = 0;
};
