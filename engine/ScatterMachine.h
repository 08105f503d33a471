#pragma once

// What the scattering engine may assume of the processor and the build: the
// cache line its tiles and shared counters are sized to, which of its hot
// functions are compiled more than once for wider vector units, and the stores
// that go past the caches. Kept in one place so that every room of the engine
// leaves the clones out alike under ThreadSanitizer, whose instrumented clone
// resolvers would run before it starts.

#include <cstddef>
#include <cstring>

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

namespace ScatterEngine {

constexpr size_t CacheLineBytes = 64;

}  // namespace ScatterEngine

// GCC names ThreadSanitizer with a macro, clang with a feature test.
#if defined(__SANITIZE_THREAD__)
#define KELVORIN_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KELVORIN_THREAD_SANITIZER 1
#endif
#endif
#ifndef KELVORIN_THREAD_SANITIZER
#define KELVORIN_THREAD_SANITIZER 0
#endif

// Target clones for the 24-bit capture: its byte shuffle needs SSSE3.
#if defined(__x86_64__) && !KELVORIN_THREAD_SANITIZER
#define KELVORIN_SHUFFLE_CLONES __attribute__((target_clones("ssse3", "default")))
#else
#define KELVORIN_SHUFFLE_CLONES
#endif

// On x86-64 the draws are compiled twice, for AVX2 (eight lanes and a real
// 32-bit multiply) where the processor has it, else for the baseline SSE2.
#if defined(__x86_64__) && !KELVORIN_THREAD_SANITIZER
#define KELVORIN_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define KELVORIN_VECTOR_CLONES
#endif

namespace ScatterEngine {

// Writes a whole cache line at `to` (aligned to one) from `from`, past the
// caches where the processor can: a line another thread reads next need not
// first be fetched just to be overwritten. ThreadSanitizer sees only plain
// stores, so it gets them.
inline void StreamLine(void* to, const void* from) {
#if defined(__x86_64__) && !KELVORIN_THREAD_SANITIZER
    const auto* source = static_cast<const __m128i*>(from);
    auto* target = static_cast<__m128i*>(to);
    for (size_t i = 0; i < CacheLineBytes / sizeof(__m128i); ++i)
        _mm_stream_si128(target + i, _mm_loadu_si128(source + i));
#else
    std::memcpy(to, from, CacheLineBytes);
#endif
}

// Orders the streamed lines before the stores that follow, such as the one that
// hands them to another thread (streamed stores are not ordered by themselves).
inline void StreamedLinesDone() {
#if defined(__x86_64__) && !KELVORIN_THREAD_SANITIZER
    _mm_sfence();
#endif
}

}  // namespace ScatterEngine
