// The one way the tests start zeq: as a user or a script would, in a scratch
// folder, with its standard streams, its source or its destination set up as
// the case needs, and every wait bounded, so that a broken zeq fails the test
// in seconds and names what was waited for.
#pragma once

#include "test_files.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

/// What standard input is, beyond bytes from a file or closed.
enum class stdin_kind {
    given,      ///< input's bytes from a file; closed when input is unset
    descriptor, ///< stdin_fd as it is, so that the test sees afterwards what was taken
    answered,   ///< a pipe held open and silent until the prompt shows; then meanwhile
                ///< runs and input is written
    terminal,   ///< a terminal, which is also standard output: input is typed once the
                ///< prompt shows, and out is the screen
    screen,     ///< a terminal as standard output and error alone; standard input
                ///< stdin_fd if set, else input's bytes from a file; out is the screen
};

struct zeq_run {
    std::string dir{};               ///< the folder zeq runs in
    std::vector<std::string> args{}; ///< after the command name
    std::optional<std::string> input{};
    stdin_kind stdin_as = stdin_kind::given;
    int stdin_fd = -1;
    bool stdin_nonblocking = false;    ///< answered: the pipe handed over as some callers leave it
    bool stdin_writer_stays = false;   ///< answered: the writer keeps the pipe open until zeq ends
    std::function<void()> meanwhile{}; ///< answered: runs once the prompt shows
    /// A named pipe in dir that zeq reads as its source, fed source_bytes in
    /// pieces with pauses between them, as a slow writer delivers them.
    std::string source_pipe{};
    bytes source_bytes{};
    /// The source pipe fed only once the screen shows this text: what zeq
    /// prints before it reads its source must show without waiting for it.
    std::string source_after_screen{};
    /// A named pipe in dir that zeq writes; its reader quits after dest_pipe_takes bytes.
    std::string dest_pipe{};
    std::size_t dest_pipe_takes = std::numeric_limits<std::size_t>::max();
    /// Run in the child just before zeq starts: limits, namespaces, descriptors.
    /// System calls only (the child of a fork); not for tests that start zeq
    /// from several threads.
    std::function<void()> setup{};
    bool setup_moves_report = false; ///< setup points standard output elsewhere
    bool without_streams = false;    ///< every standard stream closed (on Windows: invalid)
    /// zeq.exe: the console given this output code page first, as chcp does
    /// (0: the one Wine gives it). No meaning for a Linux zeq.
    unsigned console_code_page = 0;
    /// Standard output a pipe of one page that the caller left non-blocking,
    /// whose reader starts only this long after zeq (none: a file).
    std::optional<std::chrono::milliseconds> late_report_reader{};
};

struct run_result {
    std::string out; ///< standard output, CR LF taken as LF for zeq.exe; or the screen
    std::string err; ///< standard error (always empty from zeq itself)
    int status = -1; ///< exit status; -1 when killed by a signal or never started
    bytes from_pipe; ///< what the reader of dest_pipe received
    bool report_pipe_nonblocking = false; ///< late_report_reader: the flag as the caller set it
    bool stdin_pipe_nonblocking = false;  ///< answered: the pipe's flag, read back afterwards
};

/// Why this root cannot give a test a terminal (no /dev/pts mounted, as in a
/// plain chroot), or "" when it can.
std::string terminal_missing();

/// Starts zeq as run says and waits for it, each wait with its own limit.
run_result run_zeq(const zeq_run& run);

/// True when the binary under test is zeq.exe, run under Wine.
extern const bool windows_build;
/// True when the binary under test is a zeq for another Linux architecture,
/// run under its qemu-user emulator.
extern const bool emulated_build;

/// The report as zeq printed it, with the CR LF line ends of zeq.exe taken
/// as LF; any other CR or LF byte there fails the test.
std::string report_text(const std::string& raw);

/// The lines every run begins with.
std::string banner();
/// Banner plus the two name lines.
std::string names_lines(const std::string& source, const std::string& dest);
