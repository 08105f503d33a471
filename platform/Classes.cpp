#include "Classes.h"

#include "LoadWatch.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstring>
#include <random>

#include "Exception.h"

// Finds the end by going there and back, so the position is the same afterwards although it moves
// in between.
int64_t TStream::Size() {
    const int64_t here = Position();
    const int64_t end = Seek(0, TSeekOrigin::soEnd);
    Seek(here, TSeekOrigin::soBeginning);
    return end;
}

void TStream::ReadBuffer(void* buffer, int64_t count) {
    if (count > 0 && Read(buffer, count) != count) throw StreamReadError();
}

void TStream::WriteBuffer(const void* buffer, int64_t count) {
    if (count > 0 && Write(buffer, count) != count) throw EWriteError("Stream write error");
}

// ---- TFileStream ----------------------------------------------------------

namespace {

// Reads from `fd` at `offset`, or at its position when `offset` is negative,
// until `count` bytes came or the file ends; returns how many came.
int64_t ReadFile(int fd, char* out, int64_t count, int64_t offset) {
    int64_t done = 0;
    while (done < count) {
        const auto wanted = static_cast<size_t>(count - done);
        const ssize_t n = offset < 0 ? ::read(fd, out + done, wanted) : ::pread(fd, out + done, wanted, offset + done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += n;
    }
    return done;
}

// Reads of a page or more are copied by the system rather than from the mapping:
// as fast, and the mapping's pages stay untouched, so that a reader that copies
// the file, whole or row by row, does not hold its bytes twice.
constexpr int64_t LargeReadBytes = 4096;

}  // namespace

TFileStream::TFileStream(const std::string& fileName, TFileMode mode) : fileName_(fileName) {
    if (mode == fmCreate) {
        fd_ = ::open(fileName.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd_ < 0) throw EFCreateError(CannotCreateFile(fileName, std::strerror(errno)));
    } else {
        // Without O_NONBLOCK, opening a pipe waits for a writer, perhaps for ever.
        fd_ = ::open(fileName.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        const auto fail = [&](const char* reason) {
            if (fd_ >= 0) ::close(fd_);
            return EFOpenError(CannotOpenFile(fileName, reason));
        };
        if (fd_ < 0) throw fail(std::strerror(errno));
        struct stat info {};
        if (::fstat(fd_, &info) != 0) throw fail(std::strerror(errno));
        if (S_ISDIR(info.st_mode)) throw fail(IsAFolder);
        if (!S_ISREG(info.st_mode)) throw fail(IsNotARegularFile);
        // Reads of a regular file wait for the disk as before.
        const int flags = ::fcntl(fd_, F_GETFL);
        if (flags < 0 || ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK) != 0) throw fail(std::strerror(errno));
        try {
            HoldForReading(info.st_size);
        } catch (...) {  // memory for a small file's copy
            ::close(fd_);
            throw;
        }
    }
}

void TFileStream::HoldForReading(int64_t size) {
    if (size <= 0 || static_cast<uint64_t>(size) > SIZE_MAX) return;
    // A small file is read whole: cheaper than a mapping, whose removal
    // interrupts every other core the process runs on.
    if (size <= SmallFileBytes) {
        copy_.resize(static_cast<size_t>(size));
        copy_.resize(static_cast<size_t>(ReadFile(fd_, reinterpret_cast<char*>(copy_.data()), size, 0)));
        bytes_ = copy_.data();
        size_ = static_cast<int64_t>(copy_.size());
        return;
    }
    void* mapping = ::mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_PRIVATE, fd_, 0);
    if (mapping == MAP_FAILED) return;  // read instead
    if (!guard_.Guard(mapping, static_cast<size_t>(size))) {
        ::munmap(mapping, static_cast<size_t>(size));
        return;
    }
    bytes_ = static_cast<const uint8_t*>(mapping);
    size_ = size;
    mapped_ = true;
}

TFileStream::~TFileStream() {
    if (mapped_) {
        // No longer guarded before it is gone, so that no later mapping there is taken for it.
        guard_.Unguard();
        ::munmap(const_cast<uint8_t*>(bytes_), static_cast<size_t>(size_));
    }
    CloseFile();
}

// Returns 0 or the error number. Forgetting the descriptor makes a second call harmless: by then
// the system may have given the same number to another file. The destructor has no use for the
// result, so whoever needs it must call this first.
int TFileStream::CloseFile() {
    if (fd_ < 0) return 0;
    const int result = ::close(fd_);
    fd_ = -1;
    return result == 0 ? 0 : errno;
}

