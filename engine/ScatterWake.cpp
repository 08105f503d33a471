#include "ScatterWake.h"

#include <climits>
#include <thread>

#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace ScatterEngine {

namespace {

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free,
              "the futex waits on the word itself");

// Test builds give the core away at the protocol's narrowest places, where a
// lost wake-up would hide, so that the stress tests meet them often.
#ifdef KELVORIN_INJECT_YIELDS
void MaybeYield() {
    thread_local uint32_t state = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&state));
    state = state * 1664525u + 1013904223u;
    if (state >> 29 == 0) sched_yield();
}
#else
void MaybeYield() {}
#endif

const uint32_t* Address(const std::atomic<uint32_t>& word) { return reinterpret_cast<const uint32_t*>(&word); }

}  // namespace

void TWakeWord::AwaitChange(uint32_t old, TWaitPolicy policy) const {
    const auto changed = [&] { return value_.load(std::memory_order_acquire) != old; };
    for (int i = 0; i < policy.SpinRounds; ++i)
        if (changed()) return;
    // The spin has no pause instruction: a hypervisor takes a run of pauses for a
    // vCPU waiting on a preempted lock holder and may give the core to other work.
    for (const auto yieldUntil = std::chrono::steady_clock::now() + policy.YieldTime;
         std::chrono::steady_clock::now() < yieldUntil;) {
        if (changed()) return;
        std::this_thread::yield();
    }
    for (;;) {
        sleepers_.fetch_add(1, std::memory_order_seq_cst);
        MaybeYield();
        if (value_.load(std::memory_order_seq_cst) != old) {
            sleepers_.fetch_sub(1, std::memory_order_relaxed);
            return;
        }
        MaybeYield();
        // Sleeps only while the word still holds `old`; wakes on a change, a signal or by chance.
        syscall(SYS_futex, Address(value_), FUTEX_WAIT_PRIVATE, old, nullptr, nullptr, 0);
        sleepers_.fetch_sub(1, std::memory_order_relaxed);
        if (changed()) return;
    }
}

void TWakeWord::Store(uint32_t value) {
    value_.store(value, std::memory_order_seq_cst);
    WakeSleepers();
}

void TWakeWord::Add(uint32_t step) {
    value_.fetch_add(step, std::memory_order_seq_cst);
    WakeSleepers();
}

void TWakeWord::WakeSleepers() {
    MaybeYield();
    if (sleepers_.load(std::memory_order_seq_cst) != 0)
        syscall(SYS_futex, Address(value_), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

}  // namespace ScatterEngine
