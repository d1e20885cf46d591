// The launcher's core: starts zeq with its three streams, waits for it within
// its limit, turning the wheel for whatever parts a scenario adds, collects
// the status and the output, and makes sure nothing of zeq's is left running.
#include "run_part.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <poll.h>
#include <regex>
#include <spawn.h>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

const bool windows_build = ZEQ_WINDOWS_BUILD != 0;
const bool emulated_build = !windows_build && std::string(ZEQ_LAUNCHER) != "";

const int slowness = std::string(ZEQ_LAUNCHER).empty() ? 1 : 3;
const std::chrono::seconds step_limit{4 * slowness};
const std::chrono::milliseconds drain_limit{2000};
const std::string segment_prompt = "ZEQ  : Start segment for fix-ups = ";

namespace {

using std::chrono::milliseconds;

/// For the whole run.
const std::chrono::seconds run_limit{6 * slowness};
const std::thread::id test_thread = std::this_thread::get_id();

std::vector<std::string> command_of(const run_watch& w) {
    std::vector<std::string> command;
    if (!std::string(ZEQ_LAUNCHER).empty()) {
        command.push_back(ZEQ_LAUNCHER);
    }
    command.insert(command.end(), w.wrappers.begin(), w.wrappers.end());
    command.push_back(w.binary);
    command.insert(command.end(), w.run.args.begin(), w.run.args.end());
    return command;
}

// The child of a fork, for a setup alone: it does what posix_spawn does for
// every other start, then the setup. Only system calls from here on.
[[noreturn]] void exec_in_child(const run_watch& w, char* const* argv, char* const* envp) {
    ::setpgid(0, 0);
    for (int fd = 0; fd < 3; ++fd) {
        if (w.fd[fd] >= 0) {
            ::dup2(w.fd[fd], fd);
        } else {
            ::close(fd);
        }
    }
    ::signal(SIGPIPE, SIG_DFL);
    ::signal(SIGXFSZ, SIG_DFL);
    if (::chdir(w.run.dir.c_str()) != 0) {
        ::_exit(126);
    }
    w.run.setup();
    ::execve(argv[0], argv, envp);
    ::_exit(127);
}

// The streams as the child gets them: the descriptors, or from terminal_from
// on a terminal, opened first in a session of its own, so that it becomes
// the controlling one, as a login gives it.
void add_streams(posix_spawn_file_actions_t& actions, const run_watch& w) {
    const int from = w.terminal.empty() ? 3 : w.terminal_from;
    if (from < 3) {
        posix_spawn_file_actions_addopen(&actions, from, w.terminal.c_str(), O_RDWR, 0);
        for (int fd = from + 1; fd < 3; ++fd) {
            posix_spawn_file_actions_adddup2(&actions, from, fd);
        }
    }
    for (int fd = 0; fd < from; ++fd) {
        if (w.fd[fd] >= 0) {
            posix_spawn_file_actions_adddup2(&actions, w.fd[fd], fd);
        } else {
            posix_spawn_file_actions_addclose(&actions, fd);
        }
    }
}

// zeq is started by posix_spawn, which is safe from several threads at once
// (the child of a fork could be stuck on a lock another thread held); only
// a setup, the test's own code for the child, takes a fork. The child leads
// a process group of its own, so that ending it ends whatever it started.
pid_t start_child(const run_watch& w, char* const* argv, char* const* envp) {
    if (w.run.setup) {
        pid_t pid = ::fork();
        if (pid == 0) {
            exec_in_child(w, argv, envp);
        }
        return pid;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, w.run.dir.c_str());
    add_streams(actions, w);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // zeq starts with the signal dispositions a shell gives it, not with the
    // ones this test process has chosen for itself.
    short flags = POSIX_SPAWN_SETSIGDEF;
    flags |= w.terminal.empty() ? POSIX_SPAWN_SETPGROUP : POSIX_SPAWN_SETSID;
    posix_spawnattr_setpgroup(&attributes, 0);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGXFSZ);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, flags);
    pid_t pid = -1;
    if (::posix_spawn(&pid, argv[0], &actions, &attributes, argv, envp) != 0) {
        pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return pid;
}

