// Starts zeq for the tests and watches it: the child, its prompt, the pipes
// it reads and writes, each with a limit of its own. A run that exceeds one
// fails the test with what it waited for, and the child is ended.
#include "run_zeq.h"

#include "wine_console.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

const bool windows_build = ZEQ_WINDOWS_BUILD != 0;
const std::thread::id test_thread = std::this_thread::get_id();
const bool emulated_build = !windows_build && std::string(ZEQ_LAUNCHER) != "";

namespace {

using steady = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

// A working zeq ends any run of the tests within milliseconds (the longest,
// which waits a second for a late reader, within two): the limits leave a
// loaded two-core machine several times that, and a launcher (Wine, qemu)
// three times more again. A zeq that hangs costs each test one limit, since
// a test stops at its first failure, and the whole suite a few minutes.
const int slowness = std::string(ZEQ_LAUNCHER).empty() ? 1 : 3;
/// For one thing zeq is expected to do next: open a pipe, show the prompt,
/// take or give the next bytes of a pipe.
const seconds step_limit{4 * slowness};
/// For the whole run.
const seconds run_limit{6 * slowness};
/// For the last bytes of the screen or the destination pipe once zeq has ended.
const milliseconds drain_limit{2000};

const std::string prompt = "ZEQ  : Start segment for fix-ups = ";
constexpr std::size_t source_piece = 300; // a slow writer's piece

std::vector<std::string> command_of(const zeq_run& run) {
    std::vector<std::string> command;
    if (!std::string(ZEQ_LAUNCHER).empty()) {
        command.push_back(ZEQ_LAUNCHER);
    }
    if (run.without_streams && windows_build) {
        // A Windows caller that leaves every standard handle invalid.
        command.push_back(ZEQ_CLOSED_HANDLES);
    }
    with_console_code_page(command, run.console_code_page);
    command.push_back(ZEQ_BINARY);
    command.insert(command.end(), run.args.begin(), run.args.end());
    return command;
}

std::string text_of_file(const std::string& path) {
    bytes b = read_file(path);
    return std::string(b.begin(), b.end());
}

void set_nonblocking(int fd) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

/// Reads what the non-blocking fd holds now, at most `most` bytes, onto the
/// end of into. False once its other end has gone: the end of the file, or
/// EIO from a terminal whose last holder has left.
bool take_ready(int fd, std::string& into,
                std::size_t most = std::numeric_limits<std::size_t>::max()) {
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

/// The descriptors the child gets as 0, 1 and 2 (-1: closed), or a terminal.
struct child_streams {
    int fd[3] = {-1, -1, -1};
    std::string terminal;       ///< the terminal's name, opened as all three
    bool terminal_input = true; ///< false: the terminal as 1 and 2 alone, 0 from fd[0]
};

// The child of a fork, for a setup alone: it does what posix_spawn does for
// every other start, then the setup. Only system calls from here on.
[[noreturn]] void exec_in_child(const zeq_run& run, char* const* argv, const child_streams& s) {
    ::setpgid(0, 0);
    for (int fd = 0; fd < 3; ++fd) {
        if (s.fd[fd] >= 0) {
            ::dup2(s.fd[fd], fd);
        } else {
            ::close(fd);
        }
    }
    ::signal(SIGPIPE, SIG_DFL);
    ::signal(SIGXFSZ, SIG_DFL);
    if (::chdir(run.dir.c_str()) != 0) {
        ::_exit(126);
    }
    if (run.setup) {
        run.setup();
    }
    ::execv(argv[0], argv);
    ::_exit(127);
}

// zeq is started by posix_spawn, which is safe from several threads at once
// (the child of a fork could be stuck on a lock another thread held); only
// a setup, the test's own code for the child, takes a fork. The child gets
// a process group of its own, so that ending it ends whatever it started.
pid_t start_child(const zeq_run& run, char* const* argv, const child_streams& s) {
    if (run.setup) {
        pid_t pid = ::fork();
        if (pid == 0) {
            exec_in_child(run, argv, s);
        }
        return pid;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, run.dir.c_str());
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    short flags = POSIX_SPAWN_SETSIGDEF;
    if (!s.terminal.empty()) {
        // A session of its own, in which the terminal, opened first, becomes
        // the controlling one, as a login gives it, and all three streams.
        flags |= POSIX_SPAWN_SETSID;
        int first = s.terminal_input ? 0 : 1;
        posix_spawn_file_actions_addopen(&actions, first, s.terminal.c_str(), O_RDWR, 0);
        for (int fd = first + 1; fd < 3; ++fd) {
            posix_spawn_file_actions_adddup2(&actions, first, fd);
        }
        if (!s.terminal_input) {
            if (s.fd[0] >= 0) {
                posix_spawn_file_actions_adddup2(&actions, s.fd[0], 0);
            } else {
                posix_spawn_file_actions_addclose(&actions, 0);
            }
        }
    } else {
        flags |= POSIX_SPAWN_SETPGROUP;
        posix_spawnattr_setpgroup(&attributes, 0);
        for (int fd = 0; fd < 3; ++fd) {
            if (s.fd[fd] >= 0) {
                posix_spawn_file_actions_adddup2(&actions, s.fd[fd], fd);
            } else {
                posix_spawn_file_actions_addclose(&actions, fd);
            }
        }
    }
    // zeq starts with the signal dispositions a shell gives it, not with the
    // ones this test process has chosen for itself.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGXFSZ);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, flags);
    pid_t pid = -1;
    if (::posix_spawn(&pid, argv[0], &actions, &attributes, argv, environ) != 0) {
        pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return pid;
}

/// The processes still running in the process group that zeq led, as
/// "1234, 1240", or "" when none is: zeq starts none, so one left is a fault.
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
        bytes stat = read_file(entry.path().string() + "/stat");
        std::string text(stat.begin(), stat.end());
        // pid (command) state ppid pgrp ...: the command may hold blanks.
        std::size_t after = text.rfind(')');
        int ppid = 0, pgrp = 0;
        char state = 0;
        if (after != std::string::npos &&
            std::sscanf(text.c_str() + after + 1, " %c %d %d", &state, &ppid, &pgrp) == 3 &&
            pgrp == group && state != 'Z') {
            found += (found.empty() ? "" : ", ") + name;
        }
    }
    return found; // only zombies, ended and waiting to be reaped: nothing runs
}

/// One start of zeq and everything the test does around it until it ends.
struct attempt {
    const zeq_run& run;
    std::string out_path, err_path, in_path;
    child_streams streams;
    std::vector<int> parent_copies; // closed once the child has its own
    steady::time_point started = steady::now();
    pid_t pid = -1;
    int pidfd = -1;
    bool ended = false;
    int status = 0;
    std::string failure; // what was waited for in vain

