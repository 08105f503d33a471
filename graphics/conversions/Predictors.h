#pragma once

#include <cstdint>

// Undo the horizontal-differencing predictor in place, byte by byte whatever the
// sample width: Count is the number of pixels after the first, so the row holds
// (Count + 1) pixels of 1, 3 or 4 bytes.
using PredictorRoutine = void (*)(uint8_t* Row, uint32_t Count);

void UndoPredictor8(uint8_t* Row, uint32_t Count);
void UndoPredictor24(uint8_t* Row, uint32_t Count);
void UndoPredictor32(uint8_t* Row, uint32_t Count);
// The same for pixels of any number of 8-bit samples, and of 16-bit samples stored as
// little-endian words, each sample summed with its own kind in the pixel before.
void UndoPredictorSamples8(uint8_t* Row, uint32_t Count, uint32_t SamplesPerPixel);
void UndoPredictorSamples16(uint8_t* Row, uint32_t Count, uint32_t SamplesPerPixel);
