// File operations of the MLS engine counted in the benchmark's process.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

struct EngineIo {
    unsigned long group_reads;  // group files opened for reading
    unsigned long reads;        // read() calls on any file
    unsigned long fsyncs;       // fsync() and fdatasync()
    unsigned long renames;
};

// The counts since the last call, which start again from zero.
void engine_io_take(struct EngineIo* out);

#ifdef __cplusplus
}
#endif