    // Standard input as a pipe or a terminal that is answered at the prompt.
    int answer_fd = -1;
    int stdin_copy = -1; // the pipe's read end, whose flags zeq shares
    bool stdin_flag_kept = false;
    bool answered = false;
    int terminal = -1;
    std::string screen;
    bool screen_closed = false;

    // The source pipe, fed by the test.
    int feed = -1;
    std::size_t fed = 0;
    bool feeding = false;
    bool source_taken = false; // zeq has read from it
    steady::time_point next_piece, last_fed;

    // The destination pipe, read by the test.
    int drain = -1;
    bool writer_seen = false;
    std::string received;
    steady::time_point last_received;

    // Standard output as a non-blocking pipe, read late.
    int report_pipe[2] = {-1, -1};
    std::string piped_report;
    bool report_flag_kept = false;

    steady::time_point ended_at; // once ended

    explicit attempt(const zeq_run& r)
        : run(r), out_path(r.dir + "/.stdout"), err_path(r.dir + "/.stderr"),
          in_path(r.dir + "/.stdin") {}

    bool prepare();
    void input_from_file();
    void watch();
    void step_answer(steady::time_point now);
    void step_source(steady::time_point now);
    void step_destination(steady::time_point now);
    void step_report(steady::time_point now);
    void sleep_until_something_happens(steady::time_point now);
    bool terminal_takes_keys() const;
    void finish();
    bool nothing_happened(const run_result& r) const;
    run_result result() const;
};

// Standard input from a file that holds input's bytes; closed without input.
void attempt::input_from_file() {
    if (run.input) {
        write_file(in_path, bytes(run.input->begin(), run.input->end()));
        streams.fd[0] = ::open(in_path.c_str(), O_RDONLY | O_CLOEXEC);
        parent_copies.push_back(streams.fd[0]);
    }
}

bool attempt::prepare() {
    if (run.stdin_as == stdin_kind::terminal || run.stdin_as == stdin_kind::screen) {
        terminal = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        char name[128];
        if (terminal < 0 || ::grantpt(terminal) != 0 || ::unlockpt(terminal) != 0 ||
            ::ptsname_r(terminal, name, sizeof name) != 0) {
            failure = "cannot make a terminal";
            return false;
        }
        streams.terminal = name;
        set_nonblocking(terminal);
        if (run.stdin_as == stdin_kind::screen) {
            streams.terminal_input = false;
            if (run.stdin_fd >= 0) {
                streams.fd[0] = run.stdin_fd;
            } else {
                input_from_file();
            }
        }
    } else if (!run.without_streams || windows_build) {
        int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        streams.fd[1] = out;
        streams.fd[2] = err;
        if (run.late_report_reader) {
            if (::pipe2(report_pipe, O_CLOEXEC) != 0) {
                failure = "cannot make a pipe";
                return false;
            }
            set_nonblocking(report_pipe[0]);
            set_nonblocking(report_pipe[1]); // as the caller leaves it, shared with zeq
            // A pipe that holds one page: a line longer than that goes in pieces.
            ::fcntl(report_pipe[1], F_SETPIPE_SZ, 4096);
            streams.fd[1] = report_pipe[1];
        }
        parent_copies.insert(parent_copies.end(), {out, err});
        if (run.stdin_as == stdin_kind::descriptor) {
            streams.fd[0] = run.stdin_fd;
        } else if (run.stdin_as == stdin_kind::answered) {
            int ends[2];
            if (::pipe2(ends, O_CLOEXEC) != 0) {
                failure = "cannot make a pipe";
                return false;
            }
            if (run.stdin_nonblocking) {
                set_nonblocking(ends[0]);
            }
            stdin_copy = ::fcntl(ends[0], F_DUPFD_CLOEXEC, 3);
            streams.fd[0] = ends[0];
            parent_copies.push_back(ends[0]);
            answer_fd = ends[1];
        } else {
            input_from_file();
        }
    }
    if (!run.source_pipe.empty()) {
        std::string fifo = run.dir + "/" + run.source_pipe;
        ::unlink(fifo.c_str());
        // Opened for reading and writing, which needs no reader on the other
        // side, and its first piece written at once: zeq.exe under Wine looks
        // at the pipe as soon as it opens it, and must find a writer there.
        if (run.source_bytes.empty() || ::mkfifo(fifo.c_str(), 0600) != 0 ||
            (feed = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC)) < 0) {
            failure = "cannot make the source pipe " + fifo + " with bytes in it";
            return false;
        }
        feeding = true;
        next_piece = last_fed = started;
        step_source(started);
    }
    if (!run.dest_pipe.empty()) {
        std::string fifo = run.dir + "/" + run.dest_pipe;
        if (::mkfifo(fifo.c_str(), 0600) != 0 && errno != EEXIST) {
            failure = "cannot make the destination pipe " + fifo;
            return false;
        }
        // Opened at once, without waiting for a writer, so that zeq's open
        // does not wait either; poll tells when zeq has come and gone.
        drain = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    }
    return true;
}

