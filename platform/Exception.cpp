/*
 * Builds the texts of exceptions: a printf-style formatter measures its result before writing it,
 * and small helpers put numbers, names and reasons into fixed wordings.
 */
#include "Exception.h"

#include <cstdarg>
#include <cstdio>

std::string Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    // Measuring uses up a va_list, so it gets the copy and args stays fresh for the second pass.
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
    // The extra byte lets the closing zero land on the string's own terminator.
    if (length > 0) std::vsnprintf(text.data(), text.size() + 1, format, args);
    va_end(args);
    return text;
}

EReadError StreamReadError() { return EReadError("Stream read error"); }

EOutOfResources PictureTooLarge(int64_t width, int64_t height) {
    return EOutOfResources(
        Format("Picture too large: %lld x %lld pixels", static_cast<long long>(width), static_cast<long long>(height)));
}

std::string CannotCreateFile(const std::string& fileName, const std::string& reason) {
    return Format("Cannot create file \"%s\". %s", fileName.c_str(), reason.c_str());
}

std::string CannotWriteFile(const std::string& fileName, const std::string& reason) {
    return Format("Cannot write file \"%s\". %s", fileName.c_str(), reason.c_str());
}