int64_t TFileStream::Read(void* buffer, int64_t count) {
    auto* out = static_cast<char*>(buffer);
    if (!bytes_) {
        WatchFileRead(-1, 0);
        return ReadFile(fd_, out, count, -1);
    }
    const int64_t wanted = std::clamp<int64_t>(count, 0, std::max<int64_t>(0, size_ - position_));
    int64_t done = wanted;
    if (mapped_ && wanted >= LargeReadBytes) {
        done = ReadFile(fd_, out, wanted, position_);
        readShort_ = readShort_ || done < wanted;
    } else if (wanted > 0) {
        std::memcpy(out, bytes_ + position_, static_cast<size_t>(wanted));
    }
    position_ += done;
    WatchFileRead(position_, size_);
    return done;
}

const uint8_t* TFileStream::ReadInPlace(int64_t count) {
    if (!bytes_ || count < 0 || count > size_ - position_) return nullptr;
    const uint8_t* bytes = bytes_ + position_;
    position_ += count;
    WatchFileRead(position_, size_);
    return bytes;
}

int64_t TFileStream::Size() { return bytes_ ? size_ : TStream::Size(); }

void TFileStream::RaiseIfShortened() const {
    if (readShort_ || guard_.Shortened())
        throw EReadError(Format("Cannot read file \"%s\". It became shorter while it was read", fileName_.c_str()));
}

