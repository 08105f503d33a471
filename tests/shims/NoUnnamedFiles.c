// Preloaded into kelvorin-cli by tests: a file system without unnamed files, on
// which every save goes through a named temporary file beside its target.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>

typedef int (*OpenFunction)(const char*, int, ...);

static int OpenThrough(const char* next, const char* path, int flags, va_list rest) {
    if ((flags & O_TMPFILE) == O_TMPFILE) {
        errno = EOPNOTSUPP;
        return -1;
    }
    const mode_t mode = (flags & O_CREAT) ? va_arg(rest, mode_t) : 0;
    const OpenFunction open_next = (OpenFunction)dlsym(RTLD_NEXT, next);
    return open_next(path, flags, mode);
}

int open(const char* path, int flags, ...) {
    va_list rest;
    va_start(rest, flags);
    const int fd = OpenThrough("open", path, flags, rest);
    va_end(rest);
    return fd;
}

int open64(const char* path, int flags, ...) {
    va_list rest;
    va_start(rest, flags);
    const int fd = OpenThrough("open64", path, flags, rest);
    va_end(rest);
    return fd;
}
