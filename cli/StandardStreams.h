#pragma once

#include <cstdint>
#include <string>

#include "Classes.h"
#include "Graphics.h"

// "-" in place of IN or OUT: standard input or output.
inline bool IsStandardStream(const std::string& name) { return name == "-"; }

// What messages call standard input and output.
constexpr const char* StandardInputName = "standard input";
constexpr const char* StandardOutputName = "standard output";
// The name a message about IN or OUT starts with.
inline std::string InputName(const std::string& input) { return IsStandardStream(input) ? StandardInputName : input; }
inline std::string OutputName(const std::string& output) {
    return IsStandardStream(output) ? StandardOutputName : output;
}

// The most standard input may hold: the largest picture stored at 16 bits a
// sample (twice the size cap), and 64 MiB for headers and compression that
// grows. No picture needs more, so a pipe that goes on is cut off here.
constexpr int64_t MaxStandardInputBytes = 2 * MaxBitmapBytes + (int64_t{64} << 20);

// Reads everything from file descriptor `fd` into memory, where the readers
// read it in place; the memory grows with what arrives, never to twice it. More
// than `limit` bytes raise an Exception before more is read; so do a terminal (no
// picture is typed) and a read error.
TReservedMemoryStream ReadAllInput(int fd, int64_t limit = MaxStandardInputBytes);

// Standard output as a stream that only writes, in order; a failed write
// raises EWriteError with the system's reason.
class TStandardOutputStream : public TStream {
public:
    int64_t Read(void*, int64_t) override { return 0; }
    int64_t Write(const void* buffer, int64_t count) override;
    // Reports the position; moving it raises EWriteError, as a pipe cannot go back.
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t Size() override { return written_; }
    bool Seekable() const override { return false; }

private:
    int64_t written_ = 0;
};
