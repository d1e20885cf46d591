// zeq on a terminal: a pseudo-terminal as all three streams, answered at the
// prompt as a user types, or as standard output and error alone. The screen
// is read until zeq's side of it closes, or briefly after zeq has ended.
#include "run_part.h"
#include "run_scenarios.h"
#include "wine_console.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// How long the screen is still read after zeq has ended, if its side of the terminal has not
// closed by then.
const std::chrono::milliseconds screen_after_end{300};

// Owns the master side of a pseudo-terminal and gathers in screen what zeq's side writes. Other
// parts read screen and master while the run goes on, so this object must outlive them and the
// run.
struct terminal_part {
    bool input_too;
    int master = -1;
    std::string screen;
    bool closed = false;
    run_part part{
        .prepare = [this](run_watch& w) { prepare(w); },
        .step = [this](run_watch& w) { return step(w); },
        .finish =
            [this](run_watch&, run_result& r) {
                r.out = screen_text(screen);
                ::close(master);
            },
    };

    explicit terminal_part(bool input) : input_too(input) {}
    terminal_part(const terminal_part&) = delete; // its part points at it

    void prepare(run_watch& w) {
        screen.clear();
        closed = false;
        master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        char name[128];
        // The other side can be opened only after grantpt and unlockpt, so the order matters; the
        // chain stops at the first call that fails.
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0 ||
            ::ptsname_r(master, name, sizeof name) != 0) {
            w.fail("cannot make a terminal");
            return;
        }
        // Reading must return when nothing is there, or one step would hold up the whole run.
        set_nonblocking(master);
        w.terminal = name;
        // The first stream that goes to the terminal: 0 takes all three, 1 leaves standard input
        // to the run.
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

// The typing part works on the terminal part's screen and master, so it comes after it in the
// list.
run_result run_on_terminal(const zeq_run& run, unsigned console_code_page) {
    terminal_part terminal(true);
    typed_part typed{terminal};
    run_part code_page{.prepare = [console_code_page](run_watch& w) {
        with_console_code_page(w.wrappers, console_code_page);
    }};
    return run_with_parts(run, {&code_page, &terminal.part, &typed.part});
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
