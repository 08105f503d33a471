/*
 * Checks byte reversal within 2-byte and 4-byte units, comparing bytes in memory so the
 * expectations hold on any host byte order.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ByteOrder.h"

namespace {

TEST(ByteOrder, SwapsWordsLongsAndOneLong) {
    uint8_t words[] = {1, 2, 3, 4};
    // The count is in units, not bytes: 2 words cover all 4 bytes.
    ByteSwapWords(words, 2);
    EXPECT_EQ(std::vector<uint8_t>(words, words + 4), (std::vector<uint8_t>{2, 1, 4, 3}));

    uint8_t longs[] = {1, 2, 3, 4, 5, 6, 7, 8};
    ByteSwapLongs(longs, 2);
    EXPECT_EQ(std::vector<uint8_t>(longs, longs + 8), (std::vector<uint8_t>{4, 3, 2, 1, 8, 7, 6, 5}));

    const uint8_t stored[] = {0x12, 0x34, 0x56, 0x78};
    uint32_t value;
    std::memcpy(&value, stored, 4);
    const uint32_t swapped = ByteSwapLong(value);
    uint8_t out[4];
    std::memcpy(out, &swapped, 4);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{0x78, 0x56, 0x34, 0x12}));

    uint8_t untouched[] = {1, 2};
    ByteSwapWords(untouched, 0);
    // A zero count must write nothing; this buffer is shorter than one long.
    ByteSwapLongs(untouched, 0);
    EXPECT_EQ(untouched[0], 1);
}

}  // namespace
