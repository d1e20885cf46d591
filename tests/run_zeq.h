// The one way the tests start zeq: as a user or a script would, in a scratch
// folder, with its three standard streams set up, and every wait bounded, so
// that a broken zeq fails the test in seconds and names what was waited for.
// The rarer set-ups (a terminal, pipes, closed streams, ...) are in
// run_scenarios.h, each built on this.
#pragma once

#include "test_files.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

struct zeq_run {
    std::string dir{};               ///< the folder zeq runs in
    std::vector<std::string> args{}; ///< after the command name
    /// Standard input: a file that holds these bytes; closed when unset.
    std::optional<std::string> input{};
    /// Standard input this descriptor instead, as it is, so that the test
    /// sees afterwards what zeq took from it (-1: input above).
    int stdin_fd = -1;
    /// Run in the child just before zeq starts: limits, namespaces, descriptors.
    /// System calls only (the child of a fork); not for tests that start zeq
    /// from several threads.
    std::function<void()> setup{};
    bool setup_moves_report = false; ///< setup points standard output elsewhere
};

struct run_result {
    std::string out; ///< standard output, CR LF taken as LF for zeq.exe; or the screen
    std::string err; ///< standard error (always empty from zeq itself)
    int status = -1; ///< exit status; -1 when killed by a signal or never started
    /// The processor time zeq (or its launcher) took, once it ended by itself.
    std::chrono::microseconds processor_time{};
};

/// Starts zeq as run says, standard output and error into files, and waits
/// for it within its limit.
run_result run_zeq(const zeq_run& run);

/// True when the binary under test is zeq.exe, run under Wine.
extern const bool windows_build;
/// True when the binary under test is a zeq for another Linux architecture,
/// run under its qemu-user emulator.
extern const bool emulated_build;

/// The report as zeq printed it, with the CR LF line ends of zeq.exe taken
/// as LF; any other CR or LF byte there fails the test.
std::string report_text(const std::string& raw);

/// The lines every run begins with, for the version this build is.
std::string banner();
/// Banner plus the two name lines.
std::string names_lines(const std::string& source, const std::string& dest);
/// The code origin line for CS:IP.
std::string origin_line(unsigned cs, unsigned ip);
/// The fix-up segment prompt, as it stands before the echo.
extern const std::string segment_prompt;
