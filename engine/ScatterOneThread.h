#pragma once

// The swap loop on one thread (ScatterOneThread.cpp).

#include <cstdint>

#include "ScatterDraws.h"

namespace ScatterEngine {

// Swaps on the calling thread alone. Returns the seed after the last draw
// (backward: the seed before the first swap undone).
template <TDirection D>
uint32_t ScatterOnOneThread(TColor* cells, TGridShape shape, uint32_t seed, uint64_t swaps);

extern template uint32_t ScatterOnOneThread<TDirection::Forward>(TColor*, TGridShape, uint32_t, uint64_t);
extern template uint32_t ScatterOnOneThread<TDirection::Backward>(TColor*, TGridShape, uint32_t, uint64_t);

}  // namespace ScatterEngine
