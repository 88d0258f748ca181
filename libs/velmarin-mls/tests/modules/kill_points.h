#pragma once

// Kills the calling process at one step of a state write, for the crash
// tests: the test program's pwrite, fdatasync and rename stand in front of
// the C library's (the engine's shared library binds to them too).
#ifdef __cplusplus
extern "C" {
#endif

enum KillPoint {
    KILL_NONE = 0,
    KILL_TORN_SLOT,     // half of a slot written
    KILL_BEFORE_SYNC,   // slot written, not yet synced
    KILL_BEFORE_WIPE,   // slot synced, the older one not yet wiped
    KILL_BEFORE_RENAME  // a whole new file written and synced, not yet in place
};

// Armed in a forked child only; the next such step kills it.
void kill_point_arm(enum KillPoint point);

#ifdef __cplusplus
}
#endif
