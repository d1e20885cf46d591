// Process and file helpers for the end-to-end tests.
#include "run_zeq.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <spawn.h>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

std::string format(const char* fmt, auto... values) {
    char buffer[256];
    std::snprintf(buffer, sizeof buffer, fmt, values...);
    return buffer;
}

run_result finish_run(pid_t pid, const std::string& dir) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    auto text_of = [](const std::string& path) {
        bytes b = read_file(path);
        return std::string(b.begin(), b.end());
    };
    run_result result{text_of(dir + "/.stdout"), text_of(dir + "/.stderr"),
                      WIFEXITED(status) ? WEXITSTATUS(status) : -1};
    result.out = report_text(result.out);
    std::remove((dir + "/.stdout").c_str());
    std::remove((dir + "/.stderr").c_str());
    return result;
}

// Wine now and then (about one start in 5000 here) fails to start a program
// at all: it ends with status 1 and prints nothing, where zeq always prints
// its banner first. Nothing of such a run happened, so it is started again.
run_result run_started(const std::function<pid_t()>& start, const std::string& dir) {
    for (int tries = 1;; ++tries) {
        pid_t pid = start();
        if (pid < 0) {
            return {"", "", -1};
        }
        run_result result = finish_run(pid, dir);
        bool wine_did_not_start =
            windows_build && result.status == 1 && result.out.empty() && result.err.empty();
        if (!wine_did_not_start || tries == 5) {
            return result;
        }
    }
}

bool never_started(const run_result& r) {
    // Only the dynamic loader speaks on standard error, when it cannot map
    // the libraries under a limit; the shell's convention gives 127.
    return r.status == 127 && r.out.empty();
}

} // namespace

const bool windows_build = ZEQ_WINDOWS_BUILD != 0;

// zeq.exe ends its report lines in CR LF, as console tools on Windows do:
// accept that in place of LF, and nothing else.
std::string report_text(const std::string& raw) {
    if (!windows_build) {
        return raw;
    }
    std::string text;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') {
            text += '\n';
            ++i;
            continue;
        }
        EXPECT_FALSE(raw[i] == '\n' || raw[i] == '\r') << "a lone line-end byte at " << i;
        text += raw[i];
    }
    return text;
}

std::vector<std::string> zeq_command(const std::vector<std::string>& args) {
    std::vector<std::string> command;
    if (std::string(ZEQ_LAUNCHER) != "") {
        command.push_back(ZEQ_LAUNCHER);
    }
    command.push_back(ZEQ_BINARY);
    command.insert(command.end(), args.begin(), args.end());
    return command;
}

std::vector<std::string> zeq_command_without_streams(const std::vector<std::string>& args) {
    std::vector<std::string> command = zeq_command(args);
    if (windows_build) {
        command.insert(command.begin() + 1, ZEQ_CLOSED_HANDLES);
    }
    return command;
}

std::vector<char*> exec_argv(const std::vector<std::string>& command) {
    std::vector<char*> argv;
    for (const std::string& word : command) {
        argv.push_back(const_cast<char*>(word.c_str()));
    }
    argv.push_back(nullptr);
    return argv;
}

scratch_dir::scratch_dir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zeq-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path = pattern;
}

scratch_dir::~scratch_dir() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

run_result run_zeq_on_fd(const std::string& dir, const std::vector<std::string>& args,
                         int stdin_fd) {
    // Output goes to files rather than pipes, so a large output cannot block.
    std::string out_path = dir + "/.stdout";
    std::string err_path = dir + "/.stderr";
    // posix_spawn rather than fork: the tests that run zeq from several
    // threads at once would otherwise risk a child stuck on a lock that
    // another thread held at the moment of the fork.
    const std::vector<std::string> command = zeq_command(args);
    std::vector<char*> argv = exec_argv(command);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    if (stdin_fd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, stdin_fd, 0);
    } else if (::fcntl(0, F_GETFD) != -1) {
        posix_spawn_file_actions_addclose(&actions, 0);
    }
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    // zeq starts with the signal dispositions a shell gives it, not with the
    // ones this test process has chosen for itself.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGXFSZ);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    run_result result = run_started(
        [&] {
            pid_t pid = -1;
            if (::posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ) != 0) {
                ADD_FAILURE() << "cannot start " << ZEQ_BINARY;
                return pid_t{-1};
            }
            return pid;
        },
        dir);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // ZEQ prints nothing on standard error; a sanitizer report would land here.
    EXPECT_EQ(result.err, "");
    return result;
}

run_result run_zeq_answering(const std::string& dir, const std::vector<std::string>& args,
                             const std::string& line, const std::function<void()>& meanwhile,
                             bool nonblocking) {
    std::signal(SIGPIPE, SIG_IGN); // zeq may have ended before the answer
    int ends[2];
    if (::pipe(ends) != 0) {
        ADD_FAILURE() << "cannot make a pipe";
        return {"", "", -1};
    }
    if (nonblocking) {
        ::fcntl(ends[0], F_SETFL, ::fcntl(ends[0], F_GETFL) | O_NONBLOCK);
    }
    ::fcntl(ends[1], F_SETFD, FD_CLOEXEC);
    std::thread answer([&] {
        const std::string prompt = "ZEQ  : Start segment for fix-ups = ";
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            bytes shown = read_file(dir + "/.stdout");
            if (std::string(shown.begin(), shown.end()).find(prompt) != std::string::npos) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        meanwhile();
        [[maybe_unused]] ssize_t ignored = ::write(ends[1], line.data(), line.size());
        ::close(ends[1]);
    });
    run_result result = run_zeq_on_fd(dir, args, ends[0]);
    answer.join();
    ::close(ends[0]);
    return result;
}