void attempt::step_report(steady::time_point now) {
    if (report_pipe[0] >= 0 && now - started >= *run.late_report_reader) {
        take_ready(report_pipe[0], piped_report);
    }
}

bool attempt::terminal_takes_keys() const {
    return terminal < 0 || console_takes_keys(terminal);
}

void attempt::step_answer(steady::time_point now) {
    bool asks = run.stdin_as == stdin_kind::answered || run.stdin_as == stdin_kind::terminal;
    if (!asks || answered) {
        return;
    }
    std::string text = terminal >= 0 ? screen_text(screen) : text_of_file(out_path);
    if (text.find(prompt) != std::string::npos && terminal_takes_keys()) {
        answered = true;
        if (run.meanwhile) {
            run.meanwhile();
        }
        const std::string line = run.input.value_or("");
        int to = terminal >= 0 ? terminal : answer_fd;
        if (::write(to, line.data(), line.size()) != static_cast<ssize_t>(line.size()) && !ended) {
            failure = "cannot type the answer at the prompt";
        }
        if (answer_fd >= 0 && !run.stdin_writer_stays) {
            ::close(answer_fd);
            answer_fd = -1;
        }
    } else if (ended && (terminal < 0 || screen_closed || now - ended_at > drain_limit)) {
        failure = "zeq ended without showing the prompt";
    } else if (now - started > step_limit) {
        failure = text.find(prompt) == std::string::npos
                      ? "zeq never showed the prompt"
                      : "zeq.exe showed the prompt but Wine's console never read the terminal";
    }
}

