// zeq on a terminal: a pseudo-terminal as all three streams, answered at the
// prompt as a user types, or as standard output and error alone. The screen
// is read until zeq's side of it closes, or briefly after zeq has ended; a
// run may also read what the terminal still holds for the next reader.
#include "run_part.h"
#include "run_scenarios.h"
#include "test_files.h"
#include "wine_console.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace {

// How long the screen is still read after zeq has ended, if its side of the terminal has not
// closed by then.
const std::chrono::milliseconds screen_after_end{300};

// What the terminal holds for whoever reads it after zeq, as a shell would
// take it: each complete line as it stands, an end of input typed on an empty
// line (Ctrl-D) as the byte 04h, and then the text typed without a line end
// yet, which only a read outside the line mode hands over.
std::string left_for_next_reader(int terminal) {
    std::string left;
    set_nonblocking(terminal);
    char block[8192];
    for (int lines = 0; lines < 1000; ++lines) { // a bound: each read takes a line
        ssize_t got = ::read(terminal, block, sizeof block);
        if (got < 0) {
            break; // no complete line left
        }
        left += got == 0 ? std::string("\x04") : std::string(block, static_cast<std::size_t>(got));
    }
    termios modes{};
    if (::tcgetattr(terminal, &modes) != 0) {
        return left + "(cannot tell the rest)";
    }
    modes.c_lflag &= ~static_cast<tcflag_t>(ICANON);
    modes.c_cc[VMIN] = 0;
    modes.c_cc[VTIME] = 0;
    if (::tcsetattr(terminal, TCSANOW, &modes) != 0) {
        return left + "(cannot tell the rest)";
    }
    take_ready(terminal, left);
    return left;
}

struct terminal_part {
    bool input_too;
    std::string* left; // when set, what the terminal holds once zeq has ended
    int master = -1;
    int own_end = -1; // the test's copy of zeq's side, which keeps its input
    std::string screen;
    bool closed = false;
    run_part part{
        .prepare = [this](run_watch& w) { prepare(w); },
        .step = [this](run_watch& w) { return step(w); },
        .finish =
            [this](run_watch&, run_result& r) {
                r.out = screen_text(screen);
                if (left != nullptr && own_end >= 0) {
                    *left = left_for_next_reader(own_end);
                }
                if (own_end >= 0) {
                    ::close(own_end);
                }
                ::close(master);
            },
    };

    explicit terminal_part(bool input, std::string* left_over = nullptr)
        : input_too(input), left(left_over) {}
    terminal_part(const terminal_part&) = delete; // its part points at it

    void prepare(run_watch& w) {
        screen.clear();
        closed = false;
        master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        char name[128];
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0 ||
            ::ptsname_r(master, name, sizeof name) != 0) {
            w.fail("cannot make a terminal");
            return;
        }
        set_nonblocking(master);
        own_end = -1;
        if (left != nullptr) {
            // Once the last of zeq's copies closes, the system throws away
            // what the terminal held; this one keeps it until it is read.
            own_end = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
            if (own_end < 0) {
                w.fail("cannot open the terminal's other side");
                return;
            }
        }
        w.terminal = name;
        w.terminal_from = input_too ? 0 : 1;
        w.err_captured = false;
        w.out_is_screen = true;
    }

    bool step(run_watch& w) {
        if (!closed) {
            closed = !take_ready(master, screen);
        }
        if (closed) {
            return false;
        }
        w.wake_on.push_back(master);
        if (w.ended) {
            w.sooner(w.ended_at + screen_after_end);
        }
        // True keeps the reading going after the end. If zeq ended at 1000 ms and the screen stays
        // open, this holds up to 1299 ms and stops at 1300 ms.
        return w.ended && w.now - w.ended_at < screen_after_end;
    }
};

