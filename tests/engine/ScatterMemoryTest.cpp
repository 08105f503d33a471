// The threads' run when the memory its sorting needs cannot be had: the grid must
// still come out exactly as one thread leaves it. Large allocations are refused
// through the program's operator new, which this file replaces (in a test program
// of its own), once the test arms it; the test runs in a fresh process (a death
// test that re-executes the binary), whose engine has not yet sized its sorting memory.

#include "Scatter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <numeric>
#include <vector>

#include "engine/NumberedGrid.h"

namespace {

// While armed, an allocation of at least RefusedBytes fails once Allowed of them have been made.
constexpr size_t RefusedBytes = 64 * 1024;
std::atomic<bool> armed{false};
std::atomic<int> allowed{0};
std::atomic<int> refused{0};

void* Allocate(size_t bytes, size_t alignment) {
    if (armed.load() && bytes >= RefusedBytes && allowed.fetch_sub(1) <= 0) {
        refused.fetch_add(1);
        throw std::bad_alloc();
    }
    void* memory = nullptr;
    if (posix_memalign(&memory, std::max(alignment, sizeof(void*)), bytes == 0 ? 1 : bytes) != 0)
        throw std::bad_alloc();
    return memory;
}

}  // namespace

void* operator new(size_t bytes) { return Allocate(bytes, alignof(std::max_align_t)); }
void* operator new[](size_t bytes) { return Allocate(bytes, alignof(std::max_align_t)); }
void* operator new(size_t bytes, std::align_val_t alignment) { return Allocate(bytes, static_cast<size_t>(alignment)); }
void* operator new[](size_t bytes, std::align_val_t alignment) {
    return Allocate(bytes, static_cast<size_t>(alignment));
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, size_t) noexcept { std::free(memory); }
void operator delete(void* memory, std::align_val_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::align_val_t) noexcept { std::free(memory); }
void operator delete(void* memory, size_t, std::align_val_t) noexcept { std::free(memory); }
void operator delete[](void* memory, size_t, std::align_val_t) noexcept { std::free(memory); }

namespace {

// Exits 0 when a run on threads that could sort only its first chunks, and its
// undoing, both end as on one thread; else says what went wrong and exits 1.
[[noreturn]] void RunWithSortingMemoryRefused() {
    // A chunk of 65536 swaps: 16 of them, each place in the ring sized when first used.
    constexpr int Side = 1024;
    constexpr uint64_t Swaps = 1 << 20;
    constexpr unsigned Threads = 4;
    TPixelGrid grid = NumberedGrid(Side, Side), reference = NumberedGrid(Side, Side);
    TScatterRandom random(31), referenceRandom(31);
    ScatterSwaps(reference, referenceRandom, Swaps, 1);

    allowed = 3;  // the first places of the ring get their memory, the later ones none
    armed = true;
    ScatterSwaps(grid, random, Swaps, Threads);
    armed = false;
    const bool scattered = CellsOf(grid) == CellsOf(reference) && random.Seed() == referenceRandom.Seed();
    armed = true;
    UnscatterSwaps(grid, random, Swaps, Threads);
    armed = false;
    const bool undone = CellsOf(grid) == CellsOf(NumberedGrid(Side, Side)) && random.Seed() == 31u;

    const char* fault = refused == 0 ? "no allocation was refused"
                        : !scattered ? "the scattered grid differs from one thread's"
                        : !undone    ? "undoing did not give the grid back"
                                     : nullptr;
    if (fault) std::fprintf(stderr, "%s\n", fault);
    std::fflush(stderr);
    std::exit(fault ? 1 : 0);
}

TEST(ScatterMemoryTest, RunWhoseSortingFindsNoMemoryEndsAsOnOneThread) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(RunWithSortingMemoryRefused(), testing::ExitedWithCode(0), "");
}

}  // namespace
