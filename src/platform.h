// The few things that differ between the systems ZEQ runs on: the standard
// streams, the signals of a failed write, opening, reading, writing and
// closing files, and telling whether two names or handles are one file. The
// command line is the entry's own (entry_posix.cpp, entry_win32.cpp).
#pragma once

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

/// What tells one file from another, links and other spellings of a name
/// included. The same on every system: a file is one of three kinds, and its
/// identity is known only when the system told both numbers.
struct file_identity {
    /// device: a character device; other: anything else, also a file that
    /// is missing or cannot be examined.
    enum kind_of_file { regular, device, other } kind;
    bool known;             ///< volume and index were told
    std::uint64_t volume;   ///< the device or volume that holds the file; 0 when not told
    std::uint64_t index[2]; ///< the file's number on that volume (128 bits on Windows)
};
file_identity identity_of_handle(int handle);
file_identity identity_of_name(const char* name);

/// The identity from what Windows tells of a file: the 128-bit id on its
/// volume (FILE_ID_INFO), its bytes low first, or, where only the older
/// query answers, the 64-bit index in its two halves. An id of 0 is no id;
/// one of all ones (FILE_INVALID_FILE_ID) is an id that cannot be
/// established, no id either.
/// Portable arithmetic, in file_identity.cpp, so that it is tested anywhere.
file_identity identity_from_file_id(file_identity::kind_of_file kind, std::uint64_t volume,
                                    const std::uint8_t (&id)[16]);
file_identity identity_from_file_index(file_identity::kind_of_file kind, std::uint32_t volume,
                                       std::uint32_t high, std::uint32_t low);

/// A Windows name, UTF-16 units one a wchar_t, as generalized UTF-8 (WTF-8):
/// UTF-8, except that a lone surrogate, half of a pair, which a Windows name
/// may hold and UTF-8 cannot, is kept as the three bytes UTF-8's rule would
/// give it, which no valid UTF-8 text holds. The name then shows as near to
/// what was given as bytes can, and the system's strict conversion back
/// refuses it, so it opens no file, rather than becoming another name (U+FFFD
/// in its place) that might. In a block of the C library's heap; null when no
/// memory is left. Portable, in generalized_utf8.cpp, so that it is tested
/// anywhere.
char* generalized_utf8(const wchar_t* text);
