#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

// Numbers stored in file headers. Callers pass spans they have bounds for;
// every reader reads headers into a fixed array first and decodes from there.
inline uint16_t LoadLE16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t LoadLE32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}
inline uint16_t LoadBE16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
inline uint32_t LoadBE32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
           static_cast<uint32_t>(p[3]);
}
inline void StoreLE16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void StoreLE32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Byte order for big-endian formats; in place, Count of 0 does nothing.
inline void ByteSwapWords(void* p, int count) {
    auto* bytes = static_cast<uint8_t*>(p);
    for (int i = 0; i < count; ++i, bytes += 2) std::swap(bytes[0], bytes[1]);
}
inline void ByteSwapLongs(void* p, int count) {
    auto* bytes = static_cast<uint8_t*>(p);
    for (int i = 0; i < count; ++i, bytes += 4) {
        std::swap(bytes[0], bytes[3]);
        std::swap(bytes[1], bytes[2]);
    }
}
inline uint32_t ByteSwapLong(uint32_t value) { return __builtin_bswap32(value); }

// Reads numbers from a span, knowing where it ends: past the end every read
// yields 0 and Overrun() turns true, so a reader can check once at the end.
class SpanReader {
public:
    explicit SpanReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

    uint8_t U8() { return Take(1) ? bytes_[pos_ - 1] : 0; }
    uint16_t LE16() { return Take(2) ? LoadLE16(&bytes_[pos_ - 2]) : 0; }
    uint32_t LE32() { return Take(4) ? LoadLE32(&bytes_[pos_ - 4]) : 0; }
    uint16_t BE16() { return Take(2) ? LoadBE16(&bytes_[pos_ - 2]) : 0; }
    uint32_t BE32() { return Take(4) ? LoadBE32(&bytes_[pos_ - 4]) : 0; }
    void Skip(size_t n) { Take(n); }

    bool Overrun() const { return overrun_; }

private:
    bool Take(size_t n) {
        if (n > bytes_.size() - pos_) {
            pos_ = bytes_.size();
            overrun_ = true;
            return false;
        }
        pos_ += n;
        return true;
    }

    std::span<const uint8_t> bytes_;
    size_t pos_ = 0;
    bool overrun_ = false;
};
