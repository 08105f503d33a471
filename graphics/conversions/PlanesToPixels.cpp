#include "PlanesToPixels.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstring>
#include <numeric>

namespace {

using TBytes16 = uint8_t __attribute__((vector_size(16)));

// Pixels [first, end) a sample at a time, plane after plane.
void InterleaveSamples(std::span<const uint8_t* const> planes, size_t step, uint8_t* dest, size_t first, size_t end) {
    const size_t pixelBytes = planes.size();
    for (size_t k = 0; k < pixelBytes; ++k) {
        const uint8_t* plane = planes[k];
        for (size_t x = first; x < end; ++x) dest[x * pixelBytes + k] = plane[x * step];
    }
}

// A 16-byte store into the picture goes past the cache once the row's pixels reach a
// 16-byte boundary; the bytes before it are written a sample at a time.
class TWideStores {
public:
    TWideStores(uint8_t* dest, size_t pixelBytes, TPixelsInto into)
        : streamed_(into == TPixelsInto::Picture &&
                    reinterpret_cast<uintptr_t>(dest) % std::gcd(pixelBytes, size_t{16}) == 0) {
        if (!streamed_) return;
        while ((reinterpret_cast<uintptr_t>(dest) + leading_ * pixelBytes) % 16 != 0) ++leading_;
    }
    // Pixels to write a sample at a time before the wide stores begin.
    size_t Leading() const { return streamed_ ? leading_ : 0; }

    void Store(uint8_t* to, const TBytes16& bytes) const {
        if (streamed_)
            _mm_stream_si128(reinterpret_cast<__m128i*>(to), reinterpret_cast<const __m128i&>(bytes));
        else
            std::memcpy(to, &bytes, 16);
    }
    // Streamed stores are not ordered with later ones; whoever reads the row next must see them.
    void Finish() const {
        if (streamed_) _mm_sfence();
    }

private:
    bool streamed_;
    size_t leading_ = 0;
};

TBytes16 Load16(const uint8_t* p) {
    TBytes16 bytes;
    std::memcpy(&bytes, p, 16);
    return bytes;
}

// Three planes of bytes, sixteen pixels (48 bytes) a step: the byte shuffles need SSSE3.
// Returns the pixels written from `first` on.
__attribute__((target("ssse3"))) size_t InterleaveThree(const uint8_t* p0, const uint8_t* p1, const uint8_t* p2,
                                                        uint8_t* dest, size_t first, size_t pixels,
                                                        const TWideStores& stores) {
    size_t x = first;
    for (; x + 16 <= pixels; x += 16) {
        const TBytes16 a = Load16(p0 + x), b = Load16(p1 + x), c = Load16(p2 + x);
        // a0 b0 a1 b1 ... a7 b7, and the same for pixels 8 to 15.
        const TBytes16 low = __builtin_shufflevector(a, b, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
        const TBytes16 high =
            __builtin_shufflevector(a, b, 8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31);
        // b5 a6 b6 a7 b7 a8 b8 a9 b9 a10 b10, the pairs the middle store takes whole or in part.
        const TBytes16 middle =
            __builtin_shufflevector(low, high, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 0, 0, 0, 0, 0);
        const TBytes16 out0 = __builtin_shufflevector(low, c, 0, 1, 16, 2, 3, 17, 4, 5, 18, 6, 7, 19, 8, 9, 20, 10);
        const TBytes16 out1 = __builtin_shufflevector(middle, c, 0, 21, 1, 2, 22, 3, 4, 23, 5, 6, 24, 7, 8, 25, 9, 10);
        const TBytes16 out2 =
            __builtin_shufflevector(high, c, 26, 6, 7, 27, 8, 9, 28, 10, 11, 29, 12, 13, 30, 14, 15, 31);
        stores.Store(dest + 3 * x, out0);
        stores.Store(dest + 3 * x + 16, out1);
        stores.Store(dest + 3 * x + 32, out2);
    }
    return x;
}

// Four planes of bytes, sixteen pixels (64 bytes) a step, by unpacking.
size_t InterleaveFour(const uint8_t* p0, const uint8_t* p1, const uint8_t* p2, const uint8_t* p3, uint8_t* dest,
                      size_t first, size_t pixels, const TWideStores& stores) {
    size_t x = first;
    for (; x + 16 <= pixels; x += 16) {
        const TBytes16 a = Load16(p0 + x), b = Load16(p1 + x), c = Load16(p2 + x), d = Load16(p3 + x);
        const TBytes16 abLow = __builtin_shufflevector(a, b, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
        const TBytes16 abHigh =
            __builtin_shufflevector(a, b, 8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31);
        const TBytes16 cdLow = __builtin_shufflevector(c, d, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
        const TBytes16 cdHigh =
            __builtin_shufflevector(c, d, 8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31);
        // a b c d of pixels 0 to 3, 4 to 7, 8 to 11 and 12 to 15.
        stores.Store(dest + 4 * x,
                     __builtin_shufflevector(abLow, cdLow, 0, 1, 16, 17, 2, 3, 18, 19, 4, 5, 20, 21, 6, 7, 22, 23));
        stores.Store(dest + 4 * x + 16, __builtin_shufflevector(abLow, cdLow, 8, 9, 24, 25, 10, 11, 26, 27, 12, 13, 28,
                                                                29, 14, 15, 30, 31));
        stores.Store(dest + 4 * x + 32,
                     __builtin_shufflevector(abHigh, cdHigh, 0, 1, 16, 17, 2, 3, 18, 19, 4, 5, 20, 21, 6, 7, 22, 23));
        stores.Store(dest + 4 * x + 48, __builtin_shufflevector(abHigh, cdHigh, 8, 9, 24, 25, 10, 11, 26, 27, 12, 13,
                                                                28, 29, 14, 15, 30, 31));
    }
    return x;
}

bool HasSSSE3() {
    static const bool has = __builtin_cpu_supports("ssse3");
    return has;
}

}  // namespace

void PlanesToPixels(std::span<const uint8_t* const> Planes, size_t Step, std::span<uint8_t> Dest, TPixelsInto Into) {
    const size_t pixelBytes = Planes.size();
    if (pixelBytes == 0) return;
    const size_t pixels = Dest.size() / pixelBytes;
    uint8_t* const dest = Dest.data();
    // Planes of whole bytes side by side, three or four of them, go sixteen pixels at a time.
    const bool wide = Step == 1 && (pixelBytes == 4 || (pixelBytes == 3 && HasSSSE3()));
    if (!wide) return InterleaveSamples(Planes, Step, dest, 0, pixels);
    const TWideStores stores(dest, pixelBytes, Into);
    const size_t first = std::min(stores.Leading(), pixels);
    InterleaveSamples(Planes, Step, dest, 0, first);
    const size_t done = pixelBytes == 3
                            ? InterleaveThree(Planes[0], Planes[1], Planes[2], dest, first, pixels, stores)
                            : InterleaveFour(Planes[0], Planes[1], Planes[2], Planes[3], dest, first, pixels, stores);
    stores.Finish();
    InterleaveSamples(Planes, Step, dest, done, pixels);
}
