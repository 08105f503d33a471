#pragma once

#include <cstdint>
#include <exception>
#include <string>

// The platform's exception family. Every failure the picture library or the
// platform reports is one of these; the window shows Message() and carries on.
class Exception : public std::exception {
public:
    explicit Exception(std::string message) : message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }
    const std::string& Message() const noexcept { return message_; }

private:
    std::string message_;
};

// Streams: short exact reads, failed writes, files that cannot be opened or created.
class EStreamError : public Exception {
    using Exception::Exception;
};
class EReadError : public EStreamError {
    using EStreamError::EStreamError;
};
class EWriteError : public EStreamError {
    using EStreamError::EStreamError;
};
class EFOpenError : public EStreamError {
    using EStreamError::EStreamError;
};
class EFCreateError : public EStreamError {
    using EStreamError::EStreamError;
};

// File input/output outside streams (the first-run marker).
class EInOutError : public Exception {
    using Exception::Exception;
};

// A graphic that cannot be read, or an operation its kind does not allow.
class EInvalidGraphic : public Exception {
    using Exception::Exception;
};
class EInvalidGraphicOperation : public Exception {
    using Exception::Exception;
};

// Text that does not convert to the number asked for ("'%s' is not a valid integer value").
class EConvertError : public Exception {
    using Exception::Exception;
};

// A request for more memory than one picture may take.
class EOutOfResources : public Exception {
    using Exception::Exception;
};

// The system has no more memory to give: what a failed allocation is reported
// as, with the file whose load or save ran out.
class EOutOfMemory : public EOutOfResources {
    using EOutOfResources::EOutOfResources;
};
constexpr const char* OutOfMemoryMessage = "Out of memory";

// libjpeg failures, "JPEG error #%d: " and libjpeg's text.
class EJPEG : public Exception {
    using Exception::Exception;
};

// printf-style formatting for messages.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The messages raised from more than one place, each written here once.
// "Stream read error": an exact read, or a count a reader checks the same way, came short.
EReadError StreamReadError();
// "Picture too large: W x H pixels": past the size cap or the memory budget.
EOutOfResources PictureTooLarge(int64_t width, int64_t height);
// "Cannot create file "NAME". REASON" and "Cannot write file "NAME". REASON".
std::string CannotCreateFile(const std::string& fileName, const std::string& reason);
std::string CannotWriteFile(const std::string& fileName, const std::string& reason);
