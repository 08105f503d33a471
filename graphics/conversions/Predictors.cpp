#include "Predictors.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <utility>

#include "ByteOrder.h"

namespace {

using TBytes16 = uint8_t __attribute__((vector_size(16)));
constexpr auto Lanes = std::make_index_sequence<16>();

// Byte moves by whole lanes, zeros coming in; they compile to single shifts.
template <size_t Shift, size_t... Lane>
TBytes16 ShiftUp(TBytes16 bytes, std::index_sequence<Lane...>) {
    return __builtin_shufflevector(TBytes16{}, bytes, (Lane < Shift ? 0 : 16 + Lane - Shift)...);
}
template <size_t Shift, size_t... Lane>
TBytes16 ShiftDown(TBytes16 bytes, std::index_sequence<Lane...>) {
    return __builtin_shufflevector(bytes, TBytes16{}, (Lane + Shift < 16 ? Lane + Shift : 16)...);
}

// Each lane plus the lanes PixelBytes, 2 PixelBytes, ... below it, by doubling shifts.
template <size_t PixelBytes>
TBytes16 RunningSum(TBytes16 bytes) {
    bytes += ShiftUp<PixelBytes>(bytes, Lanes);
    bytes += ShiftUp<2 * PixelBytes>(bytes, Lanes);
    if constexpr (4 * PixelBytes < 16) bytes += ShiftUp<4 * PixelBytes>(bytes, Lanes);
    if constexpr (8 * PixelBytes < 16) bytes += ShiftUp<8 * PixelBytes>(bytes, Lanes);
    return bytes;
}

// Each byte becomes the sum of itself and the bytes PixelBytes, 2 PixelBytes, ...
// before it: a running sum per sample. Sixteen bytes at a time: the running sums
// within them, plus the last pixel of the sixteen before spread over the lanes, lane j
// taking byte j % PixelBytes of it, which is of the same sample since the two lie a
// whole number of pixels apart.
template <size_t PixelBytes>
void UndoPredictor(uint8_t* row, uint32_t count) {
    const size_t end = PixelBytes * (size_t{count} + 1);
    TBytes16 before{};
    size_t i = 0;
    for (; i + 16 <= end; i += 16) {
        TBytes16 bytes;
        std::memcpy(&bytes, row + i, 16);
        bytes = RunningSum<PixelBytes>(bytes) + before;
        std::memcpy(row + i, &bytes, 16);
        before = RunningSum<PixelBytes>(ShiftDown<16 - PixelBytes>(bytes, Lanes));
    }
    for (i = std::max(i, PixelBytes); i < end; ++i) row[i] = static_cast<uint8_t>(row[i] + row[i - PixelBytes]);
}

}  // namespace

void UndoPredictor8(uint8_t* Row, uint32_t Count) { UndoPredictor<1>(Row, Count); }
void UndoPredictor24(uint8_t* Row, uint32_t Count) { UndoPredictor<3>(Row, Count); }
void UndoPredictor32(uint8_t* Row, uint32_t Count) { UndoPredictor<4>(Row, Count); }

void UndoPredictorSamples8(uint8_t* Row, uint32_t Count, uint32_t SamplesPerPixel) {
    const size_t end = size_t{SamplesPerPixel} * (size_t{Count} + 1);
    for (size_t i = SamplesPerPixel; i < end; ++i) Row[i] = static_cast<uint8_t>(Row[i] + Row[i - SamplesPerPixel]);
}

void UndoPredictorSamples16(uint8_t* Row, uint32_t Count, uint32_t SamplesPerPixel) {
    const size_t end = 2 * size_t{SamplesPerPixel} * (size_t{Count} + 1), step = 2 * size_t{SamplesPerPixel};
    for (size_t i = step; i < end; i += 2)
        StoreLE16(Row + i, static_cast<uint16_t>(LoadLE16(Row + i) + LoadLE16(Row + i - step)));
}
