#pragma once

#include <cstdint>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Exception.h"
#include "Interrupts.h"

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

// A seekable byte stream. Read() is the plain read: it delivers what is there
// and never fails. ReadBuffer() is the exact read: fewer bytes than asked
// raise EReadError "Stream read error".
class TStream {
public:
    virtual ~TStream() = default;

    virtual int64_t Read(void* buffer, int64_t count) = 0;
    virtual int64_t Write(const void* buffer, int64_t count) = 0;
    // Returns the new position. Positions below 0 are clamped to 0.
    virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;
    virtual int64_t Size();
    // Whether Seek may move backwards: a writer that goes back to fill in what it
    // learnt later needs a stream that can.
    virtual bool Seekable() const { return true; }

    int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
    void SetPosition(int64_t position) { Seek(position, TSeekOrigin::soBeginning); }

    void ReadBuffer(void* buffer, int64_t count);
    void WriteBuffer(const void* buffer, int64_t count);
    // The next `count` bytes where the stream holds them in memory, without a copy,
    // and the position moved past them; valid until the stream is written or gone.
    // nullptr, with nothing read, where the stream keeps no bytes (a file) or fewer
    // than `count` remain.
    virtual const uint8_t* ReadInPlace(int64_t) { return nullptr; }

    // Bytes from the current position to the end (never negative).
    int64_t Remaining() { return std::max<int64_t>(0, Size() - Position()); }
};

enum TFileMode { fmOpenRead, fmCreate };

// A file as a stream. Opening failures raise EFOpenError / EFCreateError with a
// message naming the file and the system's reason. Only regular files are read:
// a pipe, a folder or a device raises EFOpenError without waiting for a writer
// (a pipe's reader could otherwise wait, or read, for ever).
//
// A file opened for reading is mapped into memory (read-only, private) at the
// size it has then, so that it lends its bytes (ReadInPlace) as a memory stream
// does and small reads cost no system call; large reads go through the system,
// which leaves the mapping's pages untouched, so a file copied whole is not held
// twice. A file of at most SmallFileBytes is read whole into the stream instead,
// and lent from there; one that cannot be mapped is read as it is asked for. A
// file cut short while mapped does not end the process: the missing bytes read
// as zeros, and RaiseIfShortened() says so.
class TFileStream : public TStream {
public:
    TFileStream(const std::string& fileName, TFileMode mode);
    ~TFileStream() override;
    TFileStream(const TFileStream&) = delete;
    TFileStream& operator=(const TFileStream&) = delete;

    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t Size() override;
    const uint8_t* ReadInPlace(int64_t count) override;

    const std::string& FileName() const { return fileName_; }
    static constexpr int64_t SmallFileBytes = 64 * 1024;
    // Whether the stream lends the file's bytes: from a mapping, or from its copy of a small file.
    bool LendsBytes() const { return bytes_ != nullptr; }
    bool IsMapped() const { return mapped_; }
    // Raises EReadError naming the file when it became shorter than it was at
    // opening while it was read, so that what was read is not the file.
    void RaiseIfShortened() const;

protected:
    // Takes over an open file descriptor.
    TFileStream(std::string fileName, int fd) : fileName_(std::move(fileName)), fd_(fd) {}
    // Closes the file; returns 0 or the system's error number.
    int CloseFile();
    int Handle() const { return fd_; }

private:
    void HoldForReading(int64_t size);

    std::string fileName_;
    int fd_ = -1;
    const uint8_t* bytes_ = nullptr;  // the file's bytes in memory, or nullptr
    int64_t size_ = 0;
    int64_t position_ = 0;  // in bytes_
    bool mapped_ = false;
    std::vector<uint8_t> copy_;  // a small file's bytes
    bool readShort_ = false;
    TShrinkGuard guard_;
};

