#pragma once

#include <cstddef>
#include <string>

// What the process does when it is told to end, and when a mapped file shrinks
// under it. Both work from fixed tables that signal handlers read without locks
// or allocation.

// Installs handlers for SIGINT, SIGTERM and SIGHUP (those not ignored when the
// program started) that remove the temporary files of saves in progress, then
// end the process by the same signal, so that its parent sees 128 + the signal.
void RemovePartFilesOnSignals();

// The name of a temporary file a save may have made, held from just before the
// file is created until it is renamed or removed; the handlers above remove the
// files of every held name. A name that does not fit the table is not held.
class TPartFileName {
public:
    TPartFileName() = default;
    ~TPartFileName() { Release(); }
    TPartFileName(TPartFileName&& other) noexcept : slot_(other.slot_) { other.slot_ = -1; }
    TPartFileName& operator=(TPartFileName&&) = delete;

    void Release();

    // Holds `name` while `make()` makes the file of that name (returning 0 or an errno),
    // and lets it go again when make fails: the name may be another file's. The handlers
    // wait (briefly) for files being made, and once they run no making begins (its thread
    // waits for the end), so that no file is made after they removed the held ones.
    template <class Make>
    int HoldWhileMaking(const std::string& name, Make&& make) {
        BeginMaking();
        Hold(name);
        const int error = make();
        if (error) Release();
        EndMaking();
        return error;
    }

private:
    void Hold(const std::string& name);
    static void BeginMaking();
    static void EndMaking();

    int slot_ = -1;
};

// A read-only mapping of a file that may be cut short while it is mapped. Reading
// a page past the file's new end raises SIGBUS; for a guarded mapping the handler
// puts zeros in place of the rest of the mapping, so the read goes on, and marks
// the mapping shortened. A mapping that does not fit the table is not guarded:
// Guard() returns false and the mapping should not be read.
class TShrinkGuard {
public:
    TShrinkGuard() = default;
    ~TShrinkGuard() { Unguard(); }
    TShrinkGuard(const TShrinkGuard&) = delete;
    TShrinkGuard& operator=(const TShrinkGuard&) = delete;

    bool Guard(const void* begin, size_t size);
    void Unguard();
    // Whether a read met the end of the shortened file.
    bool Shortened() const;

private:
    int slot_ = -1;
};
