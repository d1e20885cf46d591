// The rarer ways a test starts zeq, each built on the launcher's core
// (run_zeq.h) in a file of its own, with limits of its own: a terminal, the
// prompt answered on a pipe, named pipes as source or destination, a report
// read late, and every standard stream closed.
#pragma once

#include "run_zeq.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <limits>
#include <string>

// run_on_terminal.cpp

/// Why this root cannot give a test a terminal (no /dev/pts mounted, as in a
/// plain chroot), or "" when it can.
std::string terminal_missing();
/// All three streams a terminal, as in an interactive shell: run.input is
/// typed once the prompt shows, and out is the screen. zeq.exe's console gets
/// the output code page console_code_page first, as chcp gives it (0: the
/// one Wine gives it). With left, left receives what the terminal still holds
/// for the next reader once zeq has ended. On Linux the test keeps the
/// terminal open too and reads it: complete lines, 04h for each Ctrl-D typed
/// on an empty line, then text typed without a line end. Under Wine
/// next-reader.exe reads the console after zeq.exe, up to an END the test
/// types: what it got before that END, CR LF line ends included.
run_result run_on_terminal(const zeq_run& run, unsigned console_code_page = 0,
                           std::string* left = nullptr);
/// The longest command line that Windows takes, in characters.
constexpr std::size_t longest_command_line = 32'766;
/// As run_on_terminal, zeq started as a caller may start zeq.exe copied to
/// z.exe, with the longest command line: "z ARGS...", the one argument "\n"
/// of run.args widened to as many line ends as fill it.
run_result run_on_terminal_with_longest_line(zeq_run run);
/// Standard output and error a terminal, standard input as run gives it (a
/// file or a descriptor); out is the screen.
run_result run_on_screen(const zeq_run& run);
/// Skips a test that needs standard output on a terminal and standard input
/// elsewhere: Wine's console takes a terminal as all three streams or none,
/// and a machine may make no terminal (a failure in the project's CI).
#define SKIP_WITHOUT_A_SCREEN_APART()                                                              \
    do {                                                                                           \
        if (windows_build) {                                                                       \
            GTEST_SKIP() << "Wine's console takes a terminal as all three streams or none";        \
        }                                                                                          \
        if (const std::string why = terminal_missing(); !why.empty()) {                            \
            SKIP_UNLESS_PROJECT_CI(why);                                                           \
        }                                                                                          \
    } while (false)

// run_with_pipes.cpp

/// A named pipe in run.dir that zeq reads as its source, fed in pieces with
/// pauses between them, as a slow writer delivers them.
struct source_pipe {
    std::string name;
    bytes content;
    /// Fed only once the screen shows this text (run_on_screen_fed alone):
    /// what zeq prints before it reads its source must show without waiting.
    std::string after_screen{};
};
run_result run_with_source_pipe(const zeq_run& run, const source_pipe& source);
/// run_on_screen with the source a named pipe.
run_result run_on_screen_fed(const zeq_run& run, const source_pipe& source);
/// run_on_screen with the destination a named pipe, as run_with_dest_pipe.
run_result run_on_screen_into_pipe(const zeq_run& run, const std::string& name, bytes& received,
                                   std::size_t takes);

/// A named pipe in run.dir that zeq writes as its destination, whose reader
/// takes at most `takes` bytes into received and quits.
run_result run_with_dest_pipe(const zeq_run& run, const std::string& name, bytes& received,
                              std::size_t takes = std::numeric_limits<std::size_t>::max());

// run_answered.cpp

/// Standard input a pipe held open and silent until the prompt shows; then
/// meanwhile runs and run.input is written.
struct answered_stdin {
    bool nonblocking = false;  ///< the pipe handed over as some callers leave it
    bool writer_stays = false; ///< the writer keeps the pipe open until zeq ends
    std::function<void()> meanwhile{};
    bool* left_nonblocking = nullptr; ///< receives the pipe's flag, read back afterwards
};
run_result run_answered(const zeq_run& run, const answered_stdin& answer);

// run_late_reader.cpp

/// Standard output a pipe of one page that the caller left non-blocking,
/// whose reader starts only `after` the start; left_nonblocking receives
/// the pipe's flag as zeq left it.
run_result run_with_late_reader(const zeq_run& run, std::chrono::milliseconds after,
                                bool& left_nonblocking);

// run_without_streams.cpp

/// Every standard stream closed (on Windows: every standard handle invalid).
run_result run_without_streams(const zeq_run& run);

// run_with_faults.cpp

/// zeq-faults.exe in place of zeq.exe (under Wine alone): zeq.exe with its
/// Win32 and C run-time calls interposed. fault, "NAME:NTH:HOW:ERROR",
/// makes one of them fail ("" none); counts_file, when given, receives
/// each call's name and count and the heap blocks left; with console_file,
/// standard output is a console whose UTF-16 text goes to that file; with
/// handles_invalid, every standard handle is invalid, as run_without_streams
/// leaves them; with report_to_pipe, standard output is a pipe that the
/// launcher drains.
run_result run_with_faults(const zeq_run& run, const std::string& fault,
                           const std::string& counts_file = "",
                           const std::string& console_file = "", bool handles_invalid = false,
                           bool report_to_pipe = false);
