// A fuzz target that fails in the one way FAULT names: on its first input a crash, an
// address or undefined-behaviour sanitizer report, a leak or an input that never ends;
// or, quitting with success before any input, a run that fuzzed nothing. scripts/fuzz
// must report each as a failure.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <thread>

namespace {

constexpr std::string_view Fault = FAULT;
volatile int* Sink;  // keeps the compiler from seeing through the faults

}  // namespace

// Ends before the first input, with success: a run that fuzzed nothing.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (Fault == "quit") std::exit(0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t*, size_t size) {
    if (Fault == "crash") {
        __builtin_trap();
    } else if (Fault == "address") {
        Sink = new int[4];
        (void)Sink[4 + size];  // one past the end, and beyond
    } else if (Fault == "undefined") {
        volatile int largest = 0x7FFFFFFF;
        Sink = new int(largest + 1 + static_cast<int>(size));  // signed overflow
        delete Sink;
    } else if (Fault == "leak") {
        Sink = new int[4];
        Sink = nullptr;
    } else if (Fault == "hang") {
        for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    return 0;
}
