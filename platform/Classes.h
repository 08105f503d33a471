#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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
// message naming the file and the system's reason.
class TFileStream : public TStream {
public:
    TFileStream(const std::string& fileName, TFileMode mode);
    ~TFileStream() override;
    TFileStream(const TFileStream&) = delete;
    TFileStream& operator=(const TFileStream&) = delete;

    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;

    const std::string& FileName() const { return fileName_; }

protected:
    // Takes over an open file descriptor.
    TFileStream(std::string fileName, int fd) : fileName_(std::move(fileName)), fd_(fd) {}
    // Closes the file; returns 0 or the system's error number.
    int CloseFile();

private:
    std::string fileName_;
    int fd_ = -1;
};

// A stream that replaces a file only once its new contents are complete. The
// bytes go to a fresh temporary file beside it, created exclusively and never
// through a link; Commit() renames it over the file, and a stream destroyed
// without Commit() removes it. A symbolic link at the name is written through
// (its target is replaced, the link stays); a replaced file keeps its mode. A
// file the user may not write, a folder, a device or a pipe is never replaced:
// the constructor raises EFCreateError.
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
        std::string Temporary;
        int Fd;
    };
    static TPlace CreateTemporaryFile(const std::string& fileName);
    TReplacingFileStream(const std::string& fileName, TPlace place);

    std::string shownName_;  // the name the user gave, for messages
    std::string target_;     // the file replaced: the name, or where its links lead
    bool committed_ = false;
};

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

// The whole of a file's bytes; raises EFOpenError or EReadError.
std::vector<uint8_t> ReadFileBytes(const std::string& fileName);

// Writes a file through a TReplacingFileStream: `write(stream)` fills it, and
// the file is replaced only when that returns.
template <class Writer>
void WriteFileReplacing(const std::string& fileName, Writer&& write) {
    TReplacingFileStream file(fileName);
    write(static_cast<TStream&>(file));
    file.Commit();
}

// ASCII letters only: file extensions compare the same whatever the locale.
std::string AsciiLowerCase(std::string_view text);
std::string AsciiUpperCase(std::string_view text);

// Extension of a file name with its dot, from the last '.' after the last
// folder separator; empty when there is none.
std::string ExtractFileExt(const std::string& fileName);
