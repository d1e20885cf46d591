// The command driver, as every room of the tool may use it: the program-wide
// state of the run, the message texts and the report they are printed into,
// the file transfers that end the run on failure, and the one way the run
// ends. The driver's own steps are in run_steps.h.
#pragma once

#include <array>
#include <cstdint>

// ---- Program-wide state, each item set once in its step of the run ----

extern std::uint16_t quiet_mode;  ///< 1 when "/Q" or "-Q" was given
extern char* source_name;         ///< name the source is opened under and reported as
extern char* dest_name;           ///< name the destination is created under and reported as
extern int source_handle;         ///< the source, open for reading
extern int dest_handle;           ///< the destination, open for writing; -1 until created
extern std::uint8_t* work_buffer; ///< gap bytes first, then the image window; null until allocated
extern std::uint8_t* window_end;  ///< work_buffer + 4096, one past the image window

/// Both heap blocks are allocated this much larger than what they hold.
constexpr std::uint16_t spare_bytes = 5;
/// The image window at the start of work_buffer, through which the copy
/// streams the image; the block is never smaller.
constexpr std::uint16_t window_size = 4096;

/// The little-endian word at p, read byte by byte at any alignment, as every
/// word of the MZ format is stored.
inline std::uint16_t word_at(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

// ---- Messages ----

/// Positions in message_table, whose rows name them: a row missing or given
/// twice does not build. The first 19 are the tool's classic texts; the rest
/// report the inputs that ZEQ refuses in order to stay exact.
enum message : int {
    banner_credit,
    banner_notice,
    code_origin_text,
    usage_text,
    cannot_open,
    cannot_read,
    invalid_exe_id,
    reloc_table_too_long,
    stack_specified,
    cannot_allocate,
    cannot_write,
    pointer_broken,
    size_warning,
    source_file_text,
    dest_file_text,
    bin_size_text,
    fixup_prompt,
    offset_text,
    segment_value_text,
    origin_inside_header,
    origin_beyond_64k,
    origin_beyond_image_end,
    unexpected_end_of_file,
    same_file_as_source,
    reloc_table_outside,
    cannot_tell_files_apart,
    message_count
};

extern const std::array<const char*, message_count> message_table;

/// The names that the messages show for the standard streams.
extern const char* const standard_input_name;
extern const char* const standard_output_name;

/// Formats like printf into the report on standard output. On a terminal it
/// shows at once; a report that cannot be written never ends the run. False
/// when a text longer than the report's block finds no memory for a block of
/// its own: nothing of it is printed, and the caller ends the run (only a
/// line with a name can be that long).
[[gnu::format(printf, 1, 2)]] bool print_report(const char* format, ...);
/// Writes out what the report holds, as before the prompt and at the end.
void flush_report();

/// "text name\n": errors and warnings about a file, and the two name lines.
void print_with_name(message text, const char* name);
/// "text\n".
void print_alone(message text);
/// Prints "text name\n" and ends the run with status 1.
[[noreturn]] void fail_with_name(message text, const char* name);
/// Prints "text\n" and ends the run with status 1.
[[noreturn]] void fail_alone(message text);

// ---- Ending and moving bytes ----

/// Releases the buffers and the names and ends the process; the one way out
/// of the run.
[[noreturn]] void fatal_exit(std::uint16_t status);

/// Reads up to count bytes, short only where the file ends; a failure ends the run.
std::uint16_t read_or_fail(int handle, const char* name, std::uint8_t* buffer, std::uint16_t count);
/// Writes all count bytes; a failure ends the run.
std::uint16_t write_or_fail(int handle, const char* name, const std::uint8_t* buffer,
                            std::uint16_t count);
/// Closes the destination, the run's last step and the end of a copy cut
/// short; a failure ends the run, as some file systems report a failed write
/// only here.
void close_destination();
