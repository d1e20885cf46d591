// Runs the built zeq binary as a user would, in a scratch directory, and
// reads and writes the files around it.
#pragma once

#include "mz_builder.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

struct run_result {
    std::string out; ///< everything on standard output
    std::string err; ///< everything on standard error (always empty)
    int status;      ///< exit status, or -1 when killed by a signal
};

/// True when the binary under test is zeq.exe, run under Wine.
extern const bool windows_build;

/// The report as zeq printed it, with the CR LF line ends of zeq.exe taken
/// as LF; any other CR or LF byte there fails the test.
std::string report_text(const std::string& raw);

/// The command that starts the zeq under test with args: its launcher (Wine
/// for zeq.exe) if it has one, the binary, the arguments.
std::vector<std::string> zeq_command(const std::vector<std::string>& args);
/// The command that starts the zeq under test with every standard stream
/// closed, but for the closing itself: on Linux the caller closes descriptors
/// 0 to 2 before it runs it; zeq.exe is started through closed-handles.exe,
/// which leaves its standard handles invalid, as a Windows caller may.
std::vector<std::string> zeq_command_without_streams(const std::vector<std::string>& args);
/// The command as the argument vector of exec, ending in a null pointer.
std::vector<char*> exec_argv(const std::vector<std::string>& command);

/// A fresh directory under the system's temporary directory, removed afterwards.
struct scratch_dir {
    scratch_dir();
    ~scratch_dir();
    scratch_dir(const scratch_dir&) = delete;
    scratch_dir& operator=(const scratch_dir&) = delete;
    std::string path;
    std::string operator/(const std::string& name) const { return path + "/" + name; }
};

/// Runs zeq in dir with args. input is fed to standard input; nullopt
/// closes standard input at once.
run_result run_zeq(const std::string& dir, const std::vector<std::string>& args,
                   const std::optional<std::string>& input = std::nullopt);

/// Runs zeq with stdin_fd as its standard input (-1: closed), so that the
/// caller can see afterwards how much of it was taken.
run_result run_zeq_on_fd(const std::string& dir, const std::vector<std::string>& args,
                         int stdin_fd);

/// Runs zeq as run_zeq does, but from a fork whose child runs setup (a limit,
/// a sandbox, another standard stream) just before it starts zeq. setup may
/// make system calls only. Not for tests that run zeq from several threads.
/// A zeq that the loader could not start has status 127 and no output.
run_result run_zeq_forked(const std::string& dir, const std::vector<std::string>& args,
                          const std::optional<std::string>& input,
                          const std::function<void()>& setup);

/// Runs zeq with standard input a pipe that stays open, silent, until the
/// prompt has reached standard output; then runs meanwhile() and writes line.
/// With nonblocking, the pipe is handed over the way some callers leave it.
run_result run_zeq_answering(const std::string& dir, const std::vector<std::string>& args,
                             const std::string& line, const std::function<void()>& meanwhile,
                             bool nonblocking = false);

/// Runs zeq with the source a named pipe, dir/source, fed the bytes fed.
run_result run_zeq_through_pipe(const std::string& dir, const std::string& source,
                                const std::vector<std::string>& args, const bytes& fed,
                                const std::optional<std::string>& input = std::nullopt);

void write_file(const std::string& path, const bytes& content);
bytes read_file(const std::string& path);
bool file_exists(const std::string& path);

/// The lines every run begins with.
std::string banner();
/// Banner plus the two name lines.
std::string names_lines(const std::string& source, const std::string& dest);
/// "ZEQ  : Code origin = CCCC:IIII \n".
std::string code_origin_line(std::uint16_t cs, std::uint16_t ip);
/// One trace line of a patched word.
std::string trace_line(std::uint32_t address, std::uint16_t old_word, std::uint16_t new_word);
/// The fifteen-line header listing of a built file.
std::string listing_of(const bytes& file);