/// A process's stat line, or "" once it has ended: a process that ends while
/// /proc is listed leaves an entry that no longer reads (ESRCH), which is no
/// fault of the test's. The line is some 300 bytes: one read takes it.
std::string stat_line_of(const std::string& process_dir) {
    int fd = ::open((process_dir + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return "";
    }
    char line[4096];
    ssize_t got = 0;
    do {
        got = ::read(fd, line, sizeof line);
    } while (got < 0 && errno == EINTR);
    ::close(fd);
    return got > 0 ? std::string(line, static_cast<std::size_t>(got)) : "";
}

/// The processes still running in the process group that zeq led, as
/// "1234 (zeq), 1240 (sh)", or "" when none is: zeq starts none, so one left is a fault.
std::string processes_in_group(pid_t group) {
    if (::kill(-group, 0) != 0) {
        return "";
    }
    std::string found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        const std::string text = stat_line_of(entry.path().string());
        // pid (command) state ppid pgrp ...: the command may hold blanks.
        std::size_t after = text.rfind(')');
        int ppid = 0, pgrp = 0;
        char state = 0;
        if (after != std::string::npos &&
            std::sscanf(text.c_str() + after + 1, " %c %d %d", &state, &ppid, &pgrp) == 3 &&
            pgrp == group && state != 'Z') {
            const std::size_t open = text.find('(');
            const std::string command = open != std::string::npos && open < after
                                            ? text.substr(open, after - open + 1)
                                            : "";
            found += (found.empty() ? "" : ", ") + name + " " + command;
        }
    }
    return found; // only zombies, ended and waiting to be reaped: nothing runs
}

/// One start of zeq and the wait for its end.
struct attempt {
    run_watch w;
    const std::vector<run_part*>& parts;
    std::string err_path, in_path;
    pid_t pid = -1;
    int pidfd = -1;
    int status = 0;
    rusage usage{};

    attempt(const zeq_run& run, const std::vector<run_part*>& p)
        : w{.run = run, .out_path = run.dir + "/.stdout"}, parts(p), err_path(run.dir + "/.stderr"),
          in_path(run.dir + "/.stdin") {}

    void prepare();
    void watch();
    void finish();
    run_result result();
};