void attempt::step_source(steady::time_point now) {
    if (!feeding) {
        return;
    }
    int waiting = 0; // written but not yet read
    ::ioctl(feed, FIONREAD, &waiting);
    source_taken = source_taken || static_cast<std::size_t>(waiting) < fed;
    if (ended) {
        if (!source_taken) {
            failure = "zeq never read its source pipe";
        }
        feeding = false; // what it did not read it did not need
    } else if (fed == run.source_bytes.size()) {
        // The end of the source, once zeq holds the pipe open itself: closed
        // before, the pipe would lose its bytes with its last holder.
        feeding = !source_taken;
        if (feeding && now - last_fed > step_limit) {
            failure = "zeq never read its source pipe";
        }
    } else if (!run.source_after_screen.empty() &&
               screen_text(screen).find(run.source_after_screen) == std::string::npos) {
        if (now - started > step_limit) {
            failure = "the screen never showed \"" + run.source_after_screen +
                      "\" before zeq read its source";
        }
    } else if (now >= next_piece) {
        std::size_t n = std::min(source_piece, run.source_bytes.size() - fed);
        ssize_t put = ::write(feed, run.source_bytes.data() + fed, n);
        if (put > 0) {
            fed += static_cast<std::size_t>(put);
            last_fed = now;
            next_piece = now + milliseconds(1); // so that zeq's reads come back short
        } else if (now - last_fed > step_limit) {
            failure = source_taken ? "zeq stopped reading its source pipe"
                                   : "zeq never read its source pipe";
        }
    }
    if (!feeding) {
        ::close(feed);
        feed = -1;
    }
}

void attempt::step_destination(steady::time_point now) {
    if (drain < 0) {
        return;
    }
    // Read only once poll says so: a pipe that no writer has opened yet
    // reads as ended too.
    pollfd p{drain, POLLIN, 0};
    ::poll(&p, 1, 0);
    if ((p.revents & POLLIN) != 0) {
        writer_seen = true;
        last_received = now;
        take_ready(drain, received, run.dest_pipe_takes - received.size());
    }
    bool quits = received.size() == run.dest_pipe_takes;
    if (quits || ((p.revents & (POLLHUP | POLLERR)) != 0 && (p.revents & POLLIN) == 0)) {
        ::close(drain); // the reader quits, or zeq has written all and closed it
        drain = -1;
        writer_seen = true;
    } else if (ended && !writer_seen) {
        failure = "zeq never opened the destination pipe";
    } else if (ended && now - ended_at > drain_limit) {
        failure = "the destination pipe stayed open after zeq ended";
    } else if (!ended && writer_seen && now - last_received > step_limit) {
        failure = "zeq stopped writing the destination pipe";
    }
}

