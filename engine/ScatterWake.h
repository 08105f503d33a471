#pragma once

// A word that one thread waits on until another changes it: the engine's threads
// meet at seams, start jobs and count finished stripes through these.
//
// The waiter and the changer meet by a protocol of our own over the futex of the
// word itself, rather than std::atomic::wait: libstdc++ 12 decides whether to wake
// anyone from a load that a release store may pass, so a wake-up could be lost
// and a run stop for good. Here both sides are sequentially consistent: a sleeper
// counts itself before it looks at the word, and a changer stores before it looks
// at the count, so either the sleeper sees the new value or the changer sees the
// sleeper and wakes it (and the kernel's own check catches one that has not gone
// to sleep yet).

#include <atomic>
#include <chrono>
#include <cstdint>

namespace ScatterEngine {

// How long a waiter stays on its core before it sleeps. The other side is usually
// a few microseconds away, so first spin; then give the core away for a while, in
// case the other side is waiting for it (more threads than free cores); then sleep.
struct TWaitPolicy {
    int SpinRounds = 10000;                           // a few microseconds
    std::chrono::microseconds YieldTime{200};
};

class TWakeWord {
public:
    // Sequentially consistent (as cheap as acquire on x86 and ARM), so that a thread may
    // store elsewhere and then look here without either being missed by the other side.
    uint32_t Load() const { return value_.load(std::memory_order_seq_cst); }
    // Returns once the word no longer holds `old`.
    void AwaitChange(uint32_t old, TWaitPolicy policy = {}) const;
    // Change the word, then wake whoever sleeps on it.
    void Store(uint32_t value);
    void Add(uint32_t step);

private:
    void WakeSleepers();

    std::atomic<uint32_t> value_{0};
    mutable std::atomic<uint32_t> sleepers_{0};
};

}  // namespace ScatterEngine
