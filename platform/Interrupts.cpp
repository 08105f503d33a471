#include "Interrupts.h"

#include <limits.h>
#include <signal.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace {

// ---- Temporary files of saves in progress ----------------------------------

// One per save running at once; a batch runs one save per job.
constexpr int PartFileSlots = 256;

struct TPartFileSlot {
    std::atomic<bool> Taken{false};
    std::atomic<bool> Named{false};  // Name holds a complete name
    char Name[PATH_MAX];
};
TPartFileSlot PartFiles[PartFileSlots];

// Files being made under a held name, and whether a handler has begun to end the process:
// each side writes its own before it reads the other's (both sequentially consistent), so
// either the maker sees the end coming or the handler sees the making.
std::atomic<int> FilesBeingMade{0};
std::atomic<bool> Ending{false};

void RemoveHeldPartFiles() {
    for (TPartFileSlot& slot : PartFiles)
        if (slot.Named.load(std::memory_order_acquire)) ::unlink(slot.Name);
}

// Waits up to 50 ms for the files being made: a handler that runs on the thread making one
// would otherwise wait for itself, and that file is not made before the process ends.
void AwaitFilesBeingMade() {
    const timespec pause{0, 250'000};
    for (int i = 0; i < 200 && FilesBeingMade.load() > 0; ++i) ::nanosleep(&pause, nullptr);
}

void EndOnSignal(int signal) {
    Ending.store(true);
    AwaitFilesBeingMade();
    RemoveHeldPartFiles();
    // Ended by the signal itself, as without this handler: the signal is blocked
    // while this runs and is delivered, with its default action, on return.
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    ::sigaction(signal, &standard, nullptr);
    ::raise(signal);
}

// ---- Mappings of files that may shrink -------------------------------------

constexpr int MappingSlots = 256;

struct TMappingSlot {
    std::atomic<bool> Taken{false};
    std::atomic<uintptr_t> Begin{0};  // 0 while the slot guards nothing
    std::atomic<uintptr_t> End{0};
    std::atomic<bool> Shortened{false};
};
TMappingSlot Mappings[MappingSlots];
uintptr_t PageSize = 4096;
struct sigaction PreviousBusAction {};

template <class Slot, size_t N>
int TakeSlot(Slot (&slots)[N]) {
    for (size_t i = 0; i < N; ++i) {
        bool expected = false;
        if (slots[i].Taken.compare_exchange_strong(expected, true, std::memory_order_acquire))
            return static_cast<int>(i);
    }
    return -1;
}

void OnBusError(int signal, siginfo_t* info, void* context) {
    // The interrupted code may be about to read errno.
    const int savedErrno = errno;
    struct TRestoreErrno {
        int value;
        ~TRestoreErrno() { errno = value; }
    } restore{savedErrno};
    const auto address = reinterpret_cast<uintptr_t>(info->si_addr);
    for (TMappingSlot& slot : Mappings) {
        const uintptr_t begin = slot.Begin.load(std::memory_order_acquire);
        const uintptr_t end = slot.End.load(std::memory_order_acquire);
        if (begin == 0 || address < begin || address >= end) continue;
        // The file ends before this page now, so it ends before every later one too.
        const uintptr_t page = address & ~(PageSize - 1);
        void* zeros = ::mmap(reinterpret_cast<void*>(page), end - page, PROT_READ,
                             MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
        if (zeros == MAP_FAILED) break;
        slot.Shortened.store(true, std::memory_order_release);
        return;  // the read is tried again, now on zeros
    }
    // Not a guarded mapping: what would have happened without this handler.
    if ((PreviousBusAction.sa_flags & SA_SIGINFO) && PreviousBusAction.sa_sigaction) {
        PreviousBusAction.sa_sigaction(signal, info, context);
        return;
    }
    if (PreviousBusAction.sa_handler != SIG_DFL && PreviousBusAction.sa_handler != SIG_IGN) {
        PreviousBusAction.sa_handler(signal);
        return;
    }
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    ::sigaction(SIGBUS, &standard, nullptr);  // the fault comes again and ends the process
}

bool InstallBusHandler() {
    PageSize = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    struct sigaction action {};
    action.sa_sigaction = OnBusError;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    return ::sigaction(SIGBUS, &action, &PreviousBusAction) == 0;
}

}  // namespace

void RemovePartFilesOnSignals() {
    struct sigaction action {};
    action.sa_handler = EndOnSignal;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&action.sa_mask, signal);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction current {};
        // A signal ignored by whoever started the program (nohup, a background job) stays ignored.
        if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler != SIG_IGN)
            ::sigaction(signal, &action, nullptr);
    }
}

void TPartFileName::Hold(const std::string& name) {
    Release();
    if (name.size() >= PATH_MAX || (slot_ = TakeSlot(PartFiles)) < 0) return;
    TPartFileSlot& slot = PartFiles[slot_];
    std::memcpy(slot.Name, name.c_str(), name.size() + 1);
    slot.Named.store(true, std::memory_order_release);
}

void TPartFileName::BeginMaking() {
    FilesBeingMade.fetch_add(1);
    if (!Ending.load()) return;
    // A handler is ending the process: make nothing it could not remove.
    FilesBeingMade.fetch_sub(1);
    for (;;) ::pause();
}

void TPartFileName::EndMaking() { FilesBeingMade.fetch_sub(1); }

void TPartFileName::Release() {
    if (slot_ < 0) return;
    PartFiles[slot_].Named.store(false, std::memory_order_release);
    PartFiles[slot_].Taken.store(false, std::memory_order_release);
    slot_ = -1;
}

bool TShrinkGuard::Guard(const void* begin, size_t size) {
    static const bool installed = InstallBusHandler();
    Unguard();
    if (!installed || (slot_ = TakeSlot(Mappings)) < 0) return false;
    TMappingSlot& slot = Mappings[slot_];
    const auto start = reinterpret_cast<uintptr_t>(begin);
    slot.Shortened.store(false, std::memory_order_relaxed);
    slot.End.store(start + (size + PageSize - 1) / PageSize * PageSize, std::memory_order_release);
    slot.Begin.store(start, std::memory_order_release);
    return true;
}

void TShrinkGuard::Unguard() {
    if (slot_ < 0) return;
    Mappings[slot_].Begin.store(0, std::memory_order_release);
    Mappings[slot_].Taken.store(false, std::memory_order_release);
    slot_ = -1;
}

bool TShrinkGuard::Shortened() const { return slot_ >= 0 && Mappings[slot_].Shortened.load(std::memory_order_acquire); }