void attempt::watch() {
    std::vector<std::string> command = command_of(run);
    std::vector<char*> argv;
    for (std::string& word : command) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    pid = start_child(run, argv.data(), streams);
    for (int fd : parent_copies) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    if (pid < 0) {
        failure = "cannot start " + command.front();
        return;
    }
    pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    for (;;) {
        steady::time_point now = steady::now();
        if (!ended && ::waitpid(pid, &status, WNOHANG) == pid) {
            ended = true;
            ended_at = now;
            ::close(pidfd);
            pidfd = -1;
        }
        if (terminal >= 0 && !screen_closed) {
            screen_closed = !take_ready(terminal, screen);
        }
        step_report(now);
        step_answer(now);
        step_source(now);
        step_destination(now);
        if (!ended && now - started > run_limit) {
            failure = "zeq did not end within " + std::to_string(run_limit.count()) + " s";
        }
        bool screen_pending =
            terminal >= 0 && !screen_closed && ended && now - ended_at < milliseconds(300);
        bool report_unread = report_pipe[0] >= 0 && now - started < *run.late_report_reader;
        if (!failure.empty() ||
            (ended && drain < 0 && !feeding && !screen_pending && !report_unread)) {
            return;
        }
        sleep_until_something_happens(now);
    }
}

// Until the child ends, a stream it writes has bytes, or the next thing to do
// or to give up on comes due. What no descriptor tells (a prompt in a file,
// the bytes zeq takes from its source pipe) is looked at every few
// milliseconds while it is awaited.
void attempt::sleep_until_something_happens(steady::time_point now) {
    const milliseconds tick{5};
    steady::time_point due = ended ? ended_at + drain_limit : started + run_limit;
    auto sooner = [&due](steady::time_point t) { due = std::min(due, t); };
    bool asks = run.stdin_as == stdin_kind::answered || run.stdin_as == stdin_kind::terminal;
    if (asks && !answered) {
        sooner(started + step_limit);
        sooner(terminal >= 0 && !windows_build ? due : now + tick);
    }
    if (feeding) {
        sooner(fed < run.source_bytes.size() ? next_piece : now + tick);
        sooner(last_fed + step_limit);
    }
    if (drain >= 0 && writer_seen && !ended) {
        sooner(last_received + step_limit);
    }
    bool report_read = report_pipe[0] >= 0 && now - started >= *run.late_report_reader;
    if (report_pipe[0] >= 0 && !report_read) {
        sooner(started + *run.late_report_reader);
    }
    if (terminal >= 0 && ended && !screen_closed) {
        sooner(ended_at + milliseconds(300));
    }
    if (pidfd < 0 && !ended) {
        sooner(now + tick); // no word of the child's end from the system
    }
    std::vector<pollfd> watched;
    for (int fd :
         {pidfd, screen_closed ? -1 : terminal, drain, report_read ? report_pipe[0] : -1}) {
        if (fd >= 0) {
            watched.push_back({fd, POLLIN, 0});
        }
    }
    auto wait = std::chrono::ceil<milliseconds>(due - now);
    ::poll(watched.data(), watched.size(), static_cast<int>(std::max<long long>(0, wait.count())));
}