run_result run_zeq_forked(const std::string& dir, const std::vector<std::string>& args,
                          const std::optional<std::string>& input,
                          const std::function<void()>& setup) {
    std::string in_path = dir + "/.stdin";
    if (input) {
        write_file(in_path, bytes(input->begin(), input->end()));
    }
    std::string out_path = dir + "/.stdout";
    std::string err_path = dir + "/.stderr";
    const std::vector<std::string> command = zeq_command(args);
    std::vector<char*> argv = exec_argv(command);
    auto start = [&] {
        pid_t pid = ::fork();
        if (pid != 0) {
            return pid;
        }
        // Only system calls from here on: this is the child of a fork.
        int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(out, 1);
        ::dup2(err, 2);
        ::close(0);
        if (input) {
            ::open(in_path.c_str(), O_RDONLY); // the lowest free descriptor: 0
        }
        ::signal(SIGPIPE, SIG_DFL);
        ::signal(SIGXFSZ, SIG_DFL);
        if (::chdir(dir.c_str()) != 0) {
            ::_exit(126);
        }
        setup();
        ::execv(argv[0], argv.data());
        ::_exit(127);
    };
    // Not started again like the runs above: setup may send the report
    // elsewhere, so an empty report says nothing here. These runs are few.
    pid_t pid = start();
    run_result result = pid < 0 ? run_result{"", "", -1} : finish_run(pid, dir);
    std::remove(in_path.c_str());
    if (!never_started(result)) {
        EXPECT_EQ(result.err, "");
    }
    return result;
}

run_result run_zeq(const std::string& dir, const std::vector<std::string>& args,
                   const std::optional<std::string>& input) {
    if (!input) {
        return run_zeq_on_fd(dir, args, -1);
    }
    std::string in_path = dir + "/.stdin";
    write_file(in_path, bytes(input->begin(), input->end()));
    int in = ::open(in_path.c_str(), O_RDONLY);
    run_result result = run_zeq_on_fd(dir, args, in);
    ::close(in);
    std::remove(in_path.c_str());
    return result;
}

void write_file(const std::string& path, const bytes& content) {
    if (!save_bytes(path, content)) {
        ADD_FAILURE() << "cannot write " << path;
    }
}

run_result run_zeq_through_pipe(const std::string& dir, const std::string& source,
                                const std::vector<std::string>& args, const bytes& fed,
                                const std::optional<std::string>& input) {
    // The reader may stop early and leave the writer with EPIPE, not a signal.
    std::signal(SIGPIPE, SIG_IGN);
    std::string fifo = dir + "/" + source;
    std::filesystem::remove(fifo);
    if (::mkfifo(fifo.c_str(), 0600) != 0) {
        ADD_FAILURE() << "cannot make the pipe " << fifo;
        return {"", "", -1};
    }
    // In pieces of a few hundred bytes with pauses between them, as a slow
    // writer delivers them, so that the reads of zeq come back short.
    std::thread writer([&] {
        constexpr std::size_t piece = 300;
        int fd = ::open(fifo.c_str(), O_WRONLY);
        for (std::size_t at = 0; at < fed.size(); at += piece) {
            std::size_t n = std::min(piece, fed.size() - at);
            if (::write(fd, fed.data() + at, n) != static_cast<ssize_t>(n)) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ::close(fd);
    });
    run_result result = run_zeq(dir, args, input);
    writer.join();
    return result;
}

bytes read_file(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

bool file_exists(const std::string& path) {
    return std::filesystem::exists(path);
}

std::string banner() {
    return "ZEQTOOL Utility V1.50 by the ZEQ developers\n"
           "BRELLIX Internal Use Only (03/27/93)\n\n";
}

std::string names_lines(const std::string& source, const std::string& dest) {
    return banner() + "ZEQ  : Source file = " + source + "\n" + "ZEQ  : Dest.  file = " + dest +
           "\n";
}

std::string code_origin_line(std::uint16_t cs, std::uint16_t ip) {
    return format("ZEQ  : Code origin = %04X:%04X \n", unsigned{cs}, unsigned{ip});
}

std::string trace_line(std::uint32_t address, std::uint16_t old_word, std::uint16_t new_word) {
    return format("ZEQ  : Offset = %05lX : Segment value = %04X -> %04X\n",
                  static_cast<unsigned long>(address), unsigned{old_word}, unsigned{new_word});
}

std::string listing_of(const bytes& file) {
    auto word = [&](int at) { return unsigned(file[at] | file[at + 1] << 8); };
    return format("\n%4X : EXE file first ID\n", unsigned{file[0]}) +
           format("%4X : EXE file second ID\n", unsigned{file[1]}) +
           format("%04X : EXE file size(bytes in the last page)\n", word(2)) +
           format("%04X : EXE file size(including header, unit by a page)\n", word(4)) +
           format("%4X : Relocation table entries\n", word(6)) +
           format("%4X : Header size(unit by a paragraph)\n", word(8)) +
           format("%4X : Minimum memory allocation\n", word(10)) +
           format("%4X : Maximum memory allocation\n", word(12)) +
           format("%04X : Initial SS register\n", word(14)) +
           format("%04X : Initial SP register\n", word(16)) +
           format("%4X : No carried check sum\n", word(18)) +
           format("%04X : Initial IP register\n", word(20)) +
           format("%04X : Initial CS register\n", word(22)) +
           format("%04X : Relocation table offset\n", word(24)) +
           format("%4X : Overlay value(resident area if zero)\n\n", word(26));
}