// Keeps writing after partial writes in the same way. A full disk shows as a result below count,
// which WriteBuffer reports.
int64_t TFileStream::Write(const void* buffer, int64_t count) {
    int64_t done = 0;
    const auto* in = static_cast<const char*>(buffer);
    while (done < count) {
        const ssize_t n = ::write(fd_, in + done, static_cast<size_t>(count - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += n;
    }
    return done;
}

namespace {

// A position in bytes held in memory: saturated rather than overflowing, since
// offsets come from files, and never below 0.
int64_t SeekInMemory(int64_t position, int64_t size, int64_t offset, TSeekOrigin origin) {
    const int64_t base = origin == TSeekOrigin::soBeginning ? 0 : origin == TSeekOrigin::soCurrent ? position : size;
    int64_t target;
    if (__builtin_add_overflow(base, offset, &target)) target = offset < 0 ? 0 : INT64_MAX;
    return std::max<int64_t>(0, target);
}

}  // namespace

int64_t TFileStream::Seek(int64_t offset, TSeekOrigin origin) {
    if (bytes_) return position_ = SeekInMemory(position_, size_, offset, origin);
    const int whence = origin == TSeekOrigin::soBeginning ? SEEK_SET
                       : origin == TSeekOrigin::soCurrent ? SEEK_CUR
                                                          : SEEK_END;
    off_t result = ::lseek(fd_, offset, whence);
    if (result < 0) result = ::lseek(fd_, 0, SEEK_SET);
    return result < 0 ? 0 : result;
}

// ---- TMemoryStream --------------------------------------------------------

int64_t TMemoryStream::Read(void* buffer, int64_t count) {
    // Seek may have set the position past the end; that leaves nothing to read, not a negative
    // amount.
    const int64_t available = std::max<int64_t>(0, Size() - position_);
    const int64_t n = std::clamp<int64_t>(count, 0, available);
    if (n > 0) std::memcpy(buffer, data_.data() + position_, static_cast<size_t>(n));
    position_ += n;
    return n;
}

// Lends the bytes without copying and moves past them. The pointer holds only until a Write makes
// the vector grow. If fewer than count bytes are left, it returns null and does not move, so the
// caller can still read in the usual way.
const uint8_t* TMemoryStream::ReadInPlace(int64_t count) {
    if (count < 0 || count > Size() - position_) return nullptr;
    const uint8_t* bytes = data_.data() + position_;
    position_ += count;
    return bytes;
}

int64_t TMemoryStream::Write(const void* buffer, int64_t count) {
    if (count <= 0) return 0;
    const auto end = static_cast<size_t>(position_ + count);
    // Writing past the end fills the gap with zeros: with 4 bytes held and the position at 10,
    // writing 2 makes 12, of which bytes 4 to 9 are 0. Writing inside the data overwrites and
    // never shortens it.
    if (end > data_.size()) data_.resize(end);
    std::memcpy(data_.data() + position_, buffer, static_cast<size_t>(count));
    position_ += count;
    return count;
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
    return position_ = SeekInMemory(position_, Size(), offset, origin);
}

TReservedMemoryStream::TReservedMemoryStream(int64_t capacity) : capacity_(std::max<int64_t>(capacity, 1)) {
    void* reserved = ::mmap(nullptr, static_cast<size_t>(capacity_), PROT_READ | PROT_WRITE,
                            MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (reserved == MAP_FAILED) throw EOutOfMemory(OutOfMemoryMessage);
    base_ = static_cast<uint8_t*>(reserved);
}

TReservedMemoryStream::TReservedMemoryStream(TReservedMemoryStream&& other) noexcept
    : base_(other.base_), capacity_(other.capacity_), size_(other.size_), position_(other.position_) {
    other.base_ = nullptr;
}

TReservedMemoryStream::~TReservedMemoryStream() {
    if (base_) ::munmap(base_, static_cast<size_t>(capacity_));
}

int64_t TReservedMemoryStream::Read(void* buffer, int64_t count) {
    const int64_t n = std::clamp<int64_t>(count, 0, std::max<int64_t>(0, size_ - position_));
    if (n > 0) std::memcpy(buffer, base_ + position_, static_cast<size_t>(n));
    position_ += n;
    return n;
}

const uint8_t* TReservedMemoryStream::ReadInPlace(int64_t count) {
    if (count < 0 || count > size_ - position_) return nullptr;
    const uint8_t* bytes = base_ + position_;
    position_ += count;
    return bytes;
}

int64_t TReservedMemoryStream::Write(const void* buffer, int64_t count) {
    if (count <= 0 || position_ > capacity_ - count) return 0;
    std::memcpy(base_ + position_, buffer, static_cast<size_t>(count));
    position_ += count;
    size_ = std::max(size_, position_);
    return count;
}

int64_t TReservedMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
    return position_ = SeekInMemory(position_, size_, offset, origin);
}

// ---- Files ----------------------------------------------------------------

std::vector<uint8_t> ReadFileBytes(const std::string& fileName) {
    TFileStream file(fileName, fmOpenRead);
    // The size is taken once. Bytes added to the file later are left out, and a file that shrinks
    // meanwhile makes ReadBuffer throw.
    std::vector<uint8_t> bytes(static_cast<size_t>(file.Size()));
    file.ReadBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    return bytes;
}

// When false, CreateTemporaryFile goes straight to a named temporary file, as it does on file
// systems without unnamed ones.
bool ReplacingWritesMayBeUnnamed = true;

std::string FileReplacedBy(const std::string& fileName) {
    constexpr int MaxLinks = 40;  // as the system counts them before ELOOP
    std::string path = fileName;
    for (int links = 0; links <= MaxLinks; ++links) {
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
        char target[PATH_MAX];
        const ssize_t length = ::readlink(path.c_str(), target, sizeof target);
        if (length <= 0 || length == sizeof target) return path;
        std::string next(target, static_cast<size_t>(length));
        const size_t slash = path.rfind('/');
        if (next[0] != '/' && slash != std::string::npos) next.insert(0, path, 0, slash + 1);
        path = std::move(next);
    }
    throw EFCreateError(CannotCreateFile(fileName, std::strerror(ELOOP)));
}

namespace {

// Keeps the slash, so a name can be appended directly: "a/b" gives "a/", and a bare name gives an
// empty string.
std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

constexpr std::string_view PartFileSuffix = ".kelvorin-part";

// The process that made a temporary file named ".PID-XXXXXXXX.kelvorin-part", or 0
// for any other name.
pid_t PartFileProcess(std::string_view name) {
    constexpr size_t UniqueLetters = 8;
    if (!name.starts_with('.') || !name.ends_with(PartFileSuffix)) return 0;
    name.remove_prefix(1);
    name.remove_suffix(PartFileSuffix.size());
    const size_t dash = name.find('-');
    if (dash == std::string_view::npos || name.size() - dash - 1 != UniqueLetters) return 0;
    pid_t pid = 0;
    const auto [end, error] = std::from_chars(name.data(), name.data() + dash, pid);
    return error == std::errc() && end == name.data() + dash && pid > 0 ? pid : 0;
}

// A process killed outright (SIGKILL, a crash) leaves its temporary file behind
// where files cannot be unnamed; the next save into the folder removes those of
// processes that no longer run.
void RemovePartFilesOfEndedProcesses(const std::string& folder) {
    DIR* entries = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!entries) return;
    while (const dirent* entry = ::readdir(entries)) {
        const pid_t pid = PartFileProcess(entry->d_name);
        if (pid != 0 && ::kill(pid, 0) != 0 && errno == ESRCH) ::unlinkat(::dirfd(entries), entry->d_name, 0);
    }
    ::closedir(entries);
}

// Gives `take(name)` fresh names beside `target` until it returns something other
// than EEXIST; returns that (0 once a name was taken). The names are short, so
// that they fit wherever the target's name fits, and in the same folder, so that
// a rename stays on one file system.
template <class Take>
int TakeFreshName(const std::string& target, std::string& name, Take&& take) {
    constexpr std::string_view Letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string unique(8, ' ');
        for (char& c : unique) c = Letters[random() % Letters.size()];
        name = FolderOf(target) + "." + std::to_string(::getpid()) + "-" + unique + std::string(PartFileSuffix);
        if (const int error = take(name); error != EEXIST) return error;
    }
    return EEXIST;
}

}  // namespace