void attempt::finish() {
    if (!ended && pid > 0) {
        ::kill(-pid, SIGKILL); // zeq and anything it started, as a stand-in's sleep
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    if (ended && pid > 0 && failure.empty()) {
        std::string left = processes_in_group(pid);
        if (!left.empty()) {
            failure = "zeq left process " + left + " of its group running";
        }
    }
    if (pid > 0) {
        ::kill(-pid, SIGKILL); // whatever is left of zeq's group
    }
    if (report_pipe[0] >= 0) {
        take_ready(report_pipe[0], piped_report); // what zeq left in it
        report_flag_kept = (::fcntl(report_pipe[1], F_GETFL) & O_NONBLOCK) != 0;
    }
    if (stdin_copy >= 0) {
        stdin_flag_kept = (::fcntl(stdin_copy, F_GETFL) & O_NONBLOCK) != 0;
    }
    for (int fd :
         {pidfd, answer_fd, terminal, feed, drain, report_pipe[0], report_pipe[1], stdin_copy}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

bool attempt::nothing_happened(const run_result& r) const {
    // Wine now and then (about one start in 5000 here) fails to start a
    // program at all: it ends with status 1 and prints nothing, where zeq
    // always prints its banner first.
    return ended && r.status == 1 && r.out.empty() && r.err.empty() && !run.setup_moves_report &&
           !answered && !source_taken && !writer_seen;
}

run_result attempt::result() const {
    run_result r;
    r.out = terminal >= 0         ? screen_text(screen)
            : report_pipe[0] >= 0 ? piped_report
                                  : text_of_file(out_path);
    r.report_pipe_nonblocking = report_flag_kept;
    r.stdin_pipe_nonblocking = stdin_flag_kept;
    r.err = text_of_file(err_path);
    r.status = ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.from_pipe = bytes(received.begin(), received.end());
    return r;
}

} // namespace

namespace {

// A test that starts zeq once per case stops at its first failure: a broken
// zeq would fail every later case the same way, each one after waiting out a
// limit if it hangs, and the log would repeat the same failure. The test
// binary's own thread ends the test by an exception, which gtest reports
// once; a test's worker threads look at HasFailure themselves.
struct test_stops : std::runtime_error {
    using std::runtime_error::runtime_error;
};

void stop_the_test_if_failed(const char* why) {
    if (std::this_thread::get_id() == test_thread && testing::Test::HasFailure()) {
        throw test_stops(why);
    }
}

} // namespace

std::string terminal_missing() {
    int terminal = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[128];
    bool made = terminal >= 0 && ::grantpt(terminal) == 0 && ::unlockpt(terminal) == 0 &&
                ::ptsname_r(terminal, name, sizeof name) == 0;
    std::string why = made ? ""
                           : std::string("no terminal can be made here (is /dev/pts mounted?): ") +
                                 std::strerror(errno);
    if (made) {
        int other_end = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (other_end < 0) {
            why = std::string("no terminal can be opened here: ") + std::strerror(errno);
        } else {
            ::close(other_end);
        }
    }
    if (terminal >= 0) {
        ::close(terminal);
    }
    return why;
}

run_result run_zeq(const zeq_run& run) {
    stop_the_test_if_failed("the test stops at its first failure, above");
    for (int tries = 1;; ++tries) {
        attempt a(run);
        if (a.prepare()) {
            a.watch();
        }
        a.finish();
        run_result r = a.result();
        for (const std::string& path : {a.out_path, a.err_path, a.in_path}) {
            ::unlink(path.c_str());
        }
        if (windows_build && a.nothing_happened(r) && tries < 5) {
            continue; // nothing of it happened, so it is started again
        }
        if (!a.failure.empty()) {
            std::string args;
            for (const std::string& arg : run.args) {
                args += " " + arg;
            }
            ADD_FAILURE() << a.failure << " (zeq" << args << ", in " << run.dir << ")";
            stop_the_test_if_failed("the test stops where zeq failed to do its part, above");
        }
        if (run.stdin_as != stdin_kind::terminal && run.stdin_as != stdin_kind::screen) {
            r.out = report_text(r.out);
        }
        // ZEQ prints nothing on standard error: a sanitizer's report would
        // land there, and the dynamic loader's when it cannot start zeq at all.
        // A run without a standard error of its own to read (every stream
        // closed, or all three the terminal) has nothing to check.
        bool never_started = r.status == 127 && r.out.empty();
        bool err_captured = (!run.without_streams || windows_build) &&
                            run.stdin_as != stdin_kind::terminal &&
                            run.stdin_as != stdin_kind::screen;
        if (!never_started && err_captured) {
            EXPECT_EQ(r.err, "");
        }
        return r;
    }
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
    return "ZEQTOOL Utility V1.50 by the ZEQ developers\n"
           "BRELLIX Internal Use Only (03/27/93)\n\n";
}

std::string names_lines(const std::string& source, const std::string& dest) {
    return banner() + "ZEQ  : Source file = " + source + "\n" + "ZEQ  : Dest.  file = " + dest +
           "\n";
}