// Standard input from a file or the caller's descriptor, or closed; standard
// output and error into files. Then each part changes what it needs.
void attempt::prepare() {
    w.started = w.now = steady::now();
    if (w.run.stdin_fd >= 0) {
        w.fd[0] = w.run.stdin_fd;
    } else if (w.run.input) {
        write_file(in_path, bytes(w.run.input->begin(), w.run.input->end()));
        w.fd[0] = ::open(in_path.c_str(), O_RDONLY | O_CLOEXEC);
        w.parent_copies.push_back(w.fd[0]);
    }
    w.fd[1] = ::open(w.out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    w.fd[2] = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    w.parent_copies.insert(w.parent_copies.end(), {w.fd[1], w.fd[2]});
    for (run_part* part : parts) {
        if (part->prepare && w.failure.empty()) {
            part->prepare(w);
        }
    }
}

void attempt::watch() {
    std::vector<std::string> command = command_of(w);
    std::vector<char*> argv;
    for (std::string& word : command) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (char** e = environ; *e != nullptr; ++e) {
        envp.push_back(*e);
    }
    for (std::string& e : w.environment) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    pid = start_child(w, argv.data(), envp.data());
    for (int fd : w.parent_copies) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    if (pid < 0) {
        w.fail("cannot start " + command.front());
        return;
    }
    pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    for (;;) {
        w.now = steady::now();
        if (!w.ended && ::wait4(pid, &status, WNOHANG, &usage) == pid) {
            w.ended = true;
            w.ended_at = w.now;
            ::close(pidfd);
            pidfd = -1;
        }
        w.due = w.ended ? w.ended_at + drain_limit : w.started + run_limit;
        w.wake_on.clear();
        bool busy = false;
        for (run_part* part : parts) {
            if (part->step && part->step(w)) {
                busy = true;
            }
        }
        if (!w.ended && w.now - w.started > run_limit) {
            w.fail("zeq did not end within " + std::to_string(run_limit.count()) + " s");
        }
        if (!w.failure.empty() || (w.ended && !busy)) {
            return;
        }
        if (pidfd >= 0) {
            w.wake_on.push_back(pidfd);
        } else if (!w.ended) {
            w.sooner(w.now + milliseconds(5)); // no word of the child's end from the system
        }
        std::vector<pollfd> watched;
        for (int fd : w.wake_on) {
            watched.push_back({fd, POLLIN, 0});
        }
        auto wait = std::chrono::ceil<milliseconds>(w.due - w.now);
        ::poll(watched.data(), watched.size(),
               static_cast<int>(std::max<long long>(0, wait.count())));
    }
}

void attempt::finish() {
    if (!w.ended && pid > 0) {
        ::kill(-pid, SIGKILL); // zeq and anything it started, as a stand-in's sleep
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    if (w.ended && pid > 0 && w.failure.empty()) {
        // A launcher's helper (Wine's conhost.exe for a terminal) ends a
        // moment after zeq; one still running once that moment is over was
        // left behind.
        const steady::time_point until = steady::now() + drain_limit;
        std::string left = processes_in_group(pid);
        while (!left.empty() && steady::now() < until) {
            std::this_thread::sleep_for(milliseconds(20));
            left = processes_in_group(pid);
        }
        if (!left.empty()) {
            w.fail("zeq left process " + left + " of its group running");
        }
    }
    if (pid > 0) {
        ::kill(-pid, SIGKILL); // whatever is left of zeq's group
    }
    if (pidfd >= 0) {
        ::close(pidfd);
    }
}

run_result attempt::result() {
    run_result r;
    r.out = text_of_file(w.out_path);
    r.err = text_of_file(err_path);
    r.status = w.ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.processor_time = std::chrono::seconds(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       std::chrono::microseconds(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
    for (run_part* part : parts) {
        if (part->finish) {
            part->finish(w, r);
        }
    }
    for (const std::string& path : {w.out_path, err_path, in_path}) {
        ::unlink(path.c_str());
    }
    return r;
}

// A test that starts zeq once per case stops at its first failure: a broken
// zeq would fail every later case the same way, each one after waiting out a
// limit if it hangs, and the log would repeat the same failure. The test
// binary's own thread ends the test by an exception, which gtest reports
// once; a test's worker threads look at HasFailure themselves.
struct test_stops : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Wine's own lines on standard error, in the forms Wine writes them: its
// client's ("wine client error:0: recvmsg: Connection reset by peer", when
// the wine server goes while a program starts), its debug channels'
// ("0024:err:module:...") and those of the C library's loader that runs Wine
// itself ("Inconsistency detected by ld.so: ...", when Wine's threads end
// together under load), which zeq.exe, a Windows program, cannot write. zeq
// writes nothing there, so every other line, Wine's report of a crash among
// them, is taken as zeq's and stays.
bool is_wines_own(const std::string& line) {
    static const std::regex own("^(wine client error:[0-9]+: .*|[0-9a-f]{4}:(err|fixme|warn):.*|"
                                "Inconsistency detected by ld\\.so: .*)$");
    return windows_build && std::regex_match(line, own);
}

/// err without Wine's own lines.
std::string without_wines_lines(const std::string& err, bool& had_some) {
    std::string kept;
    had_some = false;
    for (std::size_t at = 0; at < err.size();) {
        std::size_t end = err.find('\n', at);
        end = end == std::string::npos ? err.size() : end + 1;
        std::string line = err.substr(at, end - at);
        if (is_wines_own(line.substr(0, line.find('\n')))) {
            had_some = true;
        } else {
            kept += line;
        }
        at = end;
    }
    return kept;
}

void stop_the_test_if_failed(const char* why) {
    if (std::this_thread::get_id() == test_thread && testing::Test::HasFailure()) {
        throw test_stops(why);
    }
}

} // namespace

run_result run_with_parts(const zeq_run& run, const std::vector<run_part*>& parts) {
    stop_the_test_if_failed("the test stops at its first failure, above");
    for (int tries = 1;; ++tries) {
        attempt a(run, parts);
        a.prepare();
        if (a.w.failure.empty()) {
            a.watch();
        }
        a.finish();
        run_result r = a.result();
        bool wine_spoke = false;
        r.err = without_wines_lines(r.err, wine_spoke);
        // Wine now and then fails to start a program at all (about one start
        // in 5000 here, more under load, when its server goes as a program
        // starts): it ends with status 1 and prints nothing, or only a line
        // of its own, where zeq always prints its banner first. Under load
        // it may also fail as it ends, with status 127 and a line of its
        // loader's, zeq's own status lost. Either way the run is started
        // again: the test set up its files before it, and a run that read a
        // stream the test shares (an answered prompt) is not tried again.
        const bool not_started = r.out.empty() && !run.setup_moves_report;
        const bool lost_at_end = wine_spoke && r.status == 127;
        if (windows_build && a.w.ended && r.status != 0 && r.err.empty() && !a.w.zeq_acted &&
            run.stdin_fd < 0 && (not_started || lost_at_end) && tries < 5) {
            continue;
        }
        if (wine_spoke) {
            std::fprintf(stderr, "(Wine wrote lines of its own on standard error)\n");
        }
        if (!a.w.failure.empty()) {
            std::string args;
            for (const std::string& arg : run.args) {
                args += " " + arg;
            }
            ADD_FAILURE() << a.w.failure << " (zeq" << args << ", in " << run.dir << ")";
            stop_the_test_if_failed("the test stops where zeq failed to do its part, above");
        }
        if (!a.w.out_is_screen) {
            r.out = report_text(r.out);
        }
        // ZEQ prints nothing on standard error: a sanitizer's report would
        // land there, and the dynamic loader's when it cannot start zeq at all.
        bool never_started = r.status == 127 && r.out.empty();
        if (!never_started && a.w.err_captured) {
            EXPECT_EQ(r.err, "");
        }
        return r;
    }
}

run_result run_zeq(const zeq_run& run) {
    return run_with_parts(run, {});
}

void set_nonblocking(int fd) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

bool take_ready(int fd, std::string& into, std::size_t most) {
    char buffer[65536];
    while (most > 0) {
        ssize_t got = ::read(fd, buffer, std::min(sizeof buffer, most));
        if (got <= 0) {
            return got < 0 && (errno == EAGAIN || errno == EINTR);
        }
        into.append(buffer, static_cast<std::size_t>(got));
        most -= static_cast<std::size_t>(got);
    }
    return true;
}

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

std::string banner() {
    return "ZEQTOOL Utility V" ZEQ_VERSION " by the ZEQ developers\n"
           "BRELLIX Internal Use Only (03/27/93)\n\n";
}

std::string names_lines(const std::string& source, const std::string& dest) {
    return banner() + "ZEQ  : Source file = " + source + "\n" + "ZEQ  : Dest.  file = " + dest +
           "\n";
}

std::string origin_line(unsigned cs, unsigned ip) {
    char line[64];
    std::snprintf(line, sizeof line, "ZEQ  : Code origin = %04X:%04X \n", cs, ip);
    return line;
}
