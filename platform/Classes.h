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

private:
    std::string fileName_;
    int fd_ = -1;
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

    const std::vector<uint8_t>& Bytes() const { return data_; }

private:
    std::vector<uint8_t> data_;
    int64_t position_ = 0;
};

// The whole of a file's bytes; raises EFOpenError or EReadError.
std::vector<uint8_t> ReadFileBytes(const std::string& fileName);

// Writes a file so that an existing file of that name is replaced only once the
// new contents are complete: the bytes go to a temporary file beside it first.
// Raises EFCreateError or EWriteError; on failure the old file is untouched.
void WriteFileReplacing(const std::string& fileName, std::span<const uint8_t> bytes);

// ASCII letters only: file extensions compare the same whatever the locale.
std::string AsciiLowerCase(std::string_view text);
std::string AsciiUpperCase(std::string_view text);

// Extension of a file name with its dot, from the last '.' after the last
// folder separator; empty when there is none.
std::string ExtractFileExt(const std::string& fileName);
