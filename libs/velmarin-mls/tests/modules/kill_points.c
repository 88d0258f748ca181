/*
 * Puts wrappers in front of the C library's write, sync and rename calls, each passing on to the
 * next definition found by dlsym unless the armed step has come, when the process kills itself.
 * The macro must precede the includes, as it makes RTLD_NEXT visible.
 */
#define _GNU_SOURCE
#include "kill_points.h"

#include <dlfcn.h>
#include <signal.h>
#include <stddef.h>
#include <sys/types.h>

// A forked child has its own copy, so arming it there leaves the parent unharmed.
static enum KillPoint armed = KILL_NONE;

void kill_point_arm(enum KillPoint point) {
    armed = point;
}

// dlsym's object pointer, taken as a function pointer the way POSIX allows.
#define NEXT(fn, name) \
    if (!fn) *(void**)(&fn) = dlsym(RTLD_NEXT, name)

typedef ssize_t (*pwrite_fn)(int, const void*, size_t, off_t);

static ssize_t slot_pwrite(pwrite_fn real, int fd, const void* buf, size_t n, off_t at) {
    // Of 100 bytes, 50 are written. A single byte has no half and is written whole.
    if (armed == KILL_TORN_SLOT && n > 1) {
        real(fd, buf, n / 2, at);
        raise(SIGKILL);
    }
    ssize_t done = real(fd, buf, n, at);
    if (armed == KILL_BEFORE_SYNC) raise(SIGKILL);
    return done;
}

ssize_t pwrite(int fd, const void* buf, size_t n, off_t at) {
    static pwrite_fn real;
    NEXT(real, "pwrite");
    return slot_pwrite(real, fd, buf, n, at);
}

// Builds with 64-bit file offsets may call this name instead of pwrite.
ssize_t pwrite64(int fd, const void* buf, size_t n, off_t at) {
    static pwrite_fn real;
    NEXT(real, "pwrite64");
    return slot_pwrite(real, fd, buf, n, at);
}

int fdatasync(int fd) {
    static int (*real)(int);
    NEXT(real, "fdatasync");
    int r = real(fd);
    if (armed == KILL_BEFORE_WIPE) raise(SIGKILL);
    return r;
}

int rename(const char* from, const char* to) {
    static int (*real)(const char*, const char*);
    NEXT(real, "rename");
    if (armed == KILL_BEFORE_RENAME) raise(SIGKILL);
    return real(from, to);
}

int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
    static int (*real)(int, const char*, int, const char*, unsigned);
    NEXT(real, "renameat2");
    if (armed == KILL_BEFORE_RENAME) raise(SIGKILL);
    return real(from_dir, from, to_dir, to, flags);
}
