// The failures that real systems give each kind of call, one table for both
// fault sweeps: the Linux one over the wrapped calls, the Windows one over
// zeq-faults.exe's. Each is a plan step's HOW[:VALUE] (tests/fault_plan.h),
// separated by blanks. Error numbers: 5 is EIO to a C library and
// ERROR_ACCESS_DENIED to a Win32 call, errors that tell nothing of the file;
// 28 ENOSPC, 9 EBADF, 22 EINVAL, 12 ENOMEM; 8 ERROR_NOT_ENOUGH_MEMORY.
#pragma once

#include <cstring>

struct call_failures {
    const char* call; ///< as the rig names it; "*" every other call
    const char* failures;
};

inline constexpr call_failures real_failures[] = {
    // Linux: a signal, a stream left non-blocking and a short count on the
    // transfers, a write that takes nothing, a full disk.
    {"read", "error:5 interrupted would-block short"},
    {"write", "error:5 error:28 interrupted would-block short zero"},
    {"close", "error:5 interrupted"},
    {"fcntl", "error:9"},
    {"poll", "error:22 interrupted"},
    // Windows: the C run-time's reads and writes block and are never
    // interrupted; a console may take part of a write, or nothing, once or
    // from then on; memory may run out once, for good, or for blocks over a
    // console line's size; text may not convert.
    {"_read", "error:5 short"},
    {"_write", "error:5 error:28 short zero keeps-zero"},
    {"WriteConsoleW", "error:5 short zero keeps-zero ones"},
    {"malloc", "error:12 always:12 over:120"},
    {"calloc", "error:12 always:12 over:120"},
    {"MultiByteToWideChar", "error:5 always:5"},
    // Every other call on either system: an error.
    {"*", "error:5"},
};

/// The failures of call, from the table.
inline const char* failures_of_call(const char* call) {
    for (const call_failures& row : real_failures) {
        if (std::strcmp(row.call, call) == 0 || std::strcmp(row.call, "*") == 0) {
            return row.failures;
        }
    }
    return "";
}
