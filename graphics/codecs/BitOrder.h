#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <span>

// Bytes whose pixels or codes start in the least significant bit (TIFF's FillOrder 2)
// turned into bytes that start in the most significant one.

constexpr std::array<uint8_t, 256> ReversedBytes = [] {
    std::array<uint8_t, 256> reversed{};
    for (uint32_t b = 0; b < 256; ++b)
        for (int i = 0; i < 8; ++i)
            if (b & (1u << i)) reversed[b] |= static_cast<uint8_t>(0x80 >> i);
    return reversed;
}();

constexpr uint64_t ReverseBitsOfEachByte(uint64_t w) {
    w = (w >> 1 & 0x5555555555555555) | (w & 0x5555555555555555) << 1;
    w = (w >> 2 & 0x3333333333333333) | (w & 0x3333333333333333) << 2;
    return (w >> 4 & 0x0F0F0F0F0F0F0F0F) | (w & 0x0F0F0F0F0F0F0F0F) << 4;
}

inline void ReverseBitsOfBytes(std::span<uint8_t> bytes) {
    size_t i = 0;
    for (; i + 8 <= bytes.size(); i += 8) {
        uint64_t word = 0;
        std::memcpy(&word, bytes.data() + i, 8);
        word = ReverseBitsOfEachByte(word);
        std::memcpy(bytes.data() + i, &word, 8);
    }
    for (; i < bytes.size(); ++i) bytes[i] = ReversedBytes[bytes[i]];
}
