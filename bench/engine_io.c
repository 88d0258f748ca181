// Counts the file operations of the MLS engine in the benchmark's process:
// it defines open, openat, read, fsync, fdatasync and rename, which the engine's shared
// library then binds to, and passes every call on to the C library.
#undef _FORTIFY_SOURCE
#define _GNU_SOURCE
#include "engine_io.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/types.h>

static struct EngineIo counts;

void engine_io_take(struct EngineIo* out) {
    *out = counts;
    memset(&counts, 0, sizeof counts);
}

// A group file is read when it is opened for reading; temp files and the
// other kinds of state are left out.
static void note_open(const char* path, int flags) {
    if (path && strstr(path, "/groups/") && !strstr(path, ".tmp-") &&
        (flags & O_ACCMODE) == O_RDONLY)
        ++counts.group_reads;
}

static mode_t mode_of(int flags, va_list ap) {
    return __OPEN_NEEDS_MODE(flags) ? (mode_t)va_arg(ap, int) : 0;
}

// dlsym's object pointer, taken as a function pointer the way POSIX allows.
#define NEXT(fn, name) \
    if (!fn) *(void**)(&fn) = dlsym(RTLD_NEXT, name)

int open(const char* path, int flags, ...) {
    static int (*real)(const char*, int, ...);
    NEXT(real, "open");
    va_list ap;
    va_start(ap, flags);
    mode_t mode = mode_of(flags, ap);
    va_end(ap);
    note_open(path, flags);
    return real(path, flags, mode);
}

int openat(int dir, const char* path, int flags, ...) {
    static int (*real)(int, const char*, int, ...);
    NEXT(real, "openat");
    va_list ap;
    va_start(ap, flags);
    mode_t mode = mode_of(flags, ap);
    va_end(ap);
    note_open(path, flags);
    return real(dir, path, flags, mode);
}

ssize_t read(int fd, void* buf, size_t n) {
    static ssize_t (*real)(int, void*, size_t);
    NEXT(real, "read");
    ++counts.reads;
    return real(fd, buf, n);
}

int fsync(int fd) {
    static int (*real)(int);
    NEXT(real, "fsync");
    ++counts.fsyncs;
    return real(fd);
}

int fdatasync(int fd) {
    static int (*real)(int);
    NEXT(real, "fdatasync");
    ++counts.fsyncs;
    return real(fd);
}

int rename(const char* from, const char* to) {
    static int (*real)(const char*, const char*);
    NEXT(real, "rename");
    ++counts.renames;
    return real(from, to);
}
