// The few things that differ between the systems ZEQ runs on: the standard
// streams, the signals of a failed write, opening the two files, telling
// whether two names or handles are one file, and waiting for standard input.
#pragma once

#include <cstdint>

/// The null device, which fills a standard stream that the caller left closed.
extern const char* const null_device;

/// Puts the null device on every standard stream that is closed, so that no
/// file of the run lands on one, and gives the streams the modes the run
/// needs; false when a stream cannot be filled.
bool prepare_standard_streams();
/// Makes a write to a pipe without a reader, or past the file size limit, fail
/// with an error instead of ending the process.
void ignore_write_signals();

/// The source, opened for reading in binary mode; -1 on failure.
int open_for_reading(const char* name);
/// The destination, opened for writing in binary mode and created with read
/// and write permission when missing, but not yet emptied; -1 on failure.
int open_for_writing(const char* name);
/// Empties the destination, unless it is a device or a pipe; false on failure.
bool empty_if_regular(int handle);
/// The size of a regular file, or -1 for anything else (a pipe, a device).
std::int64_t regular_file_size(int handle);

/// What tells one file from another, links and other spellings of a name included.
struct file_identity {
    bool known;             ///< false when there is no such file or it cannot be examined
    bool device;            ///< a terminal or another character device
    std::uint64_t volume;   ///< the device or volume that holds the file
    std::uint64_t index[2]; ///< the file's number on that volume (128 bits on Windows)
};
file_identity identity_of_handle(int handle);
file_identity identity_of_name(const char* name);
/// True when both are known and are one file.
bool same_file(const file_identity& a, const file_identity& b);

/// Blocks until a read of handle, left non-blocking by the caller, can go on.
void wait_until_readable(int handle);
