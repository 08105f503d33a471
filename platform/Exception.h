#pragma once

#include <cstdarg>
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
