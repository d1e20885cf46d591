// How a scenario joins the launcher's core: the core starts zeq, waits for it
// and collects what it left; a part sets up what the scenario adds (a
// terminal, a pipe, a prompt to answer), does its share at each turn of the
// wait with limits of its own, and collects its own results.
#pragma once

#include "run_zeq.h"

#include <chrono>
#include <functional>
#include <string>
#include <vector>

using steady = std::chrono::steady_clock;

/// A working zeq ends any run of the tests within milliseconds (the longest,
/// which waits a second for a late reader, within two): the limits leave a
/// loaded two-core machine several times that, and a launcher (Wine, qemu)
/// three times more again. A zeq that hangs costs each test one limit, since
/// a test stops at its first failure, and the whole suite a few minutes.
extern const int slowness;
/// For one thing zeq is expected to do next: open a pipe, show the prompt,
/// take or give the next bytes of a pipe.
extern const std::chrono::seconds step_limit;
/// For the last bytes of the screen or a pipe once zeq has ended.
extern const std::chrono::milliseconds drain_limit;

/// One run as the core and its parts see it.
struct run_watch {
    const zeq_run& run;
    std::string out_path; ///< the file standard output goes to, unless a part moves it
    /// What zeq gets as descriptors 0, 1 and 2 (-1: closed), unless a
    /// terminal is given: then it is opened as the streams from terminal_from on.
    int fd[3] = {-1, -1, -1};
    std::string terminal{};
    int terminal_from = 0;
    bool err_captured = true;   ///< standard error is the core's file
    bool out_is_screen = false; ///< out is a terminal's screen: its CR LF stay
    /// Programs put in front of zeq on the command line (Windows helpers).
    std::vector<std::string> wrappers{};
    /// The zeq that runs, and what its environment holds beside the test's.
    std::string binary = ZEQ_BINARY;
    std::vector<std::string> environment{};
    /// Descriptors the core closes once zeq holds its own copies.
    std::vector<int> parent_copies{};

    steady::time_point started{};
    steady::time_point now{};
    bool ended = false;
    steady::time_point ended_at{};
    /// Set once zeq was seen doing anything a part watches: a start under
    /// Wine that printed nothing did not happen at all only when it is false.
    bool zeq_acted = false;
    std::string failure{}; ///< the first thing waited for in vain

    /// The wait until the next turn: at most until due, and sooner when one
    /// of the descriptors to wake on has bytes.
    steady::time_point due{};
    std::vector<int> wake_on{};
    void sooner(steady::time_point t) { due = std::min(due, t); }
    void fail(const std::string& why) {
        if (failure.empty()) {
            failure = why;
        }
    }
};

/// What a scenario adds. Each hook may be left empty.
struct run_part {
    /// Before the start: streams, pipes, wrappers. Calls fail when it cannot.
    std::function<void(run_watch&)> prepare{};
    /// At each turn of the wait: what is due. True while it still has work
    /// once zeq has ended (bytes to drain); it plans its next turn with
    /// sooner and wake_on.
    std::function<bool(run_watch&)> step{};
    /// Once zeq has ended and is gone: what it collects, and closing what it opened.
    std::function<void(run_watch&, run_result&)> finish{};
};

/// Starts zeq with the parts and waits for it, as run_zeq does.
run_result run_with_parts(const zeq_run& run, const std::vector<run_part*>& parts);

/// The fix-up prompt answered once it shows, on a pipe or a terminal.
struct answer_state {
    bool answered = false;
};
/// How often a prompt that no descriptor announces is looked for.
constexpr std::chrono::milliseconds answer_tick{5};
/// Once shown holds the prompt and keys are taken, runs meanwhile and writes
/// run.input to `to`. Fails when zeq ended without the prompt, once what it
/// showed is all there (drained), or when it is not shown within the limit.
void answer_at_prompt(run_watch& w, answer_state& a, const std::string& shown, int to,
                      bool takes_keys, bool drained, const std::function<void()>& meanwhile = {});

struct source_pipe;
/// The part that feeds a source pipe; with screen, only once its text shows
/// source.after_screen.
run_part source_pipe_part(const source_pipe& source, const std::string* screen = nullptr);

/// The part that reads a destination pipe into received, at most takes bytes.
run_part dest_pipe_part(const std::string& name, bytes& received, std::size_t takes);

/// Sets a descriptor non-blocking.
void set_nonblocking(int fd);
/// Reads what the non-blocking fd holds now, at most `most` bytes, onto the
/// end of into. False once its other end has gone: the end of the file, or
/// EIO from a terminal whose last holder has left.
bool take_ready(int fd, std::string& into, std::size_t most = static_cast<std::size_t>(-1));
