// The few things that differ between the systems ZEQ runs on: the standard
// streams, the signals of a failed write, opening, reading, writing and
// closing files, and telling whether two names or handles are one file. The
// command line is the entry's own (entry_posix.cpp, entry_win32.cpp). Only
// the rooms that make system calls include it.
#pragma once

#include "file_identity.h"

#include <cstdint>

/// The null device, which fills a standard stream that the caller left closed.
extern const char* const null_device;

/// The standard streams as handles.
constexpr int standard_input = 0;
constexpr int standard_output = 1;

/// Gives the standard streams the modes the run needs, before anything is
/// printed: bytes in, the platform's line ends out.
void set_stream_modes();
/// Puts the null device on every standard stream that is closed, so that no
/// file of the run lands on one; false when a stream cannot be filled.
bool fill_closed_streams();
/// Makes a write to a pipe without a reader, or past the file size limit, fail
/// with an error instead of ending the process.
void ignore_write_signals();

/// The source, opened for reading in binary mode; -1 on failure.
int open_for_reading(const char* name);
/// The destination, opened for writing in binary mode and created with read
/// and write permission when missing, but not yet emptied; -1 on failure.
/// created is set when the system tells that the file was made by this call
/// (Windows, whose volumes do not all tell a file's identity); else it is
/// left as it was.
int open_for_writing(const char* name, bool& created);
/// Empties the destination, unless it is a device or a pipe; false on failure.
bool empty_if_regular(int handle);
/// The size of a regular file, or -1 for anything else (a pipe, a device).
std::int64_t regular_file_size(int handle);
/// Closes handle; false when the system reports an error, as some file
/// systems do only here for a write that failed.
bool close_handle(int handle);

/// Reads up to count bytes: the number read, 0 at the end of the file, -1 on
/// an error. An interrupted read is retried, and on a stream that the caller
/// left non-blocking it waits until bytes or the end arrive.
std::int32_t read_some(int handle, std::uint8_t* buffer, std::uint32_t count);
/// Writes up to count bytes: the number written, at least 1, or -1 on an
/// error; it waits in the same way on a stream left non-blocking.
std::int32_t write_some(int handle, const std::uint8_t* buffer, std::uint32_t count);
/// True for a terminal or a console, where each print must show at once.
bool is_terminal(int handle);

/// The identity of the file that a handle or a name stands for.
file_identity identity_of_handle(int handle);
file_identity identity_of_name(const char* name);