TReplacingFileStream::TPlace TReplacingFileStream::CreateTemporaryFile(const std::string& fileName) {
    const auto fail = [&](int error) { return EFCreateError(CannotCreateFile(fileName, std::strerror(error))); };
    TPlace place{FileReplacedBy(fileName), {}, {}, -1};
    struct stat old {};
    const bool replacing = ::stat(place.Target.c_str(), &old) == 0;
    if (!replacing && errno != ENOENT) throw fail(errno);
    if (replacing && !S_ISREG(old.st_mode)) throw EFCreateError(CannotCreateFile(fileName, IsNotARegularFile));
    if (replacing && ::access(place.Target.c_str(), W_OK) != 0) throw fail(errno);

    const std::string folder = FolderOf(place.Target);
    if (ReplacingWritesMayBeUnnamed) {
        place.Fd = ::open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
        // File systems without unnamed files say so in one of these ways.
        if (place.Fd < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) throw fail(errno);
    }
    if (place.Fd < 0) {
        RemovePartFilesOfEndedProcesses(folder);
        const int error = TakeFreshName(place.Target, place.Temporary, [&](const std::string& name) {
            return place.Held.HoldWhileMaking(name, [&] {
                place.Fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
                return place.Fd >= 0 ? 0 : errno;
            });
        });
        if (error) throw fail(error);
    }
    // The old file's permissions; not its set-user or set-group bits, which belong to its owner.
    if (replacing && ::fchmod(place.Fd, old.st_mode & 0777) != 0) {
        const int error = errno;
        ::close(place.Fd);
        if (!place.Temporary.empty()) ::unlink(place.Temporary.c_str());
        throw fail(error);
    }
    return place;
}

// The place is made before the object because the base class is built around its descriptor.
TReplacingFileStream::TReplacingFileStream(const std::string& fileName)
    : TReplacingFileStream(fileName, CreateTemporaryFile(fileName)) {}

TReplacingFileStream::TReplacingFileStream(const std::string& fileName, TPlace place)
    : TFileStream(fileName, place.Fd),
      target_(std::move(place.Target)),
      temporary_(std::move(place.Temporary)),
      held_(std::move(place.Held)) {}

// Removes an abandoned named file. An unnamed one goes by itself when the base class closes it.
TReplacingFileStream::~TReplacingFileStream() {
    if (!committed_ && !temporary_.empty()) ::unlink(temporary_.c_str());
}

std::string TReplacingFileStream::NameUnnamedFile() {
    // Linking through /proc needs no privilege; AT_EMPTY_PATH serves where /proc is missing.
    const std::string self = "/proc/self/fd/" + std::to_string(Handle());
    const auto link = [&](const std::string& name) {
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
        if (errno == ENOENT && ::linkat(Handle(), "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0) return 0;
        return errno;
    };
    // A link never replaces what is at its name, not even a symbolic link: a
    // target that exists by now is replaced by a rename, atomically.
    int error = link(target_);
    std::string name;
    if (error == EEXIST)
        error = TakeFreshName(target_, name, [&](const std::string& fresh) {
            return held_.HoldWhileMaking(fresh, [&] { return link(fresh); });
        });
    if (error) throw EFCreateError(CannotCreateFile(FileName(), std::strerror(error)));
    return name;
}

void TReplacingFileStream::Commit() {
    // Named before it is closed, where it has no name: the name needs the open file.
    const std::string named = temporary_.empty() ? NameUnnamedFile() : temporary_;
    const int closeError = CloseFile();
    const bool renaming = !named.empty();
    if (closeError || (renaming && std::rename(named.c_str(), target_.c_str()) != 0)) {
        const int error = closeError ? closeError : errno;
        ::unlink((renaming ? named : target_).c_str());
        temporary_.clear();
        held_.Release();
        if (closeError) throw EWriteError(CannotWriteFile(FileName(), std::strerror(error)));
        throw EFCreateError(CannotCreateFile(FileName(), std::strerror(error)));
    }
    held_.Release();
    committed_ = true;
}

// Changes only A to Z, whatever the locale, so the bytes of UTF-8 letters beyond ASCII pass
// through as they are.
std::string AsciiLowerCase(std::string_view text) {
    std::string lower(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

// The counterpart for a to z, with the same limit to ASCII.
std::string AsciiUpperCase(std::string_view text) {
    std::string upper(text);
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return upper;
}

// Returns the last extension with its dot: "a.tar.gz" gives ".gz" and ".profile" gives the whole
// name. Without a dot the result is empty.
std::string ExtractFileExt(const std::string& fileName) {
    const size_t dot = fileName.find_last_of('.');
    if (dot == std::string::npos) return {};
    const size_t separator = fileName.find_last_of("/\\:");
    // A dot before the last separator belongs to a folder, so "v1.2/readme" has no extension.
    if (separator != std::string::npos && separator > dot) return {};
    return fileName.substr(dot);
}
