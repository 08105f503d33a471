#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>

// The platform's exception family. Every failure the picture library, the platform
// or the scattering engine reports is one of these; the window shows Message() and
// carries on. Header-only, so that the engine raises them without linking the platform.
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
__attribute__((format(printf, 1, 2))) inline std::string Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
    if (length > 0) std::vsnprintf(text.data(), text.size() + 1, format, args);
    va_end(args);
    return text;
}

// The messages raised from more than one place, each written here once.
// "Stream read error": an exact read, or a count a reader checks the same way, came short.
inline EReadError StreamReadError() { return EReadError("Stream read error"); }
// "Picture too large: W x H pixels": past the size cap or the memory budget.
inline EOutOfResources PictureTooLarge(int64_t width, int64_t height) {
    return EOutOfResources(
        Format("Picture too large: %lld x %lld pixels", static_cast<long long>(width), static_cast<long long>(height)));
}
// "Cannot open file "NAME". REASON", and the same for creating and writing, with the
// reasons given for more than one.
inline std::string CannotOpenFile(const std::string& fileName, const std::string& reason) {
    return Format("Cannot open file \"%s\". %s", fileName.c_str(), reason.c_str());
}
inline std::string CannotCreateFile(const std::string& fileName, const std::string& reason) {
    return Format("Cannot create file \"%s\". %s", fileName.c_str(), reason.c_str());
}
inline std::string CannotWriteFile(const std::string& fileName, const std::string& reason) {
    return Format("Cannot write file \"%s\". %s", fileName.c_str(), reason.c_str());
}
constexpr const char* IsAFolder = "It is a folder";
constexpr const char* IsNotARegularFile = "It is not a regular file";
