#pragma once

#include <cstdint>

#include "ScatterDraws.h"

namespace ScatterEngine {

// Swaps on the calling thread alone. Returns the seed after the last draw.
uint32_t ScatterOnOneThread(TColor* cells, TGridShape shape, uint32_t seed, uint64_t swaps);

}  // namespace ScatterEngine
