// The system calls and allocations that the test binary wraps at link time
// (GNU ld's --wrap), for the tests that run zeq's own steps in a child of the
// test and make one call fail there, or watch it. Each setting is made in
// that child, before the steps run; at their initial values every wrapped
// call does exactly what the real one does.
#pragma once

#include "fault_plan.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

/// read and write: the requests that the copy makes of the source and the
/// destination, once the destination is open, are recorded. The record is
/// kept in memory shared with the test process, mapped before any child is
/// forked, so that the test reads it however the child ended (exit, _Exit or
/// a signal) and nothing in it depends on how zeq ends.
extern bool record_copy_requests;
/// "reads: N ... writes: N ...": the requests that the last child recorded.
std::string recorded_copy_requests();
/// The fault sweep: zeq's own calls of each kind counted from the moment
/// count_calls is set in the child, and the failures planned for some of
/// them, each at the nth call of its kind (counted from 1).
enum class wrapped_call { read, write, open, close, fstat, stat, ftruncate, fcntl, poll, kinds };
enum class injected {
    error,       ///< fails with `error`, doing nothing
    interrupted, ///< fails with EINTR, doing nothing, as a signal makes it
    would_block, ///< fails with EAGAIN, doing nothing, as on a stream left non-blocking
    short_count, ///< read or write: transfers half the bytes asked for, at least one
    zero,        ///< write: returns 0, transferring nothing; read: the end of
                 ///< the input, as a FIFO gives while no writer holds it
    part,        ///< read: transfers `error` bytes at most, as a disk that fails mid-block
    relinked,    ///< open: the name is replaced by a new, empty file right after
};
struct planned_failure {
    wrapped_call call;
    unsigned nth;
    injected how;
    int error = 0; ///< for injected::error
    /// Also every later call of its kind on the same descriptor, as a stream
    /// that has gone bad stays so.
    bool persistent = false;
    int descriptor = -1; ///< the nth call's, once made
    /// Counted among the calls about this file alone (any: every call of
    /// its kind), so that a plan names the stream it means.
    fault_target target = fault_target::any;
    unsigned seen = 0; ///< those calls so far
};
extern bool count_calls;
extern std::vector<planned_failure> planned_failures;

/// Follows plan, in the language of fault_plan.h, from here on in this child:
/// CALL is one of the kinds above (read, write, open, close, fstat, stat,
/// ftruncate, fcntl, poll), or malloc or calloc; HOW is error, always (that
/// call and every later one about its file fail with the error),
/// interrupted, would-block, short, zero, part (read: VALUE bytes at most),
/// relinked (open) or, for malloc and calloc, size (every block of VALUE
/// bytes refused). The source is the file opened for reading alone, the
/// destination the one created. A plan it cannot follow fails the test.
void follow_plan(const char* plan);
/// The failures that plan names, as follow_plan reads them, for the sweep to
/// combine (a size step of malloc or calloc takes effect as it is read); a
/// plan it cannot follow fails the test.
std::vector<planned_failure> plan_of(const char* plan);
/// Every block of size bytes refused, from malloc and calloc alike, as when
/// memory runs out just there.
void refuse_blocks_of(std::size_t size);
/// The calls of a kind that the last counting child made (a few thousand at
/// most, which say as much as all of a zeq that loops), and the descriptor
/// of the nth (-1: none), so that the sweep knows which stream it hit; kept
/// in the shared record too.
unsigned calls_counted(wrapped_call call);
int descriptor_of_call(wrapped_call call, unsigned nth);
/// The nth call of a kind as the last counting child made it: its
/// descriptor, the file it was about, and how many bytes of the report had
/// been written before it.
struct call_seen {
    int descriptor = -1;
    fault_target target = fault_target::any;
    std::uint64_t report_before = 0;
};
call_seen seen_call(wrapped_call call, unsigned nth);
/// What the last counting child wrote: bytes of the report and of the
/// destination, and whether it emptied the destination.
struct files_written {
    std::uint64_t report = 0;
    std::uint64_t destination = 0;
    bool destination_emptied = false;
};
files_written written_by_child();
