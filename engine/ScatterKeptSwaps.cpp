// The swaps each thread keeps from the whole sequence: its own, and those across
// its seams, in the order drawn. Every thread draws every swap, so this drawing
// is most of what a thread does besides its swaps; on processors with AVX-512 it
// draws sixteen swaps at a time and packs the kept ones together, drawing the
// rest of a swap only for those it keeps.

#include "ScatterKeptSwaps.h"

#include <algorithm>

#if KELVORIN_WIDE_KEEP
#include <immintrin.h>
#endif

namespace ScatterEngine {

#if KELVORIN_WIDE_KEEP
namespace {

// Sixteen lanes of the block draws.

// The first n of sixteen lanes (all for n >= 16).
__mmask16 FirstLanes(int n) { return n >= WideKeep ? 0xFFFF : static_cast<__mmask16>((1u << n) - 1); }

// Shifts and the even-lane multiply in their zero-masked forms with every lane
// kept: the plain forms pass an unset vector through, which GCC 12 warns of.
template <unsigned N>
KELVORIN_AVX512 __m512i ShiftRight32(__m512i v) {
    return _mm512_maskz_srli_epi32(0xFFFF, v, N);
}
template <unsigned N>
KELVORIN_AVX512 __m512i ShiftLeft32(__m512i v) {
    return _mm512_maskz_slli_epi32(0xFFFF, v, N);
}
KELVORIN_AVX512 __m512i ShiftRight64By32(__m512i v) { return _mm512_maskz_srli_epi64(0xFF, v, 32); }
KELVORIN_AVX512 __m512i MultiplyEvenLanes(__m512i a, __m512i b) { return _mm512_maskz_mul_epu32(0xFF, a, b); }

// The seeds of draw d of swaps j .. j + 15 of a block that starts from `start`.
KELVORIN_AVX512 __m512i SeedsOfDraws(const TJumpTable& jumps, __m512i start, TDraw d, int j) {
    return _mm512_add_epi32(_mm512_mullo_epi32(_mm512_loadu_si512(jumps.Multiplier[d].data() + j), start),
                            _mm512_loadu_si512(jumps.Increment[d].data() + j));
}

// HighWord of every lane.
KELVORIN_AVX512 __m512i HighWords(__m512i seeds, __m512i n) {
    const __m512i even = ShiftRight64By32(MultiplyEvenLanes(seeds, n));
    const __m512i odd = MultiplyEvenLanes(ShiftRight64By32(seeds), n);
    return _mm512_mask_blend_epi32(0xAAAA, even, odd);
}

// -1 or +1 from the seed of a draw of random(2).
KELVORIN_AVX512 __m512i Steps(__m512i seeds) {
    return _mm512_sub_epi32(ShiftLeft32<1>(ShiftRight32<31>(seeds)), _mm512_set1_epi32(1));
}

// Which lanes' x lie in tile columns lowColumn .. lowColumn + columns - 1.
KELVORIN_AVX512 __mmask16 InColumns(__m512i x, __m512i lowColumn, __m512i columns) {
    return _mm512_cmplt_epu32_mask(_mm512_sub_epi32(ShiftRight32<2>(x), lowColumn), columns);
}

// TPixelGrid::CellIndex of every lane.
KELVORIN_AVX512 __m512i CellIndexes(__m512i x, __m512i y, __m512i tileColumnCells) {
    const __m512i three = _mm512_set1_epi32(3);
    const __m512i tile =
        _mm512_add_epi32(_mm512_mullo_epi32(ShiftRight32<2>(x), tileColumnCells), ShiftLeft32<4>(ShiftRight32<2>(y)));
    return _mm512_add_epi32(tile,
                            _mm512_add_epi32(ShiftLeft32<2>(_mm512_and_si512(x, three)), _mm512_and_si512(y, three)));
}

}  // namespace
#endif

bool TKeptSwaps::KeepNextBlock() {
    return direction_ == TDirection::Forward ? KeepNextBlockIn<TDirection::Forward>()
                                             : KeepNextBlockIn<TDirection::Backward>();
}

template <TDirection D>
bool TKeptSwaps::KeepNextBlockIn() {
#if KELVORIN_WIDE_KEEP
    static const bool wide = __builtin_cpu_supports("avx512f");
    if (wide) {
        const uint32_t start = seed_;
        const int count = StepPastBlock<D>(seed_, swapsLeft_);
        if (count > 0) KeepWide(Jumps<D>, start, count);
        return count > 0;
    }
#endif
    TSwapBlock drawn;
    const int count = DrawNextBlock<D>(seed_, swapsLeft_, shape_, drawn);
    // Branch-free: which swaps a stripe keeps is random.
    for (int j = 0; j < count; ++j) {
        const uint32_t first = drawn.First[j], second = drawn.Second[j];
        First[tail_ % Capacity] = first;
        Second[tail_ % Capacity] = second;
        tail_ += (first - lo_ < span_) | (second - lo_ < span_);
    }
    return count > 0;
}

#if KELVORIN_WIDE_KEEP
// Draws of `count` swaps from the seed `start`, sixteen at a time. Which
// stripe a swap touches follows from its two columns alone, so only x and dx
// are drawn for every swap; the kept ones are packed together, and y, dy and
// the cell indexes are drawn for those alone, then written whole into the
// ring (the part written past its end is copied to its start).
KELVORIN_AVX512 void TKeptSwaps::KeepWide(const TJumpTable& jumps, uint32_t start, int count) {
    const __m512i seed = _mm512_set1_epi32(static_cast<int>(start));
    const __m512i limitX = _mm512_set1_epi32(static_cast<int>(shape_.LimitX));
    const __m512i lowColumn = _mm512_set1_epi32(static_cast<int>(lo_ / shape_.TileColumnCells));
    const __m512i columns = _mm512_set1_epi32(static_cast<int>(span_ / shape_.TileColumnCells));
    // Swaps j .. j + 15 are written from place packed <= j on, so all sixteen lanes fit.
    std::array<uint32_t, BlockSwaps> keptX, keptX2, keptSeedY;
    int packed = 0;
    for (int j = 0; j < count; j += WideKeep) {
        const __m512i x =
            _mm512_add_epi32(HighWords(SeedsOfDraws(jumps, seed, DrawX, j), limitX), _mm512_set1_epi32(1));
        const __m512i x2 = _mm512_add_epi32(x, Steps(SeedsOfDraws(jumps, seed, DrawDX, j)));
        const __mmask16 kept = static_cast<__mmask16>(
            (InColumns(x, lowColumn, columns) | InColumns(x2, lowColumn, columns)) & FirstLanes(count - j));
        _mm512_storeu_si512(keptX.data() + packed, _mm512_maskz_compress_epi32(kept, x));
        _mm512_storeu_si512(keptX2.data() + packed, _mm512_maskz_compress_epi32(kept, x2));
        _mm512_storeu_si512(keptSeedY.data() + packed,
                            _mm512_maskz_compress_epi32(kept, SeedsOfDraws(jumps, seed, DrawY, j)));
        packed += __builtin_popcount(kept);
    }

    constexpr uint32_t A = TScatterRandom::Multiplier;
    const __m512i limitY = _mm512_set1_epi32(static_cast<int>(shape_.LimitY));
    const __m512i tileColumnCells = _mm512_set1_epi32(static_cast<int>(shape_.TileColumnCells));
    for (int k = 0; k < packed; k += WideKeep) {
        const __mmask16 valid = FirstLanes(packed - k);
        const __m512i seedY = _mm512_maskz_loadu_epi32(valid, keptSeedY.data() + k);
        const __m512i y = _mm512_add_epi32(HighWords(seedY, limitY), _mm512_set1_epi32(1));
        // dy is drawn two steps after y, whichever way the run goes.
        const __m512i seedDY = _mm512_add_epi32(_mm512_mullo_epi32(seedY, _mm512_set1_epi32(static_cast<int>(A * A))),
                                                _mm512_set1_epi32(static_cast<int>(A + 1)));
        const __m512i y2 = _mm512_add_epi32(y, Steps(seedDY));
        const size_t at = tail_ % Capacity;
        _mm512_storeu_si512(First.data() + at,
                            CellIndexes(_mm512_maskz_loadu_epi32(valid, keptX.data() + k), y, tileColumnCells));
        _mm512_storeu_si512(Second.data() + at,
                            CellIndexes(_mm512_maskz_loadu_epi32(valid, keptX2.data() + k), y2, tileColumnCells));
        if (at + WideKeep > Capacity) {
            const size_t over = at + WideKeep - Capacity;
            std::copy_n(First.data() + Capacity, over, First.data());
            std::copy_n(Second.data() + Capacity, over, Second.data());
        }
        tail_ += static_cast<unsigned>(__builtin_popcount(valid));
    }
}
#endif

}  // namespace ScatterEngine