// A stream that replaces a file only once its new contents are complete. The
// bytes go to an unnamed file in the target's folder, which gets its name only
// by Commit(), so that a process killed at any moment leaves nothing behind.
// Where the file system has no unnamed files, they go to a fresh temporary file
// beside the target, created exclusively and never through a link, which
// Commit() renames over the target and a stream destroyed without Commit()
// removes. A symbolic link at the name is written through (its target is
// replaced, the link stays); a replaced file keeps its mode. A file the user may
// not write, a folder, a device or a pipe is never replaced: the constructor
// raises EFCreateError.
class TReplacingFileStream : public TFileStream {
public:
    explicit TReplacingFileStream(const std::string& fileName);
    ~TReplacingFileStream() override;

    // Raises EWriteError when the contents cannot be stored, EFCreateError when
    // they cannot take the file's place; the file is untouched then.
    void Commit();

private:
    struct TPlace {
        std::string Target;
        std::string Temporary;  // empty for an unnamed file
        TPartFileName Held;     // the temporary name, for removal on a signal
        int Fd;
    };
    static TPlace CreateTemporaryFile(const std::string& fileName);
    TReplacingFileStream(const std::string& fileName, TPlace place);
    // Names the unnamed file: the target itself when it does not exist, otherwise
    // a fresh temporary name, which is returned, for the rename over the target.
    std::string NameUnnamedFile();

    std::string target_;     // the file replaced: the name, or where its links lead
    std::string temporary_;  // the named temporary file, while there is one
    TPartFileName held_;     // the name of a temporary file, while it may exist
    bool committed_ = false;
};

// Whether replacing writes start in an unnamed file where the file system allows
// it. Cleared only by tests of the named fallback.
extern bool ReplacingWritesMayBeUnnamed;

// The file a write to `fileName` creates or replaces: the name itself, or where
// its chain of symbolic links ends. A loop of links raises EFCreateError.
std::string FileReplacedBy(const std::string& fileName);

// A stream over bytes in memory; writing past the end grows it.
class TMemoryStream : public TStream {
public:
    TMemoryStream() = default;
    explicit TMemoryStream(std::span<const uint8_t> bytes) : data_(bytes.begin(), bytes.end()) {}

    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t Size() override { return static_cast<int64_t>(data_.size()); }
    const uint8_t* ReadInPlace(int64_t count) override;

    const std::vector<uint8_t>& Bytes() const { return data_; }

private:
    std::vector<uint8_t> data_;
    int64_t position_ = 0;
};

// Bytes written at the end of address space reserved up front for `capacity` bytes: a page
// is taken only when written, and growing never moves or copies what is there, so the
// peak is what was written. Writes past the capacity write nothing. Lends its bytes.
class TReservedMemoryStream : public TStream {
public:
    // Raises EOutOfMemory when the address space cannot be reserved.
    explicit TReservedMemoryStream(int64_t capacity);
    TReservedMemoryStream(TReservedMemoryStream&& other) noexcept;
    TReservedMemoryStream& operator=(TReservedMemoryStream&&) = delete;
    ~TReservedMemoryStream() override;

    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t Size() override { return size_; }
    const uint8_t* ReadInPlace(int64_t count) override;

    std::span<const uint8_t> Bytes() const { return {base_, static_cast<size_t>(size_)}; }

private:
    uint8_t* base_;
    int64_t capacity_;
    int64_t size_ = 0;
    int64_t position_ = 0;
};

// The whole of a file's bytes; raises EFOpenError or EReadError.
std::vector<uint8_t> ReadFileBytes(const std::string& fileName);

// Writes a file through a TReplacingFileStream: `write(stream)` fills it, and
// the file is replaced only when that returns. Memory running out on the way
// raises EOutOfMemory naming the file, as any other failure to write it.
template <class Writer>
void WriteFileReplacing(const std::string& fileName, Writer&& write) {
    try {
        TReplacingFileStream file(fileName);
        write(static_cast<TStream&>(file));
        file.Commit();
    } catch (const std::bad_alloc&) {
        throw EOutOfMemory(CannotWriteFile(fileName, OutOfMemoryMessage));
    }
}

// ASCII letters only: file extensions compare the same whatever the locale.
std::string AsciiLowerCase(std::string_view text);
std::string AsciiUpperCase(std::string_view text);

// Extension of a file name with its dot, from the last '.' after the last
// folder separator; empty when there is none.
std::string ExtractFileExt(const std::string& fileName);