// The prompt answered as typed on the terminal.
struct typed_part {
    terminal_part& terminal;
    answer_state answer{};
    run_part part{
        .prepare = [this](run_watch&) { answer = {}; },
        .step =
            [this](run_watch& w) {
                // Wine's console reads keys only once zeq.exe has asked for
                // them; a Unix terminal shows the prompt as bytes to wake on.
                bool takes = console_takes_keys(terminal.master);
                // Before zeq ends the time difference means nothing, but answer_at_prompt looks at
                // drained only once w.ended is set.
                bool drained = terminal.closed || w.now - w.ended_at > drain_limit;
                answer_at_prompt(w, answer, screen_text(terminal.screen), terminal.master, takes,
                                 drained);
                // Wine's console may begin to read keys without printing anything, so no output
                // would wake the run; look again after a tick.
                if (windows_build && !answer.answered) {
                    w.sooner(w.now + answer_tick);
                }
                return false;
            },
    };
};

// zeq.exe's console read by next-reader.exe once zeq.exe has ended: the
// END it waits for is typed when it says so, and the screen is zeq.exe's up
// to there.
struct next_reader_part {
    terminal_part& terminal;
    std::string* left;
    scratch_dir folder{};
    bool end_typed = false;
    run_part part{
        .prepare =
            [this](run_watch& w) {
                end_typed = false;
                w.wrappers.push_back(ZEQ_NEXT_READER);
                w.wrappers.push_back("Z:" + folder / "left");
            },
        .step =
            [this](run_watch& w) {
                const std::string shown = screen_text(terminal.screen);
                if (!end_typed && shown.find(next_reader_says) != std::string::npos) {
                    end_typed = true;
                    if (::write(terminal.master, "END\r", 4) != 4) {
                        w.fail("cannot type the END that next-reader.exe waits for");
                    }
                }
                return false;
            },
        .finish =
            [this](run_watch&, run_result& r) {
                *left = text_of_file(folder / "left");
                r.out = r.out.substr(0, r.out.find(next_reader_says));
            },
    };
    static constexpr const char* next_reader_says = "NEXT READER\r\n";
};

} // namespace

// Returns an empty string if a terminal can be made and its other side opened, otherwise the
// reason for a test to show when it skips.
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
    // Closed last, since close could overwrite the errno that the messages above are made from.
    if (terminal >= 0) {
        ::close(terminal);
    }
    return why;
}

run_result run_on_terminal(const zeq_run& run, unsigned console_code_page, std::string* left) {
    // Wine's console holds what zeq.exe leaves unread in a process of its
    // own, where only a program on that console can read it.
    terminal_part terminal(true, windows_build ? nullptr : left);
    typed_part typed{terminal};
    run_part code_page{.prepare = [console_code_page](run_watch& w) {
        with_console_code_page(w.wrappers, console_code_page);
    }};
    if (windows_build && left != nullptr) {
        next_reader_part next{terminal, left};
        return run_with_parts(run, {&code_page, &terminal.part, &typed.part, &next.part});
    }
    return run_with_parts(run, {&code_page, &terminal.part, &typed.part});
}

run_result run_on_terminal_with_longest_line(zeq_run run) {
    run_part longest{.prepare = [](run_watch& w) {
        if (windows_build) {
            w.wrappers.push_back(ZEQ_LONGEST_COMMAND_LINE);
        }
    }};
    if (!windows_build) {
        // Linux takes far longer lines: the name is made as long here.
        std::size_t line = 1; // "z"
        for (const std::string& arg : run.args) {
            line += 1 + (arg == "\n" ? 0 : arg.size());
        }
        for (std::string& arg : run.args) {
            if (arg == "\n") {
                arg.assign(longest_command_line - line, '\n');
            }
        }
    }
    terminal_part terminal(true);
    typed_part typed{terminal};
    return run_with_parts(run, {&longest, &terminal.part, &typed.part});
}

run_result run_on_screen(const zeq_run& run) {
    terminal_part terminal(false);
    return run_with_parts(run, {&terminal.part});
}

run_result run_on_screen_into_pipe(const zeq_run& run, const std::string& name, bytes& received,
                                   std::size_t takes) {
    terminal_part terminal(false);
    run_part drained = dest_pipe_part(name, received, takes);
    return run_with_parts(run, {&terminal.part, &drained});
}

// The source part gets a pointer to the live screen, so it can wait for text to show there. That
// text must be as a terminal shows it, with CR LF line ends.
run_result run_on_screen_fed(const zeq_run& run, const source_pipe& source) {
    terminal_part terminal(false);
    run_part fed = source_pipe_part(source, &terminal.screen);
    return run_with_parts(run, {&terminal.part, &fed});
}
