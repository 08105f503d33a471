/*
 * Moves whole pictures through pipes and other descriptors with the plain POSIX calls. Input is
 * read in chunks into a stream in memory, which is returned rewound to its start. Output goes
 * straight to the descriptor, and a running count of bytes is its only state. Both ways repeat an
 * interrupted call, and wait in poll while a non-blocking descriptor is not ready.
 */
#include "StandardStreams.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "Exception.h"

namespace {

std::string Amount(int64_t bytes) {
    constexpr int64_t MiB = int64_t{1} << 20;
    // 3145728 gives "3 MiB", but 3145729 gives "3145729 bytes", so no amount is rounded.
    return bytes % MiB == 0 ? std::to_string(bytes / MiB) + " MiB" : std::to_string(bytes) + " bytes";
}

// Waits until a descriptor that whoever opened it left non-blocking is ready:
// `events` POLLIN for bytes or the end, POLLOUT for room.
void WaitUntilReady(int fd, short events) {
    pollfd wanted{fd, events, 0};
    while (::poll(&wanted, 1, -1) < 0 && errno == EINTR) {
    }
}

}  // namespace

TReservedMemoryStream ReadAllInput(int fd, int64_t limit) {
    if (::isatty(fd)) throw Exception("No picture comes from a terminal: pipe one in, or give a file's name.");
    constexpr int64_t ChunkBytes = int64_t{1} << 20;
    std::vector<uint8_t> chunk(ChunkBytes);
    TReservedMemoryStream input(limit);
    for (int64_t total = 0;;) {
        // One byte past the limit tells a stream at the limit from one beyond it.
        const int64_t wanted = std::min(ChunkBytes, limit + 1 - total);
        const ssize_t n = ::read(fd, chunk.data(), static_cast<size_t>(wanted));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            WaitUntilReady(fd, POLLIN);
            continue;
        }
        if (n < 0) throw EReadError(Format("Cannot read. %s", std::strerror(errno)));
        if (n == 0) break;
        total += n;
        if (total > limit)
            throw EReadError("More than " + Amount(limit) +
                             ", more than the largest picture needs: give the file by its name.");
        input.WriteBuffer(chunk.data(), n);
    }
    input.SetPosition(0);
    return input;
}

int64_t TStandardOutputStream::Write(const void* buffer, int64_t count) {
    const auto* bytes = static_cast<const char*>(buffer);
    for (int64_t done = 0; done < count;) {
        const ssize_t n = ::write(STDOUT_FILENO, bytes + done, static_cast<size_t>(count - done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            WaitUntilReady(STDOUT_FILENO, POLLOUT);
            continue;
        }
        // A write of 0 bytes sets no errno, so EIO stands in; going on instead could loop forever.
        if (n <= 0) throw EWriteError(Format("Cannot write. %s", std::strerror(n < 0 ? errno : EIO)));
        done += n;
        written_ += n;
    }
    return count;
}

int64_t TStandardOutputStream::Seek(int64_t offset, TSeekOrigin origin) {
    // After 100 bytes, offset 100 from the beginning passes, and so does 0 from the other origins.
    if ((origin == TSeekOrigin::soBeginning ? 0 : written_) + offset != written_)
        throw EWriteError("Cannot move in standard output.");
    return written_;
}
